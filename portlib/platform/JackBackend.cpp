// The JACK transport, written on libjack.
//
// One client per process, named after the program, carries the ports "in" and
// "out" (and "in-2", "in-3"... while a device probe captures on every source; the probe
// connects "out" to many sinks at once). It is opened by the
// first device lookup or port open, activated with the first port and closed with the last one; a
// client opened only for a lookup is closed again shortly after, so no portless client stays
// behind.
//
// Output goes through a single-producer, single-consumer byte ring: the client
// thread appends records, the process callback copies them into the port buffer
// and counts them done. A long message is reported sent only once a process cycle
// has written it into the port buffer. Input is delivered to the receiver on the
// process thread; System Exclusive split over several events is put together in
// a buffer allocated at open. The process callback allocates nothing and takes no
// lock.
#include <errno.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SpscRing.h"
#include "common/SysExAssembler.h"
#include "portlib/platform/Backend.h"
#include "portlib/platform/RecordRing.h"
#include "portlib/platform/WakeWord.h"

namespace kvmidi::sys {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the library asks PipeWire's JACK library for when the user has not set
// PIPEWIRE_LATENCY: a short quantum, so that a request and its reply take a few
// milliseconds instead of two default quanta. jackd ignores it.
constexpr const char* kShortQuantum = "128/48000";

// How long the device lists go without JACK after no server answered.
constexpr auto kRetryAfter = 1000ms;
// How long a lookup-only client stays open after the last lookup.
constexpr auto kIdleClientLinger = 500ms;
// The longest full port name JACK makes: a client name of 64 bytes, a port name of 256.
constexpr std::size_t kFullNameSize = 64 + 256;

// Bounds of the waits of the client thread.
constexpr auto kSpaceWait = 2000ms;    // for room in the output ring
constexpr auto kLiveWait = 2000ms;     // for a new connection to carry data
constexpr auto kDrainWait = 1000ms;    // for queued output at close
constexpr auto kCycleEndWait = 500ms;  // for a process cycle under way to end

// Room left in the port buffer beyond what JACK itself asks for: PipeWire's JACK
// library turns the buffer into its own format with more bookkeeping per event, and
// one event as large as the buffer claims to take overruns it (0.3.65).
constexpr std::size_t kEventMargin = 64;
constexpr std::size_t kEventCost = 16;  // that bookkeeping, per event

// A record in the output ring: this header, then `length` message bytes.
struct Record {
  std::uint32_t length;
  MidiHeader* header;  // the long message's header, null for a short message
} __attribute__((packed));
using OutputRing = RecordRing<Record>;
constexpr std::uint32_t kRecordHeader = OutputRing::kHeaderSize;

// libjack writes to the server's socket; a server that has gone away must not
// end the process with SIGPIPE. Blocks the signal on this thread for the scope
// and swallows one raised meanwhile, leaving the process's disposition alone.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoSigpipe() {
    if (!wasPending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

std::string programName() {
  std::string name = program_invocation_short_name ? program_invocation_short_name : "";
  if (name.empty()) {
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, name);
  }
  if (name.empty()) name = "KvMidi32";
  const int size = jack_client_name_size();
  if (size > 1 && name.size() > static_cast<std::size_t>(size - 1)) name.resize(size - 1);
  return name;
}

bool isMidi(const jack_port_t* port) {
  const char* type = jack_port_type(port);
  return type != nullptr && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0;
}

// ---- The output side of the client: the ring and its counters.
struct OutputSide {
  OutputSide(jack_port_t* p, std::uint32_t capacity) : port(p), ring(capacity) {}

