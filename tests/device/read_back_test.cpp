// Confirmed read-back against the emulated unit.
#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "tests/device/unit_fixture.h"

// Calls of kvStartMidiInput from this executable (the device library's included) are
// routed here by the linker (--wrap), so a test can slip bytes in right after capture
// starts and before the read empties the queues.
extern "C" void __real_kvStartMidiInput(unsigned short count, unsigned short size);
// Left empty except in tests that set it, so the wrapped call otherwise only passes through.
// ReadBack::TearDown clears it.
static std::function<void()> g_afterStart;
// The real start runs first, so capture is already on when the hook sends its bytes. The hook
// fires on each start of capture while it is set.
extern "C" void __wrap_kvStartMidiInput(unsigned short count, unsigned short size) {
  __real_kvStartMidiInput(count, size);
  if (g_afterStart) g_afterStart();
}

namespace {

using qb::emu::UnitEngine;
using qb::emu::UnitSettings;
using qbtest::UnitFixture;

// Flywheel also drives userBitsExtra, so values far enough apart differ in two fields: 33 gives 33
// and 16, 44 gives 44 and 22. Flywheel must fit in a byte, or the casts would cut it.
UnitSettings Settings(int flywheel, int program) {
  UnitSettings s;
  s.smpte = FactoryConfigTable[0];
  s.smpte.flywheel = static_cast<std::uint8_t>(flywheel);
  s.smpte.userBitsExtra = static_cast<std::uint8_t>(flywheel / 2);
  s.activeProgram = program;
  return s;
}

// Gives each byte a known value, so a later comparison shows whether a read touched the record.
// The closing zero keeps name a valid C string for the tests that turn it into std::string.
ConfigRecord Filled(char c) {
  ConfigRecord r;
  std::memset(&r, c, sizeof r);
  r.name[kConfigNameSize - 1] = '\0';
  return r;
}

// Fixture for reads in fake time. It reaches the emulated unit's engine through unit.with. The
// request counters are running totals over a test, so a test with several reads has to add them
// up.
class ReadBack : public UnitFixture {
 protected:
  void TearDown() override {
    // The hooks capture locals of the test body by reference. Those are gone once the body
    // returns, so the hook must not survive into the base class teardown or the next test.
    g_afterStart = nullptr;
    UnitFixture::TearDown();
  }
  int settingsRequests() {
    return unit.with([](UnitEngine& e) { return e.settingsRequests; });
  }
  int patchbayRequests() {
    return unit.with([](UnitEngine& e) { return e.patchbayRequests; });
  }
  void setState(const UnitSettings& s) {
    unit.with([&](UnitEngine& e) { e.settings = s; });
  }
  void script(std::initializer_list<std::optional<UnitSettings>> replies) {
    unit.with([&](UnitEngine& e) { e.settingsScript = replies; });
  }
  // Changes the faults in place: a fault set by one call stays on until a later call resets it, as
  // the test with cutReplyTo does.
  void faults(std::function<void(qb::emu::UnitFaults&)> f) {
    unit.with([&](UnitEngine& e) { f(e.faults); });
  }
};

TEST_F(ReadBack, FourIdenticalRepliesSucceedAfterExactlyFourReads) {
  const UnitSettings a = Settings(33, 5);
  setState(a);
  ConfigRecord out = Filled('n');
  int program = 99;
  // A count of 3 asks for three repeats of the first reply, hence 1 + 3 = 4 requests, far below
  // the limit of 100.
  EXPECT_EQ(link.ReadSettings(out, program, 3, 100), 1);
  EXPECT_EQ(settingsRequests(), 4);
  EXPECT_TRUE(SameSettings(out, a.smpte));
  EXPECT_EQ(program, 5);
  EXPECT_EQ(std::string(out.name), std::string(Filled('n').name));  // the name stays
}

// The hook is asked before every read. A Skip once the value is confirmed keeps it: the four
// identical replies are not thrown away; a Skip before that ends the read as a failure.
TEST_F(ReadBack, ASkipAfterConfirmationKeepsTheConfirmedValue) {
  const UnitSettings a = Settings(44, 2);
  setState(a);
  // With 4 allowed, the hook agrees to the four reads that a count of 3 needs. With 3 allowed, the
  // fourth request is refused with only two repeats seen, so the read fails and the outputs keep
  // their old values.
  for (const auto& [allowed, result] : {std::pair{4, 1}, std::pair{3, 0}}) {
    int asked = 0;
    // The init-capture copies allowed, because C++17 lambdas cannot capture a structured binding
    // directly. The counter asked is captured by reference, so setting it to 0 below readies the
    // same hook for the patchbay read.
    const auto keepGoing = [&, allowed = allowed] { return ++asked <= allowed; };
    ConfigRecord out = Filled('n');
    int program = 99;
    EXPECT_EQ(link.ReadSettings(out, program, 3, 100, keepGoing), result) << allowed;
    EXPECT_EQ(SameSettings(out, a.smpte), result == 1) << allowed;
    EXPECT_EQ(program, result == 1 ? 2 : 99) << allowed;

    PatchbayProgram patch{};
    asked = 0;
    EXPECT_EQ(link.ReadPatchbayProgram(4, patch, 3, 100, keepGoing), result) << allowed;
  }
  // Four requests from the first pass and three from the second. The patchbay reads in the loop
  // have a counter of their own.
  EXPECT_EQ(settingsRequests(), 4 + 3);
}

// Replies scripted per request; the unit's own state answers once a script is used up.
struct ConfirmCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits or underscores.
  const char* what;
  std::vector<std::optional<int>> script;  // flywheel of each reply, empty: no reply
  int state;                               // flywheel after the script
  // How many repeats must follow the first reply; 0 accepts a single reply.
  unsigned count;
  // The most requests one confirmed read may send; unanswered ones count too.
  unsigned limit;
  int result;
  // The exact number of requests the unit must have seen, on success and on failure.
  int reads;
  int value;  // the flywheel read on success
};

