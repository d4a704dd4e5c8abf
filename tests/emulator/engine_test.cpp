// The emulated unit's engine on its own: bytes in, bytes out, time from the test.
#include "emulator/UnitEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using qb::emu::Bytes;
using qb::emu::UnitEngine;
using qb::emu::UnitSettings;

// Feeds raw MIDI bytes and a hand-set clock into a UnitEngine and checks what it hands back. What
// the engine emits goes through a callback into a Recorder, stamped with the test's current time;
// send() delivers bytes at that time, and at() moves the clock on and lets due output come out.
// Tests shape the engine through its public settings, programs, scripts and faults before sending,
// then read the recorded bytes and the engine's counters. The writer tests go one step further and
// rebuild time codes from the recorded quarter frames, to compare them with labels computed from a
// frame count.
template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Time stamps are the test's clock at the moment of sending, not the engine's due times: a single
// at() that passes several due times stamps them all with its own time. Exact times therefore need
// a test that stops at each due time.
struct Recorder {
  std::vector<std::pair<std::uint64_t, Bytes>> sent;
  std::uint64_t now = 0;
  // Selects by first byte alone, so a reply with stray bytes in front of its F0 is left out and
  // has to be looked up in `sent`. The result is a copy and outlives a later sent.clear().
  std::vector<Bytes> sysex() const {
    std::vector<Bytes> out;
    for (auto& [t, m] : sent) {
      if (!m.empty() && m[0] == 0xF0) out.push_back(m);
    }
    return out;
  }
  std::vector<std::pair<std::uint64_t, Bytes>> quarterFrames() const {
    std::vector<std::pair<std::uint64_t, Bytes>> out;
    for (auto& e : sent) {
      if (!e.second.empty() && e.second[0] == 0xF1) out.push_back(e);
    }
    return out;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Declared before the engine, whose callback writes into it: members are built in this order and
  // destroyed in reverse, so the recorder is there for the engine's whole life.
  Recorder rec;
  UnitEngine unit{[this](const Bytes& m) { rec.sent.push_back({rec.now, m}); }};

  void at(std::uint64_t us) {
    // The clock is set first because advance() may send at once, and the callback stamps with
    // rec.now.
    rec.now = us;
    unit.advance(us);
  }
  // With no reply delay set, an answer is already recorded when this returns; the tests look at it
  // without moving the clock.
  void send(const Bytes& m) { unit.receive(m, rec.now); }
};

// The protocol's worked examples, written out byte for byte: the engine's parser and the
// message builders could share a layout error that comparing with a builder cannot see.
const Bytes kSettingsRequestBytes = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00,
                                     0x00, 0x04, 0x00, 0x42, 0xF7};
// "Audio for Film" with program index 2 active.
const Bytes kAudioForFilmSettings = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00,
                                     0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x03, 0xF7};
// Program index 0 (pp 01) asked for, and the default program 1 as it is sent.
const Bytes kPatchbayRequestProgram1 = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00,
                                        0x00, 0x04, 0x00, 0x41, 0x01, 0xF7};
// Used both as the expected reply and as a message to apply, so parsing and building are held to
// the same bytes.
const Bytes kDefaultProgram1 = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x01,
                                0x01, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00,
                                0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0xF7};

TEST_F(EngineTest, AnswersSettingsRequestFromItsState) {
  unit.settings.smpte = FactoryConfigTable[5];
  // The active program travels one higher than its index: 2 goes out as the 03 just before F7,
  // which leaves 00 free to mean no change.
  unit.settings.activeProgram = 2;
  send(kSettingsRequestBytes);
  ASSERT_EQ(rec.sysex().size(), 1u);
  EXPECT_EQ(rec.sysex()[0], kAudioForFilmSettings);
  EXPECT_EQ(unit.settingsRequests, 1);
}

TEST_F(EngineTest, AnswersPatchbayRequestForTheProgramAskedFor) {
  send(kPatchbayRequestProgram1);
  ASSERT_EQ(rec.sysex().size(), 1u);
  EXPECT_EQ(rec.sysex()[0], kDefaultProgram1);
  send(B(qb::BuildPatchbayRequest(1)));
  ASSERT_EQ(rec.sysex().size(), 2u);
  EXPECT_EQ(rec.sysex()[1], B(qb::BuildPatchbayData(DefaultPatchbayTable[1], 1)));
  send(B(qb::BuildPatchbayRequest(8)));  // program number 9: no such program
  EXPECT_EQ(rec.sysex().size(), 2u);
}

