/*
 * Gives clients handle-based MIDI input and output on top of one process-wide Backend, which is
 * built on first use from a forced choice or KVMIDI_API. Incoming bytes run from the transport
 * through receive and deliver to the client's callback, either packed into an integer or copied
 * into buffers the client queued earlier. Outgoing bytes go straight to the handle's port, and a
 * long message reports its end through the flags of its header. An input buffer must be prepared,
 * then added, and can be unprepared once it has been handed back. Closing an input while buffers
 * are queued is refused, so a reset comes first.
 */
#include "portlib/platform/MidiServices.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/SpscRing.h"
#include "portlib/platform/Backend.h"
#include "portlib/platform/TrafficTap.h"
#include "portlib/platform/WakeWord.h"

using namespace kvmidi::sys;

// An open input device: the buffers queued by the client and the handshake
// that lets the client stop the transport's deliveries without a lock.
struct KvMidiInDevice final : Receiver {
  static constexpr std::uint32_t kQueueCapacity = 256;  // power of two

  // Being declared first, this member would be destroyed last, after the queue and the flags that
  // receive uses. That is why inputClose resets it by hand before the delete.
  std::unique_ptr<InputPort> port;
  InputCallback callback = nullptr;
  unsigned long instance = 0;

  // Dekker handshake: the transport raises `busy` then checks `started`; the
  // client clears `started` then waits for `busy` to fall. Both seq_cst.
  std::atomic<bool> started{false};
  std::atomic<bool> busy{false};

  // Queued headers. The client pushes; the transport pops while started, the client
  // (reset) once deliveries are stopped: the handshake above hands the consumer's side over.
  qb::SpscRing<MidiHeader*, kQueueCapacity> queue;

  // Hands a header taken from the queue back to the client.
  void handBack(MidiHeader* header, unsigned message) {
    // The plain store drops kHeaderInQueue before the callback runs, so the client may unprepare
    // the header or add it again from then on. The release pairs with the acquire in
    // inputUnprepareHeader and makes the copied bytes visible with the flags.
    header->flags.store(kHeaderPrepared | kHeaderDone, std::memory_order_release);
    callback(this, message, instance, reinterpret_cast<unsigned long>(header), timeMs());
  }

  // Runs for stopped devices too: the tap sees their traffic, while the callback and the queue are
  // reached only when `started` is set. Raising `busy` before reading `started` matters, since in
  // the reverse order quiesce could see no delivery just as one begins.
  void receive(const std::uint8_t* data, std::size_t length, bool invalid) override {
    busy.store(true, std::memory_order_seq_cst);
    if (length > 0) tapTraffic(false, data, length, invalid);
    if (started.load(std::memory_order_seq_cst) && length > 0) deliver(data, length, invalid);
    busy.store(false, std::memory_order_release);
  }

  void deliver(const std::uint8_t* data, std::size_t length, bool invalid) {
    if (data[0] == 0xF0 && length > kMaxInputMessage) {
      noteDroppedInput();
      return;
    }
    // An invalid message takes this path whatever its first byte is, so the client gets its bytes
    // in a buffer with kInputLongError.
    if (data[0] == 0xF0 || invalid) {
      // System Exclusive: fill the queued buffers in order; each goes back once the
      // message ends in it or it is full. With no buffer left, drop.
      std::size_t offset = 0;
      MidiHeader* header = nullptr;
      // A 10-byte message with two 8-byte buffers queued puts 8 bytes in the first and 2 in the
      // second, with one callback for each. A buffer of length zero goes back empty and the loop
      // moves on to the next.
      while (offset < length && queue.pop(header)) {
        const std::size_t room = header->bufferLength - header->bytesRecorded;
        const std::size_t n = std::min(room, length - offset);
        std::memcpy(header->data + header->bytesRecorded, data + offset, n);
        header->bytesRecorded += static_cast<std::uint32_t>(n);
        offset += n;
        handBack(header, invalid ? kInputLongError : kInputLongData);
      }
      return;
    }
    if (data[0] < 0x80 || data[0] == 0xF7) return;  // stray data bytes
    // The status goes in the low byte and the data bytes above it: 90 3C 64 becomes 0x643C90.
    // Bytes missing from a shorter message stay zero.
    std::uint32_t packed = data[0];
    if (length > 1) packed |= std::uint32_t{data[1]} << 8;
    if (length > 2) packed |= std::uint32_t{data[2]} << 16;
    callback(this, kInputShortData, instance, packed, timeMs());
  }

