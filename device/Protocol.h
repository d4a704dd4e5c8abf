// The unit's message set: wire constants, builders into byte arrays, decoders and the
// three reply recognisers. Pure code: nothing here touches a port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/ConfigRecord.h"

namespace qb {

using Byte = std::uint8_t;

// The unit's two port pairs as the computer sees them, each found by its exact name.
inline constexpr const char* kUsbInputPortName = "In-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kUsbOutputPortName = "Out-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kSlashSInputPortName = "In-SMPTE Quillbeck 8x8/S";
inline constexpr const char* kSlashSOutputPortName = "Out-SMPTE Quillbeck 8x8/S";

inline constexpr Byte kSysExStart = 0xF0;
inline constexpr Byte kSysExEnd = 0xF7;
// MIDI Time Code quarter frame: F1, then one data byte holding the piece number (bits 4..6)
// and its value nibble (bits 0..3). The unit sends them while its writer runs.
inline constexpr Byte kMtcQuarterFrame = 0xF1;
constexpr int QuarterFramePiece(Byte data) {
  return (data >> 4) & 0x07;
}
constexpr Byte QuarterFrameNibble(Byte data) {
  return data & 0x0F;
}

// Opens SettingsRequest, SettingsData, PatchbayRequest and PatchbayData; byte 9 is the kind.
inline constexpr std::array<Byte, 9> kDeviceHeader = {0xF0, 0x00, 0x01, 0x05, 0x7F,
                                                      0x00, 0x00, 0x04, 0x00};
inline constexpr Byte kKindPatchbayData = 0x01;
inline constexpr Byte kKindSettingsData = 0x02;
inline constexpr Byte kKindPatchbayRequest = 0x41;
inline constexpr Byte kKindSettingsRequest = 0x42;

inline constexpr int kSettingsRequestLength = 11;
inline constexpr int kSettingsDataLength = 27;
inline constexpr int kPatchbayRequestLength = 12;
inline constexpr int kPatchbayDataLength = 28;
inline constexpr int kWriterStartLength = 13;
inline constexpr int kWriterStopLength = 7;
inline constexpr int kIdentityRequestLength = 6;
inline constexpr int kIdentityReplyLength = 17;

using SettingsRequestMessage = std::array<Byte, kSettingsRequestLength>;
using SettingsDataMessage = std::array<Byte, kSettingsDataLength>;
using PatchbayRequestMessage = std::array<Byte, kPatchbayRequestLength>;
using PatchbayDataMessage = std::array<Byte, kPatchbayDataLength>;
using WriterStartMessage = std::array<Byte, kWriterStartLength>;
using WriterStopMessage = std::array<Byte, kWriterStopLength>;
using IdentityRequestMessage = std::array<Byte, kIdentityRequestLength>;
using IdentityReplyMessage = std::array<Byte, kIdentityReplyLength>;

// The device header, the kind byte and F7.
inline constexpr SettingsRequestMessage kSettingsRequest = [] {
  SettingsRequestMessage m{};
  for (std::size_t i = 0; i < kDeviceHeader.size(); ++i)
    m[i] = kDeviceHeader[i];
  m[kDeviceHeader.size()] = kKindSettingsRequest;
  m[kDeviceHeader.size() + 1] = kSysExEnd;
  return m;
}();
// Universal non-real-time message to device 00, sub-IDs 04 04, one data byte 00.
inline constexpr WriterStopMessage kWriterStop = {0xF0, 0x7E, 0x00, 0x04, 0x04, 0x00, 0xF7};
// Universal Identity Request to all devices (7F).
inline constexpr IdentityRequestMessage kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// WriterStart's own header, bytes 0..6: the manufacturer ID, then 00 03 00 (not the device
// header: byte 4 is 00, not 7F).
inline constexpr std::array<Byte, 7> kWriterStartHeader = {0xF0, 0x00, 0x01, 0x05,
                                                           0x00, 0x03, 0x00};
// The program number (index + 1) of a PatchbayRequest or PatchbayData.
inline constexpr std::size_t kProgramNumberPosition = 10;
// The fixed start of an accepted IdentityReply, bytes 0..9.
inline constexpr std::array<Byte, 10> kIdentityReplyStart = {0xF0, 0x7E, 0x7F, 0x06, 0x02,
                                                             0x00, 0x01, 0x05, 0x00, 0x00};

// Builders. Field values are sent as they stand (not masked). A program index goes on
// the wire as index + 1, so -1 (no known program) gives 00.
SettingsDataMessage BuildSettingsData(const ConfigRecord& record, int programIndex);
PatchbayDataMessage BuildPatchbayData(const PatchbayProgram& program, int programIndex);
PatchbayRequestMessage BuildPatchbayRequest(int programIndex);
WriterStartMessage BuildWriterStart(const ConfigRecord& record);
// What the unit answers to IdentityRequest: family member 03 or 04, four revision bytes.
IdentityReplyMessage BuildIdentityReply(Byte familyMember, const std::array<Byte, 4>& revision);

// One whole System Exclusive message as a MIDI parser takes it: F0, data bytes below 80, F7.
// Any other status byte inside would end the message early, so such bytes are never sent and
// never taken for a message.
[[nodiscard]] bool IsWellFormedSysEx(const std::uint8_t* data, std::size_t length);

// What the computer sends to the unit, told apart by its framing.
enum class RequestKind {
  SettingsRequest,
  SettingsData,
  PatchbayRequest,
  PatchbayData,
  WriterStart,
  WriterStop,
  IdentityRequest,
  Unknown,
};

// Classifies one complete message. The constant messages (SettingsRequest, WriterStop,
// IdentityRequest) must match byte for byte; the others need their exact length, their
// header (the device header and kind byte, or WriterStart's own) and a closing F7. Data
// bytes are not examined beyond being data (below 80): a PatchbayRequest for program
// number 9 is still one, but a message with a status byte inside is Unknown.
[[nodiscard]] RequestKind ClassifyRequest(const std::uint8_t* data, std::size_t length);

// Decoders of what the unit receives. The program index is the program number minus 1,
// so it lies outside 0..7 when the number does; the record's other fields and its name
// are left as they were.
[[nodiscard]] int DecodePatchbayRequest(const PatchbayRequestMessage& request);
void DecodeWriterStart(const WriterStartMessage& message, ConfigRecord& record);

// Decoders of complete replies. The record's name is left as it was.
void DecodeSettingsData(const SettingsDataMessage& reply, ConfigRecord& record, int& programIndex);
void DecodePatchbayData(const PatchbayDataMessage& reply, PatchbayProgram& program);
void DecodeIdentityReply(const IdentityReplyMessage& reply, int& major, int& minor);

// A reply recogniser: fed the received System Exclusive bytes one at a time.
// An F0 always restarts at position 0; any other byte is tested against the rule of the
// current position, and a failing byte drops the match (it is not retried as a start).
// After a complete reply every byte but F0 is ignored.
template <int N, class Rule>
class ReplyRecogniser {
 public:
  static constexpr int kLength = N;
  using Message = std::array<Byte, N>;

