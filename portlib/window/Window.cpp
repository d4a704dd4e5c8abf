// The window layer's records, handles, templates and the cross-thread notice.
#include "portlib/window/Window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace kvmidi::win {

namespace {

// The live windows, in a plain fixed table rather than a hashed set: the standard library
// declares its namespace with default visibility, so std::unordered_set's out-of-line
// members (its rehash) are emitted as weak exported symbols that -fvisibility=hidden does
// not hide, and they showed among the library's exports. (KvMidi32.map now keeps such
// symbols out as well.) Two dialogs of a few controls each are the most that exist at once,
// so 64 slots are plenty; a dialog that would not fit is not built.
constexpr std::size_t kMaxWindows = 64;
std::mutex g_liveMutex;
const void* g_live[kMaxWindows] = {};

std::size_t countFree() {
  return static_cast<std::size_t>(std::count(std::begin(g_live), std::end(g_live), nullptr));
}

std::size_t treeSize(const Window& w) {
  std::size_t n = 1;
  for (const auto& c : w.children)
    n += treeSize(*c);
  return n;
}

std::mutex g_desktopMutex;
std::function<Rect()> g_desktopSource;

void registerTree(Window& w) {
  *std::find(std::begin(g_live), std::end(g_live), nullptr) = &w;  // room checked first
  for (auto& c : w.children)
    registerTree(*c);
}

void unregisterTree(Window& w) {
  std::replace(std::begin(g_live), std::end(g_live), static_cast<const void*>(&w),
               static_cast<const void*>(nullptr));
  for (auto& c : w.children)
    unregisterTree(*c);
}

Window& addControl(Window& dialog, Kind kind, int id, const char* text, Rect rect) {
  auto control = std::make_unique<Window>();
  control->kind = kind;
  control->id = id;
  control->text = text;
  control->rect = rect;
  control->visible = true;
  control->parent = &dialog;
  dialog.children.push_back(std::move(control));
  return *dialog.children.back();
}

Window* listBox(KvWindowHandle dialog, int id) {
  Window* d = fromHandle(dialog);
  Window* c = d ? d->child(id) : nullptr;
  return c && c->kind == Kind::ListBox ? c : nullptr;
}

Window* dialogOf(Window* w) {
  while (w && w->parent)
    w = w->parent;
  return w;
}

void changed(Window& control) {
  Window* d = dialogOf(&control);
  if (d && d->view) d->view->controlChanged(control);
}

}  // namespace

Window* Window::child(int childId) {
  for (auto& c : children)
    if (c->id == childId) return c.get();
  return nullptr;
}

std::unique_ptr<Window> buildTemplate(const char* name) {
  if (name == nullptr) return nullptr;
  auto d = std::make_unique<Window>();
  d->kind = Kind::Dialog;
  // Sizes are a first guess: a view replaces them with what its widgets need.
  if (std::strcmp(name, "KV_DRIVER_DIALOG") == 0) {
    d->text = "MIDI Driver Setup";
    d->rect = {0, 0, 500, 260};  // a long device name scrolls in its list
    addControl(*d, Kind::Static, -1, "MIDI input device:", {10, 10, 240, 26});
    addControl(*d, Kind::ListBox, 180, "", {10, 30, 240, 210});
    addControl(*d, Kind::Static, -1, "MIDI output device:", {260, 10, 490, 26});
    addControl(*d, Kind::ListBox, 181, "", {260, 30, 490, 210});
    addControl(*d, Kind::Button, kIdOk, "OK", {320, 220, 400, 248});
    addControl(*d, Kind::Button, kIdCancel, "Cancel", {410, 220, 490, 248});
  } else if (std::strcmp(name, "DEBUG_DIALOG") == 0) {
    d->text = "MIDI Input Monitor";
    d->rect = {0, 0, 260, 100};
    d->visible = true;  // created visible: nobody shows it
    addControl(*d, Kind::Static, 260, "", {10, 10, 250, 40});
    addControl(*d, Kind::Button, kIdOk, "OK", {80, 60, 160, 88});
    addControl(*d, Kind::Button, kIdCancel, "Cancel", {170, 60, 250, 88});
  } else {
    return nullptr;
  }
  std::lock_guard lock(g_liveMutex);
  if (countFree() < treeSize(*d)) return nullptr;  // no room: the dialog cannot be built
  registerTree(*d);
  return d;
}

