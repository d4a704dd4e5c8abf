// The driver setup dialog and the input monitor: their procedures, and the
// exports that run them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "portlib/MessageBox.h"
#include "portlib/MidiPortState.h"
#include "portlib/window/DialogHost.h"

namespace kvmidi {

std::atomic<KvWindowHandle> g_monitorWindow{nullptr};

namespace {

constexpr int kInputList = 180;
constexpr int kOutputList = 181;
constexpr int kMonitorText = 260;
constexpr int kMinimumPosition = 5;
constexpr const char* kSetupCaption = "MIDI Driver Setup";

KvWindowHandle g_monitorTextControl = nullptr;
char g_monitorText[64] = {};
char g_setupWarning[80] = {};
// The mapper's row in the output list as the dialog filled it, -1 without one. Rows
// are told apart by it rather than by the device count at OK: devices may come or
// go while the dialog is open, and a real device must not turn into the mapper.
int g_setupMapperRow = -1;

std::mutex g_hostMutex;
std::unique_ptr<win::DialogHost> g_host;

struct Lookup {
  bool named = false;
  bool found = false;
  int row = win::kListError;
};

// Appends every readable device name to the list; the row of the last one equal
// to `stored`.
template <typename NameOf>
Lookup fillList(KvWindowHandle dialog, int list, unsigned count, const char* stored,
                NameOf nameOf) {
  Lookup l;
  l.named = stored[0] != '\0';
  int appended = 0;
  for (unsigned i = 0; i < count; ++i) {
    char product[sys::kProductNameMax + 1];
    if (nameOf(static_cast<int>(i), product) != sys::kOk) continue;
    (void)win::listAddRow(dialog, list, product);  // a missing list shows nothing; rows still count
    if (std::strcmp(product, stored) == 0) {
      l.found = true;
      l.row = appended;
    }
    ++appended;
  }
  return l;
}

const char* setupWarning(const Lookup& in, const Lookup& out) {
  if (in.found) {
    if (out.found) return nullptr;
    return out.named ? "\nThe MIDI output driver\nwas not found."
                     : "\nNo MIDI output driver\ncurrently selected.";
  }
  if (in.named)
    return out.found ? "\nThe MIDI input driver\nwas not found." : "\nNeither MIDI driver found.";
  return out.found ? "\nNo MIDI input driver\ncurrently selected."
                   : "\nNo MIDI input or output drivers\ncurrently selected.";
}

}  // namespace

void showWarningOwnedBy(KvWindowHandle owner, const char* text, const char* caption) {
  if (!showThroughMessageBoxHandler(owner, text, caption))
    win::showDialogWarning(owner, text, caption);
}

namespace {

void setupInit(KvWindowHandle dialog) {
  // One listing per direction serves the counts and every row's name.
  DeviceListScope lists;
  const Lookup in = fillList(dialog, kInputList, sys::inputDeviceCount(), g_input.name,
                             [](int i, auto& name) { return sys::inputProductName(i, name); });
  Lookup out = fillList(dialog, kOutputList, sys::outputDeviceCount(), g_output.name,
                        [](int i, auto& name) { return sys::outputProductName(i, name); });
  g_setupMapperRow = -1;
  char mapper[sys::kProductNameMax + 1];
  if (sys::outputProductName(sys::kMapper, mapper) == sys::kOk) {
    g_setupMapperRow = win::listAddRow(dialog, kOutputList, mapper);
    if (std::strcmp(mapper, g_output.name) == 0) out.found = true;
  }
  (void)win::listSelectRow(dialog, kInputList, in.found ? in.row : -1);
  const int outRow = g_output.deviceNumber == sys::kMapper ? g_setupMapperRow : out.row;
  (void)win::listSelectRow(dialog, kOutputList, outRow);

  if (const char* text = setupWarning(in, out)) {
    std::snprintf(g_setupWarning, sizeof g_setupWarning, "%s", text);
    showWarningOwnedBy(dialog, g_setupWarning, kSetupCaption);
  }
  CenterDialogOnDesktop(dialog);
}

// Copies the selected row's text into `name` (left as it was with no row); the
// selected row or kListError.
int takeSelectedName(KvWindowHandle dialog, int list, char (&name)[kPortNameSize]) {
  const int row = win::listSelectedRow(dialog, list);
  if (row == win::kListError) return row;
  char text[kPortNameSize];
  if (win::listRowText(dialog, list, row, text, sizeof text) == win::kListError) return row;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text, std::strlen(text));
  return row;
}

void setupOk(KvWindowHandle dialog) {
  (void)takeSelectedName(dialog, kInputList, g_input.name);
  g_input.deviceNumber = FindMidiInputDevice(g_input.name);
  const int outRow = takeSelectedName(dialog, kOutputList, g_output.name);
  g_output.deviceNumber = FindMidiOutputDevice(g_output.name);
  if (outRow != win::kListError && g_setupMapperRow >= 0 && outRow >= g_setupMapperRow)
    g_output.deviceNumber = sys::kMapper;
  (void)win::endDialog(dialog, 1);
}

}  // namespace