  explicit ReplyRecogniser(Rule rule = Rule{}) : rule_(rule) {}

  void Reset() { pos_ = 0; }

  // Returns true when this byte completes a reply; Reply() then holds it.
  bool Feed(Byte byte) {
    if (byte == kSysExStart) {
      pos_ = 0;
    } else if (pos_ >= N) {
      return false;
    }
    if (!rule_(pos_, byte)) {
      pos_ = 0;
      return false;
    }
    bytes_[pos_++] = byte;
    return pos_ == N;
  }

  int Position() const { return pos_; }
  bool Complete() const { return pos_ == N; }
  const Message& Reply() const { return bytes_; }

 private:
  Rule rule_;
  int pos_ = 0;
  Message bytes_{};
};

struct SettingsReplyRule {
  bool operator()(int pos, Byte byte) const;
};
struct PatchbayReplyRule {
  int programIndex = 0;
  bool operator()(int pos, Byte byte) const;
};
struct IdentityReplyRule {
  bool operator()(int pos, Byte byte) const;
};

using SettingsReplyRecogniser = ReplyRecogniser<kSettingsDataLength, SettingsReplyRule>;
using IdentityReplyRecogniser = ReplyRecogniser<kIdentityReplyLength, IdentityReplyRule>;

// Accepts only the PatchbayData of the program it was made for.
class PatchbayReplyRecogniser : public ReplyRecogniser<kPatchbayDataLength, PatchbayReplyRule> {
 public:
  explicit PatchbayReplyRecogniser(int programIndex)
      : ReplyRecogniser(PatchbayReplyRule{programIndex}) {}
};

}  // namespace qb
