// Decodes the MIDI Time Code quarter frames that the unit delivers, for the SMPTE test
// window: assembles complete time codes, keeps the time to show and the lock state, and
// says when and what the window is to show. Pure code: the caller polls the port and passes
// the time in.
#pragma once

#include <cstdint>

#include "device/Protocol.h"

namespace qb {

// What one display update shows.
struct MtcDisplay {
  bool locked = false;
  // While locked: the time shown.
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  // While locked: the rate code whose name the format line takes now, or -1 to leave the
  // format line as it is. Unlocked, the format line reads as unknown.
  int newRateCode = -1;
};

class MtcDecoder {
 public:
  // Without a complete time code for longer than this, the code is no longer locked.
  static constexpr std::uint32_t kLockTimeoutMs = 75;
  static constexpr std::uint8_t kInitialRateCode = 3;  // 30 fps, until a code says otherwise
  static constexpr std::uint8_t kNoRateShown = 0xFF;

  // One decoding pass over the received short messages, at `nowMs` (a 32-bit millisecond
  // clock; differences are taken modulo 2^32). `update` is called at every display update,
  // in the order they happen, with `*this` showing the state of that moment.
  //   1. With nothing waiting, a lock older than kLockTimeoutMs drops.
  //   2. Each message (status byte in bits 0..7, data byte in bits 8..15) is fed in;
  //      anything but a quarter frame is ignored.
  //   3. A change of the lock state since it was last shown updates the display.
  template <class Source, class Update>
  void Pass(Source&& next, bool waiting, std::uint32_t nowMs, Update&& update) {
    if (!waiting) CheckTimeout(nowMs);
    std::uint32_t message = 0;
    while (next(message))
      Feed(message, nowMs, update);
    if (locked != shownLocked) {
      shownLocked = locked;
      update();
    }
  }

  void CheckTimeout(std::uint32_t nowMs) {
    if (locked && nowMs - lastFrameTime > kLockTimeoutMs) locked = 0;
  }

  // One short message. Piece 4 advances the shown frame by one (no carry into the seconds)
  // and updates the display, so it changes every frame although a complete code spans two;
  // piece 7 completes the code, shows it, and only then takes its rate code, so the format
  // line follows a change of rate one update late.
  template <class Update>
  void Feed(std::uint32_t message, std::uint32_t nowMs, Update&& update) {
    if ((message & 0xFF) != kMtcQuarterFrame) return;
    const auto data = static_cast<Byte>((message >> 8) & 0xFF);
    const int piece = QuarterFramePiece(data);
    const Byte nibble = QuarterFrameNibble(data);
    if (piece == 0) expectedPiece = 0;
    if (expectedPiece == 0) {
      if (piece != 0) return;
      assembled[kFrames] = nibble;
      expectedPiece = 1;
      return;
    }
    if (piece != expectedPiece) {
      expectedPiece = 0;  // abandoned; the next piece 0 starts again
      return;
    }
    const auto high = static_cast<std::uint8_t>((nibble & 3) << 4);
    switch (piece) {
      case 1:
        assembled[kFrames] |= high;
        break;
      case 2:
        assembled[kSeconds] = nibble;
        break;
      case 3:
        assembled[kSeconds] |= high;
        break;
      case 4:
        assembled[kMinutes] = nibble;
        ++displayed[kFrames];
        expectedPiece = 5;
        update();
        return;
      case 5:
        assembled[kMinutes] |= high;
        break;
      case 6:
        assembled[kHours] = nibble;
        break;
      case 7:
        assembled[kHours] |= static_cast<std::uint8_t>((nibble & 1) << 4);
        locked = 1;
        for (int i = 0; i < 4; ++i)
          displayed[i] = assembled[i];
        lastFrameTime = nowMs;
        expectedPiece = 0;
        update();
        rateCode = static_cast<std::uint8_t>((nibble >> 1) & 3);
        return;
      default:
        break;
    }
    ++expectedPiece;
  }

  // What a display update shows; it notes the rate code it shows (or, unlocked, makes
  // sure the next lock writes the format line again).
  MtcDisplay TakeDisplay();

  // Forgets which rate code the format line shows, so that the next lock writes it.
  void ForgetShownRate() { shownRateCode = kNoRateShown; }

  enum : int { kFrames = 0, kSeconds = 1, kMinutes = 2, kHours = 3 };

  int expectedPiece = 0;
  std::uint8_t assembled[4] = {};  // frames, seconds, minutes, hours
  std::uint8_t displayed[4] = {};  // frames, seconds, minutes, hours
  int locked = 0;
  std::uint32_t lastFrameTime = 0;
  int shownLocked = 0;
  std::uint8_t rateCode = kInitialRateCode;
  std::uint8_t shownRateCode = kNoRateShown;
};

}  // namespace qb
