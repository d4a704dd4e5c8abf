// OpenDevice: discovery of the unit's port pair and the start-up synchronisation,
// against emulated units on the virtual backend.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/device/unit_fixture.h"

namespace {

using qb::emu::UnitEngine;
using qb::emu::VirtualUnit;
using qbtest::FakeReadClock;

// Runs OpenDevice against in-process virtual ports and checks which pair it opens and what it
// leaves in the link's mirror. A test typically sets up an emulated unit through unit.with,
// attaches a FakeReadClock with SetReadClock before opening, and then compares current,
// currentProgram and programs with the unit's state. Tests about choosing a pair use bare sources
// and sinks instead. The kv functions take no handle: the open ports are state shared by the whole
// process, so SetUp initialises the library again and TearDown closes both directions.
class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }
  void SetUp() override { kvInitializeDLL(nullptr); }  // no port chosen yet
  void TearDown() override {
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }
  // A virtual device that answers nothing, to stand for half a pair.
  std::shared_ptr<kvmidi::virt::Source> source(const char* name) {
    return kvmidi::virt::createSource(name);
  }
  std::shared_ptr<kvmidi::virt::Sink> sink(const char* name) {
    return kvmidi::virt::createSink(name, [](const kvmidi::virt::Bytes&) {});
  }
};

TEST_F(Discovery, SynchronisesWithWhatTheUnitHolds) {
  VirtualUnit unit;
  FakeReadClock clock(unit);
  PatchbayProgram expected[8];
  unit.with([&](UnitEngine& e) {
    ConfigRecord& s = e.settings.smpte;
    s.flywheel = 42;
    s.format = Fps25;
    s.startHours = 1;
    s.startMinutes = 2;
    s.startSeconds = 3;
    s.startFrames = 4;
    for (int i = 0; i < 8; ++i)
      s.userBits[i] = static_cast<std::uint8_t>(15 - i);
    s.userBitsExtra = 0x21;
    e.settings.activeProgram = 6;
    // Modulo 3, x * 7 + p equals x + p, so program 0 sets cells 0, 3, 6 and so on while program 1
    // sets 2, 5, 8. Neighbouring programs differ, and a read stored one slot off would show.
    for (int p = 0; p < 8; ++p)
      for (int x = 0; x < 64; ++x)
        e.programs[p][x] = static_cast<std::uint8_t>((x * 7 + p) % 3 == 0);
    std::copy(std::begin(e.programs), std::end(e.programs), expected);
  });
  CDeviceLink link;
  link.SetReadClock(clock);
  std::vector<int> steps;
  link.SetSyncProgress(
      [](void* context, int step) {
        auto* s = static_cast<std::vector<int>*>(context);
        // The callback may be called repeatedly with the same step, so consecutive repeats are
        // folded and the list records the order of steps, not the number of calls.
        if (s->empty() || s->back() != step) s->push_back(step);
        return true;
      },
      &steps);
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.IsInputOpen(), 1);
  EXPECT_EQ(link.IsOutputOpen(), 1);
  EXPECT_STREQ(link.inputPortName, qb::kUsbInputPortName);
  EXPECT_EQ(link.current.flywheel, 42);
  EXPECT_EQ(link.current.format, Fps25);
  EXPECT_EQ(link.current.startFrames, 4);
  EXPECT_EQ(link.current.userBits[0], 15);
  EXPECT_EQ(link.current.userBitsExtra, 0x21);
  EXPECT_EQ(link.currentProgram, 6);
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(link.programs[p], expected[p]) << "program " << p + 1;
  // Step 0 is the settings read and step n the read of program n, stored at programs[n - 1].
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(unit.with([](UnitEngine& e) { return e.writerStops; }), 2) << "the writer is stopped";
  EXPECT_TRUE(link.SettingsAnswered());
}

