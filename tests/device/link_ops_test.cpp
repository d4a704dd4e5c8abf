// The setters and patchbay operations of CDeviceLink, against the emulated unit.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/device/unit_fixture.h"

namespace {

using qbtest::UnitFixture;

// Drives the setters and patchbay calls of a CDeviceLink and checks both ends: what the link keeps
// in current and changed, and what the emulated unit has taken over. A test calls the link, then
// settingsApplied() to have the message delivered and handled, and after that reads the unit's
// state. The unit may be read only after that step, since a call on the link returns before the
// unit is known to have acted. The tests set the link's open flags and current record directly
// where they need a certain starting state.
class LinkOps : public UnitFixture {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    link.current = FactoryConfigTable[0];  // format 30, start 00:01:00:00
  }
  // Lets the unit handle what it has received; returns how many settings it applied.
  int settingsApplied() {
    // Delivery comes first, then the unit's clock moves on, and only then is the counter read; in
    // another order a message just sent could be missed. The counter is a running total for the
    // test, so callers compare it with 1, then 2, and not with the number of messages since the
    // last call.
    kvmidi::virt::flush();
    unit.advanceTo(++now_ * 1000);
    return unit.with([](qb::emu::UnitEngine& e) { return e.settingsApplied; });
  }
  ConfigRecord unitSettings() {
    return unit.with([](qb::emu::UnitEngine& e) { return e.settings.smpte; });
  }
  // Raised before each use, so the unit's time goes 1000, 2000, 3000 and never stands still
  // between two calls.
  std::uint64_t now_ = 0;
};

TEST_F(LinkOps, SettersSendOnlyOnAChange) {
  struct Case {
    const char* what;
    // Pointers to the setter and to the byte it stores let one loop check the whole table.
    int (CDeviceLink::*set)(int);
    std::uint8_t ConfigRecord::*field;
    int value;
  };
  // The format comes last: frame 29 has to be set while the format is still 30, because under a
  // slower one the unit would not be sent it.
  const Case cases[] = {
      {"flywheel", &CDeviceLink::SetFlywheel, &ConfigRecord::flywheel, 0},
      {"hours", &CDeviceLink::SetStartHours, &ConfigRecord::startHours, 23},
      {"minutes", &CDeviceLink::SetStartMinutes, &ConfigRecord::startMinutes, 59},
      {"seconds", &CDeviceLink::SetStartSeconds, &ConfigRecord::startSeconds, 30},
      {"frames", &CDeviceLink::SetStartFrames, &ConfigRecord::startFrames, 29},
      {"format", &CDeviceLink::SetFormat, &ConfigRecord::format, 1},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The setters raise this flag but do not lower it, so each case starts by clearing it.
    link.changed = 0;
    EXPECT_EQ((link.*c.set)(link.current.*c.field), 1);
    EXPECT_EQ(link.changed, 0) << "the same value changes nothing";
    EXPECT_EQ(settingsApplied(), sent) << "and sends nothing";
    EXPECT_EQ((link.*c.set)(c.value), 1);
    EXPECT_EQ(link.changed, 1);
    EXPECT_EQ(settingsApplied(), ++sent) << "one whole settings message";
    EXPECT_EQ(unitSettings().*c.field, c.value);
  }
}

TEST_F(LinkOps, SetFormatClampsTheFramesAndNothingElseDoes) {
  link.current.startFrames = 29;
  // 24 fps has frames 0 to 23, so 29 becomes 23. Format and clamped frame travel in one message,
  // which is why the count is 1 and not 2.
  link.SetFormat(Fps24);
  EXPECT_EQ(link.current.startFrames, 23);
  EXPECT_EQ(settingsApplied(), 1);
  EXPECT_EQ(unitSettings().format, Fps24);
  EXPECT_EQ(unitSettings().startFrames, 23);

  // Only SetFormat clamps; frame 29 at 24 fps is beyond what the unit holds, and not sent.
  link.SetStartFrames(29);
  // The link keeps the value it was given although nothing went out, so from here on link and unit
  // differ: 29 here, 23 there.
  EXPECT_EQ(link.current.startFrames, 29);
  EXPECT_EQ(settingsApplied(), 1);
  EXPECT_EQ(unitSettings().startFrames, 23);
}

// The comparison is made on the int argument before it is narrowed, so a call that leaves the byte
// as it was can still raise changed and cost a message.
TEST_F(LinkOps, ByteSettersTakeTheLowEightBits) {
  link.current.flywheel = 0;
  link.SetFlywheel(256);  // differs from the stored 0 as an int, stores 0
  EXPECT_EQ(link.current.flywheel, 0);
  EXPECT_EQ(link.changed, 1);
  EXPECT_EQ(settingsApplied(), 1);
}