  jack_port_t* const port;
  // The client thread pushes records, the process callback takes them.
  OutputRing ring;
  // Records taken from the ring (written into the port buffer, or skipped when
  // cancelled); advanced by the process callback only.
  std::atomic<std::uint32_t> completed{0};
  // Records numbered below this are skipped, not written; set by the client.
  std::atomic<std::uint32_t> cancelBefore{0};
  // The largest event an empty port buffer takes; measured by the process callback.
  std::atomic<std::uint32_t> largestEvent{0};
  // Set at close: the process callback only clears the port buffer from then on, since
  // JACK hands a buffer that is not cleared to the peer again in every cycle.
  std::atomic<bool> closing{false};
  std::uint32_t queued = 0;  // records appended; the client's own
};

void jackDiagnostic(const char* text) {
  debugLine("libjack: %s", text);
}

// ---- The input side: the receiver and the assembler that joins split System Exclusive.
// A message longer than kMaxInputMessage is dropped whole (counted for the debug output).
struct InputSide {
  InputSide(jack_port_t* p, Receiver* r) : port(p), receiver(r), sysex(kMaxInputMessage) {}

  // One event from the port, on the process thread.
  void feed(const std::uint8_t* data, std::size_t length) {
    const bool kept =
        sysex.feed(data, length, [this](const std::uint8_t* message, std::size_t n, bool cutShort) {
          receiver->receive(message, n, cutShort);
        });
    if (!kept) noteDroppedInput();
  }

  jack_port_t* const port;
  Receiver* const receiver;
  qb::SysExAssembler sysex;
};

// ---- The process's JACK client and everything that runs on its threads.
class JackEngine : public std::enable_shared_from_this<JackEngine> {
 public:
  ~JackEngine() {
    {
      std::lock_guard lock(mutex_);
      stopReaper_ = true;
    }
    reaperWake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    std::lock_guard lock(mutex_);
    closeClient();
  }

  std::vector<PortNaming> ports(bool sources) {
    std::lock_guard lock(mutex_);
    std::vector<PortNaming> result;
    for (const auto& full : fullNames(sources))
      result.push_back(portNamingFromJack(full));
    return result;
  }

  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error);
  std::unique_ptr<OutputPort> openOutput(int device, Result* error);
  // One output port connected to every device of `devices` that is still there.
  std::unique_ptr<OutputPort> openOutputTo(const std::vector<int>& devices,
                                           std::vector<bool>& opened, Result* error);
  void closeInput(InputSide* side) {
    std::lock_guard lock(mutex_);
    closeInputLocked(side);
  }
  void closeOutput(OutputSide* side) {
    std::lock_guard lock(mutex_);
    closeOutputLocked(side);
  }

  bool send(OutputSide& side, const std::uint8_t* data, std::uint32_t length, MidiHeader* header);
  void cancelPending(OutputSide& side);
  std::size_t largest(const OutputSide& side) const;

  // Opens the process's client, as a lookup does; false when no server answers.
  bool connect() {
    std::lock_guard lock(mutex_);
    if (!ensureClient()) return false;
    if (!anyPort()) armReaper();
    return true;
  }

  bool pollEvent(PortEvent& e) {
    PortNotice notice;
    if (events_.pop(notice)) {
      e.kind = notice.kind;
      e.input = notice.input;
      e.port = portNamingFromJack(notice.fullName);
      return true;
    }
    if (stopped_.exchange(false, std::memory_order_acq_rel)) {
      e = PortEvent{};
      e.kind = TransportEventKind::ServerStopped;
      return true;
    }
    return false;
  }
  unsigned droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

 private:
  // ---- Called with mutex_ held.
  bool ensureClient();
  void closeClient();
  void closeClientIfUnused();
  std::vector<std::string> fullNames(bool sources);
  void armReaper();
  void waitForCycleEnd();
  // Waits until `count` whole process cycles have begun and ended since the call.
  bool waitForCycles(std::uint32_t count, Clock::time_point deadline);
  void closeInputLocked(InputSide* side);
  void closeOutputLocked(OutputSide* side);
  bool waitUntilLive(OutputSide& side, const std::vector<std::string>& targets,
                     std::uint32_t connectsBefore);
  std::size_t midiBufferSize() const { return midiBufferSize_; }

