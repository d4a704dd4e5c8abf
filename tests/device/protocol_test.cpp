// The unit's message set as bytes: builders, decoders and reply recognisers.
#include "device/Protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using qb::Byte;
using Bytes = std::vector<Byte>;

// Checks the unit's messages as pure byte work, with no ports or link involved. Expected messages
// are written out as literals, so a builder and its decoder cannot agree on the same mistake
// unnoticed; round trips come on top of that. The recognisers are fed one byte at a time, as from
// a port, and report true on the byte that completes a reply, which is then taken from Reply().
// ClassifyRequest looks from the unit's side at whole messages, where length and framing decide.
// The helper here turns the builders' fixed arrays into vectors, so that they compare with the
// literals and print on failure.
template <std::size_t N>
Bytes B(const std::array<Byte, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Many tests rest on this entry's values; the first test checks its name, so a reordered table
// fails there with a clear message.
const ConfigRecord& AudioForFilm() {
  return FactoryConfigTable[5];
}

// Positions, counted from 0: 0 to 8 header, 9 the kind, 10 to 13 start hours, minutes, seconds and
// frames, 14 format, 15 to 22 user bits, 23 the extra byte, 24 flywheel, 25 program number, 26 the
// closing F7. Here that reads start 00:01:00:00, flywheel 10, program 3.
const Bytes kAudioForFilmSettings = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00,
                                     0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x03, 0xF7};

// Kind 01, then the program number in byte 10 and sixteen bytes of four crossings each in 11 to
// 26, which makes 28 bytes in all with the F7.
const Bytes kDefaultProgram1Data = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x01,
                                    0x01, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00,
                                    0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0xF7};

TEST(WireBytes, AudioForFilmSettingsWithProgram3) {
  ASSERT_STREQ(AudioForFilm().name, "Audio for Film");
  EXPECT_EQ(B(qb::BuildSettingsData(AudioForFilm(), 2)), kAudioForFilmSettings);
}

TEST(WireBytes, SettingsWithNoKnownProgramCarries00) {
  Bytes expected = kAudioForFilmSettings;
  // Programs are numbered from 1 on the wire, which leaves 00 free to mean that none is known.
  expected[25] = 0x00;
  EXPECT_EQ(B(qb::BuildSettingsData(AudioForFilm(), -1)), expected);
}

TEST(WireBytes, SettingsFieldPositions) {
  ConfigRecord r{};
  r.startHours = 1;
  r.startMinutes = 2;
  r.startSeconds = 3;
  r.startFrames = 4;
  r.format = 4;
  // Rising values show a user-bits copy that is shifted or reversed.
  for (int i = 0; i < 8; ++i)
    r.userBits[i] = static_cast<Byte>(0x10 + i);
  r.userBitsExtra = 0x20;
  r.flywheel = 0x21;
  const Bytes expected = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00,
                          0x02, 1,    2,    3,    4,    4,    0x10, 0x11, 0x12,
                          0x13, 0x14, 0x15, 0x16, 0x17, 0x20, 0x21, 0x08, 0xF7};
  EXPECT_EQ(B(qb::BuildSettingsData(r, 7)), expected);
}

// The builder copies what it is given: 200 lands in byte 13 as C8, which is no MIDI data byte.
// Whoever sends the message has to check the ranges before.
TEST(WireBytes, ValuesAreNotMasked) {
  ConfigRecord r{};
  r.startFrames = 200;
  EXPECT_EQ(qb::BuildSettingsData(r, 0)[13], 200);
}

TEST(WireBytes, DefaultProgram1PatchbayData) {
  EXPECT_EQ(B(qb::BuildPatchbayData(DefaultPatchbayTable[0], 0)), kDefaultProgram1Data);
}

TEST(WireBytes, AllFFProgramIsSixteen0FNibblesAndReadsBackAsOnes) {
  PatchbayProgram p;
  p.fill(0xFF);
  const qb::PatchbayDataMessage m = qb::BuildPatchbayData(p, 4);
  EXPECT_EQ(m[10], 5);
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(m[11 + k], 0x0F);
  PatchbayProgram back;
  // Prefilled with a value that is neither 0 nor 1, so a crossing the decoder failed to write
  // would be noticed.
  back.fill(7);
  qb::DecodePatchbayData(m, back);
  // The round trip keeps on and off but not the original byte: FF comes back as 1.
  for (Byte b : back)
    EXPECT_EQ(b, 1);
}

