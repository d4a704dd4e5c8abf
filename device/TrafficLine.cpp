/*
 * Turns raw MIDI bytes into the text of a traffic list. MakeTrafficLine formats time, direction
 * and hex bytes and takes the meaning from DescribeMessage, which hands anything not starting as
 * System Exclusive to ShortText. A whole, well-formed System Exclusive message is tried first as
 * the kind its direction suggests, request or reply, then as the other kind. RequestText and
 * ReplyText return an empty string for a message they do not know; such a message, or one cut to
 * its first bytes, is described by its maker number.
 */
#include "device/TrafficLine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>

#include "common/Hex.h"

namespace qb {

namespace {

// Cuts its result at 159 characters, since snprintf keeps one of the 160 for the terminator; text
// that may be longer has to be joined with + instead. The values pass through C varargs, so a
// std::string goes in as its c_str().
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Time(int hours, int minutes, int seconds, int frames) {
  return Format("%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
}

// Feeds the whole message to a reply recogniser: a reply only when its last byte completes it.
template <class Recogniser>
bool Recognised(Recogniser& recogniser, const Byte* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (recogniser.Feed(data[i])) return i + 1 == length;
  }
  return false;
}

std::string SettingsText(const SettingsDataMessage& message) {
  ConfigRecord record{};
  int programIndex = -1;
  DecodeSettingsData(message, record, programIndex);
  std::string userBits;
  // The mask leaves one hex digit for each entry: 0x1A would add "A", not "1A", so the text keeps
  // to kUserBitsCount digits.
  for (int i = 0; i < kUserBitsCount; ++i)
    userBits += Format("%X", record.userBits[i] & 0x0F);
  // The string from Time lives until the end of this whole expression, so its c_str() is still
  // valid while Format reads it. The program is shown counting from 1: index 2 gives "program 3".
  return Format(
      "Settings data: %s fps, start %s, user bits %s, flywheel %d, program %d",
      FormatName(record.format),
      Time(record.startHours, record.startMinutes, record.startSeconds, record.startFrames).c_str(),
      userBits.c_str(), record.flywheel, programIndex + 1);
}

std::string PatchbayText(const PatchbayDataMessage& message) {
  PatchbayProgram program{};
  DecodePatchbayData(message, program);
  const auto crossings = std::count_if(program.begin(), program.end(), [](auto c) { return c; });
  // Unlike in the settings text, the number comes straight from the message byte, which already
  // counts from 1, so nothing is added.
  return Format("Patchbay data, program %d, %d of 64 crossings set",
                message[kProgramNumberPosition], static_cast<int>(crossings));
}

// The message's bytes as the typed message `M`; the classifier has checked its length.
template <class M>
M Typed(const Byte* data) {
  M message{};
  std::copy_n(data, message.size(), message.begin());
  return message;
}

// A message sent to the unit, as the unit tells requests apart.
std::string RequestText(const Byte* data, std::size_t length) {
  switch (ClassifyRequest(data, length)) {
    case RequestKind::SettingsRequest:
      return "Settings request";
    case RequestKind::SettingsData:
      return SettingsText(Typed<SettingsDataMessage>(data));
    case RequestKind::PatchbayRequest:
      return Format("Patchbay request, program %d",
                    DecodePatchbayRequest(Typed<PatchbayRequestMessage>(data)) + 1);
    case RequestKind::PatchbayData:
      return PatchbayText(Typed<PatchbayDataMessage>(data));
    case RequestKind::WriterStart: {
      ConfigRecord record{};
      DecodeWriterStart(Typed<WriterStartMessage>(data), record);
      return Format(
          "Writer start: %s fps, from %s", FormatName(record.format),
          Time(record.startHours, record.startMinutes, record.startSeconds, record.startFrames)
              .c_str());
    }
    case RequestKind::WriterStop:
      return "Writer stop";
    case RequestKind::IdentityRequest:
      return "Identity request";
    case RequestKind::Unknown:
      break;
  }
  return {};
}

// A message from the unit, as the link takes replies.
std::string ReplyText(const Byte* data, std::size_t length) {
  SettingsReplyRecogniser settings;
  if (Recognised(settings, data, length)) return SettingsText(settings.Reply());
  // Guards the read of the program byte. A message naming program 3 gets a recogniser for index 2.
  if (length > kProgramNumberPosition) {
    // Made for the program the message names: any other program's recogniser refuses it.
    PatchbayReplyRecogniser patchbay(static_cast<int>(data[kProgramNumberPosition]) - 1);
    if (Recognised(patchbay, data, length)) return PatchbayText(patchbay.Reply());
  }
  IdentityReplyRecogniser identity;
  if (Recognised(identity, data, length)) {
    int major = 0, minor = 0;
    DecodeIdentityReply(identity.Reply(), major, minor);
    return Format("Identity reply, version %d.%d", major, minor);
  }
  return {};
}

std::string ForeignSysExText(const Byte* data, std::size_t kept, std::size_t length) {
  const std::string size = Format("%zu bytes", length);
  if (kept < 2) return "System Exclusive, " + size;
  if (data[1] == 0x7E) return "Universal non-real-time System Exclusive, " + size;
  if (data[1] == 0x7F) return "Universal real-time System Exclusive, " + size;
  if (data[1] != 0x00) return Format("System Exclusive of maker %02X, ", data[1]) + size;
  if (kept < 4) return "System Exclusive, " + size;
  // Compares bytes 1 to 3, the three-byte maker number after the start byte; this and the line
  // below need the four kept bytes checked above.
  if (std::equal(kDeviceHeader.begin() + 1, kDeviceHeader.begin() + 4, data + 1))
    return "Unknown System Exclusive of the unit's maker, " + size;
  return Format("System Exclusive of maker 00 %02X %02X, ", data[2], data[3]) + size;
}

std::string QuarterFrameText(const Byte* data, std::size_t length) {
  if (length < 2 || data[1] >= 0x80) return "Quarter frame without its data byte";
  static constexpr const char* kPieces[8] = {"frames low",   "frames high", "seconds low",
                                             "seconds high", "minutes low", "minutes high",
                                             "hours low",    "hours high"};
  const int piece = QuarterFramePiece(data[1]);
  const Byte nibble = QuarterFrameNibble(data[1]);
  // The last piece shares its nibble between two values: bit 0 is the high bit of the hours, bits
  // 1 and 2 are the frame rate. Nibble 5 (0101) gives hours high 1 and format 2.
  if (piece == 7)
    return Format("Quarter frame 7: hours high %d, %s fps", nibble & 1,
                  FormatName((nibble >> 1) & 3));
  return Format("Quarter frame %d: %s %X", piece, kPieces[piece], nibble);
}

std::string ShortText(const Byte* data, std::size_t length) {
  const Byte status = data[0];
  if (status < 0x80) return "Data bytes without a status";
  if (status < 0xF0) {
    static constexpr const char* kVoice[7] = {
        "Note off",       "Note on",          "Key pressure", "Control change",
        "Program change", "Channel pressure", "Pitch bend"};
    // The high nibble picks the name and the low one the channel, counted from 1: 0x93 gives index
    // 1, "Note on", channel 4. Statuses 0x80 to 0xEF give 0 to 6, so the index stays inside the
    // table.
    return Format("%s, channel %d", kVoice[(status >> 4) - 8], (status & 0x0F) + 1);
  }
  switch (status) {
    case kMtcQuarterFrame:
      return QuarterFrameText(data, length);
    case 0xF2:
      return "Song position";
    case 0xF3:
      return "Song select";
    case 0xF6:
      return "Tune request";
    case kSysExEnd:
      return "End of System Exclusive without its start";
    case 0xF8:
      return "Timing clock";
    case 0xFA:
      return "Start";
    case 0xFB:
      return "Continue";
    case 0xFC:
      return "Stop";
    case 0xFE:
      return "Active sensing";
    case 0xFF:
      return "System reset";
    default:
      return Format("Undefined status %02X", status);
  }
}

}  // namespace

std::string DescribeMessage(const Byte* data, std::size_t kept, std::size_t length, bool outgoing,
                            bool broken) {
  if (data == nullptr || kept == 0 || length == 0) return "Empty message";
  // After this clamp, kept == length means the whole message is at hand; only then do the
  // classifier and recognisers judge it.
  kept = std::min(kept, length);
  if (data[0] != kSysExStart) return ShortText(data, kept);
  if (broken) return Format("Broken System Exclusive, %zu bytes", length);
  if (kept == length) {
    if (!IsWellFormedSysEx(data, length))
      return Format("Malformed System Exclusive, %zu bytes", length);
    std::string text = outgoing ? RequestText(data, length) : ReplyText(data, length);
    if (text.empty()) {
      // The other side's kinds: a reply sent, or a request received (a loop, an echo).
      text = outgoing ? ReplyText(data, length) : RequestText(data, length);
      // The note marks only a received message that matched a request; a reply sent out gets its
      // plain text.
      if (!text.empty() && !outgoing) text += " (not a reply the link takes)";
    }
    if (!text.empty()) return text;
  }
  return ForeignSysExText(data, kept, length);
}

TrafficLine MakeTrafficLine(std::uint64_t elapsedNs, bool outgoing, const Byte* data,
                            std::size_t kept, std::size_t length, bool broken) {
  TrafficLine line;
  // Whole milliseconds, then three more digits, cut and not rounded: 1234567890 ns gives 1234 and
  // 567, shown as "1234.567".
  line.time = Format("%" PRIu64 ".%03u", elapsedNs / 1000000,
                     static_cast<unsigned>(elapsedNs / 1000 % 1000));
  line.direction = outgoing ? "to unit" : "from unit";
  kept = std::min(kept, length);
  line.bytes = FormatHex(std::span<const Byte>(data, kept));
  if (kept < length) line.bytes += " \u2026";
  line.meaning = DescribeMessage(data, kept, length, outgoing, broken);
  return line;
}

std::string TrafficLine::Text() const {
  // Bytes and meaning are appended outside Format, whose buffer would cut a long hex dump. Width 9
  // is the length of "from unit", so the columns after it line up.
  return Format("%10s ms  %-9s  ", time.c_str(), direction.c_str()) + bytes + "  " + meaning;
}

std::string DroppedText(std::uint64_t dropped) {
  return Format("%" PRIu64 " message%s not listed: they came faster than the list could take them",
                dropped, dropped == 1 ? "" : "s");
}

}  // namespace qb