  // ---- JACK's callbacks.
  static int onProcess(jack_nframes_t frames, void* self);
  static void onShutdown(jack_status_t, const char*, void* self);
  static void onPortRegistration(jack_port_id_t id, int registered, void* self);
  static void onPortConnect(jack_port_id_t, jack_port_id_t, int connect, void* self);
  void process(jack_nframes_t frames);
  void drainOutput(OutputSide& out, jack_nframes_t frames);

  bool dead() const { return dead_.load(std::memory_order_acquire); }
  bool anyPort() const {
    if (output_) return true;
    for (const auto& in : inputs_)
      if (in) return true;
    return false;
  }

  std::mutex mutex_;  // the client thread's operations, and the reaper
  jack_client_t* client_ = nullptr;
  std::atomic<jack_client_t*> notifyClient_{nullptr};  // client_, for the notification thread
  std::string ownPrefix_;                              // "client name:"
  std::size_t midiBufferSize_ = 0;
  bool active_ = false;
  // Inputs: the one opened by name, and the probe's (one per device it captures on).
  static constexpr std::size_t kMaxInputs = 64;
  std::array<std::unique_ptr<InputSide>, kMaxInputs> inputs_;
  std::unique_ptr<OutputSide> output_;

  // Shared with the process thread.
  std::array<std::atomic<InputSide*>, kMaxInputs> liveInputs_{};
  std::atomic<OutputSide*> liveOutput_{nullptr};
  // Raised at the start and at the end of every process cycle: odd while one runs.
  std::atomic<std::uint32_t> cycle_{0};
  // Shared with the notification thread.
  std::atomic<bool> dead_{false};
  // Why the server shut the client down: written by the shutdown callback before dead_,
  // read by the client thread once the client is closed (no callback runs after that).
  jack_status_t shutdownStatus_{};
  char shutdownReason_[256] = {};
  std::atomic<std::uint32_t> connects_{0};
  std::atomic<bool> stopped_{false};
  // A port appearing or vanishing, as the notification thread saw it: the port's full
  // name, kept whole so that the client thread can name it as the device lists do.
  struct PortNotice {
    TransportEventKind kind = TransportEventKind::DeviceAppeared;
    bool input = false;
    char fullName[kFullNameSize] = {};
  };
  // Transport events: the notification thread pushes, pollEvent takes; once full, newer
  // ones are dropped and counted.
  qb::SpscRing<PortNotice, 64> events_;
  std::atomic<unsigned> droppedEvents_{0};
  // The client thread sleeps on this; cycles, connections and shutdown advance it.
  WakeWord wake_;

  // Closes a client that was opened only for a lookup.
  std::thread reaper_;
  std::condition_variable reaperWake_;
  Clock::time_point idleUntil_;
  bool reaperRunning_ = false;
  bool stopReaper_ = false;
};

class JackInputPort final : public InputPort {
 public:
  JackInputPort(std::shared_ptr<JackEngine> engine, InputSide* side)
      : engine_(std::move(engine)), side_(side) {}
  ~JackInputPort() override { engine_->closeInput(side_); }

 private:
  std::shared_ptr<JackEngine> engine_;
  InputSide* side_;
};

class JackOutputPort final : public OutputPort {
 public:
  JackOutputPort(std::shared_ptr<JackEngine> engine, OutputSide* side)
      : engine_(std::move(engine)), side_(side) {}
  ~JackOutputPort() override { engine_->closeOutput(side_); }

  bool send(const std::uint8_t* data, std::size_t length) override {
    return engine_->send(*side_, data, static_cast<std::uint32_t>(length), nullptr);
  }
  bool sendLong(MidiHeader* header) override {
    if (header->bufferLength == 0) {  // nothing to carry
      setFlags(header->flags, kHeaderDone);
      return true;
    }
    return engine_->send(*side_, reinterpret_cast<const std::uint8_t*>(header->data),
                         header->bufferLength, header);
  }
  void reset() override { engine_->cancelPending(*side_); }
  std::size_t largestMessage() const override { return engine_->largest(*side_); }

