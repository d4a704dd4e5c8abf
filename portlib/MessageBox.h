// The library's diagnostic message boxes, shown through the seam that
// kvmidi::setMessageBoxHandler installs (only while the debug flag is on).
#pragma once

#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace kvmidi {

// Shows a warning box with an OK button, owned by the library's owner window.
void showWarning(const char* text, const char* caption);
// Shows a warning box with an OK button owned by `owner` (one of the library's
// dialogs), whatever the debug flag: through the installed handler, else over
// the dialog itself.
void showWarningOwnedBy(KvWindowHandle owner, const char* text, const char* caption);
// Hands the box to the installed handler; false when there is none.
bool showThroughMessageBoxHandler(KvWindowHandle owner, const char* text, const char* caption);

}  // namespace kvmidi