int CenterDialogOnDesktop(KvWindowHandle window) {
  win::Rect r;
  if (!win::windowRect(window, &r)) return 0;
  const win::Rect d = win::desktopRect();
  const int w = r.width();
  const int h = r.height();
  int x = d.left + (d.width() >> 1) - (w >> 1);
  int y = d.top + (d.height() >> 1) - (h >> 1);
  if (x < kMinimumPosition) x = kMinimumPosition;
  if (y < kMinimumPosition) y = kMinimumPosition;
  return win::moveWindow(window, x, y, w, h) ? 1 : 0;
}

}  // namespace kvmidi

namespace kvmidi::win {

DialogHost& dialogHost() {
  std::lock_guard lock(g_hostMutex);
  if (!g_host) g_host = makeQtDialogHost();
  return *g_host;
}

void setDialogHost(std::unique_ptr<DialogHost> host) {
  std::lock_guard lock(g_hostMutex);
  g_host = host ? std::move(host) : makeQtDialogHost();
}

}  // namespace kvmidi::win

using namespace kvmidi;

extern "C" {

int MidiSetupDlgProc(KvWindowHandle window, unsigned int message, KvWParam wParam, KvLParam) {
  if (message == win::kInitDialog) {
    setupInit(window);
    return 1;
  }
  if (message != win::kCommand) return 0;
  if (wParam == static_cast<KvWParam>(win::kIdOk)) {
    setupOk(window);
    return 1;
  }
  if (wParam == static_cast<KvWParam>(win::kIdCancel)) {
    (void)win::endDialog(window, 0);
    return 1;
  }
  return 0;
}

int MidiInputDlgProc(KvWindowHandle window, unsigned int message, KvWParam wParam, KvLParam) {
  switch (message) {
    case win::kInitDialog:
      g_monitorTextControl = win::dialogItem(window, kMonitorText);
      (void)win::setWindowText(g_monitorTextControl, "0 bytes received");
      return 1;
    case win::kTimer:
      std::snprintf(g_monitorText, sizeof g_monitorText, "%ld bytes received",
                    static_cast<long>(g_receivedBytes.load(std::memory_order_acquire)));
      (void)win::setWindowText(g_monitorTextControl, g_monitorText);
      return 1;
    case win::kCommand:
      if (wParam == static_cast<KvWParam>(win::kIdOk)) {
        (void)win::endDialog(window, 1);
        return 1;
      }
      if (wParam == static_cast<KvWParam>(win::kIdCancel)) {
        (void)win::endDialog(window, 0);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

void kvMidiDriverDialog(void) {
  if (g_input.handle != nullptr) (void)CloseMidiInputPort();
  if (g_output.handle != nullptr) (void)CloseMidiOutputPort();
  // Whatever the dialog ends with, or when it cannot be shown, the records say what to open.
  (void)win::dialogHost().runModal("KV_DRIVER_DIALOG", g_ownerWindow, &MidiSetupDlgProc, 0);
  (void)OpenMidiInputPort();   // a port with no name stays closed
  (void)OpenMidiOutputPort();  // a failed open is kept in the record (-5)
}

void kvCreateMidiInputDlg(void) {
  // One monitor at a time: a second create replaces the first instead of orphaning it.
  kvDestroyMidiInputDlg();
  g_receivedBytes.store(0, std::memory_order_release);
  KvWindowHandle monitor = win::dialogHost().createModeless(
      "DEBUG_DIALOG", g_ownerWindow, &MidiInputDlgProc, 0, &win::monitorNotice());
  g_monitorWindow.store(monitor, std::memory_order_release);
}

void kvDestroyMidiInputDlg(void) {
  KvWindowHandle monitor = g_monitorWindow.exchange(nullptr, std::memory_order_acq_rel);
  if (monitor != nullptr) win::dialogHost().destroy(monitor);
}

}  // extern "C"
