// Where the library's dialogs run: the Qt host shows them as widgets on a
// user-interface thread; tests install a host of their own that needs no display.
#pragma once

#include <memory>

#include "portlib/window/Window.h"

namespace kvmidi::win {

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Builds the template's dialog, sends it kInitDialog and runs it until it ends;
  // its result, or -1 when the dialog cannot be built or shown.
  virtual int runModal(const char* templateName, KvWindowHandle owner, DialogProc proc,
                       KvLParam param) = 0;
  // Builds the template's dialog, sends it kInitDialog and shows it if the template
  // says visible; null when it cannot be built. Each notice taken from `notice`
  // reaches the dialog as kTimer with wParam 0.
  virtual KvWindowHandle createModeless(const char* templateName, KvWindowHandle owner,
                                        DialogProc proc, KvLParam param, Notice* notice) = 0;
  virtual void destroy(KvWindowHandle dialog) = 0;
};

// The installed host; the Qt host until a test installs another.
DialogHost& dialogHost();
// Installs `host`; an empty one restores the Qt host.
void setDialogHost(std::unique_ptr<DialogHost> host);
// The Qt host; Qt itself is loaded with the dialog module at its first dialog.
std::unique_ptr<DialogHost> makeQtDialogHost();
// A warning box with an OK button over one of the Qt host's dialogs; on stderr
// when `owner` is not one.
void showDialogWarning(KvWindowHandle owner, const char* text, const char* caption);

}  // namespace kvmidi::win
