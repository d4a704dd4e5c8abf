#include "device/MtcDecoder.h"

namespace qb {

MtcDisplay MtcDecoder::TakeDisplay() {
  MtcDisplay shown;
  if (!locked) {
    // The complement differs from rateCode, so the next lock writes the format line again.
    shownRateCode = static_cast<std::uint8_t>(~rateCode);
    return shown;
  }
  shown.locked = true;
  shown.hours = displayed[kHours];
  shown.minutes = displayed[kMinutes];
  shown.seconds = displayed[kSeconds];
  shown.frames = displayed[kFrames];
  if (rateCode != shownRateCode) {
    shown.newRateCode = rateCode;
    shownRateCode = rateCode;
  }
  return shown;
}

}  // namespace qb