 private:
  std::shared_ptr<JackEngine> engine_;
  OutputSide* side_;
};

bool JackEngine::ensureClient() {
  if (client_ != nullptr && dead()) {
    if (anyPort()) return false;  // the open ports still refer to it
    closeClient();
  }
  if (client_ != nullptr) return true;
  const std::string name = programName();
  // PipeWire's JACK library reads the wished-for quantum at client open.
  const bool askQuantum = std::getenv("PIPEWIRE_LATENCY") == nullptr;
  if (askQuantum) setenv("PIPEWIRE_LATENCY", kShortQuantum, 0);
  jack_status_t status{};
  // libjack's complaints (no server, a name taken) go to the debug output; the caller
  // learns of a failure from the result.
  jack_set_error_function(&jackDiagnostic);
  jack_set_info_function(&jackDiagnostic);
  {
    NoSigpipe guard;
    // No server is no news: the device lists are then without JACK's ports, and with
    // KVMIDI_API unset a lookup asks again each second.
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  }
  if (askQuantum) unsetenv("PIPEWIRE_LATENCY");
  if (client_ == nullptr) {
    debugLine("no JACK client: %s", jackStatusText(status).c_str());
    return false;
  }
  if (status != 0) debugLine("JACK client opened: %s", jackStatusText(status).c_str());
  notifyClient_.store(client_, std::memory_order_release);
  dead_.store(false, std::memory_order_release);
  ownPrefix_ = std::string(jack_get_client_name(client_)) + ":";
  midiBufferSize_ = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
  if (midiBufferSize_ == 0) midiBufferSize_ = 4096;
  jack_set_process_callback(client_, &JackEngine::onProcess, this);
  jack_on_info_shutdown(client_, &JackEngine::onShutdown, this);
  jack_set_port_registration_callback(client_, &JackEngine::onPortRegistration, this);
  jack_set_port_connect_callback(client_, &JackEngine::onPortConnect, this);
  active_ = false;
  return true;
}

void JackEngine::closeClient() {
  if (client_ == nullptr) return;
  NoSigpipe guard;
  if (active_ && !dead()) jack_deactivate(client_);
  jack_client_close(client_);
  client_ = nullptr;
  active_ = false;
  if (dead())
    debugLine("the JACK server shut the client down: %s (%s)",
              shutdownReason_[0] != '\0' ? shutdownReason_ : "no reason given",
              jackStatusText(shutdownStatus_).c_str());
}

void JackEngine::closeClientIfUnused() {
  if (!anyPort()) closeClient();
}

std::vector<std::string> JackEngine::fullNames(bool sources) {
  std::vector<std::string> names;
  if (!ensureClient() || dead()) return names;
  if (!anyPort()) armReaper();
  NoSigpipe guard;
  const char** found = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sources ? JackPortIsOutput : JackPortIsInput);
  if (found == nullptr) return names;
  for (const char** p = found; *p != nullptr; ++p)
    if (std::strncmp(*p, ownPrefix_.c_str(), ownPrefix_.size()) != 0) names.emplace_back(*p);
  jack_free(found);
  return names;
}

void JackEngine::armReaper() {
  idleUntil_ = Clock::now() + kIdleClientLinger;
  if (reaperRunning_) return;
  if (reaper_.joinable()) reaper_.join();  // an earlier one that has finished
  reaperRunning_ = true;
  reaper_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopReaper_ && Clock::now() < idleUntil_)
      reaperWake_.wait_until(lock, idleUntil_);
    if (!stopReaper_) closeClientIfUnused();
    reaperRunning_ = false;
  });
}

void JackEngine::waitForCycleEnd() {
  const std::uint32_t c = cycle_.load(std::memory_order_seq_cst);
  if ((c & 1) == 0) return;
  wake_.waitUntil([&] { return cycle_.load(std::memory_order_seq_cst) != c || dead(); },
                  Clock::now() + kCycleEndWait);
}