TEST_F(LinkOps, UserBitsCompareAllNineBytes) {
  // The first eight bytes go to userBits and the ninth to userBitsExtra.
  std::uint8_t bits[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  link.SetUserBits(bits);
  EXPECT_EQ(settingsApplied(), 1);
  link.changed = 0;
  link.SetUserBits(bits);
  EXPECT_EQ(settingsApplied(), 1) << "the same nine bytes send nothing";
  EXPECT_EQ(link.changed, 0);
  bits[8] = 0x55;  // only the extra byte differs
  link.SetUserBits(bits);
  EXPECT_EQ(settingsApplied(), 2);
  EXPECT_EQ(unitSettings().userBitsExtra, 0x55);
  EXPECT_EQ(unitSettings().userBits[7], 8);
}

TEST_F(LinkOps, SettersWorkWithoutPorts) {
  // The framework calls TearDown again after the test, so closing has to work twice. It closes the
  // library's ports; the link's own flags are cleared by hand below.
  TearDown();  // both ports closed
  link.inputOpen = link.outputOpen = 0;
  EXPECT_EQ(link.SetFlywheel(77), 1);
  EXPECT_EQ(link.current.flywheel, 77);
  EXPECT_EQ(link.changed, 1);
  EXPECT_EQ(settingsApplied(), 0);
}

// Unlike the setters, this call makes no comparison with the program already active: selecting
// index 4 twice gives two messages. Indexes outside 0 to 7 return 0 and send nothing.
TEST_F(LinkOps, SelectPatchbayProgramSendsEvenTheSameIndex) {
  for (int bad : {-1, 8})
    EXPECT_EQ(link.SelectPatchbayProgram(bad), 0);
  EXPECT_EQ(settingsApplied(), 0);
  EXPECT_EQ(link.SelectPatchbayProgram(4), 1);
  EXPECT_EQ(link.SelectPatchbayProgram(4), 1);
  EXPECT_EQ(settingsApplied(), 2);
  EXPECT_EQ(unit.with([](qb::emu::UnitEngine& e) { return e.settings.activeProgram; }), 4);
  EXPECT_EQ(link.changed, 0) << "the active program is not part of a configuration";
}

TEST_F(LinkOps, PatchbayProgramsGoToTheUnit) {
  std::uint8_t program[64] = {};
  // A single crossing, input 3 to output 6, so swapped inputs and outputs would show up as a
  // different byte.
  program[CrossingIndex(2, 5)] = 1;
  EXPECT_EQ(link.SetPatchbayProgram(8, program), 0);
  EXPECT_EQ(link.SetPatchbayProgram(0, nullptr), 0);
  EXPECT_EQ(link.SetPatchbayProgram(6, program), 1);
  // Called for its delivery step alone; without it programs[6] could be read before the message
  // arrives.
  settingsApplied();
  const PatchbayProgram onUnit = unit.with([](qb::emu::UnitEngine& e) { return e.programs[6]; });
  EXPECT_EQ(std::memcmp(onUnit.data(), program, 64), 0);

  std::uint8_t back[64];
  EXPECT_EQ(link.GetPatchbayProgram(6, back), 1);
  EXPECT_EQ(std::memcmp(back, program, 64), 0);
  // Clears just the link's flag while the library's port stays open, so the 0 comes from the
  // link's own check.
  link.outputOpen = 0;
  EXPECT_EQ(link.GetPatchbayProgram(6, back), 0) << "needs both ports";

  EXPECT_EQ(CDeviceLink::GetDefaultPatchbayProgram(1, back), 1);
  EXPECT_EQ(std::memcmp(back, DefaultPatchbayTable[1].data(), 64), 0);
  EXPECT_EQ(CDeviceLink::GetDefaultPatchbayProgram(-1, back), 0);
}

TEST_F(LinkOps, ReadCurrentPatchbayProgramLeavesTheSettingsAlone) {
  // Both values are planted in the unit directly. The flywheel of 99 must not find its way into
  // link.current when the program is read.
  unit.with([](qb::emu::UnitEngine& e) {
    e.settings.activeProgram = 5;
    e.settings.smpte.flywheel = 99;
  });
  const ConfigRecord before = link.current;
  // Neither a program index nor the -1 for no program, so an untouched variable can be told from a
  // written one.
  int program = -7;
  EXPECT_EQ(link.ReadCurrentPatchbayProgram(program), 1);
  EXPECT_EQ(program, 5);
  EXPECT_EQ(link.currentProgram, 5);
  EXPECT_EQ(std::memcmp(&link.current, &before, sizeof before), 0);

  unit.with([](qb::emu::UnitEngine& e) { e.faults.silent = true; });
  program = -7;
  EXPECT_EQ(link.ReadCurrentPatchbayProgram(program), 0);
  EXPECT_EQ(program, -7);
  // A silent unit costs the full wait before the read gives up: 10 times 250 is 2500 ms on the
  // test clock.
  EXPECT_GE(clock.nowMs(), 10u * 250) << "limit 10";
}

}  // namespace
