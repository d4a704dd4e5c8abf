// Device lookup by name, open and close, output, the name getters and the
// library's switches.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "portlib/MessageBox.h"
#include "portlib/MidiPortState.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/platform/TrafficTap.h"

namespace kvmidi {

MidiPortState<KvMidiInHandle> g_input;
MidiPortState<KvMidiOutHandle> g_output;
KvWindowHandle g_ownerWindow = nullptr;
int g_debug = 0;

namespace {

constexpr unsigned kDllVersion = 0x10;
std::atomic<int> g_longMessageTimeoutMs{3000};

std::mutex g_messageBoxMutex;
MessageBoxHandler g_messageBoxHandler;

void storeName(char (&to)[kPortNameSize], const char* from) {
  // At most 79 characters and a NUL, the rest of the field cleared.
  const std::size_t n = strnlen(from, kPortNameSize - 1);
  std::memcpy(to, from, n);
  std::memset(to + n, 0, kPortNameSize - n);
}

int copyStoredName(const char* stored, char* buffer, int length) {
  if (buffer == nullptr || length < 1) return 1;
  int n = 0;
  while (n < length - 1 && stored[n] != '\0' && n < kPortNameSize - 1) {
    buffer[n] = stored[n];
    ++n;
  }
  buffer[n] = '\0';
  return 1;
}

}  // namespace

void setMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_messageBoxMutex);
  g_messageBoxHandler = std::move(handler);
}

bool showThroughMessageBoxHandler(KvWindowHandle owner, const char* text, const char* caption) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(g_messageBoxMutex);
    handler = g_messageBoxHandler;
  }
  if (!handler) return false;
  handler(owner, text, caption);
  return true;
}

void showWarning(const char* text, const char* caption) {
  if (!showThroughMessageBoxHandler(g_ownerWindow, text, caption))
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

int FindMidiInputDevice(const char* name) {
  int device = kNoDevice;
  return sys::findDevice(true, name, device) ? device : kNoDevice;
}

int FindMidiOutputDevice(const char* name) {
  int device = kNoDevice;
  return sys::findDevice(false, name, device) ? device : kNoDevice;
}

int findInputDevice(const char* name) {
  return name != nullptr ? FindMidiInputDevice(name) : kNoDevice;
}

int findOutputDevice(const char* name) {
  return name != nullptr ? FindMidiOutputDevice(name) : kNoDevice;
}

int CloseMidiInputPort() {
  if (g_input.handle == nullptr) return 1;
  (void)sys::inputStop(g_input.handle);  // the close below tells whether the device let go
  ReleaseMidiInputBuffers();
  sys::Result r = sys::inputClose(g_input.handle);
  if (r == sys::kStillPlaying) {
    if (sys::inputReset(g_input.handle) != sys::kOk) return 0;
    r = sys::inputClose(g_input.handle);
  }
  if (r != sys::kOk) return 0;
  g_input.handle = nullptr;
  return 1;
}

int CloseMidiOutputPort() {
  if (g_output.handle == nullptr) return 1;
  sys::Result r = sys::outputClose(g_output.handle);
  if (r == sys::kStillPlaying) {
    if (sys::outputReset(g_output.handle) != sys::kOk) return 0;
    r = sys::outputClose(g_output.handle);
  }
  if (r != sys::kOk) return 0;
  g_output.handle = nullptr;
  return 1;
}

int OpenMidiInputPort() {
  if (g_input.name[0] == '\0') return 0;
  if (g_input.handle != nullptr) CloseMidiInputPort();
  KvMidiInHandle handle = nullptr;
  if (const sys::Result r = sys::inputOpen(&handle, g_input.deviceNumber, &MidiCallbackProc, 0);
      r != sys::kOk) {
    sys::debugLine("input \"%s\" not opened: %s", g_input.name, sys::resultText(r));
    g_input.deviceNumber = kNoDevice;
    g_input.handle = nullptr;
    return 0;
  }
  g_input.handle = handle;
  (void)sys::inputReset(handle);  // a fresh device holds no buffer of ours either way
  g_capture.bufferCount = 0;
  g_capture.readBufferIndex = 0;
  g_capture.completedCount.store(0, std::memory_order_relaxed);
  return 1;
}

int OpenMidiOutputPort() {
  if (g_output.name[0] == '\0') return 0;
  if (g_output.handle != nullptr) CloseMidiOutputPort();
  KvMidiOutHandle handle = nullptr;
  if (const sys::Result r = sys::outputOpen(&handle, g_output.deviceNumber); r != sys::kOk) {
    sys::debugLine("output \"%s\" not opened: %s", g_output.name, sys::resultText(r));
    g_output.deviceNumber = kNoDevice;
    g_output.handle = nullptr;
    return 0;
  }
  g_output.handle = handle;
  return 1;
}

namespace {

// Sends one System Exclusive message and waits, without spinning, until the
// transport marks it done; gives up after the bound and returns 0.
int TxMidiLongMsg(const char* data, unsigned long length) {
  if (g_output.handle == nullptr) return 0;
  constexpr const char* kCaption = "KVMIDI32.DLL -- TxMidiLongMsg()";
  char* copy = new (std::nothrow) char[length > 0 ? length : 1];
  if (copy == nullptr) {
    if (g_debug) showWarning("GlobalAlloc() failed.", kCaption);
    return 0;
  }
  if (length > 0) std::memcpy(copy, data, length);
  sys::MidiHeader header;
  header.data = copy;
  header.bufferLength = static_cast<std::uint32_t>(length);
  int ok = 0;
  if (sys::outputPrepareHeader(g_output.handle, &header) == sys::kOk) {
    // Tapped before it goes, so that a reply can never be listed ahead of it.
    sys::tapTraffic(true, reinterpret_cast<const std::uint8_t*>(copy), length);
    if (sys::outputLongMessage(g_output.handle, &header) == sys::kOk) {
      ok = 1;
      if (!sys::waitForFlags(header.flags, sys::kHeaderDone,
                             g_longMessageTimeoutMs.load(std::memory_order_relaxed))) {
        // The transport never finished: take the message back before freeing it.
        (void)sys::outputReset(g_output.handle);  // the send has failed whatever it says
        ok = 0;
      }
    }
    (void)sys::outputUnprepareHeader(g_output.handle, &header);  // done or reset by now
  }
  delete[] copy;
  return ok;
}

}  // namespace

DeviceListScope::DeviceListScope() {
  sys::beginListingScope();
}

DeviceListScope::~DeviceListScope() {
  sys::endListingScope();
}

void requestShortPipeWireQuantum() {
  setenv("PIPEWIRE_LATENCY", "128/48000", 0);  // a value the user gave is kept
}

unsigned long largestLongMessage() {
  return g_output.handle == nullptr ? 0 : sys::outputLargestMessage(g_output.handle);
}

int openPortsConnected() {
  if (g_input.handle == nullptr && g_output.handle == nullptr) return -1;
  const int input = sys::inputConnected(g_input.handle);
  const int output = sys::outputConnected(g_output.handle);
  if (input == 0 || output == 0) return 0;
  return input == 1 || output == 1 ? 1 : -1;
}

namespace testing {
void setLongMessageTimeoutMs(int ms) {
  g_longMessageTimeoutMs.store(ms);
}
int receivedByteCount() {
  return g_receivedBytes.load(std::memory_order_acquire);
}
}  // namespace testing

}  // namespace kvmidi