bool JackEngine::waitForCycles(std::uint32_t count, Clock::time_point deadline) {
  const std::uint32_t c = cycle_.load(std::memory_order_seq_cst);
  const std::uint32_t until = c + (c & 1) + 2 * count;
  return wake_.waitUntil(
             [&] {
               return dead() || static_cast<std::int32_t>(cycle_.load(std::memory_order_seq_cst) -
                                                          until) >= 0;
             },
             deadline) &&
         !dead();
}

std::unique_ptr<InputPort> JackEngine::openInput(int device, Receiver* receiver, Result* error) {
  std::lock_guard lock(mutex_);
  const auto sources = fullNames(true);
  if (device < 0 || static_cast<std::size_t>(device) >= sources.size()) {
    *error = kInvalidHandle;
    return nullptr;
  }
  std::size_t slot = 0;
  while (slot < kMaxInputs && inputs_[slot])
    ++slot;
  if (slot == kMaxInputs) {
    *error = kAllocated;  // every input port of the client is in use
    return nullptr;
  }
  if (!ensureClient() || dead()) {
    *error = kNotEnabled;
    return nullptr;
  }
  NoSigpipe guard;
  const std::string portName = slot == 0 ? "in" : "in-" + std::to_string(slot + 1);
  jack_port_t* port =
      jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port == nullptr) {
    *error = kError;
    closeClientIfUnused();
    return nullptr;
  }
  auto& input = inputs_[slot];
  input = std::make_unique<InputSide>(port, receiver);
  liveInputs_[slot].store(input.get(), std::memory_order_seq_cst);
  if (!active_ && jack_activate(client_) == 0) active_ = true;
  if (!active_ || jack_connect(client_, sources[device].c_str(), jack_port_name(port)) != 0) {
    *error = active_ ? kInvalidHandle : kError;  // the source may have gone meanwhile
    closeInputLocked(input.get());
    return nullptr;
  }
  return std::make_unique<JackInputPort>(shared_from_this(), input.get());
}

std::unique_ptr<OutputPort> JackEngine::openOutput(int device, Result* error) {
  std::vector<bool> opened;
  auto port = openOutputTo({device}, opened, error);
  if (port && !opened[0]) {
    *error = kInvalidHandle;  // the sink has gone meanwhile
    port.reset();
  }
  return port;
}

std::unique_ptr<OutputPort> JackEngine::openOutputTo(const std::vector<int>& devices,
                                                     std::vector<bool>& opened, Result* error) {
  std::lock_guard lock(mutex_);
  opened.assign(devices.size(), false);
  const auto sinks = fullNames(false);
  std::vector<std::string> targets;
  for (const int device : devices)
    if (device >= 0 && static_cast<std::size_t>(device) < sinks.size())
      targets.push_back(sinks[device]);
  if (targets.empty()) {
    *error = kInvalidHandle;
    return nullptr;
  }
  if (output_) {
    *error = kAllocated;  // the client carries one output port
    return nullptr;
  }
  if (!ensureClient() || dead()) {
    *error = kNotEnabled;
    return nullptr;
  }
  NoSigpipe guard;
  jack_port_t* port =
      jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (port == nullptr) {
    *error = kError;
    closeClientIfUnused();
    return nullptr;
  }
  // Room for two full port buffers: one being written while the next is queued.
  std::uint32_t capacity = 1024;
  while (capacity < 2 * midiBufferSize())
    capacity *= 2;
  output_ = std::make_unique<OutputSide>(port, capacity);
  liveOutput_.store(output_.get(), std::memory_order_seq_cst);
  if (!active_ && jack_activate(client_) == 0) active_ = true;
  const std::uint32_t connectsBefore = connects_.load(std::memory_order_acquire);
  // One port connected to every sink: what is sent on it reaches them all in one cycle.
  std::vector<std::string> connected;
  for (std::size_t i = 0; active_ && i < devices.size(); ++i) {
    if (devices[i] < 0 || static_cast<std::size_t>(devices[i]) >= sinks.size()) continue;
    const std::string& target = sinks[devices[i]];
    // A sink that has gone meanwhile is left out.
    if (jack_connect(client_, jack_port_name(port), target.c_str()) != 0) continue;
    connected.push_back(target);
    opened[i] = true;
  }
  if (connected.empty()) {
    *error = active_ ? kInvalidHandle : kError;
    closeOutputLocked(output_.get());
    return nullptr;
  }
  if (!waitUntilLive(*output_, connected, connectsBefore)) {
    *error = dead() ? kNotEnabled : kError;
    opened.assign(devices.size(), false);
    closeOutputLocked(output_.get());
    return nullptr;
  }
  return std::make_unique<JackOutputPort>(shared_from_this(), output_.get());
}