TEST_F(EngineTest, AppliesTheWorkedExamples) {
  // The state is first moved away from what the messages carry. Program 0 starts out equal to the
  // default, so without clearing it a message that was ignored would pass unnoticed.
  unit.settings.smpte = FactoryConfigTable[0];
  unit.settings.activeProgram = 0;
  unit.programs[0] = PatchbayProgram{};
  send(kAudioForFilmSettings);
  EXPECT_TRUE(SameSettings(unit.settings.smpte, FactoryConfigTable[5]));
  EXPECT_EQ(unit.settings.activeProgram, 2);
  send(kDefaultProgram1);
  EXPECT_EQ(unit.programs[0], DefaultPatchbayTable[0]);
  EXPECT_TRUE(rec.sent.empty());  // nothing is answered to a set
  // The state they leave is what the unit then reports, byte for byte.
  send(kSettingsRequestBytes);
  send(kPatchbayRequestProgram1);
  // Comparing the whole list also proves that the two requests brought exactly one reply each.
  EXPECT_EQ(rec.sysex(), (std::vector<Bytes>{kAudioForFilmSettings, kDefaultProgram1}));
}

TEST_F(EngineTest, AnswersIdentityRequestWithItsFamilyAndVersion) {
  // The family member goes out as two bytes, low byte first (04 00), and the four revision bytes
  // follow in array order.
  unit.familyMember = 0x04;
  unit.revision = {1, 0, 2, 0};
  send(B(qb::kIdentityRequest));
  ASSERT_EQ(rec.sysex().size(), 1u);
  EXPECT_EQ(rec.sysex()[0], (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x05, 0x00, 0x00, 0x04,
                                   0x00, 0x01, 0x00, 0x02, 0x00, 0xF7}));
}

TEST_F(EngineTest, AppliesSettingsAndPatchbayData) {
  ConfigRecord r = FactoryConfigTable[1];
  // Two fields are changed from the factory row, so a parser that merely picked a table entry, or
  // skipped the user bits, would fail.
  r.userBits[3] = 9;
  r.userBitsExtra = 4;
  send(B(qb::BuildSettingsData(r, 6)));
  EXPECT_TRUE(SameSettings(unit.settings.smpte, r));
  EXPECT_EQ(unit.settings.activeProgram, 6);
  send(B(qb::BuildSettingsData(r, -1)));  // 00: the active program stays
  EXPECT_EQ(unit.settings.activeProgram, 6);

  PatchbayProgram p{};
  // A single crossing off the diagonal: if the two indices were swapped on the way in, it would
  // land at (2, 4) and the comparison would fail.
  p[CrossingIndex(4, 2)] = 1;
  send(B(qb::BuildPatchbayData(p, 3)));
  EXPECT_EQ(unit.programs[3], p);
  EXPECT_EQ(unit.patchbayApplied, 1);
  EXPECT_TRUE(rec.sent.empty());  // nothing is answered to a set
}

// A status byte inside a message ends it for a real unit's MIDI parser: nothing of it is
// kept, and nothing the unit sends afterwards carries such a byte.
TEST_F(EngineTest, KeepsNothingOfAMessageWithAStatusByteInside) {
  unit.settings.smpte = FactoryConfigTable[2];
  // A copy, so it keeps the old values whatever the messages do to the engine.
  const UnitSettings before = unit.settings;
  // SettingsData, Audio for Film, with 80 as flywheel and 90 as a user bit.
  send({0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x03, 0xF7});
  // PatchbayData for program 1 with a 90 in its matrix.
  send({0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x01, 0x90, 0x02,
        0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0xF7});
  EXPECT_EQ(unit.settingsApplied, 0);
  EXPECT_EQ(unit.patchbayApplied, 0);
  EXPECT_EQ(unit.unknownMessages, 2);
  EXPECT_TRUE(SameSettings(unit.settings.smpte, before.smpte));
  EXPECT_EQ(unit.programs[0], DefaultPatchbayTable[0]);

  // A state that holds such a value anyway (set from outside) answers nothing.
  unit.settings.smpte.flywheel = 0x90;
  send(B(qb::kSettingsRequest));
  EXPECT_TRUE(rec.sysex().empty());
  EXPECT_EQ(unit.refusedReplies, 1);
}

