// The SMPTE test window's decoder of MIDI Time Code quarter frames, as pure code: what the
// window shows, and when.
#include "device/MtcDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

using qb::MtcDecoder;

// A quarter frame as the port library packs it: status in bits 0..7, data in bits 8..15.
std::uint32_t Piece(int piece, int nibble) {
  return 0xF1u | static_cast<std::uint32_t>(((piece & 7) << 4 | (nibble & 0x0F)) << 8);
}

// The eight pieces of a time code, written here from the MIDI Time Code layout, not taken
// from the emulator's writer.
std::vector<std::uint32_t> TimeCode(int h, int m, int s, int f, int rate) {
  return {Piece(0, f & 15), Piece(1, f >> 4), Piece(2, s & 15), Piece(3, s >> 4),
          Piece(4, m & 15), Piece(5, m >> 4), Piece(6, h & 15), Piece(7, (h >> 4) | rate << 1)};
}

// What the window's two lines show after each display update.
struct Screen {
  std::string time = "initial";
  std::string format = "initial";
  std::vector<std::string> updates;  // the time line at every update, in order
  std::vector<std::string> formats;  // the format line at every update, in order
};

const char* kRateNames[] = {"24", "25", "30 drop frame", "30"};

class Decoder : public ::testing::Test {
 protected:
  // One decoding pass at `nowMs` over `messages`.
  void Pass(std::vector<std::uint32_t> messages, std::uint32_t nowMs) {
    std::deque<std::uint32_t> queue(messages.begin(), messages.end());
    decoder.Pass(
        [&](std::uint32_t& message) {
          if (queue.empty()) return false;
          message = queue.front();
          queue.pop_front();
          return true;
        },
        !queue.empty(), nowMs, [&] { Show(); });
  }

  void Show() {
    const qb::MtcDisplay shown = decoder.TakeDisplay();
    if (!shown.locked) {
      screen.time = "Not Locked";
      screen.format = "Unknown";
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", shown.hours, shown.minutes,
                    shown.seconds, shown.frames);
      screen.time = text;
      if (shown.newRateCode >= 0) screen.format = kRateNames[shown.newRateCode];
    }
    screen.updates.push_back(screen.time);
    screen.formats.push_back(screen.format);
  }

  MtcDecoder decoder;
  Screen screen;
};

TEST_F(Decoder, FirstLockWritesTheOldRateThenTheNewOneInTheSamePass) {
  Pass(TimeCode(1, 2, 3, 4, 1), 100);  // 25 fps
  EXPECT_EQ(screen.updates, (std::vector<std::string>{"Not Locked", "01:02:03:04", "01:02:03:04"}));
  // Piece 4 before any lock shows nothing locked; piece 7 writes the previous rate (30);
  // the lock change's update writes the rate of the code just completed.
  EXPECT_EQ(screen.formats, (std::vector<std::string>{"Unknown", "30", "25"}));
  EXPECT_EQ(screen.format, "25");
  EXPECT_EQ(decoder.locked, 1);
}

TEST_F(Decoder, PieceFourAdvancesTheFrameWithoutCarry) {
  Pass(TimeCode(0, 0, 10, 24, 1), 0);
  screen.updates.clear();
  auto next = TimeCode(0, 0, 11, 1, 1);
  Pass({next.begin(), next.begin() + 5}, 10);
  EXPECT_EQ(screen.updates, std::vector<std::string>{"00:00:10:25"});
  Pass({next.begin() + 5, next.end()}, 20);
  EXPECT_EQ(screen.time, "00:00:11:01");
}

TEST_F(Decoder, ARateChangeShowsAtTheUpdateAfterTheCodeCarryingIt) {
  Pass(TimeCode(0, 0, 0, 0, 1), 0);
  ASSERT_EQ(screen.format, "25");
  Pass(TimeCode(0, 0, 0, 2, 0), 10);  // now 24 fps: piece 7 still shows 25
  EXPECT_EQ(screen.format, "25");
  auto next = TimeCode(0, 0, 0, 4, 0);
  Pass({next.begin(), next.begin() + 4}, 20);
  EXPECT_EQ(screen.format, "25");
  Pass({next[4]}, 30);  // piece 4 of the following code
  EXPECT_EQ(screen.format, "24");
}

