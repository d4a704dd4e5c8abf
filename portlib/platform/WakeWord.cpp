#include "portlib/platform/WakeWord.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace kvmidi::sys {

// The futex calls take the word's address as a plain 32-bit integer: std::atomic of it has
// the same size and representation on Linux.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

bool futexWaitUntil(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    WaitClock::time_point deadline) {
  const auto left = deadline - WaitClock::now();
  if (left <= WaitClock::duration::zero()) return false;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Sleeps only while the word still holds `seen`: a change just before the call is not lost.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &ts,
          nullptr, 0);
  return true;
}

void futexWakeAll(const std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}

}  // namespace kvmidi::sys