TEST(WireBytes, PatchbayPackingInputMajor) {
  // Input i+1's outputs 1..4 in byte 11 + 2i, outputs 5..8 in byte 12 + 2i.
  PatchbayProgram p{};
  p[CrossingIndex(2, 3)] = 1;  // input 3 -> output 4: byte 15 bit 3
  p[CrossingIndex(2, 4)] = 1;  // input 3 -> output 5: byte 16 bit 0
  p[CrossingIndex(7, 7)] = 1;  // input 8 -> output 8: byte 26 bit 3
  const qb::PatchbayDataMessage m = qb::BuildPatchbayData(p, 0);
  for (int k = 0; k < 16; ++k) {
    // k counts from byte 11, so bytes 15, 16 and 26 are k 4, 5 and 15.
    const Byte expected = k == 4 ? 0x08 : k == 5 ? 0x01 : k == 15 ? 0x08 : 0x00;
    EXPECT_EQ(m[11 + k], expected) << k;
  }
}

// An exact match is possible because the default tables hold nothing but 0 and 1; other non-zero
// values would come back as 1.
TEST(WireBytes, PatchbayRoundTripOfEveryDefault) {
  for (int i = 0; i < 8; ++i) {
    PatchbayProgram back{};
    qb::DecodePatchbayData(qb::BuildPatchbayData(DefaultPatchbayTable[i], i), back);
    EXPECT_EQ(back, DefaultPatchbayTable[i]);
  }
}

// The settings request is complete with its kind, 42, while the patchbay request, 41, also carries
// a program number: index 0 gives 01 and index 7 gives 08. The identity request has the universal
// header F0 7E instead of the maker's, with 7F addressing any device.
TEST(WireBytes, Requests) {
  EXPECT_EQ(B(qb::kSettingsRequest),
            (Bytes{0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x42, 0xF7}));
  EXPECT_EQ(B(qb::BuildPatchbayRequest(0)),
            (Bytes{0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x41, 0x01, 0xF7}));
  EXPECT_EQ(qb::BuildPatchbayRequest(7)[10], 0x08);
  EXPECT_EQ(B(qb::kIdentityRequest), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
}

TEST(WireBytes, WriterStopIsAlwaysTheSame) {
  EXPECT_EQ(B(qb::kWriterStop), (Bytes{0xF0, 0x7E, 0x00, 0x04, 0x04, 0x00, 0xF7}));
}

// Byte 4 is 00 where the settings and patchbay messages have 7F, and the format stands before the
// time, in byte 7. A reader must therefore not reuse the offsets of the settings message.
TEST(WireBytes, WriterStartHasItsOwnHeader) {
  ConfigRecord r = FactoryConfigTable[3];
  r.startHours = 10;
  r.startMinutes = 20;
  r.startSeconds = 30;
  r.startFrames = 28;
  EXPECT_EQ(B(qb::BuildWriterStart(r)),
            (Bytes{0xF0, 0x00, 0x01, 0x05, 0x00, 0x03, 0x00, 0x02, 10, 20, 30, 28, 0xF7}));
}

TEST(Decoders, SettingsDataFieldsAndProgram) {
  ConfigRecord r{};
  SetConfigName(r, "kept");
  // A value the decoder can't produce, so the 2 below must have come from the message.
  int program = 99;
  qb::SettingsDataMessage m;
  std::copy(kAudioForFilmSettings.begin(), kAudioForFilmSettings.end(), m.begin());
  qb::DecodeSettingsData(m, r, program);
  // The message carries no name, so the decoder leaves the record's own. SameSettings ignores it
  // too, or the next check would fail on "kept".
  EXPECT_STREQ(r.name, "kept");
  EXPECT_TRUE(SameSettings(r, AudioForFilm()));
  EXPECT_EQ(program, 2);
  // 00 decodes to -1, the reverse of what the builder does with -1.
  m[25] = 0x00;
  qb::DecodeSettingsData(m, r, program);
  EXPECT_EQ(program, -1);
}

TEST(Decoders, SettingsRoundTrip) {
  ConfigRecord r{};
  r.flywheel = 120;
  r.format = 2;
  r.startHours = 23;
  r.startMinutes = 59;
  r.startSeconds = 58;
  r.startFrames = 29;
  // Falling values, 15 down to 8, so that reversed user bits do not pass.
  for (int i = 0; i < 8; ++i)
    r.userBits[i] = static_cast<Byte>(15 - i);
  r.userBitsExtra = 0x55;
  ConfigRecord back{};
  int program = 0;
  // Index 6 travels as number 7 and is 6 again after decoding.
  qb::DecodeSettingsData(qb::BuildSettingsData(r, 6), back, program);
  EXPECT_TRUE(SameSettings(back, r));
  EXPECT_EQ(program, 6);
}

TEST(Decoders, IdentityVersion) {
  // The four version bytes are two pairs with the low byte first, so 01 00 02 00 is version 1.2.
  const qb::IdentityReplyMessage m = qb::BuildIdentityReply(0x03, {0x01, 0x00, 0x02, 0x00});
  EXPECT_EQ(B(m), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x05, 0x00, 0x00, 0x03, 0x00,
                         0x01, 0x00, 0x02, 0x00, 0xF7}));
  int major = 0, minor = 0;
  qb::DecodeIdentityReply(m, major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  qb::DecodeIdentityReply(qb::BuildIdentityReply(0x04, {0x05, 0x01, 0x7F, 0x02}), major, minor);
  // The second byte of a pair counts 256, not the 128 of MIDI's usual 7-bit pairs: 05 01 is 5 +
  // 256 = 261, and 7F 02 is 127 + 512 = 639.
  EXPECT_EQ(major, 5 + 256);
  EXPECT_EQ(minor, 127 + 512);
}

