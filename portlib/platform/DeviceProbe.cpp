// The device probe: capture on every input at once, each message kept with its input.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/platform/Backend.h"

namespace kvmidi {
namespace {

using namespace kvmidi::sys;

constexpr std::size_t kLargestKept = 256;
constexpr std::uint32_t kRingSize = 4096;  // per input; a power of two
// How long a send may take before the probe gives up on that output.
constexpr int kSendWaitMs = 1000;

// A record in an input's ring: this header, then `length` bytes.
struct Stamp {
  std::uint32_t sequence;  // order of arrival over every input
  std::uint32_t length;
};

// Arrivals over every input; the client sleeps on it while it waits for one.
struct Arrivals {
  std::atomic<std::uint32_t> order{0};  // stamps messages in their order of arrival
  std::atomic<std::uint32_t> count{0};  // raised once a message is there to take
  std::atomic<std::uint32_t> waiters{0};

  std::uint32_t next() { return order.fetch_add(1, std::memory_order_relaxed); }
  void wake() {
    count.fetch_add(1, std::memory_order_seq_cst);
    if (waiters.load(std::memory_order_seq_cst) != 0)
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }
  // Sleeps while the count still is `seen`, at most until `deadline`.
  void waitPast(std::uint32_t seen, DeviceProbe::Clock::time_point deadline) {
    const auto left = deadline - DeviceProbe::Clock::now();
    if (left <= DeviceProbe::Clock::duration::zero()) return;
    waiters.fetch_add(1, std::memory_order_seq_cst);
    if (count.load(std::memory_order_seq_cst) == seen) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count), FUTEX_WAIT_PRIVATE, seen, &ts,
              nullptr, 0);
    }
    waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
};

// One input's capture: the transport's thread appends whole System Exclusive messages,
// the client takes them. Single producer, single consumer; nothing allocated on receipt.
class Capture final : public Receiver {
 public:
  explicit Capture(Arrivals& arrivals) : arrivals_(arrivals) {}

  void receive(const std::uint8_t* data, std::size_t length, bool invalid) override {
    if (invalid || length == 0 || data[0] != 0xF0 || length > kLargestKept) return;
    const std::uint32_t need = sizeof(Stamp) + static_cast<std::uint32_t>(length);
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (kRingSize - (tail - head_.load(std::memory_order_acquire)) < need) return;
    const Stamp stamp{arrivals_.next(), static_cast<std::uint32_t>(length)};
    put(tail, &stamp, sizeof stamp);
    put(tail + sizeof stamp, data, static_cast<std::uint32_t>(length));
    tail_.store(tail + need, std::memory_order_release);
    arrivals_.wake();
  }

  // The stamp of the oldest message not taken; false when there is none.
  bool front(Stamp& stamp) const {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    get(head, &stamp, sizeof stamp);
    return true;
  }
  void pop(std::vector<std::uint8_t>& message) {
    Stamp stamp;
    if (!front(stamp)) return;
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    message.resize(stamp.length);
    get(head + sizeof stamp, message.data(), stamp.length);
    head_.store(head + sizeof stamp + stamp.length, std::memory_order_release);
  }
  void clear() { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  void put(std::uint32_t at, const void* from, std::uint32_t n) {
    const std::uint32_t start = at & (kRingSize - 1);
    const std::uint32_t first = std::min(n, kRingSize - start);
    std::memcpy(ring_.data() + start, from, first);
    std::memcpy(ring_.data(), static_cast<const std::uint8_t*>(from) + first, n - first);
  }
  void get(std::uint32_t at, void* to, std::uint32_t n) const {
    const std::uint32_t start = at & (kRingSize - 1);
    const std::uint32_t first = std::min(n, kRingSize - start);
    std::memcpy(to, ring_.data() + start, first);
    std::memcpy(static_cast<std::uint8_t*>(to) + first, ring_.data(), n - first);
  }

  Arrivals& arrivals_;
  std::array<std::uint8_t, kRingSize> ring_{};
  std::atomic<std::uint32_t> head_{0};
  std::atomic<std::uint32_t> tail_{0};
};

// The position of the `nth` (from 0) device called `name` in `names`, or -1.
int position(const std::vector<std::string>& names, const std::string& name, int nth) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name && nth-- == 0) return static_cast<int>(i);
  return -1;
}

// How many devices before `index` carry the same name.
int sameNamesBefore(const std::vector<std::string>& names, std::size_t index) {
  return static_cast<int>(std::count(names.begin(), names.begin() + index, names[index]));
}

}  // namespace

struct DeviceProbe::State {
  Arrivals arrivals;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::unique_ptr<Capture>> captures;  // one per input, opened or not
  // Declared last: closed first, so no delivery reaches a capture that is gone.
  std::vector<std::unique_ptr<InputPort>> ports;
};

DeviceProbe::DeviceProbe() : state_(std::make_unique<State>()) {
  Backend& backend = currentBackend();
  state_->inputs = backend.inputNames();
  state_->outputs = backend.outputNames();
  for (std::size_t i = 0; i < state_->inputs.size(); ++i) {
    state_->captures.push_back(std::make_unique<Capture>(state_->arrivals));
    Result error = kOk;
    auto port = backend.openInput(static_cast<int>(i), state_->captures.back().get(), &error);
    if (port) state_->ports.push_back(std::move(port));
  }
}

DeviceProbe::~DeviceProbe() {
  state_->ports.clear();
}

const std::vector<std::string>& DeviceProbe::inputNames() const {
  return state_->inputs;
}

const std::vector<std::string>& DeviceProbe::outputNames() const {
  return state_->outputs;
}

std::size_t DeviceProbe::capturingInputs() const {
  return state_->ports.size();
}

bool DeviceProbe::sendTo(std::size_t output, const std::uint8_t* data, std::size_t length) {
  if (output >= state_->outputs.size() || data == nullptr || length == 0) return false;
  for (auto& c : state_->captures)
    c->clear();
  Backend& backend = currentBackend();
  // The list may have changed since the probe began: find the same device again.
  const int device = position(backend.outputNames(), state_->outputs[output],
                              sameNamesBefore(state_->outputs, output));
  if (device < 0) return false;
  Result error = kOk;
  auto port = backend.openOutput(device, &error);
  if (!port) return false;
  std::vector<char> copy(data, data + length);
  MidiHeader header;
  header.data = copy.data();
  header.bufferLength = static_cast<std::uint32_t>(length);
  header.flags.store(kHeaderPrepared | kHeaderInQueue, std::memory_order_relaxed);
  if (!port->sendLong(&header)) return false;
  const bool sent = waitForFlags(header.flags, kHeaderDone, kSendWaitMs);
  if (!sent) port->reset();  // lets go of the header before it goes out of scope
  return sent;
}

bool DeviceProbe::take(std::size_t& input, std::vector<std::uint8_t>& message,
                       Clock::time_point deadline) {
  for (;;) {
    const std::uint32_t seen = state_->arrivals.count.load(std::memory_order_seq_cst);
    // The oldest message over every input.
    Capture* oldest = nullptr;
    Stamp best{};
    for (std::size_t i = 0; i < state_->captures.size(); ++i) {
      Stamp s;
      if (state_->captures[i]->front(s) &&
          (oldest == nullptr || static_cast<std::int32_t>(s.sequence - best.sequence) < 0)) {
        oldest = state_->captures[i].get();
        best = s;
        input = i;
      }
    }
    if (oldest != nullptr) {
      oldest->pop(message);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    state_->arrivals.waitPast(seen, deadline);
  }
}

}  // namespace kvmidi
