// The Qt dialogs live in a module of their own (kvmidi32/qtdialogs.so beside the library),
// loaded at the first dialog: a client that shows none never loads Qt, whose start-up cost
// would otherwise fall on every process using the library. The module reaches the window
// layer, which the library keeps hidden, through the table of calls below.
#pragma once

#include <functional>
#include <memory>

#include "portlib/window/DialogHost.h"
#include "portlib/window/Window.h"

namespace kvmidi::win {

// Raised whenever the table, the module's answer or the window records change: module and
// library are built together, and a module of another build is refused.
inline constexpr int kDialogModuleAbi = 1;

// The window layer's calls the module makes.
struct WindowCalls {
  std::unique_ptr<Window> (*buildTemplate)(const char* name);
  void (*unregisterWindow)(Window& dialog);
  Window* (*fromHandle)(KvWindowHandle handle);
  int (*sendMessage)(KvWindowHandle dialog, unsigned message, KvWParam wParam, KvLParam lParam);
  void (*setDesktopSource)(std::function<Rect()> source);
  bool (*takeNotice)(Notice& notice);
};

// What the module offers: the Qt host, and a warning box over one of its dialogs (on stderr
// when `owner` is not one).
struct DialogModule {
  std::unique_ptr<DialogHost> (*makeHost)();
  void (*showWarning)(KvWindowHandle owner, const char* text, const char* caption);
};

// The module's one exported function; null when `abi` is not its own.
using DialogModuleEntry = const DialogModule* (*)(const WindowCalls* calls, int abi);
inline constexpr char kDialogModuleEntryName[] = "kvmidiDialogModule";
// Its place, relative to the folder of the object that holds the library's code.
inline constexpr char kDialogModulePath[] = "kvmidi32/qtdialogs.so";

// The module, loaded on the first call; null (said once on stderr) when it cannot be.
const DialogModule* dialogModule();
// The module when it is already loaded, else null; never loads it.
const DialogModule* loadedDialogModule();

}  // namespace kvmidi::win
