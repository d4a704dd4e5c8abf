// The ring of length-prefixed records between the client thread and a transport thread:
// records across the end of the storage, full and empty, and two threads at once.
#include "portlib/platform/RecordRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Head {
  std::uint32_t tag;
  std::uint32_t length;
};
using Ring = kvmidi::sys::RecordRing<Head>;

Bytes pattern(std::uint32_t length, std::uint32_t seed) {
  Bytes b(length);
  for (std::uint32_t i = 0; i < length; ++i)
    b[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return b;
}

bool push(Ring& ring, std::uint32_t tag, const Bytes& body) {
  return ring.push(Head{tag, static_cast<std::uint32_t>(body.size())}, body.data());
}

bool take(Ring& ring, Head& head, Bytes& body) {
  if (!ring.front(head)) return false;
  body.resize(head.length);
  ring.readFront(head, body.data());
  ring.pop(head);
  return true;
}

// Lengths that do not divide the capacity put headers and bodies across the end of the
// storage in every position, many times over.
TEST(RecordRing, RecordsComeOutWholeAcrossTheEnd) {
  Ring ring(64);
  Head head{};
  Bytes body;
  for (std::uint32_t n = 0; n < 500; ++n) {
    const std::uint32_t length = n % 23;
    ASSERT_TRUE(push(ring, n, pattern(length, n)));
    ASSERT_TRUE(push(ring, n + 1000, pattern(5, n)));
    ASSERT_TRUE(take(ring, head, body));
    EXPECT_EQ(head.tag, n);
    EXPECT_EQ(body, pattern(length, n));
    ASSERT_TRUE(take(ring, head, body));
    EXPECT_EQ(head.tag, n + 1000);
    EXPECT_EQ(body, pattern(5, n));
  }
  EXPECT_FALSE(ring.front(head));
}

// A record is taken whole or not at all: nothing changes when it does not fit, and the room
// of a popped record is there again.
TEST(RecordRing, FullAndEmpty) {
  Ring ring(64);
  Head head{};
  Bytes body;
  EXPECT_FALSE(ring.front(head)) << "empty";
  EXPECT_TRUE(ring.fits(64 - Ring::kHeaderSize));
  EXPECT_FALSE(ring.fits(64 - Ring::kHeaderSize + 1)) << "larger than the ring";
  ASSERT_TRUE(push(ring, 1, pattern(20, 1)));  // 28 bytes
  ASSERT_TRUE(push(ring, 2, pattern(20, 2)));  // 56
  EXPECT_FALSE(ring.fits(1));
  EXPECT_TRUE(ring.fits(0));
  EXPECT_FALSE(push(ring, 3, pattern(1, 3))) << "full";
  ASSERT_TRUE(take(ring, head, body));
  EXPECT_EQ(head.tag, 1u);
  ASSERT_TRUE(push(ring, 3, pattern(20, 3))) << "the popped record's room";
  ASSERT_TRUE(take(ring, head, body));
  EXPECT_EQ(head.tag, 2u);
  EXPECT_EQ(body, pattern(20, 2));
  ASSERT_TRUE(take(ring, head, body));
  EXPECT_EQ(head.tag, 3u);
  EXPECT_EQ(body, pattern(20, 3));
  EXPECT_FALSE(ring.front(head)) << "empty again";
}

TEST(RecordRing, ClearDropsEverythingThere) {
  Ring ring(64);
  Head head{};
  Bytes body;
  ASSERT_TRUE(push(ring, 1, pattern(10, 1)));
  ASSERT_TRUE(push(ring, 2, pattern(10, 2)));
  ring.clear();
  EXPECT_FALSE(ring.front(head));
  EXPECT_TRUE(ring.fits(64 - Ring::kHeaderSize));
  ASSERT_TRUE(push(ring, 3, pattern(30, 3)));
  ASSERT_TRUE(take(ring, head, body));
  EXPECT_EQ(head.tag, 3u);
  EXPECT_EQ(body, pattern(30, 3));
}

// A producer and a consumer on their own threads, the ring full and empty often; under
// ThreadSanitizer this also checks that a record is published whole.
TEST(RecordRing, TwoThreadsPassEveryRecordInOrder) {
  constexpr std::uint32_t kCount = 50'000;
  constexpr auto kPause = std::chrono::microseconds(20);  // a side naps rather than spin
  Ring ring(256);
  std::thread producer([&] {
    for (std::uint32_t n = 0; n < kCount; ++n) {
      const Bytes body = pattern(n % 61, n);
      while (!push(ring, n, body))
        std::this_thread::sleep_for(kPause);
    }
  });
  Head head{};
  Bytes body;
  std::uint32_t wrong = 0;
  for (std::uint32_t n = 0; n < kCount; ++n) {
    while (!take(ring, head, body))
      std::this_thread::sleep_for(kPause);
    if (head.tag != n || body != pattern(n % 61, n)) ++wrong;
  }
  producer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_FALSE(ring.front(head));
}

}  // namespace
