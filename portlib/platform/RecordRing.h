// A single-producer, single-consumer ring of variable-length records: each a fixed header
// whose `length` member counts the bytes that follow it. The storage is allocated once, at
// construction; pushing and popping allocate nothing and take no lock, so either side may
// run on a realtime thread.
//
// Positions run freely over 32 bits and wrap; a power-of-two capacity maps them to the same
// byte on both sides of that wrap. The producer owns the tail, the consumer the head; each
// publishes its own with release and reads the other's with acquire, so a record is seen
// whole once its tail is, and its room is free once its head has moved past it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kvmidi::sys {

template <class Header>
class RecordRing {
  static_assert(std::is_trivially_copyable_v<Header>, "RecordRing: the header is copied as bytes");

 public:
  static constexpr std::uint32_t kHeaderSize = sizeof(Header);

  // `capacity`: bytes, a power of two larger than a header.
  explicit RecordRing(std::uint32_t capacity)
      : bytes_(new std::uint8_t[capacity]), mask_(capacity - 1) {}

  std::uint32_t capacity() const { return mask_ + 1; }

  // ---- Producer.
  // Whether a record of `length` bytes fits now.
  bool fits(std::uint32_t length) const {
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    return capacity() - (tail - head_.load(std::memory_order_acquire)) >= kHeaderSize + length;
  }
  // Appends `header` and its `header.length` bytes from `data`; false, taking nothing,
  // when they do not fit.
  [[nodiscard]] bool push(const Header& header, const void* data) {
    if (!fits(header.length)) return false;
    const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    put(tail, &header, kHeaderSize);
    put(tail + kHeaderSize, data, header.length);
    tail_.store(tail + kHeaderSize + header.length, std::memory_order_release);
    return true;
  }

  // ---- Consumer.
  // The header of the oldest record; false when the ring is empty.
  [[nodiscard]] bool front(Header& header) const {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    get(head, &header, kHeaderSize);
    return true;
  }
  // Copies the oldest record's bytes; `header` is what front() gave.
  void readFront(const Header& header, void* to) const {
    get(head_.load(std::memory_order_relaxed) + kHeaderSize, to, header.length);
  }
  // Drops the oldest record, giving its room back to the producer.
  void pop(const Header& header) {
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    head_.store(head + kHeaderSize + header.length, std::memory_order_release);
  }
  // Drops every record there is now.
  void clear() { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  void put(std::uint32_t at, const void* from, std::uint32_t n) {
    const std::uint32_t start = at & mask_;
    const std::uint32_t first = std::min(n, capacity() - start);
    if (n == 0) return;  // an empty record's bytes may be a null pointer
    std::memcpy(bytes_.get() + start, from, first);
    if (n > first)
      std::memcpy(bytes_.get(), static_cast<const std::uint8_t*>(from) + first, n - first);
  }
  void get(std::uint32_t at, void* to, std::uint32_t n) const {
    const std::uint32_t start = at & mask_;
    const std::uint32_t first = std::min(n, capacity() - start);
    if (n == 0) return;
    std::memcpy(to, bytes_.get() + start, first);
    if (n > first) std::memcpy(static_cast<std::uint8_t*>(to) + first, bytes_.get(), n - first);
  }

  const std::unique_ptr<std::uint8_t[]> bytes_;
  const std::uint32_t mask_;
  std::atomic<std::uint32_t> head_{0};  // written by the consumer
  std::atomic<std::uint32_t> tail_{0};  // written by the producer
};

}  // namespace kvmidi::sys