  // Stops deliveries; once this returns the transport touches nothing here.
  void quiesce() {
    started.store(false, std::memory_order_seq_cst);
    while (busy.load(std::memory_order_seq_cst))
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
};

// Needs no handshake like the input's, because the transport answers through the header's flags
// and not by calling into this object.
struct KvMidiOutDevice {
  std::unique_ptr<OutputPort> port;
};

namespace kvmidi::sys {
namespace {

// Guards both g_backend and g_forced. The lock covers building and replacing the backend, not the
// use of the reference that backend() returns.
std::mutex g_backendMutex;
std::unique_ptr<Backend> g_backend;
enum class Forced { No, Virtual, TwoVirtual } g_forced = Forced::No;

// The parts are pushed one at a time because a unique_ptr cannot be copied out of an initializer
// list.
std::unique_ptr<Backend> combine(std::unique_ptr<Backend> first, std::unique_ptr<Backend> second) {
  std::vector<std::unique_ptr<Backend>> parts;
  parts.push_back(std::move(first));
  parts.push_back(std::move(second));
  return makeCombinedBackend(std::move(parts));
}

Backend& backend() {
  std::lock_guard lock(g_backendMutex);
  if (!g_backend) {
    const char* api = std::getenv("KVMIDI_API");
    // A forced virtual backend wins over the environment. When KVMIDI_API is unset or holds a word
    // not tested below, the last branch combines JACK with ALSA.
    const std::string choice = g_forced == Forced::Virtual ? "virtual" : (api ? api : "");
    if (g_forced == Forced::TwoVirtual)
      g_backend = combine(makeVirtualBackend(0), makeVirtualBackend(1));
    else if (choice == "virtual")
      g_backend = makeVirtualBackend();
    else if (choice == "jack" || choice == "jack-jackd" || choice == "jack-pipewire")
      g_backend = makeJackBackend();  // the last two also choose the JACK library
    else if (choice == "alsa")
      g_backend = makeAlsaBackend();
    else
      g_backend = combine(makeJackBackend(), makeAlsaBackend());
  }
  return *g_backend;
}

// Cuts the name at kProductNameMax bytes; the array's extra element keeps room for the terminator.
void copyName(const std::string& from, char (&to)[kProductNameMax + 1]) {
  const std::size_t n = std::min(from.size(), kProductNameMax);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

namespace {
// -1 until first asked: then KVMIDI_DEBUG decides, until the debug flag is set.
std::atomic<int> g_debugOutput{-1};
}  // namespace

void setDebugOutput(bool on) {
  g_debugOutput.store(on ? 1 : 0, std::memory_order_relaxed);
}

bool debugOutputOn() {
  int on = g_debugOutput.load(std::memory_order_relaxed);
  if (on < 0) {
    const char* env = std::getenv("KVMIDI_DEBUG");
    int fromEnv = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
    // Replaces only the -1 read above, so a setDebugOutput call that lands in between wins over
    // the environment. The reload then picks up whichever value was stored.
    g_debugOutput.compare_exchange_strong(on, fromEnv, std::memory_order_relaxed);
    on = g_debugOutput.load(std::memory_order_relaxed);
  }
  return on == 1;
}

// Text beyond 511 characters is cut, as vsnprintf keeps the last byte of the buffer for the
// terminator.
void debugLine(const char* format, ...) {
  if (!debugOutputOn()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "KvMidi32: %s\n", line);
}

namespace {
std::atomic<std::uint32_t> g_droppedInput{0};

void reportDroppedInput() {
  // Reading and zeroing in one step means a drop counted at the same moment lands either in this
  // report or in the next. The count is shared by all inputs, so stopping one may report another's
  // drops.
  const std::uint32_t n = g_droppedInput.exchange(0, std::memory_order_relaxed);
  if (n != 0)
    debugLine("dropped %u System Exclusive message(s) longer than %zu bytes", n, kMaxInputMessage);
}
}  // namespace

void noteDroppedInput() {
  g_droppedInput.fetch_add(1, std::memory_order_relaxed);
}

Backend& currentBackend() {
  return backend();
}

// Destroys the current backend, so a reference obtained earlier from currentBackend is dead
// afterwards. The next use builds the virtual one.
void selectVirtualBackend(bool twoTransports) {
  std::lock_guard lock(g_backendMutex);
  g_forced = twoTransports ? Forced::TwoVirtual : Forced::Virtual;
  g_backend.reset();
}

Result inputOpen(KvMidiInHandle* handle, int device, InputCallback callback,
                 unsigned long instance) {
  if (handle == nullptr || callback == nullptr) return kInvalidHandle;
  auto dev = std::make_unique<KvMidiInDevice>();
  // The callback and instance are set before the port opens, because the transport may call
  // receive as soon as it does. Until inputStart, `started` is false and such messages do not
  // reach the client.
  dev->callback = callback;
  dev->instance = instance;
  Result error = kOk;
  dev->port = backend().openInput(device, dev.get(), &error);
  // A port that failed without giving a reason still has to yield a failure, hence the switch from
  // kOk to kError.
  if (!dev->port) return error == kOk ? kError : error;
  *handle = dev.release();
  return kOk;
}

Result inputClose(KvMidiInHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  // Asked before quiesce, so a close that fails here leaves a started input running. The refusal
  // for queued buffers below comes after it and leaves the input stopped.
  if (const Result fault = handle->port->closeFault(); fault != kOk) return fault;
  handle->quiesce();
  if (!handle->queue.empty()) return kStillPlaying;
  handle->port.reset();  // no delivery after this
  reportDroppedInput();
  delete handle;
  return kOk;
}

Result inputStart(KvMidiInHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  handle->started.store(true, std::memory_order_seq_cst);
  return kOk;
}

// Queued buffers stay in the queue, and a later inputStart goes on filling them.
Result inputStop(KvMidiInHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  handle->quiesce();
  reportDroppedInput();
  return kOk;
}

Result inputReset(KvMidiInHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  // Even a failing reset hands the buffers back: the caller frees them next.
  handle->quiesce();
  reportDroppedInput();
  MidiHeader* header = nullptr;
  // Popping here is allowed only because quiesce has ended deliveries. Each header goes back with
  // bytesRecorded still 0 from inputAddBuffer, which tells the client it holds no data. The
  // callback must not queue buffers again during a reset, or the loop would keep finding more.
  while (handle->queue.pop(header))
    handle->handBack(header, kInputLongData);
  return handle->port->resetFails() ? kInvalidHandle : kOk;
}

Result inputPrepareHeader(KvMidiInHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  if (handle->port->refusesPrepare()) return kNoMemory;
  // Adds the bit and keeps the others, so preparing a queued header again does not hide that it is
  // queued.
  header->flags.fetch_or(kHeaderPrepared, std::memory_order_relaxed);
  return kOk;
}

Result inputAddBuffer(KvMidiInHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  if (handle->port->refusesAddBuffer()) return kUnprepared;
  if (!(header->flags.load(std::memory_order_relaxed) & kHeaderPrepared)) return kUnprepared;
  if (header->flags.load(std::memory_order_relaxed) & kHeaderInQueue) return kStillPlaying;
  header->bytesRecorded = 0;
  // Set before the push, because the transport may fill the header and hand it back at once; a
  // later store would wipe out its done flag. It also clears kHeaderDone from the buffer's
  // previous round.
  header->flags.store(kHeaderPrepared | kHeaderInQueue, std::memory_order_relaxed);
  if (!handle->queue.push(header)) {
    // Takes the queued mark off again, so the client can retry or unprepare the header.
    header->flags.store(kHeaderPrepared, std::memory_order_relaxed);
    return kNoMemory;
  }
  return kOk;
}

Result inputUnprepareHeader(KvMidiInHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  if (header->flags.load(std::memory_order_acquire) & kHeaderInQueue) return kStillPlaying;
  header->flags.fetch_and(~kHeaderPrepared, std::memory_order_relaxed);
  return kOk;
}

Result outputOpen(KvMidiOutHandle* handle, int device) {
  if (handle == nullptr) return kInvalidHandle;
  if (device == kMapper) device = 0;
  auto dev = std::make_unique<KvMidiOutDevice>();
  Result error = kOk;
  dev->port = backend().openOutput(device, &error);
  if (!dev->port) return error == kOk ? kError : error;
  *handle = dev.release();
  return kOk;
}

Result outputClose(KvMidiOutHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  if (const Result fault = handle->port->closeFault(); fault != kOk) return fault;
  // Pending long messages are ended here rather than making the close fail, so their headers are
  // released before the port is destroyed.
  handle->port->reset();
  delete handle;
  return kOk;
}

Result outputReset(KvMidiOutHandle handle) {
  if (handle == nullptr) return kInvalidHandle;
  handle->port->reset();
  return handle->port->resetFails() ? kInvalidHandle : kOk;
}

Result outputShortMessage(KvMidiOutHandle handle, std::uint32_t packed) {
  if (handle == nullptr) return kInvalidHandle;
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed),
                                 static_cast<std::uint8_t>(packed >> 8),
                                 static_cast<std::uint8_t>(packed >> 16)};
  std::size_t length = 3;
  const std::uint8_t status = bytes[0];
  // The status alone decides the length. The mask matches 0xC0 to 0xDF, program change and channel
  // pressure, so 0x05C0 is sent as C0 05. A clock byte F8 goes out alone, and 0x643C90 as all
  // three bytes 90 3C 64.
  if ((status & 0xE0) == 0xC0 || status == 0xF1 || status == 0xF3)
    length = 2;
  else if (status >= 0xF4 && status != 0xF0 && status != 0xF2)
    length = 1;
  return handle->port->send(bytes, length) ? kOk : kNoMemory;
}

std::size_t outputLargestMessage(KvMidiOutHandle handle) {
  return handle == nullptr ? 0 : handle->port->largestMessage();
}

int inputConnected(KvMidiInHandle handle) {
  return handle == nullptr ? -1 : handle->port->connected();
}

int outputConnected(KvMidiOutHandle handle) {
  return handle == nullptr ? -1 : handle->port->connected();
}

Result outputPrepareHeader(KvMidiOutHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  // Overwrites the flags, unlike inputPrepareHeader, which clears what an earlier send left. A
  // header still being sent must not be prepared again, or outputUnprepareHeader would no longer
  // see it as pending.
  header->flags.store(kHeaderPrepared, std::memory_order_relaxed);
  return kOk;
}

Result outputLongMessage(KvMidiOutHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  if (!(header->flags.load(std::memory_order_relaxed) & kHeaderPrepared)) return kUnprepared;
  // Stored before sendLong, so a done flag set during the call is kept and one from an earlier
  // send is not mistaken for this one's.
  header->flags.store(kHeaderPrepared | kHeaderInQueue, std::memory_order_relaxed);
  if (!handle->port->sendLong(header)) {
    header->flags.store(kHeaderPrepared, std::memory_order_relaxed);
    return kNoMemory;
  }
  return kOk;
}

Result outputUnprepareHeader(KvMidiOutHandle handle, MidiHeader* header) {
  if (handle == nullptr || header == nullptr) return kInvalidHandle;
  // kHeaderInQueue alone does not mean pending: setFlags only adds bits, so a finished header can
  // hold all three flags, 0x7.
  if (!(header->flags.load(std::memory_order_acquire) & kHeaderDone) &&
      (header->flags.load(std::memory_order_acquire) & kHeaderInQueue))
    return kStillPlaying;
  header->flags.fetch_and(~kHeaderPrepared, std::memory_order_relaxed);
  return kOk;
}

const char* resultText(Result result) {
  switch (result) {
    case kOk:
      return "no error";
    case kError:
      return "the transport failed";
    case kNotEnabled:
      return "the transport is not running";
    case kAllocated:
      return "the device is taken";
    case kInvalidHandle:
      return "no such device or handle";
    case kNoMemory:
      return "out of memory or queue room";
    case kUnprepared:
      return "header not prepared";
    case kStillPlaying:
      return "buffers still queued";
    default:
      return "unknown result";
  }
}

// Counts from the first call and wraps after 2^32 ms, about 49.7 days, so intervals should be
// taken as unsigned 32-bit differences.
std::uint32_t timeMs() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

bool waitForFlags(const std::atomic<std::uint32_t>& flags, std::uint32_t mask, int timeoutMs) {
  // Fixed once, so wake-ups for bits outside the mask do not extend the timeout.
  const auto deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::uint32_t seen = flags.load(std::memory_order_acquire);
    if (seen & mask) return true;
    // Passing `seen` closes the gap between the load and the sleep: a futex wait does not sleep if
    // the word has changed since.
    if (!futexWaitUntil(flags, seen, deadline)) return false;  // a setter wakes us
  }
}

void setFlags(std::atomic<std::uint32_t>& flags, std::uint32_t bits) {
  // The bits must be in place before the wake, or a woken waiter could find nothing new and sleep
  // again.
  flags.fetch_or(bits, std::memory_order_release);
  futexWakeAll(flags);
}

}  // namespace kvmidi::sys

