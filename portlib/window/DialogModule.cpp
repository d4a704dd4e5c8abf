// Finds and loads the dialog module once, beside the object this code is linked into.
#include "portlib/window/DialogModule.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace kvmidi::win {

namespace {

const WindowCalls kCalls{
    &buildTemplate, &unregisterWindow, &fromHandle,
    &sendMessage,   &setDesktopSource, [](Notice& notice) { return notice.take(); },
};

std::atomic<const DialogModule*> g_loaded{nullptr};

// The module's path: the folder of the library (or of the program holding its code) and
// the module's place under it.
std::string modulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&dialogModule), &info) == 0 || info.dli_fname == nullptr)
    return kDialogModulePath;
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash + 1);
  return path + kDialogModulePath;
}

const DialogModule* load() {
  const std::string path = modulePath();
  // Never unloaded: Qt cannot be, and dialogs may stay open until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    std::fprintf(stderr, "KvMidi32: the dialogs cannot be shown: %s\n", dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<DialogModuleEntry>(dlsym(handle, kDialogModuleEntryName));
  const DialogModule* module = entry != nullptr ? entry(&kCalls, kDialogModuleAbi) : nullptr;
  if (module == nullptr)
    std::fprintf(stderr, "KvMidi32: the dialogs cannot be shown: %s is not this library's\n",
                 path.c_str());
  return module;
}

}  // namespace

const DialogModule* dialogModule() {
  static std::once_flag once;
  std::call_once(once, [] { g_loaded.store(load(), std::memory_order_release); });
  return g_loaded.load(std::memory_order_acquire);
}

const DialogModule* loadedDialogModule() {
  return g_loaded.load(std::memory_order_acquire);
}

namespace {

// The Qt host, loaded with the module at its first dialog.
class ModuleHost final : public DialogHost {
 public:
  int runModal(const char* templateName, KvWindowHandle owner, DialogProc proc,
               KvLParam param) override {
    DialogHost* qt = host();
    return qt != nullptr ? qt->runModal(templateName, owner, proc, param) : -1;
  }
  KvWindowHandle createModeless(const char* templateName, KvWindowHandle owner, DialogProc proc,
                                KvLParam param, Notice* notice) override {
    DialogHost* qt = host();
    return qt != nullptr ? qt->createModeless(templateName, owner, proc, param, notice) : nullptr;
  }
  void destroy(KvWindowHandle dialog) override {
    if (DialogHost* qt = host()) qt->destroy(dialog);
  }

 private:
  DialogHost* host() {
    std::call_once(once_, [this] {
      if (const DialogModule* module = dialogModule()) host_ = module->makeHost();
    });
    return host_.get();
  }

  std::once_flag once_;
  std::unique_ptr<DialogHost> host_;
};

}  // namespace

std::unique_ptr<DialogHost> makeQtDialogHost() {
  return std::make_unique<ModuleHost>();
}

void showDialogWarning(KvWindowHandle owner, const char* text, const char* caption) {
  // Before the module is loaded no dialog of its own exists to hold the box.
  if (const DialogModule* module = loadedDialogModule())
    module->showWarning(owner, text, caption);
  else
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace kvmidi::win
