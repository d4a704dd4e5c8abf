#include "device/ReadClock.h"

#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <chrono>

namespace qb {

namespace {

class SteadyReadClock final : public ReadClock {
 public:
  std::uint64_t nowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  // Sleeps until the transport delivers input, so that a reply is taken as soon as it has
  // come and a read waiting for one wakes once instead of every half millisecond. The cap
  // keeps deadlines (and a caller's look at its window) within a few milliseconds.
  void pause() override { kvmidi::awaitInput(kPauseCapMs); }

  static constexpr int kPauseCapMs = 5;
};

}  // namespace

ReadClock& SystemReadClock() {
  static SteadyReadClock clock;
  return clock;
}

}  // namespace qb