namespace kvmidi {

using namespace kvmidi::sys;

unsigned inputDeviceCount() {
  return static_cast<unsigned>(backend().inputPorts().size());
}
unsigned outputDeviceCount() {
  return static_cast<unsigned>(backend().outputPorts().size());
}

unsigned inputProductName(int device, char (&name)[kProductNameMax + 1]) {
  const auto names = backend().inputNames();
  // The bound comes from the same listing as the name, so a device that vanishes meanwhile cannot
  // lead past the end. The mapper's -1 is refused here, as it stands for outputs only.
  if (device < 0 || static_cast<std::size_t>(device) >= names.size()) return kInvalidHandle;
  copyName(names[device], name);
  return kOk;
}

namespace sys {

namespace {
thread_local int t_scopeDepth = 0;
thread_local std::uint64_t t_scopeSerial = 0;
thread_local std::uint64_t t_scopesBegun = 0;
}  // namespace

void beginListingScope() {
  // Nested scopes share the outermost serial: two begins give serial 1, the first end keeps it,
  // the second returns it to 0, and the next begin gives 2. Serials are counted per thread, so
  // equal numbers on two threads are unrelated.
  if (t_scopeDepth++ == 0) t_scopeSerial = ++t_scopesBegun;
}

void endListingScope() {
  if (t_scopeDepth > 0 && --t_scopeDepth == 0) t_scopeSerial = 0;
}

std::uint64_t listingScope() {
  return t_scopeSerial;
}

bool findDevice(bool input, const char* name, int& device) {
  if (name == nullptr) return false;
  Backend& b = backend();
  // One listing serves the whole lookup: each listing walks the server's port table, and
  // names and indices from two listings might not agree.
  const auto ports = input ? b.inputPorts() : b.outputPorts();
  const auto names = distinctDeviceNames(ports);
  for (std::size_t i = 0; i < names.size(); ++i) {
    char product[kProductNameMax + 1];
    // Cut the same way as the names clients read from inputProductName, so a shortened name can
    // still match.
    copyName(names[i], product);
    if (std::strcmp(product, name) == 0) {
      device = static_cast<int>(i);
      return true;
    }
  }
  // An empty name may match a device name above but goes no further, so it cannot match a port
  // whose jackName is empty.
  if (name[0] == '\0') return false;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].jackName == name) {
      device = static_cast<int>(i);
      return true;
    }
  }
  const int renumbered = renumberedJackPort(ports, name);
  if (renumbered < 0) return false;
  device = renumbered;
  return true;
}

}  // namespace sys