using namespace kvmidi;

extern "C" {

void kvInitializeDLL(KvWindowHandle owner) {
  g_ownerWindow = owner;
  // The records are forgotten. Their devices go first: an orphaned input would go on
  // delivering into capture buffers freed later. A close that is refused still leaves the
  // device reset, holding none of our buffers.
  (void)CloseMidiInputPort();
  (void)CloseMidiOutputPort();
  g_input = {};
  g_output = {};
}

void kvDebugState(int on) {
  g_debug = on != 0 ? 1 : 0;
  sys::setDebugOutput(g_debug != 0);
}

unsigned int kvGetDllVersion(void) {
  return kDllVersion;
}

int kvOpenMidiInput(char* name) {
  // A port whose close is refused stays reachable rather than orphaned.
  if (!CloseMidiInputPort()) return 0;
  const int device = name ? FindMidiInputDevice(name) : kNoDevice;
  if (device == kNoDevice) {
    g_input = {};
    return 0;
  }
  storeName(g_input.name, name);
  g_input.handle = nullptr;
  g_input.deviceNumber = device;
  return OpenMidiInputPort();
}

int kvOpenMidiOutput(char* name) {
  // A port whose close is refused stays reachable rather than orphaned.
  if (!CloseMidiOutputPort()) return 0;
  const int device = name ? FindMidiOutputDevice(name) : kNoDevice;
  if (device == kNoDevice) {
    g_output = {};
    return 0;
  }
  storeName(g_output.name, name);
  g_output.handle = nullptr;
  g_output.deviceNumber = device;
  return OpenMidiOutputPort();
}

int kvCloseMidiInput(void) {
  return CloseMidiInputPort();
}
int kvCloseMidiOutput(void) {
  return CloseMidiOutputPort();
}

int kvOutputMessage(char* message) {
  if (g_output.handle == nullptr || message == nullptr) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(message);
  const std::uint32_t packed =
      b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  sys::tapTraffic(true, b, sys::shortMessageLength(b[0]));
  return sys::outputShortMessage(g_output.handle, packed) == sys::kOk ? 1 : 0;
}

int kvOutputLongMessage(char* data, unsigned long length) {
  if (data == nullptr && length > 0) return 0;
  return TxMidiLongMsg(data, length);
}

int kvGetMidiInputName(char* buffer, int length) {
  return copyStoredName(g_input.name, buffer, length);
}

int kvGetMidiOutputName(char* buffer, int length) {
  return copyStoredName(g_output.name, buffer, length);
}

}  // extern "C"
