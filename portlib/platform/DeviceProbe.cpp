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

}  // namespace

struct DeviceProbe::State {
  Arrivals arrivals;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::unique_ptr<Capture>> captures;  // one per input, opened or not
  // Declared last: closed first, so no delivery reaches a capture that is gone.
  std::unique_ptr<ProbeSession> session;
};

DeviceProbe::DeviceProbe() : state_(std::make_unique<State>()) {
  Backend& backend = currentBackend();
  state_->inputs = backend.inputNames();
  state_->outputs = backend.outputNames();
  std::vector<Receiver*> receivers;
  for (std::size_t i = 0; i < state_->inputs.size(); ++i) {
    state_->captures.push_back(std::make_unique<Capture>(state_->arrivals));
    receivers.push_back(state_->captures.back().get());
  }
  state_->session = backend.openProbeSession(state_->inputs, receivers, state_->outputs);
}

DeviceProbe::~DeviceProbe() {
  state_->session.reset();
}

const std::vector<std::string>& DeviceProbe::inputNames() const {
  return state_->inputs;
}

const std::vector<std::string>& DeviceProbe::outputNames() const {
  return state_->outputs;
}

std::size_t DeviceProbe::capturingInputs() const {
  return state_->session ? state_->session->capturing() : 0;
}

bool DeviceProbe::sendTo(std::size_t output, const std::uint8_t* data, std::size_t length) {
  return sendToAll({output}, data, length) == 1;
}

std::size_t DeviceProbe::sendToAll(const std::vector<std::size_t>& outputs,
                                   const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0 || !state_->session) return 0;
  // Dropped only once the ports are ready: an answer to an earlier request that came while
  // they opened is not taken for an answer to this one.
  return state_->session->send(outputs, data, length, [this] {
    for (auto& c : state_->captures)
      c->clear();
  });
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
