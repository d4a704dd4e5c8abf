#include "ReadClock.h"

#include <chrono>
#include <thread>

namespace qb {

namespace {

class SteadyReadClock final : public ReadClock {
 public:
  std::uint64_t nowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  // The port library offers no way to block until input arrives, so the read polls. A
  // quarter-millisecond sleep (plus the kernel's timer slack, about 50 us) keeps the
  // added latency of a reply well under 1 ms while leaving the core idle.
  void pause() override { std::this_thread::sleep_for(std::chrono::microseconds(250)); }
};

}  // namespace

ReadClock& SystemReadClock() {
  static SteadyReadClock clock;
  return clock;
}

}  // namespace qb
