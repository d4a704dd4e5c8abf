// A bounded single-producer, single-consumer queue of messages: the transport's delivery
// thread pushes, the unit's side pops. Lock-free: acquire/release on two indices.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb::emu {

template <std::size_t N>
class MessageRing {
 public:
  // Producer only. False when the ring is full (the message is dropped).
  bool push(const std::vector<std::uint8_t>& message) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return false;
    slots_[head % N] = message;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. False when the ring is empty.
  bool pop(std::vector<std::uint8_t>& message) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    message.swap(slots_[tail % N]);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<std::vector<std::uint8_t>, N> slots_;
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
};

}  // namespace qb::emu
