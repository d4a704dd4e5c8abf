// The single-producer, single-consumer ring: order, bounds, and two threads at once.
#include "common/SpscRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(SpscRing, KeepsOrderAndRefusesWhenFullOrEmpty) {
  qb::SpscRing<int, 4> ring;
  int out = -1;
  EXPECT_FALSE(ring.pop(out));
  EXPECT_TRUE(ring.empty());
  for (int round = 0; round < 3; ++round) {  // past the end of the slots, twice
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(ring.push(round * 10 + i));
    EXPECT_FALSE(ring.empty());
    EXPECT_FALSE(ring.push(99)) << "full";
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(ring.pop(out));
      EXPECT_EQ(out, round * 10 + i);
    }
    EXPECT_FALSE(ring.pop(out)) << "empty";
    EXPECT_TRUE(ring.empty());
  }
}

TEST(SpscRing, MessagesArriveWholeAndSlotsAreReused) {
  qb::SpscRing<std::vector<std::uint8_t>, 2> ring;
  std::vector<std::uint8_t> out;
  for (std::uint8_t n = 1; n < 20; ++n) {
    ASSERT_TRUE(ring.push(std::vector<std::uint8_t>(n, n)));
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(n, n));
  }
}

// One producer and one consumer on their own threads; under ThreadSanitizer this also
// checks that a popped message was published whole.
TEST(SpscRing, TwoThreadsPassEveryMessageInOrder) {
  constexpr std::uint32_t kCount = 100'000;
  // Full or empty, a side naps rather than spin a core.
  constexpr auto kPause = std::chrono::microseconds(20);
  qb::SpscRing<std::vector<std::uint32_t>, 64> ring;
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      const std::vector<std::uint32_t> message = {i, ~i, i * 7};
      while (!ring.push(message))
        std::this_thread::sleep_for(kPause);
    }
  });
  std::uint32_t next = 0;
  bool intact = true;
  std::vector<std::uint32_t> message;
  while (next < kCount) {
    if (!ring.pop(message)) {
      std::this_thread::sleep_for(kPause);
      continue;
    }
    intact = intact && message == std::vector<std::uint32_t>{next, ~next, next * 7};
    ++next;
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_FALSE(ring.pop(message));
}

}  // namespace
