/*
 * Converts settings, patchbay programs and identity data to and from fixed-length System Exclusive
 * messages. The builders start from a zeroed array, lay down the frame and fill fields at fixed
 * positions; the decoders read the same positions back, so a change of layout has to be made in
 * both and in the matching reply rule. The decoders check nothing themselves: ClassifyRequest or a
 * ReplyRecogniser has to accept the bytes first.
 */
#include "device/Protocol.h"

#include <algorithm>

namespace qb {

namespace {

// The header fills bytes 0..8, the kind byte 9 and F7 the last one, so N must be at least 11. The
// bytes between are left as they were.
template <std::size_t N>
void PutHeader(std::array<Byte, N>& message, Byte kind) {
  std::copy(kDeviceHeader.begin(), kDeviceHeader.end(), message.begin());
  message[9] = kind;
  message[N - 1] = kSysExEnd;
}

// Indexes the header unchecked: pos must be 0..8, which the reply rules test first.
bool IsHeader(int pos, Byte byte) {
  return byte == kDeviceHeader[pos];
}

template <std::size_t N>
bool IsMessage(const Byte* data, std::size_t length, const std::array<Byte, N>& message) {
  return length == N && std::equal(message.begin(), message.end(), data);
}

// `length` bytes that open with `header` and close with F7.
template <std::size_t N>
bool IsFramed(const Byte* data, std::size_t length, int wanted, const std::array<Byte, N>& header) {
  // The length is compared first, so neither the header comparison nor data[length - 1] can read
  // outside the message.
  return length == static_cast<std::size_t>(wanted) &&
         std::equal(header.begin(), header.end(), data) && data[length - 1] == kSysExEnd;
}

bool IsDeviceMessage(const Byte* data, std::size_t length, int wanted, Byte kind) {
  return IsFramed(data, length, wanted, kDeviceHeader) && data[kDeviceHeader.size()] == kind;
}

}  // namespace

bool IsWellFormedSysEx(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length < 2 || data[0] != kSysExStart || data[length - 1] != kSysExEnd)
    return false;
  // The range is empty for a bare F0 F7, which therefore counts as well formed.
  return std::all_of(data + 1, data + length - 1, [](Byte b) { return b < 0x80; });
}

// The known messages all differ in length (11, 27, 12, 28, 13, 7 and 6 bytes), so at most one test
// can succeed and their order does not matter.
RequestKind ClassifyRequest(const std::uint8_t* data, std::size_t length) {
  if (!IsWellFormedSysEx(data, length)) return RequestKind::Unknown;
  if (IsMessage(data, length, kSettingsRequest)) return RequestKind::SettingsRequest;
  if (IsDeviceMessage(data, length, kSettingsDataLength, kKindSettingsData))
    return RequestKind::SettingsData;
  if (IsDeviceMessage(data, length, kPatchbayRequestLength, kKindPatchbayRequest))
    return RequestKind::PatchbayRequest;
  if (IsDeviceMessage(data, length, kPatchbayDataLength, kKindPatchbayData))
    return RequestKind::PatchbayData;
  if (IsFramed(data, length, kWriterStartLength, kWriterStartHeader))
    return RequestKind::WriterStart;
  if (IsMessage(data, length, kWriterStop)) return RequestKind::WriterStop;
  if (IsMessage(data, length, kIdentityRequest)) return RequestKind::IdentityRequest;
  return RequestKind::Unknown;
}

int DecodePatchbayRequest(const PatchbayRequestMessage& request) {
  return static_cast<int>(request[kProgramNumberPosition]) - 1;
}

// The format comes before the start time here, whereas in SettingsData it follows it.
void DecodeWriterStart(const WriterStartMessage& message, ConfigRecord& record) {
  record.format = message[7];
  record.startHours = message[8];
  record.startMinutes = message[9];
  record.startSeconds = message[10];
  record.startFrames = message[11];
}

SettingsDataMessage BuildSettingsData(const ConfigRecord& record, int programIndex) {
  SettingsDataMessage m{};
  PutHeader(m, kKindSettingsData);
  m[10] = record.startHours;
  m[11] = record.startMinutes;
  m[12] = record.startSeconds;
  m[13] = record.startFrames;
  m[14] = record.format;
  // The user bits start at byte 15 and must end by byte 22, since byte 23 holds userBitsExtra.
  for (int i = 0; i < kUserBitsCount; ++i)
    m[15 + i] = record.userBits[i];
  m[23] = record.userBitsExtra;
  m[24] = record.flywheel;
  m[25] = static_cast<Byte>(programIndex + 1);
  return m;
}