const char* inputDeviceTransport(int device) {
  Backend& b = backend();
  if (device < 0 || static_cast<std::size_t>(device) >= b.inputPorts().size()) return nullptr;
  return b.transportOf(true, device);
}

const char* outputDeviceTransport(int device) {
  Backend& b = backend();
  // Done before the range check, so with no outputs the mapper gives a null pointer as well.
  if (device == kMapper) device = 0;
  if (device < 0 || static_cast<std::size_t>(device) >= b.outputPorts().size()) return nullptr;
  return b.transportOf(false, device);
}

std::string inputDevicePortName(int device) {
  return backend().portNameOf(true, device);
}

std::string outputDevicePortName(int device) {
  return backend().portNameOf(false, device == kMapper ? 0 : device);
}

bool pollTransportEvent(TransportEvent& event) {
  Backend& b = backend();
  PortEvent e;
  if (!b.pollEvent(e)) return false;
  // Clears what the caller's event held before, so a ServerStopped event, which returns early,
  // carries no old port name.
  event = TransportEvent{};
  event.kind = e.kind;
  event.input = e.input;
  if (e.kind == TransportEventKind::ServerStopped) return true;
  // The port's name in the list as it is now, with the port in it: a port that has gone
  // is named as it was beside the ports still there.
  auto ports = e.input ? b.inputPorts() : b.outputPorts();
  std::size_t at = 0;
  while (at < ports.size() &&
         (ports[at].jackName != e.port.jackName || ports[at].own != e.port.own))
    ++at;
  // A port that has gone is appended, which makes `at` its index: with three ports left, `at` is 3
  // and the push fills that slot.
  if (at == ports.size()) ports.push_back(e.port);
  copyName(distinctDeviceNames(ports)[at], event.name);
  return true;
}

unsigned droppedTransportEvents() {
  return backend().droppedEvents();
}

bool transportAvailable() {
  return backend().available();
}

unsigned outputProductName(int device, char (&name)[kProductNameMax + 1]) {
  const auto names = backend().outputNames();
  // The mapper plays on the first output, and reads as the mapper: a list that shows it
  // beside the devices must not show the first device twice.
  if (device == kMapper) {
    // The mapper needs a first output to play on, so it has no name while the list is empty.
    if (names.empty()) return kInvalidHandle;
    copyName(kMapperName, name);
    return kOk;
  }
  if (device < 0 || static_cast<std::size_t>(device) >= names.size()) return kInvalidHandle;
  copyName(names[device], name);
  return kOk;
}

}  // namespace kvmidi
