// The device probe: capture on every input at once, each message kept with its input.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/platform/Backend.h"
#include "portlib/platform/RecordRing.h"
#include "portlib/platform/WakeWord.h"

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

// Arrivals over every input; the client sleeps on them while it waits for one.
struct Arrivals {
  std::atomic<std::uint32_t> order{0};  // stamps messages in their order of arrival
  WakeWord arrived;                     // advanced once a message is there to take

  std::uint32_t next() { return order.fetch_add(1, std::memory_order_relaxed); }
};

// One input's capture: the transport's thread appends whole System Exclusive messages,
// the client takes them. Single producer, single consumer; nothing allocated on receipt.
class Capture final : public Receiver {
 public:
  explicit Capture(Arrivals& arrivals) : arrivals_(arrivals), ring_(kRingSize) {}

  void receive(const std::uint8_t* data, std::size_t length, bool invalid) override {
    if (invalid || length == 0 || data[0] != 0xF0 || length > kLargestKept) return;
    const auto n = static_cast<std::uint32_t>(length);
    if (!ring_.fits(n)) return;
    if (!ring_.push(Stamp{arrivals_.next(), n}, data)) return;  // room was seen above
    arrivals_.arrived.advance();
  }

  // The stamp of the oldest message not taken; false when there is none.
  bool front(Stamp& stamp) const { return ring_.front(stamp); }
  void pop(std::vector<std::uint8_t>& message) {
    Stamp stamp;
    if (!ring_.front(stamp)) return;
    message.resize(stamp.length);
    ring_.readFront(stamp, message.data());
    ring_.pop(stamp);
  }
  void clear() { ring_.clear(); }

 private:
  Arrivals& arrivals_;
  RecordRing<Stamp> ring_;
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
  return sendToAll({output}, data, length) == 1;
}

std::size_t DeviceProbe::sendToAll(const std::vector<std::size_t>& outputs,
                                   const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0) return 0;
  Backend& backend = currentBackend();
  // The list may have changed since the probe began: find the same devices again.
  const auto now = backend.outputNames();
  std::vector<int> devices;
  for (const std::size_t output : outputs) {
    if (output >= state_->outputs.size()) continue;
    const int device =
        position(now, state_->outputs[output], sameNamesBefore(state_->outputs, output));
    if (device >= 0) devices.push_back(device);
  }
  if (devices.empty()) return 0;
  std::vector<bool> opened;
  auto ports = backend.openOutputs(devices, opened);
  const auto reached = static_cast<std::size_t>(std::count(opened.begin(), opened.end(), true));
  if (ports.empty() || reached == 0) return 0;
  // Dropped only now: an answer to an earlier request that came while the ports opened
  // is not taken for an answer to this one.
  for (auto& c : state_->captures)
    c->clear();
  std::vector<char> copy(data, data + length);
  std::vector<MidiHeader> headers(ports.size());
  std::vector<bool> queued(ports.size(), false);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    headers[i].data = copy.data();
    headers[i].bufferLength = static_cast<std::uint32_t>(length);
    headers[i].flags.store(kHeaderPrepared | kHeaderInQueue, std::memory_order_relaxed);
    queued[i] = ports[i]->sendLong(&headers[i]);
  }
  bool sent = true;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (queued[i] && waitForFlags(headers[i].flags, kHeaderDone, kSendWaitMs)) continue;
    sent = false;
    if (queued[i]) ports[i]->reset();  // lets go of the header before it goes out of scope
  }
  return sent ? reached : 0;
}

bool DeviceProbe::take(std::size_t& input, std::vector<std::uint8_t>& message,
                       Clock::time_point deadline) {
  // The oldest message over every input.
  Capture* oldest = nullptr;
  const auto findOldest = [&] {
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
    return oldest != nullptr;
  };
  if (!state_->arrivals.arrived.waitUntil(findOldest, deadline)) return false;
  oldest->pop(message);
  return true;
}

}  // namespace kvmidi