TEST_F(Decoder, APieceOutOfOrderAbandonsTheCode) {
  Pass(TimeCode(0, 0, 5, 0, 1), 0);
  screen.updates.clear();
  auto next = TimeCode(0, 0, 6, 0, 1);
  // Pieces 0..3, then a 5: abandoned without an update; 4, 6 and 7 are ignored until a 0.
  Pass({next[0], next[1], next[2], next[3], next[5], next[4], next[6], next[7]}, 10);
  EXPECT_TRUE(screen.updates.empty());
  EXPECT_EQ(screen.time, "00:00:05:00");
  Pass(TimeCode(0, 0, 7, 0, 1), 20);
  EXPECT_EQ(screen.time, "00:00:07:00");
}

TEST_F(Decoder, BackwardsPiecesNeverComplete) {
  auto code = TimeCode(0, 0, 5, 0, 1);
  Pass({code.rbegin(), code.rend()}, 0);
  EXPECT_TRUE(screen.updates.empty());
  EXPECT_EQ(decoder.locked, 0);
}

TEST_F(Decoder, HoursTakeBitZeroOfPieceSevenAndTheRateBitsOneAndTwo) {
  Pass({Piece(0, 0), Piece(1, 0), Piece(2, 0), Piece(3, 0), Piece(4, 0), Piece(5, 0), Piece(6, 7),
        Piece(7, 1 | 2 << 1)},
       0);
  EXPECT_EQ(screen.time, "23:00:00:00");
  EXPECT_EQ(decoder.rateCode, 2);
  EXPECT_EQ(screen.format, "30 drop frame");
}

TEST_F(Decoder, OtherMessagesHaveNoEffect) {
  // Clock, a note on, active sensing, and a note whose data byte looks like a piece 0.
  Pass({0xF8, 0x00403C90, 0xFE, 0x00000090}, 0);
  EXPECT_TRUE(screen.updates.empty());
  EXPECT_EQ(decoder.expectedPiece, 0);
}

TEST_F(Decoder, LockDropsOnlyAfterSeventyFiveMillisecondsWithNothingWaiting) {
  Pass(TimeCode(0, 0, 1, 0, 3), 1000);
  ASSERT_EQ(decoder.locked, 1);
  Pass({}, 1075);  // exactly 75 ms: still locked
  EXPECT_EQ(decoder.locked, 1);
  // With a message waiting the time-out is not tested, however late.
  Pass({0xF8}, 1200);
  EXPECT_EQ(decoder.locked, 1);
  Pass({}, 1201);
  EXPECT_EQ(decoder.locked, 0);
  EXPECT_EQ(screen.time, "Not Locked");
  EXPECT_EQ(screen.format, "Unknown");
  // The next lock writes the format again, though the rate did not change.
  screen.formats.clear();
  Pass(TimeCode(0, 0, 2, 0, 3), 1300);
  EXPECT_EQ(screen.formats, (std::vector<std::string>{"Unknown", "30", "30"}));
}

TEST_F(Decoder, TheTimeOutSurvivesTheClockWrapping) {
  Pass(TimeCode(0, 0, 1, 0, 3), 0xFFFFFFF0u);
  Pass({}, 0x20);  // 48 ms later, across the wrap
  EXPECT_EQ(decoder.locked, 1);
  Pass({}, 0x40);  // 80 ms later
  EXPECT_EQ(decoder.locked, 0);
}

TEST_F(Decoder, AStaleLockFromAnEarlierOpeningDropsAtTheFirstPass) {
  Pass(TimeCode(0, 0, 1, 0, 1), 500);
  decoder.ForgetShownRate();  // the window closed while locked
  screen = Screen{};
  Pass({}, 2000);  // reopened later
  EXPECT_EQ(screen.time, "Not Locked");
}

}  // namespace
