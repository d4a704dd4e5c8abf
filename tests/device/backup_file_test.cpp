/*
 * Checks how a unit's settings and its eight patchbay programs become one run of SysEx bytes, how
 * such bytes are read back or refused, and how two backups are compared in words. Sample builds
 * the backup that the tests start from; FormatBackup turns it into bytes, and ParseBackup returns
 * either a backup or a problem text. The byte offsets rest on a fixed order and fixed lengths: the
 * settings message of 27 bytes first, then the programs of 28 bytes each. Changing either length
 * moves the edits to other fields.
 */
#include <gtest/gtest.h>

#include "device/BackupFile.h"

namespace {

using namespace qb;

// Uses values at the upper end of their fields, such as hour 23, and flips one crossing in each
// program, IN 1 to OUT 8 in the first, so that the programs differ from their defaults. The active
// program is passed as index 4 and counts as program 5.
UnitBackup Sample() {
  UnitBackup backup;
  ConfigRecord settings = FactoryConfigTable[1];
  settings.startHours = 23;
  settings.startFrames = 24;
  settings.userBits[0] = 0xF;
  settings.userBitsExtra = 0x7F;
  backup.settings = BuildSettingsData(settings, 4);
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram program = DefaultPatchbayTable[i];
    program[CrossingIndex(i, 7 - i)] ^= 1;
    backup.programs[i] = BuildPatchbayData(program, i);
  }
  return backup;
}

TEST(BackupFile, ABackupIsTheNineMessagesBackToBackAndReadsBackWhole) {
  const UnitBackup backup = Sample();
  const std::vector<std::uint8_t> bytes = FormatBackup(backup);
  ASSERT_EQ(bytes.size(), kBackupFileSize);
  // 27 + 8 * 28 = 251.
  EXPECT_EQ(kBackupFileSize, 251u);
  EXPECT_EQ(bytes.front(), 0xF0);
  EXPECT_EQ(bytes[26], 0xF7) << "the settings end at byte 26";
  // Byte 10 of a program message holds its number, counted from 1.
  EXPECT_EQ(bytes[27 + 10], 1) << "program 1 follows";
  EXPECT_EQ(bytes.back(), 0xF7);

  const BackupParse parse = ParseBackup(bytes);
  ASSERT_TRUE(parse.ok()) << parse.problem;
  EXPECT_EQ(parse.backup.settings, backup.settings);
  EXPECT_EQ(parse.backup.programs, backup.programs);
}

TEST(BackupFile, DamagedTruncatedAndForeignFilesAreRefusedWithTheReason) {
  const std::vector<std::uint8_t> good = FormatBackup(Sample());
  using Edit = void (*)(std::vector<std::uint8_t>&);
  struct Case {
    const char* what;
    Edit edit;
    const char* reason;  // the start of the reason given
  };
  // Each edit damages one thing, so the reason can be told apart. Cutting at 100 ends 17 bytes
  // into program 3, as 27 + 2 * 28 = 83; cutting at 111 leaves the settings and three whole
  // programs, and the reason counts the programs only.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "the file is empty"},
      {"cut in a message", [](auto& b) { b.resize(100); }, "the file is cut short: its last"},
      {"cut between messages", [](auto& b) { b.resize(27 + 3 * 28); },
       "the file is cut short: it holds 3 of"},
      {"leading junk", [](auto& b) { b.insert(b.begin(), 0x00); }, "not a SysEx file"},
      {"trailing junk", [](auto& b) { b.push_back(0x42); }, "not a SysEx file"},
      {"a tenth message",
       [](auto& b) {
         // A short but well-formed message, so it is the number of messages that fails.
         b.insert(b.end(), {0xF0, 0x7E, 0xF7});
       },
       "the file holds more than"},
      {"status byte inside", [](auto& b) { b[40] = 0x90; }, "a message is broken off"},
      {"another maker", [](auto& b) { b[3] = 0x06; }, "not a backup of this unit"},
      {"programs first", [](auto& b) { std::rotate(b.begin(), b.begin() + 27, b.end()); },
       "not a backup of this unit"},
      {"program out of place", [](auto& b) { b[27 + 28 + 10] = 5; },
       "patchbay program 2 is out of place"},
      {"patchbay byte damaged", [](auto& b) { b[27 + 11] = 0x10; },
       "patchbay program 1 holds a damaged byte"},
      {"a settings message among the programs",
       [](auto& b) {
         // Copied out first, because a vector may not insert a range of its own elements. The
         // count stays at nine messages.
         std::vector<std::uint8_t> settings(b.begin(), b.begin() + 27);
         b.erase(b.end() - 28, b.end());
         b.insert(b.end(), settings.begin(), settings.end());
       },
       "message 9 is not a patchbay program"},
      {"hours out of range", [](auto& b) { b[10] = 24; }, "the settings hold startHours = 24"},
      {"format out of range", [](auto& b) { b[14] = 5; }, "the settings hold format = 5"},
      {"user bit out of range", [](auto& b) { b[15] = 0x10; }, "the settings hold userBits = 16"},
      {"program 9 active", [](auto& b) { b[25] = 9; }, "the settings name patchbay program 9"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    c.edit(bytes);
    const BackupParse parse = ParseBackup(bytes);
    EXPECT_FALSE(parse.ok()) << c.what;
    // rfind with position 0 tests for a prefix, so the wording after the given start is free to
    // vary.
    EXPECT_EQ(parse.problem.rfind(c.reason, 0), 0u) << c.what << ": " << parse.problem;
  }
}