TEST_F(Discovery, SkipKeepsWhatWasRead) {
  VirtualUnit unit;
  FakeReadClock clock(unit);
  unit.with([](UnitEngine& e) {
    e.settings.activeProgram = 2;
    for (auto& p : e.programs)
      p.fill(0);
  });
  CDeviceLink link;
  link.SetReadClock(clock);
  // Returning false ends the synchronisation. Steps 0, 1 and 2 pass, which covers the settings and
  // the first two programs; step 3 is refused, so programs[2] onwards keep the default table.
  link.SetSyncProgress([](void*, int step) { return step < 3; }, nullptr);
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.currentProgram, 2);
  PatchbayProgram zero{};
  EXPECT_EQ(link.programs[0], zero);
  EXPECT_EQ(link.programs[1], zero);
  for (int p = 2; p < 8; ++p)
    EXPECT_EQ(link.programs[p], DefaultPatchbayTable[p]) << p + 1;
  EXPECT_TRUE(link.SettingsAnswered()) << "the settings came before the skip";

  // The same link is opened a second time and refused at step 0. SettingsAnswered must drop back
  // to false: it describes the latest opening and does not carry over the first one's answer.
  link.SetSyncProgress([](void*, int) { return false; }, nullptr);
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_FALSE(link.SettingsAnswered()) << "skipped before the settings came";
}

TEST_F(Discovery, SilentUnitStillOpens) {
  VirtualUnit unit;
  // Time has to be simulated here: one settings read and eight program reads run out in full, 9 *
  // 100 * 250 = 225,000 ms, nearly four minutes of real waiting.
  FakeReadClock clock(unit);
  unit.with([](UnitEngine& e) { e.faults.silent = true; });
  CDeviceLink link;
  link.SetReadClock(clock);
  link.current.flywheel = 77;
  // The return value reports that the pair was opened, not that the unit answered;
  // SettingsAnswered tells the two cases apart.
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.currentProgram, -1);
  EXPECT_EQ(link.current.flywheel, 77);
  // A new link holds zeroed programs, so these defaults were put in by OpenDevice. The
  // configuration record is treated differently: the 77 set beforehand stays.
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(link.programs[p], DefaultPatchbayTable[p]);
  // Nine confirmed reads of 100 single reads of 250 ms each, all on the fake clock.
  EXPECT_GE(clock.nowMs(), 9u * 100 * 250);
  EXPECT_FALSE(link.SettingsAnswered());
}

// A saved session comes back as it was: the same pair open, the mirror as it was saved,
// and nothing sent to the unit or read from it.
TEST_F(Discovery, SessionComesBackWithoutTraffic) {
  VirtualUnit unit;
  FakeReadClock clock(unit);
  unit.with([](UnitEngine& e) { e.settings.smpte.flywheel = 42; });
  CDeviceLink link;
  link.SetReadClock(clock);
  ASSERT_EQ(link.OpenDevice(), 1);
  const CDeviceLink::Session session = link.SaveSession();
  EXPECT_EQ(session.output, qb::kUsbOutputPortName);
  // Messages may still be on their way when the counters are read, so this flushes the backend and
  // moves the unit on by 1000 microseconds first. Without that, traffic sent by RestoreSession
  // could be missed and the comparison would pass wrongly.
  const auto received = [&unit] {
    kvmidi::virt::flush();
    unit.advanceTo(unit.nowUs() + 1000);
    return unit.with([](UnitEngine& e) {
      return std::vector<int>{e.writerStops, e.settingsRequests, e.patchbayRequests,
                              e.settingsApplied};
    });
  };
  const std::vector<int> before = received();

  link.CloseDevice();
  // Spoils the mirror after saving, so that the values checked below must come from the session
  // and cannot be leftovers of the first opening.
  link.current.flywheel = 7;
  link.programs[3].fill(1);
  link.changed = 1;
  ASSERT_EQ(link.RestoreSession(session), 1);
  EXPECT_EQ(link.IsOutputOpen(), 1);
  EXPECT_EQ(link.GetOutputPortName(), qb::kUsbOutputPortName);
  EXPECT_EQ(link.GetInputPortName(), qb::kUsbInputPortName);
  EXPECT_EQ(link.current.flywheel, 42);
  EXPECT_EQ(link.programs[3], session.programs[3]);
  EXPECT_EQ(link.changed, session.changed);
  EXPECT_TRUE(link.SettingsAnswered());
  EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::BuiltInNames);
  EXPECT_EQ(received(), before);

  // With no pair saved, only the mirror comes back.
  CDeviceLink::Session offline = session;
  // The pair restored above is still open at this point, so this call must also close it, besides
  // returning 0 for the missing names.
  offline.input.clear();
  offline.output.clear();
  link.current.flywheel = 9;
  EXPECT_EQ(link.RestoreSession(offline), 0);
  EXPECT_EQ(link.IsOutputOpen(), 0);
  EXPECT_EQ(link.current.flywheel, 42);
}

