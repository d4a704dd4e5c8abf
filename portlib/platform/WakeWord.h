// Sleeping on a 32-bit atomic word until a deadline (a Linux futex), and the wake word that
// the client thread sleeps on while the transport's threads make progress. The one place
// the library waits on a futex: no thread spins while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kvmidi::sys {

using WaitClock = std::chrono::steady_clock;

// Sleeps while `word` still holds `seen`, until a futexWakeAll on it or `deadline`; may
// return early (a signal, a wake meant for another change). False, without sleeping, once
// the deadline has passed.
[[nodiscard]] bool futexWaitUntil(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                                  WaitClock::time_point deadline);
// Wakes every thread sleeping in futexWaitUntil on `word`.
void futexWakeAll(const std::atomic<std::uint32_t>& word);

// A word that other threads advance whenever something the client may wait for has
// changed; the client sleeps on it until a condition holds. Advancing costs a system call
// only while someone waits.
//
// The waiter count and the word are a Dekker-style handshake and stay seq_cst: the waker
// writes the word then reads the count, the waiter writes the count then reads the word.
// With acquire/release alone each side's read could be ordered before its own write, the
// waker would see no waiter while the waiter saw the old word, and the wake would be lost
// until the deadline.
class WakeWord {
 public:
  void advance() {
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) futexWakeAll(word_);
  }

  // Sleeps until the next advance() or `deadline`, unless `ready()` holds already (checked
  // after the word is read, so an advance between the check and the sleep is not missed).
  // May return early.
  template <typename Pred>
  void waitForAdvance(Pred ready, WaitClock::time_point deadline) {
    const std::uint32_t seen = word_.load(std::memory_order_seq_cst);
    if (ready()) return;
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen) (void)futexWaitUntil(word_, seen, deadline);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
  }

  // Returns true as soon as `done()` holds, false once `deadline` has passed without it.
  template <typename Pred>
  bool waitUntil(Pred done, WaitClock::time_point deadline) {
    for (;;) {
      const std::uint32_t seen = word_.load(std::memory_order_seq_cst);
      if (done()) return true;
      if (WaitClock::now() >= deadline) return false;
      waiters_.fetch_add(1, std::memory_order_seq_cst);
      if (word_.load(std::memory_order_seq_cst) == seen)
        (void)futexWaitUntil(word_, seen, deadline);  // the loop checks the deadline itself
      waiters_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

 private:
  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> waiters_{0};
};

}  // namespace kvmidi::sys
