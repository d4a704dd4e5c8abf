// In-process virtual devices. One delivery thread plays the transport: it
// hands messages to the library's open inputs and to the sinks' handlers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/platform/Backend.h"

namespace kvmidi::sys {
namespace {

class VirtualInput;
class VirtualOutput;

// Shared by every virtual device in the process.
class Transport {
 public:
  static Transport& instance() {
    static Transport* transport = new Transport;  // lives until exit; its thread is detached
    return *transport;
  }

  std::mutex mutex;  // guards the device lists, faults and the queue

  // Runs `task` on the delivery thread, after everything queued before it; in the
  // synchronous mode, at once on the caller's thread, as the delivery under way.
  void post(std::function<void()> task) {
    if (synchronous_.load(std::memory_order_acquire)) {
      std::lock_guard delivering(deliveryMutex_);
      task();
      return;
    }
    {
      std::lock_guard lock(mutex);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  void setSynchronous(bool on) { synchronous_.store(on, std::memory_order_release); }
  bool synchronous() const { return synchronous_.load(std::memory_order_acquire); }

  // Waits until the task being delivered (if any) has finished.
  std::unique_lock<std::mutex> holdDelivery() { return std::unique_lock(deliveryMutex_); }

  bool onDeliveryThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  Transport() : thread_([this] { run(); }) { thread_.detach(); }

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      std::lock_guard delivering(deliveryMutex_);
      task();
    }
  }

  std::deque<std::function<void()>> queue_;
  std::atomic<bool> synchronous_{false};
  std::condition_variable wake_;
  std::mutex deliveryMutex_;
  std::thread thread_;
};

struct DeviceBase {
  std::string name;
  int transport = 0;    // which of the virtual transports lists it
  virt::Faults faults;  // guarded by Transport::mutex
};

struct SourceState : DeviceBase {
  std::vector<VirtualInput*> inputs;  // open library inputs on this device
};

struct SinkState : DeviceBase {
  virt::SinkHandler handler;
};

// Registered devices in creation order; entries are removed when the owner lets go.
std::vector<std::shared_ptr<SourceState>>& sources() {
  static auto* list = new std::vector<std::shared_ptr<SourceState>>;
  return *list;
}
std::vector<std::shared_ptr<SinkState>>& sinks() {
  static auto* list = new std::vector<std::shared_ptr<SinkState>>;
  return *list;
}

Result takeCloseFault(virt::Faults& f) {
  if (f.failClose > 0) {
    --f.failClose;
    return kInvalidHandle;
  }
  if (f.closeStillPlaying > 0) {
    --f.closeStillPlaying;
    return kStillPlaying;
  }
  return kOk;
}

class VirtualInput final : public InputPort {
 public:
  VirtualInput(std::shared_ptr<SourceState> source, Receiver* receiver)
      : source_(std::move(source)), receiver_(receiver) {}
  ~VirtualInput() override {
    auto& t = Transport::instance();
    {
      std::lock_guard lock(t.mutex);
      auto& v = source_->inputs;
      v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    // A delivery to this input may be under way: wait for it to end.
    if (!t.onDeliveryThread()) auto hold = t.holdDelivery();
  }
  template <typename R, typename F>
  R withFaults(F f) {
    std::lock_guard lock(Transport::instance().mutex);
    return f(source_->faults);
  }
  void receive(const std::uint8_t* data, std::size_t length, bool invalid) {
    receiver_->receive(data, length, invalid);
  }
  Result closeFault() override {
    return withFaults<Result>([](virt::Faults& f) { return takeCloseFault(f); });
  }
  bool resetFails() override {
    return withFaults<bool>([](virt::Faults& f) { return f.failClose > 0; });
  }
  bool refusesPrepare() override {
    return withFaults<bool>([](virt::Faults& f) { return f.refusePrepare; });
  }
  bool refusesAddBuffer() override {
    return withFaults<bool>([](virt::Faults& f) { return f.refuseAddBuffer; });
  }

 private:
  std::shared_ptr<SourceState> source_;
  Receiver* receiver_;
};

class VirtualOutput final : public OutputPort {
 public:
  explicit VirtualOutput(std::shared_ptr<SinkState> sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
  }
  ~VirtualOutput() override { reset(); }

