// MIDI Time Code for the emulated unit's writer: frame rates, rate codes, frame labels
// (drop-frame numbering included) and quarter-frame messages. Pure code.
#pragma once

#include <array>
#include <cstdint>

namespace qb::emu {

// A timecode label: hours, minutes, seconds, frames.
struct TimecodeLabel {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  bool operator==(const TimecodeLabel&) const = default;
};

// How one frame format of the unit runs.
struct FrameRate {
  std::uint32_t fpsNum;  // real frame rate = fpsNum / fpsDen
  std::uint32_t fpsDen;
  int nominalFps;         // frames per labelled second: 24, 25 or 30
  bool dropFrame;         // drop-frame numbering
  std::uint8_t rateCode;  // MIDI Time Code rate code, bits 1..2 of piece 7
};

// The rate of a format value 0..4 (24, 25, 30 drop frame, 30, 29.97); false for others.
//
// MIDI Time Code has four rate codes: 0 = 24, 1 = 25, 2 = 30 drop frame (29.97 fps with
// drop-frame numbering), 3 = 30. Format 2, "30 drop frame", runs at the real drop-frame
// rate 30000/1001 with code 2. Format 4, "29.97", is 29.97 fps with non-drop numbering,
// for which MTC has no code of its own: it runs at 30000/1001 and carries code 3, because
// its frame labels are those of 30 fps (00..29, none skipped); code 2 would make a
// receiver apply drop-frame numbering to labels that never skip.
[[nodiscard]] bool FrameRateOf(int format, FrameRate& rate);

// Frames per 24-hour day in the numbering of `rate`.
std::uint32_t FramesPerDay(const FrameRate& rate);

// Label -> frame count since 00:00:00:00. Out-of-range fields are clamped; a drop-frame
// label that does not exist (frames 0 and 1 of a minute not divisible by 10) moves on to
// frame 2 of that minute, as a drop-frame counter does.
std::uint32_t LabelToCount(const TimecodeLabel& label, const FrameRate& rate);
// Frame count -> label, the count taken modulo one day.
TimecodeLabel CountToLabel(std::uint32_t count, const FrameRate& rate);

// Quarter frame `piece` (0..7) of a full time code: the second byte of an F1 message.
std::uint8_t QuarterFrameData(const TimecodeLabel& label, int piece, std::uint8_t rateCode);

}  // namespace qb::emu
