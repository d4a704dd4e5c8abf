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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/JackLibrary.h"
#include "common/SpscRing.h"
#include "common/SysExAssembler.h"
#include "portlib/platform/Backend.h"
#include "portlib/platform/MidiServices.h"
#include "portlib/platform/RecordRing.h"
#include "portlib/platform/WakeWord.h"

namespace kvmidi::sys {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

void jackDiagnostic(const char* text);

// Opens a client of the server JACK_DEFAULT_SERVER names, starting none.
// The environment is left alone: setting a variable races a getenv on any other thread of
// the host program (requestShortPipeWireQuantum is for the start of main).
jack_client_t* openClient(const std::string& name, jack_status_t& status) {
  // libjack's complaints (no server, a name taken) go to the debug output; the caller
  // learns of a failure from the result.
  jack_set_error_function(&jackDiagnostic);
  jack_set_info_function(&jackDiagnostic);
  jack_client_t* client;
  {
    NoSigpipe guard;
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  }
  return client;
}

// Waits until `count` whole process cycles have begun and ended since the call (`cycle` is
// odd while one runs); false when `dead` says the server is gone, or at `deadline`.
template <class Dead>
bool awaitCycles(WakeWord& wake, const std::atomic<std::uint32_t>& cycle, std::uint32_t count,
                 Clock::time_point deadline, Dead dead) {
  const std::uint32_t c = cycle.load(std::memory_order_seq_cst);
  const std::uint32_t until = c + (c & 1) + 2 * count;
  return wake.waitUntil(
             [&] {
               return dead() ||
                      static_cast<std::int32_t>(cycle.load(std::memory_order_seq_cst) - until) >= 0;
             },
             deadline) &&
         !dead();
}

// The name of the client a device probe opens beside the process's own: the program's
// name and "-probe" (JACK adds "-01"... when it is taken). Ports of clients so named are
// no devices: the lists and the transport events leave them out.
const std::string& probeClientName() {
  static const std::string name = [] {
    constexpr const char* kSuffix = "-probe";
    std::string base = programName();
    const int size = jack_client_name_size();
    const std::size_t room = size > 16 ? static_cast<std::size_t>(size) - 1 - 3 - 6 : 8;
    if (base.size() > room) base.resize(room);  // leaves room for the suffix and "-01"
    return base + kSuffix;
  }();
  return name;
}

bool isProbePort(const char* fullName) {
  const std::string& prefix = probeClientName();
  if (std::strncmp(fullName, prefix.c_str(), prefix.size()) != 0) return false;
  const char next = fullName[prefix.size()];
  return next == ':' || next == '-';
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
    {
      std::lock_guard lock(closeMutex_);
      stopCloser_ = true;
    }
    closeWake_.notify_all();
    if (closer_.joinable()) closer_.join();
    std::lock_guard lock(mutex_);
    closeClient();
  }

  std::vector<PortNaming> ports(bool sources) {
    std::lock_guard lock(mutex_);
    return namingsOf(fullNames(sources));
  }

