#include "device/ReadClock.h"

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
  // half-millisecond sleep (plus the kernel's timer slack, about 50 us) keeps the added
  // latency of a reply under 1 ms; each wake-up costs some 25 us of CPU, so a read that
  // waits uses about 3 % of a core instead of twice that with a quarter millisecond.
  void pause() override { std::this_thread::sleep_for(std::chrono::microseconds(500)); }
};

}  // namespace

ReadClock& SystemReadClock() {
  static SteadyReadClock clock;
  return clock;
}

}  // namespace qb