void unregisterWindow(Window& dialog) {
  std::lock_guard lock(g_liveMutex);
  unregisterTree(dialog);
}

Window* fromHandle(KvWindowHandle handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(g_liveMutex);
  const bool live = std::find(std::begin(g_live), std::end(g_live), handle) != std::end(g_live);
  return live ? static_cast<Window*>(handle) : nullptr;
}

int sendMessage(KvWindowHandle dialog, unsigned message, KvWParam wParam, KvLParam lParam) {
  Window* d = fromHandle(dialog);
  if (d == nullptr || d->proc == nullptr) return 0;
  return d->proc(dialog, message, wParam, lParam);
}

bool endDialog(KvWindowHandle dialog, int result) {
  Window* d = fromHandle(dialog);
  if (d == nullptr || d->kind != Kind::Dialog) return false;
  d->ended = true;
  d->result = result;
  d->visible = false;
  if (d->view) d->view->ended(*d);
  return true;
}

KvWindowHandle dialogItem(KvWindowHandle dialog, int id) {
  Window* d = fromHandle(dialog);
  return d ? handleOf(d->child(id)) : nullptr;
}

bool setWindowText(KvWindowHandle window, const char* text) {
  Window* w = fromHandle(window);
  if (w == nullptr || text == nullptr) return false;
  w->text = text;
  changed(*w);
  return true;
}

std::string windowText(KvWindowHandle window) {
  Window* w = fromHandle(window);
  return w ? w->text : std::string();
}

int listAddRow(KvWindowHandle dialog, int id, const char* text) {
  Window* l = listBox(dialog, id);
  if (l == nullptr || text == nullptr) return kListError;
  l->rows.emplace_back(text);
  changed(*l);
  return static_cast<int>(l->rows.size()) - 1;
}

int listRowCount(KvWindowHandle dialog, int id) {
  Window* l = listBox(dialog, id);
  return l ? static_cast<int>(l->rows.size()) : kListError;
}

int listSelectRow(KvWindowHandle dialog, int id, int row) {
  Window* l = listBox(dialog, id);
  if (l == nullptr) return kListError;
  const bool inRange = row >= 0 && row < static_cast<int>(l->rows.size());
  l->selected = inRange ? row : kListError;
  changed(*l);
  return inRange ? row : kListError;
}

int listSelectedRow(KvWindowHandle dialog, int id) {
  Window* l = listBox(dialog, id);
  return l ? l->selected : kListError;
}

int listRowText(KvWindowHandle dialog, int id, int row, char* buffer, std::size_t size) {
  Window* l = listBox(dialog, id);
  if (l == nullptr || buffer == nullptr || size == 0 || row < 0 ||
      row >= static_cast<int>(l->rows.size()))
    return kListError;
  const std::string& text = l->rows[static_cast<std::size_t>(row)];
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

bool windowRect(KvWindowHandle window, Rect* rect) {
  Window* w = fromHandle(window);
  if (w == nullptr || rect == nullptr) return false;
  *rect = w->rect;
  return true;
}

bool moveWindow(KvWindowHandle window, int x, int y, int width, int height) {
  Window* w = fromHandle(window);
  if (w == nullptr) return false;
  w->rect = {x, y, x + width, y + height};
  if (w->kind == Kind::Dialog && w->view) w->view->moved(*w);
  return true;
}

Rect desktopRect() {
  std::function<Rect()> source;
  {
    std::lock_guard lock(g_desktopMutex);
    source = g_desktopSource;
  }
  return source ? source() : Rect{0, 0, 1024, 768};
}

void setDesktopSource(std::function<Rect()> source) {
  std::lock_guard lock(g_desktopMutex);
  g_desktopSource = std::move(source);
}

Notice::Notice() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Notice::~Notice() {
  if (fd_ >= 0) close(fd_);
}

void Notice::post() {
  // Only the first notice since the last take wakes the reader.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n =
        write(fd_, &one, sizeof one);  // full counter: still readable
  }
}

bool Notice::take() {
  if (fd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);  // empty: nothing to drain
  }
  return pending_.exchange(false, std::memory_order_acq_rel);
}

Notice& monitorNotice() {
  static Notice notice;
  return notice;
}

}  // namespace kvmidi::win