  // The "client:port" names of the devices of `names` (a list as names() gave it a moment
  // before), found again by name and by how many before share it; empty where one has gone.
  std::vector<std::string> fullNamesOf(bool sources, const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    const auto full = fullNames(sources);
    const auto now = distinctDeviceNames(namingsOf(full));
    std::vector<std::string> result(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const int device = devicePosition(now, names[i], sameNamesBefore(names, i));
      if (device >= 0) result[i] = full[static_cast<std::size_t>(device)];
    }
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

  // 1 while `port` is connected to every port of `targets`, 0 once one of those connections
  // has gone (JACK drops a connection with either port: a device that comes back under the
  // same name is not connected again) or the server has stopped. Reads the client's own copy
  // of the graph, without a round trip through the server.
  int connectedToAll(jack_port_t* port, const std::vector<std::string>& targets) {
    std::lock_guard lock(mutex_);
    if (client_ == nullptr || dead()) return 0;
    for (const auto& target : targets)
      if (!jack_port_connected_to(port, target.c_str())) return 0;
    return 1;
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

  // Runs `f` while no client of the process is opened or closed elsewhere (under mutex_).
  template <class F>
  auto inTurn(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }

  // Runs `job` (a client's close) on a thread of its own, in order with the earlier ones;
  // the engine's end waits for them all.
  void closeLater(std::function<void()> job) {
    std::lock_guard lock(closeMutex_);
    closeJobs_.push_back(std::move(job));
    if (!closer_.joinable())
      closer_ = std::thread([this] {
        std::unique_lock lock(closeMutex_);
        for (;;) {
          closeWake_.wait(lock, [&] { return stopCloser_ || !closeJobs_.empty(); });
          if (closeJobs_.empty()) return;
          auto next = std::move(closeJobs_.front());
          closeJobs_.erase(closeJobs_.begin());
          lock.unlock();
          next();
          lock.lock();
        }
      });
    closeWake_.notify_all();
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
  // The naming facts of the ports of `full`, in order.
  static std::vector<PortNaming> namingsOf(const std::vector<std::string>& full) {
    std::vector<PortNaming> result;
    for (const auto& name : full)
      result.push_back(portNamingFromJack(name));
    return result;
  }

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
  // Whether the client carries exactly one port (the one being closed).
  bool lastPort() const {
    std::size_t n = output_ ? 1 : 0;
    for (const auto& in : inputs_)
      if (in) ++n;
    return n == 1;
  }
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

  // Closes the probe's clients.
  std::mutex closeMutex_;
  std::condition_variable closeWake_;
  std::vector<std::function<void()>> closeJobs_;
  std::thread closer_;
  bool stopCloser_ = false;
};

class JackInputPort final : public InputPort {
 public:
  JackInputPort(std::shared_ptr<JackEngine> engine, InputSide* side, std::string source)
      : engine_(std::move(engine)), side_(side), source_(std::move(source)) {}
  ~JackInputPort() override { engine_->closeInput(side_); }
  int connected() override { return engine_->connectedToAll(side_->port, {source_}); }

 private:
  std::shared_ptr<JackEngine> engine_;
  InputSide* side_;
  std::string source_;  // the device's "client:port" as it was at the open
};

class JackOutputPort final : public OutputPort {
 public:
  JackOutputPort(std::shared_ptr<JackEngine> engine, OutputSide* side,
                 std::vector<std::string> sinks)
      : engine_(std::move(engine)), side_(side), sinks_(std::move(sinks)) {}
  ~JackOutputPort() override { engine_->closeOutput(side_); }
  int connected() override { return engine_->connectedToAll(side_->port, sinks_); }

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
  std::vector<std::string> sinks_;  // the devices' "client:port" names as they were at the open
};

bool JackEngine::ensureClient() {
  if (client_ != nullptr && dead()) {
    if (anyPort()) return false;  // the open ports still refer to it
    closeClient();
  }
  if (client_ != nullptr) return true;
  jack_status_t status{};
  // No server is no news: the device lists are then without JACK's ports, and with
  // KVMIDI_API unset a lookup asks again each second.
  client_ = openClient(programName(), status);
  if (client_ == nullptr) {
    debugLine("no JACK client: %s", jackStatusText(status).c_str());
    return false;
  }
  if (status != 0) debugLine("JACK client opened: %s", jackStatusText(status).c_str());
  debugLine("JACK library: %s", qb::jack::LoadedLibraryPath().c_str());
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

namespace {

// What a device-list scope listed on its thread, for the engine that listed it.
struct ListingMemo {
  const void* engine = nullptr;
  std::uint64_t scope = 0;
  std::vector<std::string> names;
};
thread_local ListingMemo t_listed[2];  // outputs (sinks), inputs (sources)

}  // namespace

std::vector<std::string> JackEngine::fullNames(bool sources) {
  std::vector<std::string> names;
  if (!ensureClient() || dead()) return names;
  if (!anyPort()) armReaper();
  ListingMemo& memo = t_listed[sources ? 1 : 0];
  const std::uint64_t scope = listingScope();
  if (scope != 0 && memo.scope == scope && memo.engine == this) return memo.names;
  NoSigpipe guard;
  const char** found = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sources ? JackPortIsOutput : JackPortIsInput);
  if (found == nullptr) return names;
  for (const char** p = found; *p != nullptr; ++p)
    if (std::strncmp(*p, ownPrefix_.c_str(), ownPrefix_.size()) != 0 && !isProbePort(*p))
      names.emplace_back(*p);
  jack_free(found);
  if (scope != 0) memo = {this, scope, names};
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
  return awaitCycles(wake_, cycle_, count, deadline, [this] { return dead(); });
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
  return std::make_unique<JackInputPort>(shared_from_this(), input.get(), sources[device]);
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
  return std::make_unique<JackOutputPort>(shared_from_this(), output_.get(), std::move(connected));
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
  // The last port goes with the client, in one step: no graph change of its own first.
  if (!dead() && !lastPort()) {
    NoSigpipe guard;
    jack_port_unregister(client_, side->port);
  }
  if (lastPort()) closeClient();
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
  if (lastPort()) {
    // The port goes with the client, in one step. Until the client is deactivated the
    // process callback clears the port buffer in every cycle, as it always does.
    closeClient();
    liveOutput_.store(nullptr, std::memory_order_seq_cst);
    output_.reset();
    return;
  }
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
  if (full == nullptr || isProbePort(full)) return;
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

// ---- The device probe's own client. Each graph change (a port registered, a connection
// made) is a round trip through the server, which tells every other client about it: on a
// loaded machine with many clients that costs 10-20 ms, against one cycle for a send. So the
// ports are registered before the client is activated and each connected once: an input port
// per source, and one output port connected to every sink, which asks them all at once. An
// output asked on its own gets a port of its own when first asked, kept for the session; the
// sends themselves only write the chosen ports' buffers.
class JackProbeSession final : public ProbeSession {
 public:
  // `sources` and `sinks`: "client:port" names, empty for a device left out.
  JackProbeSession(const std::vector<std::string>& sources, const std::vector<Receiver*>& receivers,
                   const std::vector<std::string>& sinks);
  ~JackProbeSession() override;
  // Ends delivery to the receivers: none runs once this returns.
  void stop();

  std::size_t capturing() const override { return capturing_; }
  std::size_t send(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                   std::size_t length, const std::function<void()>& beforeSend) override;

 private:
  // The longest message a send carries; the probe sends the Identity Request.
  static constexpr std::size_t kLargestSend = 256;
  // The longest System Exclusive message put together on an input; longer ones are dropped.
  static constexpr std::size_t kLargestCaptured = 4096;
  static constexpr auto kSendWait = 1000ms;

  struct Input {
    Input(jack_port_t* p, Receiver* r) : port(p), receiver(r), sysex(kLargestCaptured) {}
    jack_port_t* const port;
    Receiver* const receiver;
    qb::SysExAssembler sysex;
  };
  // The session's client and the inputs it carries.
  struct Part {
    JackProbeSession* session = nullptr;
    jack_client_t* client = nullptr;
    std::vector<std::unique_ptr<Input>> inputs;  // fixed once the client is active
    std::vector<std::size_t> sources;            // the source of each input
    std::atomic<std::uint32_t> cycle{0};         // raised at the start and at the end of a cycle
    bool active = false;
  };

  static int onProcess(jack_nframes_t frames, void* part) {
    auto* p = static_cast<Part*>(part);
    p->session->process(*p, frames);
    return 0;
  }
  static void onShutdown(jack_status_t, const char*, void* part) {
    auto* session = static_cast<Part*>(part)->session;
    session->dead_.store(true, std::memory_order_release);
    session->wake_.advance();
  }
  void process(Part& part, jack_nframes_t frames);
  // Opens the part's client and registers its ports, then activates it.
  void openPart(Part& part, const std::vector<Receiver*>& receivers);
  static void write(void* buffer, const std::uint8_t* data, std::uint32_t length, bool& failed);
  bool dead() const { return dead_.load(std::memory_order_acquire); }
  bool waitForCycles(std::uint32_t count, Clock::time_point deadline);
  // Gives each output of `outputs` a port of its own connected to its sink; false when one
  // cannot be had.
  bool ownPorts(const std::vector<std::size_t>& outputs);
  bool waitUntilLive(const std::vector<jack_port_t*>& ports);

  jack_client_t* client_ = nullptr;  // the first part's: carries the outputs
  std::vector<std::string> sinks_;
  std::vector<std::unique_ptr<Part>> parts_;
  jack_port_t* all_ = nullptr;  // connected to every sink of connected_
  // Per output: its own port, registered when first asked alone; published to the process
  // callback once registered.
  std::unique_ptr<std::atomic<jack_port_t*>[]> own_;
  std::vector<bool> connected_;  // per output: `all_` reaches it; the client's own
  std::vector<bool> ownLive_;    // per output: its own port carries data; the client's own
  std::size_t capturing_ = 0;
  bool broken_ = false;  // a send was not served in time; the client's own

  // One send at a time: the client fills message_, length_, toAll_ and selected_ while
  // served_ equals requested_, then raises requested_; the process callback writes the
  // message into the chosen ports' buffers in one cycle and raises served_ to it.
  std::array<std::uint8_t, kLargestSend> message_{};
  std::uint32_t length_ = 0;
  bool toAll_ = false;
  std::unique_ptr<bool[]> selected_;
  std::atomic<std::uint32_t> requested_{0};
  std::atomic<std::uint32_t> served_{0};
  std::atomic<bool> writeFailed_{false};  // of the send served last
  std::atomic<bool> stopped_{false};      // set at close: the callback delivers nothing more
  std::atomic<bool> dead_{false};
  WakeWord wake_;
};

JackProbeSession::JackProbeSession(const std::vector<std::string>& sources,
                                   const std::vector<Receiver*>& receivers,
                                   const std::vector<std::string>& sinks)
    : sinks_(sinks),
      own_(new std::atomic<jack_port_t*>[sinks.size() + 1]),
      connected_(sinks.size(), false),
      ownLive_(sinks.size(), false),
      selected_(new bool[sinks.size() + 1]()) {
  for (std::size_t i = 0; i < sinks.size(); ++i)
    own_[i].store(nullptr, std::memory_order_relaxed);
  const auto start = Clock::now();
  std::vector<std::size_t> wanted;  // the inputs to capture on
  for (std::size_t i = 0; i < sources.size() && i < receivers.size(); ++i)
    if (!sources[i].empty() && receivers[i] != nullptr) wanted.push_back(i);
  // One client. Spreading the ports over several clients, each registering and connecting
  // from a thread of its own, was measured too: the requests overlap, but under load each
  // further client's open cost more than that saved.
  parts_.push_back(std::make_unique<Part>());
  parts_[0]->session = this;
  parts_[0]->sources = wanted;
  openPart(*parts_[0], receivers);
  client_ = parts_[0]->client;
  if (!parts_[0]->active) {
    debugLine("the JACK probe's client could not be opened");
    broken_ = true;
    return;
  }
  NoSigpipe guard;
  // A device that has gone meanwhile is left out.
  for (std::size_t n = 0; n < parts_[0]->inputs.size(); ++n)
    if (jack_connect(client_, sources[parts_[0]->sources[n]].c_str(),
                     jack_port_name(parts_[0]->inputs[n]->port)) == 0)
      ++capturing_;
  for (std::size_t i = 0; all_ != nullptr && i < sinks.size(); ++i)
    connected_[i] =
        !sinks[i].empty() && jack_connect(client_, jack_port_name(all_), sinks[i].c_str()) == 0;
  if (!waitUntilLive({all_})) broken_ = true;
  debugLine("JACK probe: %zu of %zu inputs and %zu outputs connected in %.0f ms", capturing_,
            sources.size(),
            static_cast<std::size_t>(std::count(connected_.begin(), connected_.end(), true)),
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

void JackProbeSession::openPart(Part& part, const std::vector<Receiver*>& receivers) {
  jack_status_t status{};
  part.client = openClient(probeClientName(), status);
  if (part.client == nullptr) {
    debugLine("no JACK client for the probe: %s", jackStatusText(status).c_str());
    return;
  }
  NoSigpipe guard;
  // Registered before activation, while no other client is told of them one by one.
  std::vector<std::size_t> kept;
  for (const std::size_t i : part.sources) {
    const std::string name = "in-" + std::to_string(i + 1);
    if (jack_port_t* port = jack_port_register(part.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               JackPortIsInput, 0)) {
      part.inputs.push_back(std::make_unique<Input>(port, receivers[i]));
      kept.push_back(i);
    }
  }
  part.sources = std::move(kept);
  if (&part == parts_[0].get())
    all_ = jack_port_register(part.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(part.client, &JackProbeSession::onProcess, &part);
  jack_on_info_shutdown(part.client, &JackProbeSession::onShutdown, &part);
  part.active = jack_activate(part.client) == 0;
}

void JackProbeSession::stop() {
  stopped_.store(true, std::memory_order_seq_cst);
  for (const auto& part : parts_) {
    const std::uint32_t c = part->cycle.load(std::memory_order_seq_cst);
    if ((c & 1) != 0)
      wake_.waitUntil([&] { return dead() || part->cycle.load(std::memory_order_seq_cst) != c; },
                      Clock::now() + kCycleEndWait);
  }
}

JackProbeSession::~JackProbeSession() {
  // One step per client: the server drops its ports and connections together. No callback
  // runs once it returns.
  NoSigpipe guard;
  for (const auto& part : parts_)
    if (part->client != nullptr) jack_client_close(part->client);
}

// What the probe holds: at its end nothing reaches the receivers from the cycle after the
// one under way on, and the client is closed off the caller's time, as nothing waits for it.
class JackProbeHandle final : public ProbeSession {
 public:
  JackProbeHandle(std::shared_ptr<JackEngine> engine, std::shared_ptr<JackProbeSession> session)
      : engine_(std::move(engine)), session_(std::move(session)) {}
  ~JackProbeHandle() override {
    session_->stop();
    engine_->closeLater([engine = engine_.get(), session = std::move(session_)]() mutable {
      engine->inTurn([&] { session.reset(); });
    });
  }
  std::size_t capturing() const override { return session_->capturing(); }
  std::size_t send(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                   std::size_t length, const std::function<void()>& beforeSend) override {
    return session_->send(outputs, data, length, beforeSend);
  }

 private:
  std::shared_ptr<JackEngine> engine_;
  std::shared_ptr<JackProbeSession> session_;
};

bool JackProbeSession::waitForCycles(std::uint32_t count, Clock::time_point deadline) {
  return awaitCycles(wake_, parts_[0]->cycle, count, deadline, [this] { return dead(); });
}

// A connection carries data once the server has taken it into its graph and two cycles have
// begun since: then the first request is not lost.
bool JackProbeSession::waitUntilLive(const std::vector<jack_port_t*>& ports) {
  const auto deadline = Clock::now() + kLiveWait;
  const bool live = wake_.waitUntil(
      [&] {
        if (dead()) return true;
        for (jack_port_t* port : ports)
          if (port != nullptr && jack_port_connected(port) == 0) return false;
        return true;
      },
      deadline);
  return live && waitForCycles(2, deadline);
}

bool JackProbeSession::ownPorts(const std::vector<std::size_t>& outputs) {
  NoSigpipe guard;
  std::vector<jack_port_t*> made;
  for (const std::size_t output : outputs) {
    if (ownLive_[output]) continue;
    jack_port_t* port = own_[output].load(std::memory_order_relaxed);
    if (port == nullptr) {
      const std::string name = "out-" + std::to_string(output + 1);
      port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      if (port == nullptr) return false;
      own_[output].store(port, std::memory_order_release);
    }
    if (jack_connect(client_, jack_port_name(port), sinks_[output].c_str()) != 0) return false;
    made.push_back(port);
  }
  if (made.empty()) return true;
  if (!waitUntilLive(made)) return false;
  for (const std::size_t output : outputs)
    ownLive_[output] = true;
  return true;
}

std::size_t JackProbeSession::send(const std::vector<std::size_t>& outputs,
                                   const std::uint8_t* data, std::size_t length,
                                   const std::function<void()>& beforeSend) {
  if (client_ == nullptr || broken_ || dead() || length == 0 || length > kLargestSend) return 0;
  std::vector<std::size_t> chosen;
  std::vector<bool> seen(connected_.size(), false);
  for (const std::size_t output : outputs) {
    // A sink that has gone since has taken its connection with it.
    if (output >= connected_.size() || !connected_[output] || seen[output]) continue;
    seen[output] = true;
    chosen.push_back(output);
  }
  if (chosen.empty()) return 0;
  const auto reachable =
      static_cast<std::size_t>(std::count(connected_.begin(), connected_.end(), true));
  const bool toAll = chosen.size() == reachable;
  if (!toAll && !ownPorts(chosen)) return 0;
  std::size_t reached = 0;
  for (std::size_t i = 0; i < connected_.size(); ++i)
    selected_[i] = false;
  for (const std::size_t output : chosen) {
    jack_port_t* port = toAll ? all_ : own_[output].load(std::memory_order_relaxed);
    if (!jack_port_connected_to(port, sinks_[output].c_str())) continue;
    selected_[output] = true;
    ++reached;
  }
  if (reached == 0) return 0;
  std::memcpy(message_.data(), data, length);
  length_ = static_cast<std::uint32_t>(length);
  toAll_ = toAll;
  if (beforeSend) beforeSend();
  const std::uint32_t request = requested_.load(std::memory_order_relaxed) + 1;
  requested_.store(request, std::memory_order_release);
  const bool served =
      wake_.waitUntil([&] { return dead() || served_.load(std::memory_order_acquire) == request; },
                      Clock::now() + kSendWait);
  if (!served || dead()) {
    broken_ = true;  // the callback may still read the message: it is never touched again
    return 0;
  }
  return writeFailed_.load(std::memory_order_relaxed) ? 0 : reached;
}

void JackProbeSession::write(void* buffer, const std::uint8_t* data, std::uint32_t length,
                             bool& failed) {
  if (jack_midi_data_t* to = jack_midi_event_reserve(buffer, 0, length))
    std::memcpy(to, data, length);
  else
    failed = true;
}

void JackProbeSession::process(Part& part, jack_nframes_t frames) {
  part.cycle.fetch_add(1, std::memory_order_seq_cst);
  const bool stopped = stopped_.load(std::memory_order_seq_cst);
  if (&part == parts_[0].get()) {
    const std::uint32_t request = requested_.load(std::memory_order_acquire);
    const bool serve = !stopped && request != served_.load(std::memory_order_relaxed);
    bool failed = false;
    // Every port in every cycle: JACK hands a buffer that is not cleared to the peer again.
    if (all_ != nullptr) {
      void* buffer = jack_port_get_buffer(all_, frames);
      jack_midi_clear_buffer(buffer);
      if (serve && toAll_) write(buffer, message_.data(), length_, failed);
    }
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
      jack_port_t* port = own_[i].load(std::memory_order_acquire);
      if (port == nullptr) continue;
      void* buffer = jack_port_get_buffer(port, frames);
      jack_midi_clear_buffer(buffer);
      if (serve && !toAll_ && selected_[i]) write(buffer, message_.data(), length_, failed);
    }
    if (serve) {
      writeFailed_.store(failed, std::memory_order_relaxed);
      served_.store(request, std::memory_order_release);
    }
  }
  for (const auto& in : part.inputs) {
    if (stopped) break;
    void* buffer = jack_port_get_buffer(in->port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      // A message longer than the probe keeps is dropped whole.
      (void)in->sysex.feed(event.buffer, event.size,
                           [&](const std::uint8_t* message, std::size_t n, bool cutShort) {
                             in->receiver->receive(message, n, cutShort);
                           });
    }
  }
  part.cycle.fetch_add(1, std::memory_order_seq_cst);
  wake_.advance();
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
  std::unique_ptr<ProbeSession> openProbeSession(const std::vector<std::string>& inputs,
                                                 const std::vector<Receiver*>& receivers,
                                                 const std::vector<std::string>& outputs) override {
    auto sources = engine_->fullNamesOf(true, inputs);
    auto sinks = engine_->fullNamesOf(false, outputs);
    // libjack deadlocks when one thread opens a client while another closes one (the reaper
    // closing the process's client): the probe's client is opened, and closed, in turn with
    // the process's.
    auto session = engine_->inTurn(
        [&] { return std::make_shared<JackProbeSession>(sources, receivers, sinks); });
    return std::make_unique<JackProbeHandle>(engine_, std::move(session));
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