// The 64 crossings in storage order, four per data byte: crossing 4k + j is bit j of
// byte 11 + k. Any non-zero crossing byte sets its bit.
PatchbayDataMessage BuildPatchbayData(const PatchbayProgram& program, int programIndex) {
  PatchbayDataMessage m{};
  PutHeader(m, kKindPatchbayData);
  m[10] = static_cast<Byte>(programIndex + 1);
  // For example, crossings 4..7 holding 1, 0, 0, 1 set bits 0 and 3, so byte 12 becomes 09. Four
  // bits per byte keep the value below 80, as a data byte must be.
  for (int k = 0; k < 16; ++k) {
    Byte nibble = 0;
    for (int j = 0; j < 4; ++j) {
      if (program[4 * k + j] != 0) nibble |= static_cast<Byte>(1u << j);
    }
    m[11 + k] = nibble;
  }
  return m;
}

PatchbayRequestMessage BuildPatchbayRequest(int programIndex) {
  PatchbayRequestMessage m{};
  PutHeader(m, kKindPatchbayRequest);
  m[10] = static_cast<Byte>(programIndex + 1);
  return m;
}

WriterStartMessage BuildWriterStart(const ConfigRecord& record) {
  WriterStartMessage m{};
  std::copy(kWriterStartHeader.begin(), kWriterStartHeader.end(), m.begin());
  m[7] = record.format;
  m[8] = record.startHours;
  m[9] = record.startMinutes;
  m[10] = record.startSeconds;
  m[11] = record.startFrames;
  m[12] = kSysExEnd;
  return m;
}

// IdentityReplyRule accepts the result only with family member 03 or 04 and revision bytes up to
// 7F; neither is checked here.
IdentityReplyMessage BuildIdentityReply(Byte familyMember, const std::array<Byte, 4>& revision) {
  IdentityReplyMessage m{};
  std::copy(kIdentityReplyStart.begin(), kIdentityReplyStart.end(), m.begin());
  m[10] = familyMember;
  m[11] = 0x00;
  std::copy(revision.begin(), revision.end(), m.begin() + 12);
  m[16] = kSysExEnd;
  return m;
}

// Values are stored as received, so the caller has to check their ranges. A program number of 00
// gives index -1.
void DecodeSettingsData(const SettingsDataMessage& reply, ConfigRecord& record, int& programIndex) {
  record.startHours = reply[10];
  record.startMinutes = reply[11];
  record.startSeconds = reply[12];
  record.startFrames = reply[13];
  record.format = reply[14];
  for (int i = 0; i < kUserBitsCount; ++i)
    record.userBits[i] = reply[15 + i];
  record.userBitsExtra = reply[23];
  record.flywheel = reply[24];
  programIndex = static_cast<int>(reply[25]) - 1;
}

// Reverses the packing of BuildPatchbayData: 09 in byte 12 sets crossings 4 and 7 and clears 5 and
// 6. Each crossing becomes exactly 0 or 1, so one built from another non-zero value comes back as
// 1.
void DecodePatchbayData(const PatchbayDataMessage& reply, PatchbayProgram& program) {
  for (int k = 0; k < 16; ++k) {
    for (int j = 0; j < 4; ++j)
      program[4 * k + j] = (reply[11 + k] >> j) & 1;
  }
}

void DecodeIdentityReply(const IdentityReplyMessage& reply, int& major, int& minor) {
  major = reply[12] + 256 * reply[13];
  minor = reply[14] + 256 * reply[15];
}

bool SettingsReplyRule::operator()(int pos, Byte byte) const {
  if (pos < 9) return IsHeader(pos, byte);
  if (pos == 9) return byte == kKindSettingsData;
  // The field bytes pass unexamined, so a complete reply may still hold settings out of range.
  if (pos < 26) return true;
  return byte == kSysExEnd;
}

bool PatchbayReplyRule::operator()(int pos, Byte byte) const {
  if (pos < 9) return IsHeader(pos, byte);
  if (pos == 9) return byte == kKindPatchbayData;
  // Ties the reply to the program asked for: a late answer for another program drops the match
  // here.
  if (pos == 10) return byte == static_cast<Byte>(programIndex + 1);
  // Each of these bytes carries four crossings, so a value with a higher bit set cannot be
  // patchbay data.
  if (pos < 27) return byte < 0x10;
  return byte == kSysExEnd;
}

bool IdentityReplyRule::operator()(int pos, Byte byte) const {
  if (pos < 10) return byte == kIdentityReplyStart[pos];
  if (pos == 10) return byte == 0x03 || byte == 0x04;
  if (pos == 11) return byte == 0x00;
  if (pos < 16) return byte <= 0x7F;
  return byte == kSysExEnd;
}

}  // namespace qb