  bool send(const std::uint8_t* data, std::size_t length) override {
    post(virt::Bytes(data, data + length), nullptr);
    return true;
  }
  bool sendLong(MidiHeader* header) override {
    const auto* p = reinterpret_cast<const std::uint8_t*>(header->data);
    post(virt::Bytes(p, p + header->bufferLength), header);
    return true;
  }
  // Ends every pending long message and waits out a delivery under way.
  void reset() override {
    auto& t = Transport::instance();
    std::vector<MidiHeader*> pending;
    {
      std::lock_guard lock(t.mutex);
      pending.swap(state_->pending);
      ++state_->generation;
    }
    if (!t.onDeliveryThread()) auto hold = t.holdDelivery();
    for (MidiHeader* h : pending)
      setFlags(h->flags, kHeaderDone);
  }
  Result closeFault() override {
    std::lock_guard lock(Transport::instance().mutex);
    return takeCloseFault(state_->sink->faults);
  }
  bool resetFails() override {
    std::lock_guard lock(Transport::instance().mutex);
    return state_->sink->faults.failClose > 0;
  }

 private:
  // Shared with queued deliveries, which may run after the port is gone.
  struct State {
    std::shared_ptr<SinkState> sink;
    std::vector<MidiHeader*> pending;  // long messages not yet marked done
    std::uint64_t generation = 0;      // raised by reset: older deliveries are void
  };

  void post(virt::Bytes bytes, MidiHeader* header) {
    auto& t = Transport::instance();
    std::uint64_t generation;
    {
      std::lock_guard lock(t.mutex);
      generation = state_->generation;
      if (header) state_->pending.push_back(header);
    }
    t.post([state = state_, bytes = std::move(bytes), header, generation] {
      auto& tr = Transport::instance();
      virt::SinkHandler handler;
      bool stall = false;
      {
        std::lock_guard lock(tr.mutex);
        if (generation != state->generation) return;
        handler = state->sink->handler;
        stall = state->sink->faults.stallOutput;
      }
      if (handler) handler(bytes);
      if (header == nullptr || stall) return;
      {
        std::lock_guard lock(tr.mutex);
        if (generation != state->generation) return;  // reset has marked it done
        auto& p = state->pending;
        p.erase(std::remove(p.begin(), p.end(), header), p.end());
      }
      setFlags(header->flags, kHeaderDone);
    });
  }

  std::shared_ptr<State> state_;
};

// The devices of one virtual transport (every one for -1), in creation order.
template <typename State>
std::vector<std::shared_ptr<State>> devicesOf(const std::vector<std::shared_ptr<State>>& all,
                                              int transport) {
  std::vector<std::shared_ptr<State>> list;
  for (const auto& d : all)
    if (transport < 0 || d->transport == transport) list.push_back(d);
  return list;
}

class VirtualBackend final : public Backend {
 public:
  explicit VirtualBackend(int transport) : transport_(transport) {}

  const char* name() const override {
    static const char* const names[] = {"virtual", "virtual 0", "virtual 1"};
    return names[transport_ + 1];
  }

  // A virtual device has no client: its name is the one its creator gave, as it is.
  std::vector<PortNaming> inputPorts() override {
    std::lock_guard lock(Transport::instance().mutex);
    std::vector<PortNaming> ports;
    for (auto& s : devicesOf(sources(), transport_))
      ports.push_back({s->name, "", ""});
    return ports;
  }
  std::vector<PortNaming> outputPorts() override {
    std::lock_guard lock(Transport::instance().mutex);
    std::vector<PortNaming> ports;
    for (auto& s : devicesOf(sinks(), transport_))
      ports.push_back({s->name, "", ""});
    return ports;
  }
  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) override {
    std::lock_guard lock(Transport::instance().mutex);
    const auto list = devicesOf(sources(), transport_);
    if (device < 0 || static_cast<std::size_t>(device) >= list.size()) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto source = list[device];
    if (source->faults.refuseOpen) {
      *error = kAllocated;
      return nullptr;
    }
    auto port = std::make_unique<VirtualInput>(source, receiver);
    source->inputs.push_back(port.get());
    return port;
  }
  std::unique_ptr<OutputPort> openOutput(int device, Result* error) override {
    std::unique_ptr<OutputPort> port;
    int delayMs = 0;
    {
      std::lock_guard lock(Transport::instance().mutex);
      const auto list = devicesOf(sinks(), transport_);
      if (device < 0 || static_cast<std::size_t>(device) >= list.size()) {
        *error = kInvalidHandle;
        return nullptr;
      }
      if (list[device]->faults.refuseOpen) {
        *error = kAllocated;
        return nullptr;
      }
      delayMs = list[device]->faults.openDelayMs;
      port = std::make_unique<VirtualOutput>(list[device]);
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    return port;
  }

 private:
  int transport_;  // -1: every virtual transport
};

// What the owner of a device holds; letting go unregisters the device.
class SourceHandle final : public virt::Source {
 public:
  explicit SourceHandle(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}
  ~SourceHandle() override {
    std::lock_guard lock(Transport::instance().mutex);
    auto& list = sources();
    list.erase(std::remove(list.begin(), list.end(), state_), list.end());
  }
  const std::string& name() const override { return state_->name; }
  void send(virt::Bytes message) override {
    if (!deliverNow(message.data(), message.size(), false)) post(std::move(message), false);
  }
  void sendInvalid(virt::Bytes message) override {
    if (!deliverNow(message.data(), message.size(), true)) post(std::move(message), true);
  }
  void send(const std::uint8_t* data, std::size_t length, bool invalid) override {
    if (!deliverNow(data, length, invalid)) post(virt::Bytes(data, data + length), invalid);
  }
  void setFaults(const virt::Faults& faults) override {
    std::lock_guard lock(Transport::instance().mutex);
    state_->faults = faults;
  }

