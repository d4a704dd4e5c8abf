/*
 * Checks the conversion between running frame counts and hours:minutes:seconds:frames labels in
 * both directions, for format codes 0 to 4. The tests first turn a format code into a FrameRate,
 * then pass it to CountToLabel and LabelToCount and compare the results with fixed values or with
 * each other. The last test splits one label into its eight quarter-frame data bytes.
 */
#include "emulator/Timecode.h"

#include <gtest/gtest.h>

namespace {

using qb::emu::CountToLabel;
using qb::emu::FrameRate;
using qb::emu::FrameRateOf;
using qb::emu::LabelToCount;
using qb::emu::TimecodeLabel;

FrameRate Rate(int format) {
  FrameRate r{};
  EXPECT_TRUE(FrameRateOf(format, r));
  return r;
}

TEST(FrameRate, PerFormat) {
  EXPECT_EQ(Rate(0).rateCode, 0);
  EXPECT_EQ(Rate(1).rateCode, 1);
  EXPECT_EQ(Rate(2).rateCode, 2);
  EXPECT_EQ(Rate(3).rateCode, 3);
  EXPECT_EQ(Rate(4).rateCode, 3);  // 29.97 non-drop: labelled as 30
  EXPECT_TRUE(Rate(2).dropFrame);
  EXPECT_FALSE(Rate(4).dropFrame);
  EXPECT_EQ(Rate(2).fpsNum * 1u, 30000u);
  EXPECT_EQ(Rate(2).fpsDen * 1u, 1001u);
  EXPECT_EQ(Rate(4).fpsDen * 1u, 1001u);
  FrameRate r;
  EXPECT_FALSE(FrameRateOf(5, r));
}

TEST(Labels, NonDropRoundTrip) {
  for (int format : {0, 1, 3, 4}) {
    const FrameRate r = Rate(format);
    // A step of 7 shares no factor with 24, 25 or 30, so it still reaches every frame number while
    // covering more than an hour.
    for (std::uint32_t c = 0; c < 200000; c += 7) {
      EXPECT_EQ(LabelToCount(CountToLabel(c, r), r), c);
    }
    EXPECT_EQ(qb::emu::FramesPerDay(r), 86400u * static_cast<std::uint32_t>(r.nominalFps));
  }
}

TEST(Labels, DropFrameSkipsFrames0And1OfMostMinutes) {
  const FrameRate r = Rate(2);
  // 54 of the 60 minutes in an hour drop two labels: 108000 - 108 = 107892 counts, times 24 hours.
  EXPECT_EQ(qb::emu::FramesPerDay(r), 2589408u);
  EXPECT_EQ(CountToLabel(1799, r), (TimecodeLabel{0, 0, 59, 29}));
  EXPECT_EQ(CountToLabel(1800, r), (TimecodeLabel{0, 1, 0, 2}));
  // Minute 10 keeps its frames 0 and 1.
  EXPECT_EQ(CountToLabel(17982, r), (TimecodeLabel{0, 10, 0, 0}));
  EXPECT_EQ(CountToLabel(17983, r), (TimecodeLabel{0, 10, 0, 1}));
  // One hour of drop frame is 107892 frames.
  EXPECT_EQ(CountToLabel(107892, r), (TimecodeLabel{1, 0, 0, 0}));
  // Every count maps to a label that exists and back.
  TimecodeLabel previous = CountToLabel(0, r);
  for (std::uint32_t c = 1; c < 40000; ++c) {
    const TimecodeLabel l = CountToLabel(c, r);
    EXPECT_FALSE(l.seconds == 0 && l.frames < 2 && l.minutes % 10 != 0) << c;
    EXPECT_EQ(LabelToCount(l, r), c);
    previous = l;
  }
  // A dropped label moves on to frame 2.
  EXPECT_EQ(LabelToCount({0, 1, 0, 0}, r), LabelToCount({0, 1, 0, 2}, r));
}

TEST(Labels, WrapAtMidnight) {
  const FrameRate r = Rate(1);
  const std::uint32_t last = LabelToCount({23, 59, 59, 24}, r);
  EXPECT_EQ(CountToLabel(last + 1, r), (TimecodeLabel{0, 0, 0, 0}));
}

TEST(QuarterFrames, PiecesCarryTheLabelAndRateCode) {
  const TimecodeLabel l{23, 45, 37, 29};  // 0x17, 0x2D, 0x25, 0x1D
  // High digit: the piece number. Low digit: four bits of the label, lower half first, so frame 29
  // (0x1D) gives 0x0D and 0x11. Piece 7 also carries the rate code: 0x71 | 4 = 0x75.
  const std::uint8_t expected[8] = {0x0D, 0x11, 0x25, 0x32, 0x4D, 0x52, 0x67, 0x71 | (2 << 1)};
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(qb::emu::QuarterFrameData(l, p, 2), expected[p]) << p;
}

}  // namespace