// A new connection carries data only once the server has taken it into its graph:
// wait until this client has seen the connections made and two process cycles have
// begun since, so that the first message after the open is not lost.
bool JackEngine::waitUntilLive(OutputSide& side, const std::vector<std::string>& targets,
                               std::uint32_t connectsBefore) {
  const auto deadline = Clock::now() + kLiveWait;
  const bool connected = wake_.waitUntil(
      [&] {
        if (dead()) return true;
        if (connects_.load(std::memory_order_acquire) == connectsBefore) return false;
        for (const auto& target : targets)
          if (!jack_port_connected_to(side.port, target.c_str())) return false;
        return true;
      },
      deadline);
  if (!connected || dead()) return false;
  return waitForCycles(2, deadline);
}

void JackEngine::closeInputLocked(InputSide* side) {
  std::size_t slot = 0;
  while (slot < kMaxInputs && (side == nullptr || inputs_[slot].get() != side))
    ++slot;
  if (slot == kMaxInputs) return;
  liveInputs_[slot].store(nullptr, std::memory_order_seq_cst);
  waitForCycleEnd();  // no delivery after this
  if (!dead()) {
    NoSigpipe guard;
    jack_port_unregister(client_, side->port);
  }
  inputs_[slot].reset();
  closeClientIfUnused();
}

void JackEngine::closeOutputLocked(OutputSide* side) {
  if (side == nullptr || side != output_.get()) return;
  // What is queued goes out first; what cannot is dropped with the port.
  wake_.waitUntil(
      [&] { return dead() || side->completed.load(std::memory_order_acquire) == side->queued; },
      Clock::now() + kDrainWait);
  cancelPending(*side);
  side->closing.store(true, std::memory_order_seq_cst);
  // One whole cycle has left the buffer empty; past the bound the port goes all the same.
  (void)waitForCycles(2, Clock::now() + kCycleEndWait);
  liveOutput_.store(nullptr, std::memory_order_seq_cst);
  waitForCycleEnd();
  if (!dead()) {
    NoSigpipe guard;
    jack_port_unregister(client_, side->port);
  }
  output_.reset();
  closeClientIfUnused();
}

std::size_t JackEngine::largest(const OutputSide& side) const {
  std::size_t event = side.largestEvent.load(std::memory_order_acquire);
  // Before the first cycle has measured it: what the buffer leaves after its own bookkeeping.
  if (event == 0) event = midiBufferSize_ > 64 ? midiBufferSize_ - 64 : 0;
  event = event > kEventMargin ? event - kEventMargin : 0;
  return std::min<std::size_t>(event, side.ring.capacity() - kRecordHeader);
}

bool JackEngine::send(OutputSide& side, const std::uint8_t* data, std::uint32_t length,
                      MidiHeader* header) {
  if (dead() || length == 0 || length > largest(side)) return false;
  if (!wake_.waitUntil([&] { return dead() || side.ring.fits(length); },
                       Clock::now() + kSpaceWait) ||
      dead())
    return false;
  if (!side.ring.push(Record{length, header}, data)) return false;  // room was seen above
  ++side.queued;
  return true;
}

