// The library's own small window layer: dialogs built from named templates,
// their controls, the messages the dialog procedures answer, list box rows and
// ending a dialog. Windows are plain records owned by this layer; a view (the
// Qt widgets, or none in tests) shows them and feeds user actions back in.
// Handles are checked against the live windows: an operation on a handle that is
// null, unknown or destroyed does nothing and reports failure.
//
// One user-interface thread uses a window at a time; only the notice below is
// meant for another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"

namespace kvmidi::win {

// The messages and button IDs, with the values the dialog procedures' clients know.
inline constexpr unsigned kInitDialog = KV_WM_INITDIALOG;
inline constexpr unsigned kCommand = KV_WM_COMMAND;
inline constexpr unsigned kTimer = KV_WM_TIMER;
inline constexpr int kIdOk = KV_IDOK;
inline constexpr int kIdCancel = KV_IDCANCEL;
inline constexpr int kListError = -1;  // no such row, no selection, no such list

using DialogProc = int (*)(KvWindowHandle, unsigned, KvWParam, KvLParam);

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

enum class Kind { Dialog, ListBox, Static, Button };

struct Window;

// What a view learns from the layer; every call is on the user-interface thread.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void controlChanged(Window& control) = 0;  // text, rows or selection
  virtual void moved(Window& dialog) = 0;
  virtual void ended(Window& dialog) = 0;
};

struct Window {
  Kind kind = Kind::Dialog;
  int id = 0;
  std::string text;  // caption or control text
  Rect rect;
  bool visible = false;
  std::vector<std::string> rows;  // list box
  int selected = kListError;      // list box
  Window* parent = nullptr;
  std::vector<std::unique_ptr<Window>> children;
  DialogProc proc = nullptr;
  bool ended = false;
  int result = 0;
  WindowView* view = nullptr;  // dialogs only

  Window* child(int childId);
};

// Builds the dialog of a template the library carries ("KV_DRIVER_DIALOG",
// "DEBUG_DIALOG") and registers it and its controls as live windows; null for
// another name.
std::unique_ptr<Window> buildTemplate(const char* name);
// Forgets a dialog and its controls before they are destroyed.
void unregisterWindow(Window& dialog);

Window* fromHandle(KvWindowHandle handle);
inline KvWindowHandle handleOf(Window* window) {
  return window;
}

// Sends `message` to the dialog's procedure; 0 when the handle is not a dialog.
int sendMessage(KvWindowHandle dialog, unsigned message, KvWParam wParam, KvLParam lParam);
// Ends a dialog with `result`: a modal run returns it, a modeless dialog is hidden.
bool endDialog(KvWindowHandle dialog, int result);

KvWindowHandle dialogItem(KvWindowHandle dialog, int id);
bool setWindowText(KvWindowHandle window, const char* text);
std::string windowText(KvWindowHandle window);

// List box rows: appended at the end; the index of the new row or kListError.
int listAddRow(KvWindowHandle dialog, int id, const char* text);
int listRowCount(KvWindowHandle dialog, int id);
// Selects `row`; -1 clears the selection (and, as a row out of range, gives kListError).
int listSelectRow(KvWindowHandle dialog, int id, int row);
int listSelectedRow(KvWindowHandle dialog, int id);
// Copies the row's text with a NUL, cut to fit `size`; its length, or kListError.
int listRowText(KvWindowHandle dialog, int id, int row, char* buffer, std::size_t size);

bool windowRect(KvWindowHandle window, Rect* rect);
bool moveWindow(KvWindowHandle window, int x, int y, int width, int height);
// The desktop's rectangle, from the view's screen; tests set their own.
Rect desktopRect();
void setDesktopSource(std::function<Rect()> source);

// A notice posted from any thread, the transport's realtime thread included: it
// sets a flag and wakes the user-interface thread through an event descriptor,
// without a lock or an allocation. Notices posted before one is taken count once.
class Notice {
 public:
  Notice();
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;
  void post();
  // True (once) when a notice was posted since the last take.
  bool take();
  // Readable while a notice is waiting; -1 when none could be made (then the
  // user-interface side polls take()).
  int descriptor() const { return fd_; }

 private:
  std::atomic<bool> pending_{false};
  int fd_ = -1;
};

// The monitor's notice, posted by the input callback.
Notice& monitorNotice();

}  // namespace kvmidi::win