// Feeds bytes; returns how many replies completed.
template <class R>
int FeedAll(R& r, const Bytes& bytes) {
  // The recogniser is passed by reference and keeps its position between calls, so a test may feed
  // a stream in several pieces.
  int complete = 0;
  for (Byte b : bytes)
    complete += r.Feed(b) ? 1 : 0;
  return complete;
}

// Joins the parts into one stream, so a reply directly follows whatever came before it.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(SettingsRecogniser, AcceptsAReply) {
  qb::SettingsReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, kAudioForFilmSettings), 1);
  EXPECT_EQ(B(r.Reply()), kAudioForFilmSettings);
}

// Each header byte, the kind and the closing F7 must match exactly. The replacement 33 occurs at
// none of these positions in a real reply, and a new recogniser per position keeps one failure
// from affecting the next.
TEST(SettingsRecogniser, RefusesDeviationsAtTestedPositions) {
  for (int pos : {1, 2, 3, 4, 5, 6, 7, 8, 9, 26}) {
    Bytes bad = kAudioForFilmSettings;
    bad[pos] = 0x33;
    qb::SettingsReplyRecogniser r;
    EXPECT_EQ(FeedAll(r, bad), 0) << pos;
  }
  // Positions 10..25 take any byte but F0.
  Bytes odd = kAudioForFilmSettings;
  // Even F7 is taken as content here: the end is found by counting to position 26, not by looking
  // for the first F7.
  for (int pos = 10; pos < 26; ++pos)
    odd[pos] = 0xF7;
  qb::SettingsReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, odd), 1);
}

TEST(SettingsRecogniser, F0InTheMiddleRestartsAndTheFollowingReplyIsAccepted) {
  // Cut after 15 bytes, in the middle of the contents. The next F0 has to drop these and count as
  // byte 0 of a new reply, otherwise the whole reply after it would be lost as well.
  Bytes cut(kAudioForFilmSettings.begin(), kAudioForFilmSettings.begin() + 15);
  qb::SettingsReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, Cat({cut, kAudioForFilmSettings})), 1);
  EXPECT_EQ(B(r.Reply()), kAudioForFilmSettings);
}