// Takes back everything not yet written: the process callback skips those records
// and touches none of their headers once this returns.
void JackEngine::cancelPending(OutputSide& side) {
  side.cancelBefore.store(side.queued, std::memory_order_seq_cst);
  waitForCycleEnd();
}

int JackEngine::onProcess(jack_nframes_t frames, void* self) {
  static_cast<JackEngine*>(self)->process(frames);
  return 0;
}

void JackEngine::process(jack_nframes_t frames) {
  cycle_.fetch_add(1, std::memory_order_seq_cst);
  if (OutputSide* out = liveOutput_.load(std::memory_order_seq_cst)) drainOutput(*out, frames);
  for (auto& live : liveInputs_) {
    InputSide* in = live.load(std::memory_order_seq_cst);
    if (in == nullptr) continue;
    void* buffer = jack_port_get_buffer(in->port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) == 0) in->feed(event.buffer, event.size);
    }
  }
  cycle_.fetch_add(1, std::memory_order_seq_cst);
  wake_.advance();
}

void JackEngine::drainOutput(OutputSide& out, jack_nframes_t frames) {
  void* buffer = jack_port_get_buffer(out.port, frames);
  jack_midi_clear_buffer(buffer);
  if (out.largestEvent.load(std::memory_order_relaxed) == 0)
    out.largestEvent.store(static_cast<std::uint32_t>(jack_midi_max_event_size(buffer)),
                           std::memory_order_release);
  if (out.closing.load(std::memory_order_acquire)) return;
  std::uint32_t number = out.completed.load(std::memory_order_relaxed);
  const std::uint32_t cancelBefore = out.cancelBefore.load(std::memory_order_seq_cst);
  const std::uint32_t first = number;
  // What this cycle may still write, with the margin every server needs kept free.
  std::size_t room = jack_midi_max_event_size(buffer);
  room = room > kEventMargin ? room - kEventMargin + kEventCost : 0;
  Record record;
  while (out.ring.front(record)) {
    const bool cancelled = static_cast<std::int32_t>(number - cancelBefore) < 0;
    if (!cancelled) {
      // The port buffer is full: the rest goes out in the next cycle.
      if (record.length + kEventCost > room) break;
      jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, record.length);
      if (to == nullptr) break;
      room -= record.length + kEventCost;
      out.ring.readFront(record, to);
    }
    out.ring.pop(record);
    ++number;
    if (!cancelled && record.header != nullptr) setFlags(record.header->flags, kHeaderDone);
  }
  if (number != first) out.completed.store(number, std::memory_order_release);
}

// Runs like a signal handler (JACK may call it from its process thread): it only copies the
// reason and raises flags; the client thread prints it.
void JackEngine::onShutdown(jack_status_t code, const char* reason, void* self) {
  auto* engine = static_cast<JackEngine*>(self);
  engine->shutdownStatus_ = code;
  std::size_t n = 0;
  for (; reason != nullptr && reason[n] != '\0' && n + 1 < sizeof engine->shutdownReason_; ++n)
    engine->shutdownReason_[n] = reason[n];
  engine->shutdownReason_[n] = '\0';
  engine->dead_.store(true, std::memory_order_release);
  engine->stopped_.store(true, std::memory_order_release);
  engine->wake_.advance();
}

