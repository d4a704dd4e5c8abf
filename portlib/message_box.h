// The seam through which the library shows its diagnostic message boxes
// (only while the debug flag is on). Without a handler they go to stderr.
#pragma once

#include <functional>

#include "KvMidi32.h"

namespace kvmidi {

// owner: the window given to kvInitializeDLL (may be null).
using MessageBoxHandler =
    std::function<void(KvWindowHandle owner, const char* text, const char* caption)>;

// Installs `handler`, or the stderr default when it is empty.
KVMIDI_API_EXPORT void setMessageBoxHandler(MessageBoxHandler handler);

// Shows a warning box with an OK button, owned by the library's owner window.
void showWarning(const char* text, const char* caption);

}  // namespace kvmidi