TEST(SettingsRecogniser, AFailingByteIsNotRetriedAsAStart) {
  // A wrong byte at position 3 drops the match; the following header bytes (without F0)
  // never start a reply.
  Bytes bytes = {0xF0, 0x00, 0x01, 0x99};
  // The rest of a valid reply, but without its F0.
  bytes.insert(bytes.end(), kAudioForFilmSettings.begin() + 1, kAudioForFilmSettings.end());
  qb::SettingsReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, bytes), 0);
  EXPECT_EQ(r.Position(), 0);
}

// An F0 from another maker starts a match that fails on its second byte, 43. The remaining bytes
// are passed over until the next F0, where the real reply begins.
TEST(SettingsRecogniser, GarbageAndOtherSysExBeforeTheReply) {
  const Bytes garbage = {0x12, 0x34, 0xF7, 0xF0, 0x43, 0x10, 0x4C, 0xF7, 0x00, 0x7F};
  qb::SettingsReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, Cat({garbage, kAudioForFilmSettings})), 1);
}

TEST(PatchbayRecogniser, AcceptsOnlyItsProgram) {
  // The constructor takes the index from 0, while byte 10 of the reply is the number from 1: index
  // 0 waits for 01, index 1 for 02. A late reply for another program is thus not mistaken for the
  // one asked for.
  qb::PatchbayReplyRecogniser mine(0);
  EXPECT_EQ(FeedAll(mine, kDefaultProgram1Data), 1);
  qb::PatchbayReplyRecogniser other(1);
  EXPECT_EQ(FeedAll(other, kDefaultProgram1Data), 0);
}

TEST(PatchbayRecogniser, RefusesADataByteOf10OrMore) {
  Bytes bad = kDefaultProgram1Data;
  // A data byte holds four crossings, so 0F is its highest value. The same recogniser then takes
  // the corrected message, which shows that a refusal leaves it ready for the next F0.
  bad[20] = 0x10;
  qb::PatchbayReplyRecogniser r(0);
  EXPECT_EQ(FeedAll(r, bad), 0);
  bad[20] = 0x0F;
  EXPECT_EQ(FeedAll(r, bad), 1);
}

TEST(PatchbayRecogniser, RefusesAWrongKindOrEnd) {
  Bytes bad = kDefaultProgram1Data;
  // 02 is the kind of a settings message, which shares the header up to this byte.
  bad[9] = 0x02;
  qb::PatchbayReplyRecogniser r(0);
  EXPECT_EQ(FeedAll(r, bad), 0);
  bad = kDefaultProgram1Data;
  bad[27] = 0x00;
  EXPECT_EQ(FeedAll(r, bad), 0);
}

// Bytes 5 to 7 are the manufacturer, 8 and 9 the family, 10 and 11 the family member, 12 to 15 the
// version.
const Bytes kIdentity12 = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x05, 0x00,
                           0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF7};

TEST(IdentityRecogniser, AcceptsFamilyMembers3And4) {
  qb::IdentityReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, kIdentity12), 1);
  int major = 0, minor = 0;
  qb::DecodeIdentityReply(r.Reply(), major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  Bytes four = kIdentity12;
  // Both members are accepted, 03 and 04; the high byte after it must stay 00.
  four[10] = 0x04;
  EXPECT_EQ(FeedAll(r, four), 1);
}

TEST(IdentityRecogniser, IgnoresOtherDevicesAndFamilies) {
  // One byte differs in each case: the device number, the family, the member, the manufacturer,
  // and finally a version byte. Version bytes may have any value below 80, so 80 is the first one
  // refused.
  for (auto [pos, value] : std::vector<std::pair<int, Byte>>{
           {2, 0x00}, {8, 0x01}, {9, 0x01}, {10, 0x05}, {11, 0x01}, {5, 0x43}, {12, 0x80}}) {
    Bytes bad = kIdentity12;
    bad[pos] = value;
    qb::IdentityReplyRecogniser r;
    EXPECT_EQ(FeedAll(r, bad), 0) << pos;
  }
}