TEST_F(EngineTest, IgnoresUnknownAndShortMessages) {
  send({0x90, 0x40, 0x7F});
  send({0xF0, 0x43, 0x10, 0xF7});
  EXPECT_TRUE(rec.sent.empty());
  // Two messages went in but the count rises by one: not everything the engine passes over is
  // counted as unknown.
  EXPECT_EQ(unit.unknownMessages, 1);
}

TEST_F(EngineTest, SilenceAnswersNothing) {
  unit.faults.silent = true;
  send(B(qb::kSettingsRequest));
  send(B(qb::BuildPatchbayRequest(0)));
  send(B(qb::kIdentityRequest));
  // Ten seconds pass so that a reply merely held back would show up. The request is still counted:
  // silence suppresses the answer, not the parsing.
  at(10'000'000);
  EXPECT_TRUE(rec.sent.empty());
  EXPECT_EQ(unit.settingsRequests, 1);
}

TEST_F(EngineTest, ScriptedSettingsRepliesThenItsState) {
  UnitSettings a;
  a.smpte = FactoryConfigTable[0];
  a.activeProgram = 1;
  unit.settings.smpte = FactoryConfigTable[5];
  unit.settings.activeProgram = 4;
  // One entry is used up per request, and an empty one means no answer. Four requests thus give a,
  // nothing, a, and then the engine's own state once the script has run out, which makes three
  // replies.
  unit.settingsScript = {a, std::nullopt, a};
  for (int i = 0; i < 4; ++i)
    send(B(qb::kSettingsRequest));
  const auto replies = rec.sysex();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], B(qb::BuildSettingsData(FactoryConfigTable[0], 1)));
  EXPECT_EQ(replies[1], B(qb::BuildSettingsData(FactoryConfigTable[0], 1)));
  EXPECT_EQ(replies[2], B(qb::BuildSettingsData(FactoryConfigTable[5], 4)));
}

TEST_F(EngineTest, ScriptedPatchbayReplies) {
  PatchbayProgram x{};
  x[5] = 1;
  // An entry holds only the matrix; the program number in the reply comes from the request, here
  // index 2.
  unit.patchbayScript = {std::nullopt, x};
  send(B(qb::BuildPatchbayRequest(2)));
  send(B(qb::BuildPatchbayRequest(2)));
  send(B(qb::BuildPatchbayRequest(2)));
  const auto replies = rec.sysex();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], B(qb::BuildPatchbayData(x, 2)));
  EXPECT_EQ(replies[1], B(qb::BuildPatchbayData(DefaultPatchbayTable[2], 2)));
}

