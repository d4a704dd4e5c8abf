// qbunit's state file: the unit's own messages in hex, written crash-safely.
#include "emulator/UnitState.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using qb::emu::StateLoad;
using qb::emu::UnitState;

class UnitStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process share the name, hence the removal before the folder is created.
    dir_ = fs::temp_directory_path() / ("qb_unit_state_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "unit.state").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string, so a comparison with expected text
  // fails rather than the read.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the text
  // is on disk before the next load.
  void Write(const std::string& text) { std::ofstream(file_) << text; }

  static UnitState Sample() {
    UnitState state{};
    state.settings.smpte = FactoryConfigTable[5];  // "Audio for Film"
    state.settings.activeProgram = 2;
    for (int i = 0; i < kPatchbayProgramCount; ++i)
      state.programs[i] = DefaultPatchbayTable[i];
    return state;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(UnitStateFile, IsTheUnitsMessagesInHexAndReadsBack) {
  UnitState state = Sample();
  // Changes a program other than the first, whose line is compared literally below, so the round
  // trip also carries a crossing set by hand.
  state.programs[7][CrossingIndex(3, 5)] = 1;
  std::string error;
  ASSERT_TRUE(qb::emu::SaveUnitState(file_, state, error)) << error;

  std::istringstream lines(Read(file_));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "qbunit state 1");
  std::getline(lines, line);
  // The program byte is one above the index: activeProgram 2 is written as 03, just before F7.
  EXPECT_EQ(line,
            "settings F0 00 01 05 7F 00 00 04 00 02 00 01 00 00 00 00 00 00 00 00 00 00 00 00 0A "
            "03 F7");
  std::getline(lines, line);
  EXPECT_EQ(line,
            "patchbay F0 00 01 05 7F 00 00 04 00 01 01 01 00 02 00 04 00 08 00 00 01 00 02 00 04 "
            "00 08 F7");
  // The first patchbay line has been read already. Any other kind of line adds 100, so a stray
  // line cannot make up for a missing one in the total.
  int patchbayLines = 1;
  while (std::getline(lines, line))
    patchbayLines += line.rfind("patchbay ", 0) == 0 ? 1 : 100;
  EXPECT_EQ(patchbayLines, kPatchbayProgramCount);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "a temporary was left";

  UnitState back{};
  ASSERT_EQ(qb::emu::LoadUnitState(file_, back, error), StateLoad::Loaded) << error;
  EXPECT_TRUE(SameSettings(back.settings.smpte, state.settings.smpte));
  EXPECT_EQ(back.settings.activeProgram, 2);
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    EXPECT_EQ(back.programs[i], state.programs[i]) << i;
}

TEST_F(UnitStateFile, LowerCaseHexReadsAndAStrayWordIsDamage) {
  std::string error;
  ASSERT_TRUE(qb::emu::SaveUnitState(file_, Sample(), error)) << error;
  std::string text = Read(file_);
  // Only the hex digits change, since the header and the keywords hold no capital A to F.
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  Write(text);
  UnitState back{};
  EXPECT_EQ(qb::emu::LoadUnitState(file_, back, error), StateLoad::Loaded) << error;

  Write("qbunit state 1\nsettings F0 00 1\n");
  EXPECT_EQ(qb::emu::LoadUnitState(file_, back, error), StateLoad::Damaged);
  EXPECT_EQ(error, file_ + ":2: bad hex byte");
}

// A value of 80 or more would come back in a malformed reply: such a file is damaged.
TEST_F(UnitStateFile, AStatusByteInsideAMessageIsDamage) {
  std::string error;
  ASSERT_TRUE(qb::emu::SaveUnitState(file_, Sample(), error)) << error;
  std::string text = Read(file_);
  const std::string flywheel = " 0A 03 F7";  // the settings line's flywheel, program, F7
  // Must stop the test here: replacing at npos would throw.
  ASSERT_NE(text.find(flywheel), std::string::npos);
  text.replace(text.find(flywheel), flywheel.size(), " 90 03 F7");
  Write(text);
  UnitState back = Sample();
  // 7 differs from both the sample's 10 and the file's 0x90, so the last check shows that the load
  // left the caller's state alone.
  back.settings.smpte.flywheel = 7;
  EXPECT_EQ(qb::emu::LoadUnitState(file_, back, error), StateLoad::Damaged);
  EXPECT_EQ(error, file_ + ":2: not one whole System Exclusive message");
  EXPECT_EQ(back.settings.smpte.flywheel, 7) << "nothing of a damaged file is taken";
}

TEST_F(UnitStateFile, AFailedSaveSaysWhereAndLeavesTheOldFile) {
  std::string error;
  ASSERT_TRUE(qb::emu::SaveUnitState(file_, Sample(), error)) << error;
  const std::string before = Read(file_);
  // No file may grow past a byte: the save stops before the file is touched.
  const std::string temp = file_ + ".tmp." + std::to_string(getpid()) + ".";
  UnitState other = Sample();
  // Differs from the saved program 2, so a file overwritten in spite of the error would show in
  // the comparison with its old text.
  other.settings.activeProgram = 5;
  {
    // The block confines the limit to this one save, so that the second failure below comes from
    // the missing folder alone.
    qbtest::FileSizeLimit limit;
    EXPECT_FALSE(qb::emu::SaveUnitState(file_, other, error));
  }
  // rfind from position 0 tests for a prefix: the message must begin with the temporary's path,
  // whose ending after the process id is left open.
  EXPECT_EQ(error.rfind(temp, 0), 0u) << error;
  EXPECT_NE(error.find(": File too large"), std::string::npos) << error;
  EXPECT_EQ(Read(file_), before);

  const std::string missing = (dir_ / "no-such-folder" / "unit.state").string();
  EXPECT_FALSE(qb::emu::SaveUnitState(missing, other, error));
  EXPECT_EQ(error.rfind(missing + ".tmp." + std::to_string(getpid()) + ".", 0), 0u) << error;
  EXPECT_NE(error.find(": No such file or directory"), std::string::npos) << error;
}

}  // namespace