TEST(BackupFile, NoActiveProgramIsTakenAsTheUnitSendsIt) {
  UnitBackup backup = Sample();
  backup.settings[25] = 0;  // the unit knows no active program
  EXPECT_TRUE(ParseBackup(FormatBackup(backup)).ok());
}

// What a restore would change, in words: each setting, the active program, and each program
// that differs with its crossings (at most two named, then how many more).
TEST(BackupFile, ChangesAreSaidPartByPartInWords) {
  const UnitBackup held = Sample();
  // Changes a copy of the held backup and describes the step from held to wanted; that argument
  // order puts the held value left of the arrow.
  const auto edited = [&](auto change) {
    UnitBackup wanted = held;
    change(wanted);
    return DescribeBackupChanges(held, wanted);
  };
  EXPECT_EQ(DescribeBackupChanges(held, held), std::vector<std::string>{});
  // Decodes, edits and rebuilds the settings message, so what the edit leaves alone comes back
  // unchanged and only the edited parts are listed.
  const auto settings = [&](auto change) {
    return edited([&](UnitBackup& wanted) {
      ConfigRecord record{};
      int program = 0;
      DecodeSettingsData(wanted.settings, record, program);
      change(record, program);
      wanted.settings = BuildSettingsData(record, program);
    });
  };
  EXPECT_EQ(
      settings([](ConfigRecord& r, int&) { r.flywheel = 0; }),
      std::vector<std::string>{"flywheel: " + FlywheelText(FactoryConfigTable[1]) + " \u2192 JAM"});
  EXPECT_EQ(settings([](ConfigRecord& r, int&) { r.format = Fps30DropFrame; }),
            std::vector<std::string>{"format: 25 \u2192 30 drop frame"});
  EXPECT_EQ(settings([](ConfigRecord& r, int&) { r.userBitsExtra = 0; }),
            std::vector<std::string>{"user bits' extra byte: 127 \u2192 0"});
  // Index -1 stands for no active program, and the held index 4 is shown as 5.
  EXPECT_EQ(settings([](ConfigRecord& r, int& p) {
              r.startMinutes = 30;
              p = -1;
            }),
            (std::vector<std::string>{"start time: 23:01:00:24 \u2192 23:30:00:24",
                                      "active patchbay program: 5 \u2192 none"}));

  // Each listed crossing is toggled against the held program, so the text says "off" where it was
  // on and "on" where it was not.
  const auto programs = [&](int index, std::vector<std::pair<int, int>> crossings) {
    return edited([&](UnitBackup& wanted) {
      PatchbayProgram program{};
      DecodePatchbayData(wanted.programs[index], program);
      for (const auto& [in, out] : crossings)
        program[CrossingIndex(in, out)] ^= 1;
      wanted.programs[index] = BuildPatchbayData(program, index);
    });
  };
  EXPECT_EQ(programs(7, {{0, 0}}),
            std::vector<std::string>{"patchbay program 8: IN 1 to OUT 1 off"});
  // Six crossings differ. The text goes by input and then output, not by the order given here, so
  // IN 1's two come first and 6 - 2 = 4 remain.
  EXPECT_EQ(programs(2, {{7, 7}, {0, 1}, {0, 2}, {1, 0}, {3, 3}, {6, 6}}),
            std::vector<std::string>{"patchbay program 3: IN 1 to OUT 2 on, IN 1 to OUT 3 on "
                                     "and 4 more"});
}

}  // namespace