TEST_F(EngineTest, DelayedReplies) {
  unit.faults.replyDelayUs = 100'000;
  at(1'000);
  send(B(qb::kSettingsRequest));
  EXPECT_TRUE(rec.sent.empty());
  // Received at 1,000 us and delayed by 100,000 us, the reply is due at 101,000 us: still absent
  // one microsecond earlier, and sent at exactly that time.
  EXPECT_EQ(unit.nextDueUs(), std::optional<std::uint64_t>(101'000));
  at(100'999);
  EXPECT_TRUE(rec.sent.empty());
  at(101'000);
  ASSERT_EQ(rec.sent.size(), 1u);
  EXPECT_EQ(rec.sent[0].first, 101'000u);
}

TEST_F(EngineTest, RepliesForTheWrongProgram) {
  unit.faults.wrongProgram = true;
  send(B(qb::BuildPatchbayRequest(7)));
  ASSERT_EQ(rec.sysex().size(), 1u);
  // The reply is consistent in itself, with program 0's number and program 0's matrix, so a reader
  // can reject it only by comparing the number with the one it asked for.
  EXPECT_EQ(rec.sysex()[0], B(qb::BuildPatchbayData(DefaultPatchbayTable[0], 0)));
}

TEST_F(EngineTest, UnrelatedSysExAndGarbageBeforeAReply) {
  const Bytes other = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
  unit.faults.before = {other, other};
  // The prefix ends in the opening bytes of a System Exclusive message, so a reader has to abandon
  // that start when the reply's own F0 comes. It is joined to the reply in one message, while each
  // entry of `before` is sent separately.
  unit.faults.prefix = {0x12, 0xF0, 0x00, 0x01};
  send(B(qb::kSettingsRequest));
  const auto replies = rec.sysex();
  ASSERT_EQ(replies.size(), 2u);  // the prefix makes the reply start with 0x12
  EXPECT_EQ(rec.sent.size(), 3u);
  EXPECT_EQ(rec.sent[0].second, other);
  EXPECT_EQ(rec.sent[1].second, other);
  Bytes expected = {0x12, 0xF0, 0x00, 0x01};
  const Bytes reply = B(qb::BuildSettingsData(unit.settings.smpte, unit.settings.activeProgram));
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(rec.sent[2].second, expected);
}

TEST_F(EngineTest, ReplyCutShort) {
  // The first 20 of the 27 bytes are kept and an F7 is added, so the result is 21 bytes long:
  // properly terminated, but too short.
  unit.faults.cutReplyTo = 20;
  send(B(qb::kSettingsRequest));
  ASSERT_EQ(rec.sent.size(), 1u);
  const Bytes full = B(qb::BuildSettingsData(unit.settings.smpte, unit.settings.activeProgram));
  Bytes expected(full.begin(), full.begin() + 20);
  expected.push_back(0xF7);
  EXPECT_EQ(rec.sent[0].second, expected);
}

// Flaky replies must stay well-formed (so the recogniser takes them and only confirmation
// catches them) and still leave runs of correct replies for a confirmed read to accept.
TEST_F(EngineTest, FlakyRepliesAreSometimesMissingOrWrongButWellFormed) {
  unit.faults.flaky = true;
  unit.settings.smpte = FactoryConfigTable[3];
  const Bytes goodSettings = B(qb::BuildSettingsData(FactoryConfigTable[3], 0));
  const Bytes goodPatchbay = B(qb::BuildPatchbayData(unit.programs[2], 2));
  constexpr int kRequests = 400;
  struct Tally {
    int missing = 0, wrong = 0, longestGoodRun = 0, run = 0;
  };
  // Sends the same request over and over and sorts the outcomes. A missing or a wrong reply ends
  // the current run of good ones, since a confirmed read depends on agreeing replies in a row.
  const auto tally = [&](const Bytes& request, const Bytes& good, auto&& recogniser) {
    Tally t;
    for (int i = 0; i < kRequests; ++i) {
      rec.sent.clear();
      send(request);
      if (rec.sent.empty()) {
        ++t.missing;
        t.run = 0;
        continue;
      }
      const Bytes& reply = rec.sent[0].second;
      // Reset for each reply, so that one reply cannot be completed by bytes left from the one
      // before.
      recogniser.Reset();
      bool complete = false;
      // `complete` keeps the result of the last byte only: the recogniser must finish exactly at
      // the end of the reply, not somewhere earlier.
      for (std::uint8_t b : reply)
        complete = recogniser.Feed(b);
      EXPECT_TRUE(complete) << i;
      if (reply == good) {
        t.longestGoodRun = std::max(t.longestGoodRun, ++t.run);
      } else {
        ++t.wrong;
        t.run = 0;
      }
    }
    return t;
  };
  qb::SettingsReplyRecogniser settingsRecogniser;
  qb::PatchbayReplyRecogniser patchbayRecogniser(2);
  for (const Tally& t : {tally(B(qb::kSettingsRequest), goodSettings, settingsRecogniser),
                         tally(B(qb::BuildPatchbayRequest(2)), goodPatchbay, patchbayRecogniser)}) {
    // For 400 requests the bounds allow 21 to 99 missing replies and 51 to 159 wrong ones, with at
    // least one run of four good ones.
    EXPECT_GT(t.missing, kRequests / 20);
    EXPECT_LT(t.missing, kRequests / 4);
    EXPECT_GT(t.wrong, kRequests / 8);
    EXPECT_LT(t.wrong, kRequests * 2 / 5);
    EXPECT_GE(t.longestGoodRun, 4);
  }
  // The state itself is untouched.
  EXPECT_EQ(B(qb::BuildSettingsData(unit.settings.smpte, 0)), goodSettings);
}

// ---- The timecode writer.

ConfigRecord StartAt(int format, int h, int m, int s, int f) {
  // Zeroed first, so the fields not set here, such as the user bits, go out as zero.
  ConfigRecord r{};
  r.format = static_cast<std::uint8_t>(format);
  r.startHours = static_cast<std::uint8_t>(h);
  r.startMinutes = static_cast<std::uint8_t>(m);
  r.startSeconds = static_cast<std::uint8_t>(s);
  r.startFrames = static_cast<std::uint8_t>(f);
  return r;
}

// Assembles full time codes from quarter frames the way a receiver does.
struct Assembled {
  qb::emu::TimecodeLabel label;
  int rateCode;
};
// A piece out of sequence discards the partial code, and collecting resumes at a later piece 0, so
// each entry returned comes from eight consecutive pieces.
std::vector<Assembled> Assemble(const std::vector<std::pair<std::uint64_t, Bytes>>& qfs) {
  std::vector<Assembled> out;
  int nibbles[8] = {};
  int expected = 0;
  for (auto& [t, m] : qfs) {
    // The data byte holds the piece number in bits 4 to 6 and four bits of the time code below. 75
    // is piece 7 with value 5: the top bit of the hours is set (16) and the rate code is 2.
    const int piece = (m[1] >> 4) & 7;
    const int nibble = m[1] & 0x0F;
    if (piece != expected) {
      expected = 0;
      continue;
    }
    nibbles[piece] = nibble;
    expected = (expected + 1) % 8;
    if (piece == 7) {
      Assembled a;
      // Low nibble first: frame 26 is 1A in hex, so piece 0 carries A and piece 1 carries the 1.
      a.label.frames = nibbles[0] | ((nibbles[1] & 1) << 4);
      a.label.seconds = nibbles[2] | ((nibbles[3] & 3) << 4);
      a.label.minutes = nibbles[4] | ((nibbles[5] & 3) << 4);
      a.label.hours = nibbles[6] | ((nibbles[7] & 1) << 4);
      a.rateCode = (nibbles[7] >> 1) & 3;
      out.push_back(a);
    }
  }
  return out;
}

struct WriterCase {
  int format;
  int rateCode;
  // Four per frame for 100 s, plus the one at time zero: 24 fps gives 9600 + 1. At 29.97 a quarter
  // frame lasts 1001/120 ms, so 11988 intervals fit and the count is 11989.
  std::uint64_t quarterFramesIn100s;  // counted from the start, the start's own included
  int perSecondMin;
  int perSecondMax;
};

class WriterTest : public EngineTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(WriterTest, RateCountAndCountingUp) {
  const WriterCase c = GetParam();
  // Starting away from zero shows that the writer counts from the arrival of its start message,
  // not from the clock's origin.
  at(5'000);
  send(B(qb::BuildWriterStart(StartAt(c.format, 1, 2, 3, 4))));
  EXPECT_TRUE(unit.writerRunning());
  // Move time in uneven steps as a real driver would.
  for (std::uint64_t t = 5'000; t <= 5'000 + 100'000'000; t += 937)
    at(t);
  // The steps of 937 us do not land on 100 s exactly, and the last quarter frame is still
  // outstanding after them. At 29.97 it is due at 99.9999 s but gets this call's stamp, so for all
  // formats it falls in second 100.
  at(5'000 + 100'000'000);
  const auto qfs = rec.quarterFrames();
  EXPECT_EQ(qfs.size(), c.quarterFramesIn100s);
  // Each second on its own carries 4 x fps quarter frames (29.97: 119 or 120).
  std::map<std::uint64_t, int> perSecond;
  for (auto& [t, m] : qfs)
    ++perSecond[(t - 5'000) / 1'000'000];
  ASSERT_EQ(perSecond.size(), 101u);  // seconds 0..99 and the final instant
  for (auto& [second, n] : perSecond) {
    if (second >= 100) continue;
    EXPECT_GE(n, c.perSecondMin) << second;
    EXPECT_LE(n, c.perSecondMax) << second;
  }
  const auto codes = Assemble(qfs);
  ASSERT_FALSE(codes.empty());
  qb::emu::FrameRate rate{};
  ASSERT_TRUE(qb::emu::FrameRateOf(c.format, rate));
  // A full time code takes eight quarter frames, which is two frames, so code i stands for start +
  // 2i. Adding on the frame count and converting back lets drop-frame labels skip where they
  // should.
  const std::uint32_t start = qb::emu::LabelToCount({1, 2, 3, 4}, rate);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i].rateCode, c.rateCode);
    EXPECT_EQ(codes[i].label,
              qb::emu::CountToLabel(start + 2 * static_cast<std::uint32_t>(i), rate))
        << i;
  }
  EXPECT_EQ(codes.front().label, (qb::emu::TimecodeLabel{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriterTest,
    ::testing::Values(WriterCase{0, 0, 9601, 96, 96}, WriterCase{1, 1, 10001, 100, 100},
                      WriterCase{2, 2, 11989, 119, 120}, WriterCase{3, 3, 12001, 120, 120},
                      WriterCase{4, 3, 11989, 119, 120}),
    [](const auto& info) { return "Format" + std::to_string(info.param.format); });

TEST_F(EngineTest, WriterQuarterFramesGoOutAtTheirOwnTimes) {
  at(3'000);
  send(B(qb::BuildWriterStart(StartAt(4, 0, 0, 0, 0))));
  // Jump from due time to due time, as a driver sleeping until nextDueUs() does.
  for (auto due = unit.nextDueUs(); due && *due <= 1'003'000; due = unit.nextDueUs())
    at(*due);
  const auto qfs = rec.quarterFrames();
  // Number 119 is due 992.7 ms after the start and number 120 only after 1001 ms, beyond the
  // loop's limit of one second.
  ASSERT_EQ(qfs.size(), 120u);  // k = 0..119 within the first second at 29.97
  // Each time is worked out from k and rounded down (k = 1 gives 8341 us), so rounding errors do
  // not add up; adding a rounded interval each time would drift.
  for (std::size_t k = 0; k < qfs.size(); ++k) {
    // 1001 / 120 ms per quarter frame.
    EXPECT_EQ(qfs[k].first, 3'000u + k * 1'001'000'000u / 120'000u) << k;
  }
}

TEST_F(EngineTest, WriterStopStopsAndStartRestartsFromTheNewTime) {
  send(B(qb::BuildWriterStart(StartAt(1, 0, 0, 10, 0))));
  at(500'000);
  const std::size_t sent = rec.quarterFrames().size();
  // At 25 fps a quarter frame lasts 10 ms: 50 in half a second, plus the one at the start.
  EXPECT_EQ(sent, 51u);
  send(B(qb::kWriterStop));
  EXPECT_FALSE(unit.writerRunning());
  at(2'000'000);
  EXPECT_EQ(rec.quarterFrames().size(), sent);
  EXPECT_EQ(unit.nextDueUs(), std::nullopt);
  // Without this, codes[0] would come from the first run. That run also stopped three pieces into
  // its seventh code, which would disturb the assembly of the next.
  rec.sent.clear();
  send(B(qb::BuildWriterStart(StartAt(0, 10, 0, 0, 0))));
  // 100 ms at 24 fps yields ten quarter frames, enough for one complete code.
  at(2'100'000);
  const auto codes = Assemble(rec.quarterFrames());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0].label, (qb::emu::TimecodeLabel{10, 0, 0, 0}));
  EXPECT_EQ(codes[0].rateCode, 0);
}

TEST_F(EngineTest, DropFrameWriterFollowsDropFrameNumbering) {
  // Start just before a dropping minute: 00:00:59;26 -> ;28 -> 00:01:00;02.
  send(B(qb::BuildWriterStart(StartAt(2, 0, 0, 59, 26))));
  // 200 ms at 29.97 holds 24 quarter frames, exactly the three codes checked below. Two frames
  // after ;28 the count enters minute 1, whose labels ;00 and ;01 are skipped, hence ;02.
  at(200'000);
  const auto codes = Assemble(rec.quarterFrames());
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0].label, (qb::emu::TimecodeLabel{0, 0, 59, 26}));
  EXPECT_EQ(codes[1].label, (qb::emu::TimecodeLabel{0, 0, 59, 28}));
  EXPECT_EQ(codes[2].label, (qb::emu::TimecodeLabel{0, 1, 0, 2}));
  EXPECT_EQ(codes[2].rateCode, 2);
}

TEST_F(EngineTest, WriterWithAnUnknownFormatDoesNotRun) {
  // Format 5 is one past the highest the writer tests run; the start is ignored and leaves nothing
  // to be sent later.
  send(B(qb::BuildWriterStart(StartAt(5, 0, 0, 0, 0))));
  EXPECT_FALSE(unit.writerRunning());
  at(1'000'000);
  EXPECT_TRUE(rec.sent.empty());
}

}  // namespace