class ConfirmedReads : public ReadBack, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmedReads, CountsReadsAndKeepsTheOutputOnFailure) {
  const ConfirmCase& c = GetParam();
  // The program is 1 in each reply, so replies differ only through the flywheel and the user bits
  // byte derived from it.
  unit.with([&](UnitEngine& e) {
    for (const auto& fly : c.script) {
      if (fly) {
        e.settingsScript.push_back(Settings(*fly, 1));
      } else {
        e.settingsScript.push_back(std::nullopt);
      }
    }
    e.settings = Settings(c.state, 1);
  });
  const ConfigRecord before = Filled('q');
  ConfigRecord out = before;
  int program = 77;
  EXPECT_EQ(link.ReadSettings(out, program, c.count, c.limit), c.result);
  EXPECT_EQ(settingsRequests(), c.reads);
  if (c.result == 1) {
    EXPECT_EQ(out.flywheel, c.value);
    EXPECT_EQ(program, 1);
  } else {
    // Compares the whole record, name included: a failed read must not leave a partly confirmed
    // value behind.
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(program, 77);
  }
}

// In AAthenB the replies are 1, 1, 2: the third breaks the run and does not count towards the
// next, so four more 2s are needed, 3 + 4 = 7 reads. In AmissAAAA the miss also throws away the
// first reply: 2 + 4 = 6. With a count of 3 a limit of 3 can never succeed, while 4 just suffices.
// In LastReadsRunOut the value 8 first appears at read 8, which leaves too few reads before the
// limit of 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmedReads,
    ::testing::Values(
        ConfirmCase{"AAthenB", {1, 1}, 2, 3, 100, 1, 7, 2},
        ConfirmCase{"AmissAAAA", {1, std::nullopt, 1, 1, 1, 1}, 9, 3, 100, 1, 6, 1},
        ConfirmCase{"NeverRepeats", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 13, 3, 10, 0, 10, 0},
        ConfirmCase{"LimitZeroSendsNothing", {}, 4, 3, 0, 0, 0, 0},
        ConfirmCase{"LimitBelowCountPlusOne", {}, 4, 3, 3, 0, 3, 0},
        ConfirmCase{"LimitJustEnough", {}, 4, 3, 4, 1, 4, 4},
        ConfirmCase{"LastReadsRunOut", {1, 2, 3, 4, 5, 6, 7}, 8, 3, 10, 0, 10, 0},
        ConfirmCase{"CountZeroTakesOneRead", {}, 4, 0, 10, 1, 1, 4},
        ConfirmCase{"CountZeroAfterAMiss", {std::nullopt}, 4, 0, 10, 1, 2, 4},
        ConfirmCase{"CountZeroSilent", {std::nullopt, std::nullopt}, 4, 0, 2, 0, 2, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ReadBack, ProgramByte00ConfirmsProgramMinusOne) {
  setState(Settings(20, -1));
  ConfigRecord out{};
  // Starts at a valid program, so the -1 checked below can only come from the reply.
  int program = 3;
  EXPECT_EQ(link.ReadSettings(out, program, 3, 10), 1);
  EXPECT_EQ(program, -1);
}

TEST_F(ReadBack, EitherPortClosedSendsNoRequest) {
  ConfigRecord out{};
  int program = 0;
  // Each flag is cleared in turn with the other one set, so either alone must stop the read.
  link.inputOpen = 0;
  EXPECT_EQ(link.ReadSettings(out, program, 3, 10), 0);
  link.inputOpen = 1;
  link.outputOpen = 0;
  EXPECT_EQ(link.ReadSettings(out, program, 3, 10), 0);
  // Lets anything already sent reach the unit before the count is checked; otherwise a zero could
  // just mean that a request was still on its way.
  kvmidi::virt::flush();
  unit.advanceTo(1'000'000);
  EXPECT_EQ(settingsRequests(), 0);
}

TEST_F(ReadBack, SilentUnitCostsLimitDeadlinesOfFakeTimeOnly) {
  faults([](auto& f) { f.silent = true; });
  // Real time is measured next to the fake clock: ten misses cost 10 * 251 = 2510 ms of fake time,
  // but must take under one real second, which shows that the wait follows the fake clock.
  const auto start = std::chrono::steady_clock::now();
  ConfigRecord out{};
  int program = 0;
  EXPECT_EQ(link.ReadSettings(out, program, 3, 10), 0);
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(settingsRequests(), 10);
  // Each read ends at the first poll strictly after its 250 ms deadline.
  EXPECT_EQ(clock.nowMs(), 10u * 251u);
  EXPECT_LT(real, std::chrono::seconds(1));
}

// The unit takes the request at 0, when it was sent, so a reply delayed by d arrives at
// d; the deadline is 250 ms after the send, and the first poll after it fails the read.
struct DelayCase {
  std::uint64_t delayUs;
  int result;
  // Fake time when the read returns: the arrival time on success, the first poll past the deadline
  // on failure.
  std::uint64_t endMs;
};

class DelayedReplies : public ReadBack, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayedReplies, SingleReadWaitsUntilItsDeadlineAndNoLonger) {
  const DelayCase c = GetParam();
  faults([&](auto& f) { f.replyDelayUs = c.delayUs; });
  ConfigRecord out{};
  int program = 0;
  EXPECT_EQ(link.ReadSettingsOnce(out, program), c.result);
  EXPECT_EQ(clock.nowMs(), c.endMs);
}

