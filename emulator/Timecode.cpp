/*
 * Turns frame labels into plain frame counts and back, and packs a label into the data bytes of
 * MIDI quarter frames. The engine's writer looks up a rate with FrameRateOf, converts its start
 * label to a count once, then adds elapsed frames and converts back for each quarter frame, so
 * drop-frame gaps matter only inside the two conversions. Counting uses nominalFps and dropFrame
 * alone; the real rate, fpsNum / fpsDen, serves the engine's scheduling. No state is kept between
 * calls.
 */
#include "emulator/Timecode.h"

#include <algorithm>

namespace qb::emu {

namespace {

constexpr std::uint32_t kDropPerMinute = 2;  // frames 00 and 01 of most minutes
// Drop-frame counts: a ten-minute block and an ordinary (dropping) minute.
constexpr std::uint32_t kDfTenMinutes = 10 * 60 * 30 - 9 * kDropPerMinute;  // 17982
constexpr std::uint32_t kDfMinute = 60 * 30 - kDropPerMinute;               // 1798

}  // namespace

bool FrameRateOf(int format, FrameRate& rate) {
  switch (format) {
    case 0:
      rate = {24, 1, 24, false, 0};
      return true;
    case 1:
      rate = {25, 1, 25, false, 1};
      return true;
    case 2:
      rate = {30000, 1001, 30, true, 2};
      return true;
    case 3:
      rate = {30, 1, 30, false, 3};
      return true;
    case 4:
      rate = {30000, 1001, 30, false, 3};
      return true;  // see the header
    default:
      // `rate` is left untouched here, so callers must test the result before using it.
      return false;
  }
}

std::uint32_t FramesPerDay(const FrameRate& rate) {
  const std::uint32_t nominal = 24u * 3600u * static_cast<std::uint32_t>(rate.nominalFps);
  if (!rate.dropFrame) return nominal;
  // 1440 - 144 = 1296 minutes drop two labels each: 2592000 - 2592 = 2589408.
  return nominal - kDropPerMinute * (24u * 60u - 24u * 6u);
}

std::uint32_t LabelToCount(const TimecodeLabel& label, const FrameRate& rate) {
  const std::uint32_t h = static_cast<std::uint32_t>(std::clamp(label.hours, 0, 23));
  const std::uint32_t m = static_cast<std::uint32_t>(std::clamp(label.minutes, 0, 59));
  const std::uint32_t s = static_cast<std::uint32_t>(std::clamp(label.seconds, 0, 59));
  std::uint32_t f = static_cast<std::uint32_t>(std::clamp(label.frames, 0, rate.nominalFps - 1));
  const std::uint32_t n = static_cast<std::uint32_t>(rate.nominalFps);
  const std::uint32_t nominal = ((h * 60 + m) * 60 + s) * n + f;
  if (!rate.dropFrame) return nominal;
  // Without this, 00:01:00:00 would give 1798, the count of 00:00:59:28; moved to frame 02 it
  // gives 1800.
  if (s == 0 && f < kDropPerMinute && m % 10 != 0) f = kDropPerMinute;
  const std::uint32_t totalMinutes = h * 60 + m;
  return ((h * 60 + m) * 60 + s) * n + f - kDropPerMinute * (totalMinutes - totalMinutes / 10);
}

TimecodeLabel CountToLabel(std::uint32_t count, const FrameRate& rate) {
  // Wraps past midnight, which also keeps hours within 0..23 below.
  count %= FramesPerDay(rate);
  if (rate.dropFrame) {
    // Add back the labels skipped before this frame, then read it as 30 fps.
    const std::uint32_t tens = count / kDfTenMinutes;
    const std::uint32_t rest = count % kDfTenMinutes;
    count += 9 * kDropPerMinute * tens;
    // The block's first minute keeps all 1800 labels, hence the subtraction: rest 1799 adds
    // nothing (00:00:59:29), rest 1800 adds 2 (00:01:00:02). The guard stops the unsigned
    // subtraction from wrapping at rest 0 or 1.
    if (rest >= kDropPerMinute) count += kDropPerMinute * ((rest - kDropPerMinute) / kDfMinute);
  }
  const std::uint32_t n = static_cast<std::uint32_t>(rate.nominalFps);
  TimecodeLabel label;
  label.frames = static_cast<int>(count % n);
  count /= n;
  label.seconds = static_cast<int>(count % 60);
  count /= 60;
  label.minutes = static_cast<int>(count % 60);
  label.hours = static_cast<int>(count / 60);
  return label;
}

std::uint8_t QuarterFrameData(const TimecodeLabel& label, int piece, std::uint8_t rateCode) {
  int nibble = 0;
  switch (piece) {
    case 0:
      nibble = label.frames & 0x0F;
      break;
    case 1:
      nibble = (label.frames >> 4) & 0x01;
      break;
    case 2:
      nibble = label.seconds & 0x0F;
      break;
    case 3:
      nibble = (label.seconds >> 4) & 0x03;
      break;
    case 4:
      nibble = label.minutes & 0x0F;
      break;
    case 5:
      nibble = (label.minutes >> 4) & 0x03;
      break;
    case 6:
      nibble = label.hours & 0x0F;
      break;
    default:
      // Piece 7 shares its nibble: hour 23 with rate code 3 gives 1 | 6 = 7, sent as 0x77.
      nibble = ((label.hours >> 4) & 0x01) | ((rateCode & 0x03) << 1);
      break;
  }
  return static_cast<std::uint8_t>(((piece & 0x07) << 4) | nibble);
}

}  // namespace qb::emu