void JackEngine::onPortRegistration(jack_port_id_t id, int registered, void* self) {
  auto* engine = static_cast<JackEngine*>(self);
  jack_client_t* client = engine->notifyClient_.load(std::memory_order_acquire);
  const jack_port_t* port = jack_port_by_id(client, id);
  if (port == nullptr || jack_port_is_mine(client, port) || !isMidi(port)) return;
  const char* full = jack_port_name(port);
  if (full == nullptr) return;
  PortNotice e;
  e.kind = registered ? TransportEventKind::DeviceAppeared : TransportEventKind::DeviceVanished;
  e.input = (jack_port_flags(port) & JackPortIsOutput) != 0;
  const std::size_t n = strnlen(full, sizeof e.fullName - 1);
  std::memcpy(e.fullName, full, n);
  e.fullName[n] = '\0';
  if (!engine->events_.push(e)) engine->droppedEvents_.fetch_add(1, std::memory_order_relaxed);
}

void JackEngine::onPortConnect(jack_port_id_t, jack_port_id_t, int connect, void* self) {
  auto* engine = static_cast<JackEngine*>(self);
  if (connect) engine->connects_.fetch_add(1, std::memory_order_release);
  engine->wake_.advance();
}

class JackBackend final : public Backend {
 public:
  const char* name() const override { return "JACK"; }
  // Opens the client (as a lookup does) when a server answers; starts no server. Asking a
  // server that is not there costs about 10 ms, so after a failure the server is asked
  // again only a second later, or at once when another server is named.
  bool available() override {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named ? named : "";
    const auto now = Clock::now();
    if (now < retryAt_ && server == failedServer_) return false;
    if (engine_->connect()) return true;
    retryAt_ = now + kRetryAfter;
    failedServer_ = server;
    return false;
  }
  std::vector<PortNaming> inputPorts() override { return engine_->ports(true); }
  std::vector<PortNaming> outputPorts() override { return engine_->ports(false); }
  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) override {
    return engine_->openInput(device, receiver, error);
  }
  std::unique_ptr<OutputPort> openOutput(int device, Result* error) override {
    return engine_->openOutput(device, error);
  }
  std::vector<std::unique_ptr<OutputPort>> openOutputs(const std::vector<int>& devices,
                                                       std::vector<bool>& opened) override {
    std::vector<std::unique_ptr<OutputPort>> ports;
    Result error = kOk;
    if (auto port = engine_->openOutputTo(devices, opened, &error))
      ports.push_back(std::move(port));
    return ports;
  }
  bool pollEvent(PortEvent& e) override { return engine_->pollEvent(e); }
  unsigned droppedEvents() const override { return engine_->droppedEvents(); }

 private:
  std::shared_ptr<JackEngine> engine_ = std::make_shared<JackEngine>();
  Clock::time_point retryAt_;  // no server answered: not asked again before this
  std::string failedServer_;   // the server named then
};

}  // namespace

std::unique_ptr<Backend> makeJackBackend() {
  return std::make_unique<JackBackend>();
}

std::string jackStatusText(unsigned status) {
  static constexpr struct {
    unsigned bit;
    const char* words;
  } kBits[] = {
      {JackFailure, "open failed"},           {JackInvalidOption, "invalid option"},
      {JackNameNotUnique, "name not unique"}, {JackServerStarted, "server started"},
      {JackServerFailed, "server not found"}, {JackServerError, "server failed"},
      {JackNoSuchClient, "no such client"},   {JackLoadFailure, "load failure"},
      {JackInitFailure, "init failure"},      {JackShmFailure, "shared memory failure"},
      {JackVersionError, "version mismatch"}, {JackBackendError, "backend error"},
      {JackClientZombie, "client zombie"},
  };
  std::string text;
  for (const auto& b : kBits) {
    if ((status & b.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += b.words;
    status &= ~b.bit;
  }
  if (status != 0) {
    char other[32];
    std::snprintf(other, sizeof other, "%sstatus 0x%x", text.empty() ? "" : ", ", status);
    text += other;
  }
  return text.empty() ? "no status" : text;
}

PortNaming portNamingFromJack(const std::string& fullName) {
  const auto colon = fullName.find(':');
  if (colon == std::string::npos) return {fullName, "", fullName};
  return {fullName.substr(colon + 1), fullName.substr(0, colon), fullName};
}

}  // namespace kvmidi::sys