// A reply at exactly 250 ms still counts, because the read gives up only after the deadline. One
// at 252 ms comes too late, as the poll at 251 ms has already failed the read.
INSTANTIATE_TEST_SUITE_P(Delays, DelayedReplies,
                         ::testing::Values(DelayCase{100'000, 1, 100}, DelayCase{250'000, 1, 250},
                                           DelayCase{252'000, 0, 251}));

// A reply for the wrong program is passed over, neither taken nor treated as an error, and it
// causes no second request. The 9s show that nothing was written to the output.
TEST_F(ReadBack, ReplyForAnotherProgramLeavesTheReadWaitingUntilItsDeadline) {
  faults([](auto& f) { f.wrongProgram = true; });
  PatchbayProgram out;
  out.fill(9);
  const std::uint64_t start = clock.nowMs();
  EXPECT_EQ(link.ReadPatchbayProgramOnce(3, out), 0);
  EXPECT_EQ(clock.nowMs() - start, 251u);
  EXPECT_EQ(patchbayRequests(), 1);
  for (auto b : out)
    EXPECT_EQ(b, 9);
}

// Stale replies (say, to an earlier request) that reach the capture buffers before the
// request goes out: one, or several in separate buffers.
class StaleBytes : public ReadBack, public ::testing::WithParamInterface<int> {};

TEST_P(StaleBytes, BeforeTheRequestAreDiscarded) {
  const UnitSettings stale = Settings(11, 6);
  const UnitSettings real = Settings(99, 2);
  setState(real);
  // Runs inside ReadSettingsOnce, between the start of capture and the request. The stale replies
  // are well formed, so only emptying the queues keeps them out; the differing flywheel and
  // program show which reply was taken.
  g_afterStart = [&] {
    const auto m = qb::BuildSettingsData(stale.smpte, stale.activeProgram);
    for (int i = 0; i < GetParam(); ++i)
      unit.source().send(kvmidi::virt::Bytes(m.begin(), m.end()));
    // Delivers the bytes before the hook returns. Without it they could arrive after the queues
    // were emptied and be taken for the answer.
    kvmidi::virt::flush();
  };
  ConfigRecord out{};
  int program = 0;
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 1);
  EXPECT_EQ(out.flywheel, 99);
  EXPECT_EQ(program, 2);
}

// The identity, as qbctl status asks for it, goes the same way: a stale reply from another
// unit is never taken for this one's.
TEST_P(StaleBytes, IdentityRepliesBeforeTheRequestAreDiscarded) {
  unit.with([](UnitEngine& e) { e.familyMember = 0x04; });
  // The stale reply differs from the unit's both in family member, 03 against 04, and in version,
  // so comparing the whole message below shows which one was read.
  g_afterStart = [&] {
    const auto m = qb::BuildIdentityReply(0x03, {9, 9, 0, 0});
    for (int i = 0; i < GetParam(); ++i)
      unit.source().send(kvmidi::virt::Bytes(m.begin(), m.end()));
    kvmidi::virt::flush();
  };
  qb::IdentityReplyMessage reply{};
  EXPECT_EQ(link.ReadIdentityOnce(reply), 1);
  EXPECT_EQ(reply, qb::BuildIdentityReply(0x04, {1, 0, 0, 0}));
}

// At most three stale messages, so they fit into the four capture buffers.
INSTANTIATE_TEST_SUITE_P(Messages, StaleBytes, ::testing::Values(1, 2, 3));

TEST_F(ReadBack, SilentUnitIdentityFailsAtTheReplyDeadline) {
  faults([](auto& f) { f.silent = true; });
  qb::IdentityReplyMessage reply{};
  EXPECT_EQ(link.ReadIdentityOnce(reply), 0);
  EXPECT_EQ(clock.nowMs(), 251u) << "the first poll after the 250 ms deadline, in fake time";
}

TEST_F(ReadBack, UnrelatedMessagesThatFillTheBuffersMakeTheReadFail) {
  const kvmidi::virt::Bytes other = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
  ConfigRecord out{};
  int program = 0;
  // Three fill three of the four buffers; the reply still gets the fourth.
  faults([&](auto& f) { f.before = {other, other, other}; });
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 1);
  // Four foreign messages take up all the buffers and the reply finds none. The read does not
  // notice this early: it waits out its deadline like an unanswered one.
  faults([&](auto& f) { f.before = {other, other, other, other}; });
  const std::uint64_t start = clock.nowMs();
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 0);
  EXPECT_EQ(clock.nowMs() - start, 251u);
}