TEST(IdentityRecogniser, KeepsRunningAfterACompleteReply) {
  qb::IdentityReplyRecogniser r;
  EXPECT_EQ(FeedAll(r, kIdentity12), 1);
  // Past the end: everything but F0 is ignored.
  EXPECT_EQ(FeedAll(r, {0x01, 0x02, 0xF7}), 0);
  // After a complete reply the position stays at the length instead of going back to 0, and an F0
  // is what starts the next match.
  EXPECT_EQ(r.Position(), qb::kIdentityReplyLength);
  Bytes v34 = kIdentity12;
  v34[12] = 3;
  v34[14] = 4;
  // The stray 00 is ignored and both replies count, with no reset between them.
  EXPECT_EQ(FeedAll(r, Cat({{0x00}, v34, v34})), 2);
  int major = 0, minor = 0;
  // Reply() now holds the latest message: version 3.4 has replaced 1.2.
  qb::DecodeIdentityReply(r.Reply(), major, minor);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 4);
}

// The foreign F0 arrives once at the start and once after a complete reply. In both places it
// begins a match that breaks on 43, and the next F0 begins a fresh one.
TEST(IdentityRecogniser, UnrelatedSysExBetweenRepliesDoesNotDisturb) {
  qb::IdentityReplyRecogniser r;
  const Bytes other = {0xF0, 0x43, 0x12, 0x00, 0xF7};
  EXPECT_EQ(FeedAll(r, Cat({other, kIdentity12, other, kIdentity12})), 2);
}

// What the unit receives, told apart by framing: each kind as literal bytes, and near
// misses of each (wrong length, a wrong header byte, no closing F7).
struct ClassifyCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  Bytes bytes;
  qb::RequestKind kind;
};

// The test framework finds this by its name and argument type and prints the label instead of the
// object's raw contents.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.label;
}

// Format 01 and start 01:02:03:04, each number different so that a shifted field shows in the
// decoder test below.
const Bytes kWriterStart25 = {0xF0, 0x00, 0x01, 0x05, 0x00, 0x03, 0x00,
                              0x01, 0x01, 0x02, 0x03, 0x04, 0xF7};

// This and the next two helpers take the message by value, so the shared constants stay unchanged.
// The position must lie inside the message, as it is not checked.
Bytes With(Bytes bytes, std::size_t pos, Byte value) {
  bytes[pos] = value;
  return bytes;
}
Bytes Without(Bytes bytes, std::size_t pos) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pos));
  return bytes;
}
Bytes Plus(Bytes bytes, Byte value) {
  bytes.push_back(value);
  return bytes;
}

class ClassifyRequest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyRequest, KindOfMessage) {
  const ClassifyCase& c = GetParam();
  // The length is passed along because it takes part in the decision; for the empty case the
  // pointer may be null.
  EXPECT_EQ(qb::ClassifyRequest(c.bytes.data(), c.bytes.size()), c.kind);
}

using K = qb::RequestKind;
const Bytes kSettingsRequestBytes = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00,
                                     0x00, 0x04, 0x00, 0x42, 0xF7};
// The 3 is the number on the wire, so it decodes to index 2.
const Bytes kPatchbayRequest3 = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00,
                                 0x00, 0x04, 0x00, 0x41, 0x03, 0xF7};
