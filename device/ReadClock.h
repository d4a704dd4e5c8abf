// The clock of the timed single reads: milliseconds for the deadline, and a brief pause
// between polls so that a read waiting for its reply does not spin a core.
#pragma once

#include <cstdint>

namespace qb {

class ReadClock {
 public:
  virtual ~ReadClock() = default;
  // Milliseconds of a monotonic clock.
  virtual std::uint64_t nowMs() = 0;
  // Waits briefly, a few milliseconds at most, or until input arrives; called when no
  // received byte is waiting.
  virtual void pause() = 0;
};

// The steady system clock; pause() sleeps until the port library delivers input, for 5 ms at
// most.
ReadClock& SystemReadClock();

}  // namespace qb
