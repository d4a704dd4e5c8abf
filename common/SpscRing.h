// A bounded single-producer, single-consumer queue: one thread pushes, one other thread
// pops, without locks. Each side writes only its own index and publishes with release;
// the other side reads it with acquire, so a popped slot is seen whole.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace qb {

template <class T, std::size_t N>
class SpscRing {
  // The indices run freely and wrap at the end of std::size_t; only a power of two maps
  // them to the same slot on both sides of that wrap.
  static_assert(N >= 2 && (N & (N - 1)) == 0, "SpscRing: the size must be a power of two");

 public:
  static constexpr std::size_t kCapacity = N;

  // Producer only. False when the ring is full: the value is not taken.
  [[nodiscard]] bool push(const T& value) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return false;
    slots_[head & kMask] = value;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. False when the ring is empty. The value is swapped out of its slot: the
  // slot keeps the consumer's old storage for a later push to reuse.
  [[nodiscard]] bool pop(T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    using std::swap;
    swap(value, slots_[tail & kMask]);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. Whether there is nothing to pop.
  bool empty() const {
    return tail_.load(std::memory_order_relaxed) == head_.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t kMask = N - 1;

  std::array<T, N> slots_{};
  alignas(64) std::atomic<std::size_t> head_{0};  // written by the producer
  alignas(64) std::atomic<std::size_t> tail_{0};  // written by the consumer
};

}  // namespace qb