const Bytes kWriterStopBytes = {0xF0, 0x7E, 0x00, 0x04, 0x04, 0x00, 0xF7};
const Bytes kIdentityRequestBytes = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// Up to the last two entries, a near miss differs from a valid message by one changed, missing or
// added byte, so Unknown shows that this very byte or the length is tested. A new kind of request
// needs its valid message here and near misses for length, header, contents and end.
INSTANTIATE_TEST_SUITE_P(
    Requests, ClassifyRequest,
    ::testing::Values(
        ClassifyCase{"SettingsRequest", kSettingsRequestBytes, K::SettingsRequest},
        ClassifyCase{"SettingsData", kAudioForFilmSettings, K::SettingsData},
        ClassifyCase{"PatchbayRequest", kPatchbayRequest3, K::PatchbayRequest},
        ClassifyCase{"PatchbayData", kDefaultProgram1Data, K::PatchbayData},
        ClassifyCase{"WriterStart", kWriterStart25, K::WriterStart},
        ClassifyCase{"WriterStop", kWriterStopBytes, K::WriterStop},
        ClassifyCase{"IdentityRequest", kIdentityRequestBytes, K::IdentityRequest},
        // Data bytes are not examined.
        ClassifyCase{"PatchbayRequestForProgram9", With(kPatchbayRequest3, 10, 0x09),
                     K::PatchbayRequest},
        // A status byte inside ends the message for a MIDI parser: no request at all.
        ClassifyCase{"SettingsDataWithF7Inside", With(kAudioForFilmSettings, 14, 0xF7), K::Unknown},
        ClassifyCase{"SettingsDataWith80", With(kAudioForFilmSettings, 24, 0x80), K::Unknown},
        ClassifyCase{"PatchbayDataWith90", With(kDefaultProgram1Data, 12, 0x90), K::Unknown},
        ClassifyCase{"WriterStartWithFF", With(kWriterStart25, 8, 0xFF), K::Unknown},
        // Wrong length.
        ClassifyCase{"Empty", {}, K::Unknown},
        ClassifyCase{"SettingsRequestWithoutF7", Without(kSettingsRequestBytes, 10), K::Unknown},
        ClassifyCase{"SettingsRequestOneLonger", Plus(kSettingsRequestBytes, 0xF7), K::Unknown},
        ClassifyCase{"SettingsDataOneShort", Without(kAudioForFilmSettings, 20), K::Unknown},
        ClassifyCase{"PatchbayDataOneLonger", Plus(kDefaultProgram1Data, 0xF7), K::Unknown},
        ClassifyCase{"PatchbayRequestWithoutProgram", Without(kPatchbayRequest3, 10), K::Unknown},
        ClassifyCase{"WriterStartOneShort", Without(kWriterStart25, 11), K::Unknown},
        ClassifyCase{"WriterStopOneLonger", Plus(kWriterStopBytes, 0xF7), K::Unknown},
        ClassifyCase{"IdentityRequestWithoutF7", Without(kIdentityRequestBytes, 5), K::Unknown},
        // A wrong header or kind byte.
        ClassifyCase{"SettingsRequestOtherMaker", With(kSettingsRequestBytes, 3, 0x06), K::Unknown},
        ClassifyCase{"SettingsRequestKind43", With(kSettingsRequestBytes, 9, 0x43), K::Unknown},
        ClassifyCase{"SettingsDataKind01", With(kAudioForFilmSettings, 9, 0x01), K::Unknown},
        ClassifyCase{"SettingsDataByte4Is00", With(kAudioForFilmSettings, 4, 0x00), K::Unknown},
        ClassifyCase{"PatchbayDataByte7Is05", With(kDefaultProgram1Data, 7, 0x05), K::Unknown},
        ClassifyCase{"PatchbayRequestNotF0", With(kPatchbayRequest3, 0, 0xF1), K::Unknown},
        ClassifyCase{"WriterStartWithDeviceHeaderByte", With(kWriterStart25, 4, 0x7F), K::Unknown},
        ClassifyCase{"WriterStartSubId04", With(kWriterStart25, 5, 0x04), K::Unknown},
        ClassifyCase{"WriterStopData01", With(kWriterStopBytes, 5, 0x01), K::Unknown},
        ClassifyCase{"IdentityRequestToDevice00", With(kIdentityRequestBytes, 2, 0x00), K::Unknown},
        // No closing F7.
        ClassifyCase{"SettingsRequestEnds00", With(kSettingsRequestBytes, 10, 0x00), K::Unknown},
        ClassifyCase{"SettingsDataEnds00", With(kAudioForFilmSettings, 26, 0x00), K::Unknown},
        ClassifyCase{"PatchbayRequestEnds00", With(kPatchbayRequest3, 11, 0x00), K::Unknown},
        ClassifyCase{"PatchbayDataEnds00", With(kDefaultProgram1Data, 27, 0x00), K::Unknown},
        ClassifyCase{"WriterStartEnds00", With(kWriterStart25, 12, 0x00), K::Unknown},
        ClassifyCase{"WriterStopEnds00", With(kWriterStopBytes, 6, 0x00), K::Unknown},
        // What the unit sends is no request.
        ClassifyCase{"IdentityReply", kIdentity12, K::Unknown},
        ClassifyCase{"NoteOn", {0x90, 0x40, 0x7F}, K::Unknown}),
    [](const auto& info) { return std::string(info.param.label); });