TEST_F(Discovery, UsbPairWinsOverTheSlashSPair) {
  // The slash-S unit is created first, so the USB pair cannot win merely by being the earlier
  // device.
  VirtualUnit slashS(VirtualUnit::Timing::Manual, qb::kSlashSInputPortName,
                     qb::kSlashSOutputPortName);
  VirtualUnit usb;
  FakeReadClock clock(usb);
  CDeviceLink link;
  link.SetReadClock(clock);
  ASSERT_EQ(link.OpenDevice(), 1);
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, qb::kUsbInputPortName);
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, qb::kUsbOutputPortName);
  EXPECT_STREQ(link.outputPortName, qb::kUsbOutputPortName);
}

TEST_F(Discovery, NoMixedPair) {
  // Each port is half of a different pair, so neither pair is complete even though one input and
  // one output exist.
  const auto usbOut = sink(qb::kUsbOutputPortName);
  const auto slashSIn = source(qb::kSlashSInputPortName);
  CDeviceLink link;
  EXPECT_EQ(link.OpenDevice(), 0);
  EXPECT_EQ(link.IsInputOpen(), 0);
  EXPECT_EQ(link.IsOutputOpen(), 0);
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, "") << "nothing was opened";
}

TEST_F(Discovery, HalfOpenPairIsClosedAgain) {
  const auto in = source(qb::kUsbInputPortName);
  const auto out = sink(qb::kUsbOutputPortName);
  // The output is listed but refuses to open, so a search by name finds a whole pair and the
  // failure comes only at opening. The input must not stay open, and its name must be cleared.
  out->setFaults({.refuseOpen = true});
  CDeviceLink link;
  EXPECT_EQ(link.OpenDevice(), 0);
  EXPECT_EQ(link.IsInputOpen(), 0);
  EXPECT_EQ(link.IsOutputOpen(), 0);
  EXPECT_EQ(link.inputPortName, nullptr);
}

TEST_F(Discovery, LookupsCoverEveryDevice) {
  // More inputs than outputs: the unit's input sits above the output count.
  std::vector<std::shared_ptr<kvmidi::virt::Source>> others;
  // Makes six inputs against one output. An input lookup bounded by the output count would look at
  // the first device and miss the unit's, which is created last.
  for (int i = 0; i < 5; ++i)
    others.push_back(source("Other input"));
  const auto in = source(qb::kSlashSInputPortName);
  const auto out = sink(qb::kSlashSOutputPortName);
  EXPECT_EQ(InputPortExists(qb::kSlashSInputPortName), 1);
  EXPECT_EQ(OutputPortExists(qb::kSlashSOutputPortName), 1);
  // Lookups are separate for each direction: a name that exists as an output is not found among
  // the inputs.
  EXPECT_EQ(InputPortExists(qb::kSlashSOutputPortName), 0);
  EXPECT_EQ(InputPortExists("In-SMPTE Quillbeck 8x8/s"), 0) << "names compare exactly";
  EXPECT_EQ(InputPortExists(nullptr), 0);
}

}  // namespace