TEST_F(ReadBack, GarbageAndAnF0RestartBeforeTheReplyInTheSameMessage) {
  setState(Settings(42, 3));
  // The second F0 breaks off the first message, and the five bytes from there on match the start
  // of a real reply. The reader must start over at each F0, or the reply's own bytes would be read
  // out of place.
  faults([](auto& f) { f.prefix = {0xF0, 0x12, 0x34, 0xF0, 0x00, 0x01, 0x05, 0x7F}; });
  ConfigRecord out{};
  int program = 0;
  EXPECT_EQ(link.ReadSettings(out, program, 3, 10), 1);
  EXPECT_EQ(out.flywheel, 42);
  // Exactly four requests: each reply carried the garbage, and none was missed because of it.
  EXPECT_EQ(settingsRequests(), 4);
}

TEST_F(ReadBack, ReplyCutShortIsNotAccepted) {
  // A full settings reply has 27 bytes. Cut to 20 it lacks the flywheel, the program and the
  // closing F7.
  faults([](auto& f) { f.cutReplyTo = 20; });
  ConfigRecord out{};
  int program = 0;
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 0);
  // Zero turns the cut off again, so the same link must read normally after the failure.
  faults([](auto& f) { f.cutReplyTo = 0; });
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 1);
}

// The two programs each set one crossing, mirrored, so they differ only in position. As with
// settings, a, a, b breaks the run and four more b replies confirm it: 3 + 4 = 7 requests.
TEST_F(ReadBack, PatchbayProgramsReadBackConfirmed) {
  PatchbayProgram a{};
  a[CrossingIndex(1, 6)] = 1;
  PatchbayProgram b{};
  b[CrossingIndex(6, 1)] = 1;
  unit.with([&](UnitEngine& e) {
    e.programs[4] = b;
    e.patchbayScript = {a, a};
  });
  PatchbayProgram out;
  out.fill(5);
  EXPECT_EQ(link.ReadPatchbayProgram(4, out, 3, 100), 1);
  EXPECT_EQ(out, b);
  EXPECT_EQ(patchbayRequests(), 7);
  // The script is used up by now, so each program is answered from the unit's own table.
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram p{};
    EXPECT_EQ(link.ReadPatchbayProgram(i, p, 3, 10), 1);
    EXPECT_EQ(p, unit.with([&](UnitEngine& e) { return e.programs[i]; })) << i;
  }
}