// An empty body is allowed, 7F is the highest byte inside, and F0 or F7 may not occur again
// between the ends.
TEST(WellFormedSysEx, OnlyDataBytesBetweenF0AndF7) {
  const struct {
    Bytes bytes;
    bool wellFormed;
  } cases[] = {
      {{0xF0, 0xF7}, true},
      {{0xF0, 0x00, 0x7F, 0xF7}, true},
      {{}, false},
      {{0xF0}, false},
      {{0xF0, 0x01}, false},
      {{0x90, 0x01, 0xF7}, false},
      {{0xF0, 0x80, 0xF7}, false},
      {{0xF0, 0x01, 0xF7, 0xF7}, false},
      {{0xF0, 0xF0, 0xF7}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qb::IsWellFormedSysEx(c.bytes.data(), c.bytes.size()), c.wellFormed)
        << ::testing::PrintToString(c.bytes);
  }
  // A null pointer is refused whatever the length says, before any byte is read.
  EXPECT_FALSE(qb::IsWellFormedSysEx(nullptr, 2));
}

TEST(RequestKinds, TheBuildersMessagesAreTheirKinds) {
  // Generic, because each builder returns an array type of its own length.
  const auto kind = [](const auto& m) { return qb::ClassifyRequest(m.data(), m.size()); };
  EXPECT_EQ(kind(qb::kSettingsRequest), K::SettingsRequest);
  // Without a known program byte 25 is 00, still a plain data byte, so the kind does not change.
  EXPECT_EQ(kind(qb::BuildSettingsData(AudioForFilm(), -1)), K::SettingsData);
  EXPECT_EQ(kind(qb::BuildPatchbayRequest(7)), K::PatchbayRequest);
  EXPECT_EQ(kind(qb::BuildPatchbayData(DefaultPatchbayTable[7], 7)), K::PatchbayData);
  EXPECT_EQ(kind(qb::BuildWriterStart(AudioForFilm())), K::WriterStart);
  EXPECT_EQ(kind(qb::kWriterStop), K::WriterStop);
  EXPECT_EQ(kind(qb::kIdentityRequest), K::IdentityRequest);
  EXPECT_EQ(qb::ClassifyRequest(nullptr, 0), K::Unknown);
}

TEST(Decoders, WhatTheUnitReceives) {
  qb::PatchbayRequestMessage request;
  std::copy(kPatchbayRequest3.begin(), kPatchbayRequest3.end(), request.begin());
  EXPECT_EQ(qb::DecodePatchbayRequest(request), 2);
  // 00 names no program and gives -1, which the caller has to check before using it as an index.
  request[10] = 0x00;
  EXPECT_EQ(qb::DecodePatchbayRequest(request), -1);

  qb::WriterStartMessage start;
  std::copy(kWriterStart25.begin(), kWriterStart25.end(), start.begin());
  ConfigRecord r = FactoryConfigTable[0];
  SetConfigName(r, "kept");
  // The start message has no flywheel and no name, so both must survive decoding; 33 and "kept"
  // are there to show it.
  r.flywheel = 0x33;
  qb::DecodeWriterStart(start, r);
  EXPECT_EQ(r.format, 1);
  EXPECT_EQ(r.startHours, 1);
  EXPECT_EQ(r.startMinutes, 2);
  EXPECT_EQ(r.startSeconds, 3);
  EXPECT_EQ(r.startFrames, 4);
  EXPECT_EQ(r.flywheel, 0x33);
  EXPECT_STREQ(r.name, "kept");
}

}  // namespace
