// The futex waits of the transport layer: the wake word the client thread sleeps on, and the
// header flags a send waits for. A wait ends at its deadline, and a wake is never lost.
#include "portlib/platform/WakeWord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "portlib/platform/MidiServices.h"

namespace {

using namespace std::chrono_literals;
using kvmidi::sys::WaitClock;
using kvmidi::sys::WakeWord;

TEST(WakeWord, AWaitEndsAtItsDeadline) {
  WakeWord word;
  for (const auto limit : {0ms, 30ms}) {
    const auto start = WaitClock::now();
    EXPECT_FALSE(word.waitUntil([] { return false; }, start + limit));
    const auto took = WaitClock::now() - start;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 1s);
  }
  std::atomic<std::uint32_t> plain{7};
  EXPECT_FALSE(kvmidi::sys::futexWaitUntil(plain, 7, WaitClock::now() - 1ms)) << "past: no sleep";
  const auto start = WaitClock::now();
  EXPECT_TRUE(kvmidi::sys::futexWaitUntil(plain, 6, start + 5s)) << "changed: no sleep";
  EXPECT_LT(WaitClock::now() - start, 1s);
}

TEST(WakeWord, AConditionAlreadyTrueNeedsNoWake) {
  WakeWord word;
  EXPECT_TRUE(word.waitUntil([] { return true; }, WaitClock::now() - 1s));
}

// A sleeper is woken by the advance that follows the change, long before its deadline.
TEST(WakeWord, AnAdvanceWakesTheSleeper) {
  WakeWord word;
  std::atomic<bool> ready{false};
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    ready.store(true, std::memory_order_release);
    word.advance();
  });
  const auto start = WaitClock::now();
  EXPECT_TRUE(word.waitUntil([&] { return ready.load(std::memory_order_acquire); }, start + 10s));
  EXPECT_LT(WaitClock::now() - start, 5s);
  other.join();
}

// Many hand-overs in a row, each side waiting for the other: a lost wake would leave one
// side asleep until its deadline and fail the bound.
TEST(WakeWord, NoWakeIsLostInManyHandOvers) {
  constexpr std::uint32_t kRounds = 20'000;
  WakeWord toServer;
  WakeWord toClient;
  std::atomic<std::uint32_t> asked{0};
  std::atomic<std::uint32_t> answered{0};
  std::atomic<std::uint32_t> late{0};
  std::thread server([&] {
    for (std::uint32_t n = 1; n <= kRounds; ++n) {
      if (!toServer.waitUntil([&] { return asked.load(std::memory_order_acquire) >= n; },
                              WaitClock::now() + 10s))
        late.fetch_add(1);
      answered.store(n, std::memory_order_release);
      toClient.advance();
    }
  });
  const auto start = WaitClock::now();
  for (std::uint32_t n = 1; n <= kRounds; ++n) {
    asked.store(n, std::memory_order_release);
    toServer.advance();
    if (!toClient.waitUntil([&] { return answered.load(std::memory_order_acquire) >= n; },
                            WaitClock::now() + 10s))
      late.fetch_add(1);
  }
  server.join();
  EXPECT_EQ(late.load(), 0u);
  EXPECT_LT(WaitClock::now() - start, 30s);
}

TEST(HeaderFlags, AWaitEndsWithTheBitOrAtTheTimeout) {
  std::atomic<std::uint32_t> flags{kvmidi::sys::kHeaderPrepared};
  const auto start = WaitClock::now();
  EXPECT_FALSE(kvmidi::sys::waitForFlags(flags, kvmidi::sys::kHeaderDone, 30));
  EXPECT_GE(WaitClock::now() - start, 30ms);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    kvmidi::sys::setFlags(flags, kvmidi::sys::kHeaderDone);
  });
  const auto again = WaitClock::now();
  EXPECT_TRUE(kvmidi::sys::waitForFlags(flags, kvmidi::sys::kHeaderDone, 10'000));
  EXPECT_LT(WaitClock::now() - again, 5s);
  setter.join();
  EXPECT_TRUE(kvmidi::sys::waitForFlags(flags, kvmidi::sys::kHeaderDone, 0)) << "already set";
}

}  // namespace
