// The traffic tap over the virtual transport: what the open input receives (on the transport's
// own delivery thread) and what the client sends, taken on the test's thread while they flow.
// The two-thread tests are ones for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

using kvmidi::virt::Bytes;

char* cstr(const std::string& s) {
  return const_cast<char*>(s.c_str());
}

const std::string kIn = "Tap In";
const std::string kOut = "Tap Out";

// Message `n` of a run: a quarter frame, a note or a System Exclusive message, told apart by n.
Bytes message(unsigned n) {
  switch (n % 3) {
    case 0:
      return {0xF1, static_cast<std::uint8_t>(n & 0x7F)};
    case 1:
      return {0x90, static_cast<std::uint8_t>(n & 0x7F),
              static_cast<std::uint8_t>((n >> 7) & 0x7F)};
    default:
      return {0xF0, 0x7D, static_cast<std::uint8_t>(n & 0x7F),
              static_cast<std::uint8_t>((n >> 7) & 0x7F), 0xF7};
  }
}

Bytes bytesOf(const kvmidi::TrafficRecord& record) {
  return Bytes(record.bytes,
               record.bytes + std::min<std::size_t>(record.length, kvmidi::kTrafficBytesMax));
}

class TrafficTap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    source_ = kvmidi::virt::createSource(kIn);
    sink_ = kvmidi::virt::createSink(kOut, [](const Bytes&) {});
    ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
    ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  }
  void TearDown() override {
    kvmidi::stopTrafficTap();
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }

  // Takes records until `count` have come or five seconds pass; `progress` follows the count.
  std::vector<kvmidi::TrafficRecord> take(std::size_t count,
                                          std::atomic<std::size_t>* progress = nullptr) {
    std::vector<kvmidi::TrafficRecord> taken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    kvmidi::TrafficRecord record;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (kvmidi::takeTrafficRecord(record)) {
        taken.push_back(record);
        if (progress != nullptr) progress->store(taken.size(), std::memory_order_relaxed);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return taken;
  }
  // Takes whatever there is now.
  static std::vector<kvmidi::TrafficRecord> takeAll() {
    std::vector<kvmidi::TrafficRecord> taken;
    kvmidi::TrafficRecord record;
    while (kvmidi::takeTrafficRecord(record))
      taken.push_back(record);
    return taken;
  }

  std::shared_ptr<kvmidi::virt::Source> source_;
  std::shared_ptr<kvmidi::virt::Sink> sink_;
};

TEST_F(TrafficTap, OffItKeepsNothing) {
  source_->send(message(2));
  kvmidi::virt::flush();
  kvmidi::startTrafficTap();
  kvmidi::TrafficRecord record;
  EXPECT_FALSE(kvmidi::takeTrafficRecord(record));
  kvmidi::stopTrafficTap();
  source_->send(message(2));
  kvmidi::virt::flush();
  EXPECT_FALSE(kvmidi::takeTrafficRecord(record));
}

// Received without capture running, on the delivery thread, while this thread takes them: every
// message once, in order, whole, and nothing counted as dropped.
TEST_F(TrafficTap, TakesEveryReceivedMessageWhileTheyFlow) {
  kvmidi::startTrafficTap();
  constexpr unsigned kCount = 20000;  // several times the ring
  std::atomic<std::size_t> takenSoFar{0};
  std::thread sender([this, &takenSoFar] {
    for (unsigned n = 0; n < kCount; ++n) {
      source_->send(message(n));
      // Bursts of 512, each once the taker is within 1024 of the sender: the ring is never
      // outrun, while its two ends run at once.
      if (n % 512 == 511) {
        kvmidi::virt::flush();
        while (n + 1 - takenSoFar.load(std::memory_order_relaxed) > 1024)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  const std::vector<kvmidi::TrafficRecord> taken = take(kCount, &takenSoFar);
  sender.join();
  ASSERT_EQ(taken.size(), kCount);
  for (unsigned n = 0; n < kCount; ++n) {
    ASSERT_FALSE(taken[n].outgoing) << n;
    ASSERT_EQ(bytesOf(taken[n]), message(n)) << n;
    if (n > 0) {
      ASSERT_GE(taken[n].timeNs, taken[n - 1].timeNs) << n;
    }
  }
  EXPECT_EQ(kvmidi::droppedTrafficRecords(), 0u);
}

// Sent and received interleaved come out in the order they passed.
TEST_F(TrafficTap, MergesSentAndReceivedByTime) {
  kvmidi::startTrafficTap();
  std::vector<Bytes> expected;
  for (unsigned n = 0; n < 50; ++n) {
    Bytes sent = message(3 * n + 2);
    ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(sent.data()), sent.size()), 1);
    expected.push_back(sent);
    source_->send(message(n));
    kvmidi::virt::flush();
    expected.push_back(message(n));
  }
  const std::vector<kvmidi::TrafficRecord> taken = take(expected.size());
  ASSERT_EQ(taken.size(), expected.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].outgoing, i % 2 == 0) << i;
    EXPECT_EQ(bytesOf(taken[i]), expected[i]) << i;
  }
}

// A ring nobody empties keeps what fits and counts the rest, exactly; a fresh start forgets both.
TEST_F(TrafficTap, CountsWhatAFullRingCannotKeep) {
  kvmidi::startTrafficTap();
  constexpr unsigned kCount = 10000;
  for (unsigned n = 0; n < kCount; ++n)
    source_->send(message(n));
  kvmidi::virt::flush();
  std::vector<kvmidi::TrafficRecord> taken = takeAll();
  const std::uint64_t dropped = kvmidi::droppedTrafficRecords();
  ASSERT_GT(dropped, 0u);
  EXPECT_EQ(taken.size() + dropped, kCount);
  for (std::size_t n = 0; n < taken.size(); ++n)
    ASSERT_EQ(bytesOf(taken[n]), message(static_cast<unsigned>(n))) << n;  // the first ones kept

  kvmidi::startTrafficTap();
  EXPECT_EQ(kvmidi::droppedTrafficRecords(), 0u);
  kvmidi::TrafficRecord record;
  EXPECT_FALSE(kvmidi::takeTrafficRecord(record));
}

// A long message keeps its whole length and its first bytes; one the transport found broken
// says so.
TEST_F(TrafficTap, LongAndBrokenMessages) {
  kvmidi::startTrafficTap();
  Bytes longOne(300, 0x11);
  longOne.front() = 0xF0;
  longOne.back() = 0xF7;
  source_->send(longOne);
  source_->sendInvalid({0xF0, 0x01, 0x02});
  kvmidi::virt::flush();
  const std::vector<kvmidi::TrafficRecord> taken = take(2);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].length, 300u);
  EXPECT_EQ(bytesOf(taken[0]), Bytes(longOne.begin(), longOne.begin() + kvmidi::kTrafficBytesMax));
  EXPECT_FALSE(taken[0].broken);
  EXPECT_TRUE(taken[1].broken);
}

}  // namespace