 private:
  // The synchronous mode's delivery, here and now, without a task (which costs allocations
  // per message); false when it is not for this path. The delivery is held before the inputs
  // are taken, as on the delivery thread, so that an input closing meanwhile waits for it.
  bool deliverNow(const std::uint8_t* data, std::size_t length, bool invalid) {
    auto& t = Transport::instance();
    if (!t.synchronous()) return false;
    constexpr std::size_t kFew = 8;  // more open inputs take the task
    VirtualInput* few[kFew];
    auto delivering = t.holdDelivery();
    std::size_t count;
    {
      std::lock_guard lock(t.mutex);
      count = state_->inputs.size();
      if (count > kFew) return false;
      std::copy(state_->inputs.begin(), state_->inputs.end(), few);
    }
    for (std::size_t i = 0; i < count; ++i)
      few[i]->receive(data, length, invalid);
    return true;
  }

  void post(virt::Bytes message, bool invalid) {
    Transport::instance().post([state = state_, message = std::move(message), invalid] {
      std::vector<VirtualInput*> inputs;
      {
        std::lock_guard lock(Transport::instance().mutex);
        inputs = state->inputs;
      }
      // An input closing meanwhile waits for this delivery to end (holdDelivery).
      for (VirtualInput* in : inputs)
        in->receive(message.data(), message.size(), invalid);
    });
  }
  std::shared_ptr<SourceState> state_;
};

class SinkHandle final : public virt::Sink {
 public:
  explicit SinkHandle(std::shared_ptr<SinkState> state) : state_(std::move(state)) {}
  ~SinkHandle() override {
    std::lock_guard lock(Transport::instance().mutex);
    auto& list = sinks();
    list.erase(std::remove(list.begin(), list.end(), state_), list.end());
    state_->handler = nullptr;
  }
  const std::string& name() const override { return state_->name; }
  void setFaults(const virt::Faults& faults) override {
    std::lock_guard lock(Transport::instance().mutex);
    state_->faults = faults;
  }

 private:
  std::shared_ptr<SinkState> state_;
};

}  // namespace

std::unique_ptr<Backend> makeVirtualBackend(int transport) {
  return std::make_unique<VirtualBackend>(transport);
}

}  // namespace kvmidi::sys

namespace kvmidi::virt {

void activate() {
  sys::selectVirtualBackend();
}

void activateTwoTransports() {
  sys::selectVirtualBackend(true);
}

std::shared_ptr<Source> createSource(const std::string& name, int transport) {
  auto state = std::make_shared<sys::SourceState>();
  state->name = name;
  state->transport = transport;
  std::lock_guard lock(sys::Transport::instance().mutex);
  sys::sources().push_back(state);
  return std::make_shared<sys::SourceHandle>(state);
}

std::shared_ptr<Sink> createSink(const std::string& name, SinkHandler handler, int transport) {
  auto state = std::make_shared<sys::SinkState>();
  state->name = name;
  state->transport = transport;
  state->handler = std::move(handler);
  std::lock_guard lock(sys::Transport::instance().mutex);
  sys::sinks().push_back(state);
  return std::make_shared<sys::SinkHandle>(state);
}

void flush() {
  auto& t = sys::Transport::instance();
  if (t.onDeliveryThread()) return;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  t.post([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void setSynchronousDelivery(bool on) {
  if (on) flush();  // what was queued before goes first
  sys::Transport::instance().setSynchronous(on);
}

}  // namespace kvmidi::virt