TEST_F(ReadBack, PatchbayFailureLeavesTheOutputUntouched) {
  faults([](auto& f) { f.silent = true; });
  PatchbayProgram out;
  out.fill(5);
  EXPECT_EQ(link.ReadPatchbayProgram(0, out, 3, 5), 0);
  EXPECT_EQ(patchbayRequests(), 5);
  for (auto b : out)
    EXPECT_EQ(b, 5);
}

TEST_F(ReadBack, WhatIsSentIsWhatReadsBack) {
  // Starts from a factory entry and changes several fields, so a unit that kept or returned
  // defaults would not pass.
  ConfigRecord sent = FactoryConfigTable[4];
  sent.startFrames = 17;
  sent.userBits[2] = 0xC;
  sent.userBitsExtra = 0x31;
  link.SendSettings(sent, 6);
  PatchbayProgram p{};
  p[CrossingIndex(3, 3)] = 1;
  p[CrossingIndex(0, 7)] = 1;
  // SendPatchbayProgram is given only the index, so the link's own table must be filled first.
  link.programs[2] = p;
  link.SendPatchbayProgram(2);

  ConfigRecord got{};
  int program = -1;
  EXPECT_EQ(link.ReadSettings(got, program, 3, 10), 1);
  EXPECT_TRUE(SameSettings(got, sent));
  EXPECT_EQ(program, 6);
  PatchbayProgram back{};
  EXPECT_EQ(link.ReadPatchbayProgram(2, back, 3, 10), 1);
  EXPECT_EQ(back, p);
}

// With the system clock against a unit running on its own thread: the wait sleeps
// between polls instead of spinning, and a reply is taken up promptly.
class RealTimeReadBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }
  void SetUp() override {
    link.inputOpen = kvOpenMidiInput(qbtest::Name(qb::kUsbInputPortName));
    link.outputOpen = kvOpenMidiOutput(qbtest::Name(qb::kUsbOutputPortName));
    // A fatal failure in SetUp skips the test body, which would otherwise only see reads fail for
    // want of a port. TearDown still runs and closes both.
    ASSERT_EQ(link.inputOpen, 1);
    ASSERT_EQ(link.outputOpen, 1);
  }
  void TearDown() override {
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }
  // Declared before link and so destroyed after it.
  qb::emu::VirtualUnit unit{qb::emu::VirtualUnit::Timing::RealTime};
  CDeviceLink link;
};

// Counts the calling thread only, so the work of the unit's thread stays out. Only the difference
// between two calls on the same thread means anything.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST_F(RealTimeReadBack, SilentReadSleepsThroughItsDeadline) {
  unit.with([](UnitEngine& e) { e.faults.silent = true; });
  ConfigRecord out{};
  int program = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ThreadCpuSeconds();
  EXPECT_EQ(link.ReadSettingsOnce(out, program), 0);
  const double cpuUsed = ThreadCpuSeconds() - cpu;
  const auto wall = std::chrono::steady_clock::now() - start;
  EXPECT_GE(wall, std::chrono::milliseconds(250));
  EXPECT_LT(wall, std::chrono::milliseconds(400));
  // A spinning wait would use close to the full 0.25 s of processor time.
  EXPECT_LT(cpuUsed, 0.1) << "the wait must not spin";
}

TEST_F(RealTimeReadBack, RepliesAreTakenUpPromptly) {
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    ConfigRecord out{};
    int program = 0;
    const auto start = std::chrono::steady_clock::now();
    // Stops at the first failure, since a timed-out read would put its deadline among the
    // round-trip times.
    ASSERT_EQ(link.ReadSettingsOnce(out, program), 1);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  // Sorted to take the median, element 7 of 15, so a few rounds delayed by the scheduler do not
  // fail the test.
  std::sort(ms.begin(), ms.end());
  // A round trip through two threads plus at most one pause of the wait.
  EXPECT_LT(ms[ms.size() / 2], 3.0);
}

TEST_F(RealTimeReadBack, ConfirmedReadOfARealTimeUnit) {
  const UnitSettings s = Settings(64, 7);
  unit.with([&](UnitEngine& e) { e.settings = s; });
  ConfigRecord out{};
  int program = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.ReadSettings(out, program, 3, 100), 1);
  EXPECT_TRUE(SameSettings(out, s.smpte));
  EXPECT_EQ(program, 7);
  EXPECT_EQ(unit.with([](UnitEngine& e) { return e.settingsRequests; }), 4);
  // Less than a single 250 ms deadline, so none of the four reads can have timed out on the way.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
