// The store when its settings file cannot be reached or written, and when it is damaged:
// every access still closes the key chain, and no failure passes for a success.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/registry/RegistryFile.h"
#include "tests/config/store_fixture.h"
#include "tests/support/file_size_limit.h"

namespace {

using qbtest::ActiveName;
using qbtest::Find;
using qbtest::ListNames;
using qbtest::NothingOpen;
using qbtest::Settings;

enum class Fault { None, Unreachable, Unwritable };

class StoreFaults : public qbtest::StoreFixture, public ::testing::WithParamInterface<Fault> {
 protected:
  // Makes the settings file unreachable (its folder is a plain file) or unwritable.
  void Break(Fault fault) {
    if (fault == Fault::Unreachable) {
      std::string blocker = dir_ + "/not-a-folder";
      WriteText(blocker, "");
      ASSERT_EQ(QbRegSetStoreFile((blocker + "/Quillbeck8x8RC.reg").c_str()), kRegOk);
    } else if (fault == Fault::Unwritable) {
      // No file can grow past a byte, so every save fails while reading still works.
      limit_.emplace();
    }
  }

  std::optional<qbtest::FileSizeLimit> limit_;
};

TEST_P(StoreFaults, StartWithoutASettingsFileToBeHad) {
  Break(GetParam());
  link.changed = 1;
  int loaded = link.LoadConfigurations();
  EXPECT_TRUE(NothingOpen());
  if (GetParam() == Fault::None) {
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(g_configList.GetCount(), 6u);
  } else {
    // The factory set could not be stored, so none is read back.
    EXPECT_EQ(loaded, 0);
    EXPECT_TRUE(g_configList.IsEmpty());
    EXPECT_EQ(g_activeConfig, nullptr);
  }
}

// Every operation that touches the registry, what it returns with a working settings file
// and with a failing one, in the order they run.
struct Operation {
  const char* what;
  std::function<int(CDeviceLink&)> run;
  int working;
  int failing;
};

TEST_P(StoreFaults, EveryOperationClosesTheKeyChainAndReportsFailures) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(20);
  link.SaveConfigurationAs("User");
  link.current = Settings(21);
  link.SaveConfigurationAs("Spare");
  ASSERT_TRUE(NothingOpen());
  const std::string before = ReadText(file_);
  const Fault fault = GetParam();
  Break(fault);

  const std::vector<Operation> operations = {
      {"LoadActiveConfiguration", [](CDeviceLink& l) { return l.LoadActiveConfiguration(); }, 1,
       fault == Fault::Unwritable ? 1 : 0},
      // The list keeps a saved configuration whatever the write did; the exit writes it again.
      {"SaveConfigurationAs", [](CDeviceLink& l) { return l.SaveConfigurationAs("New"); }, 1, 1},
      {"WriteConfigurationKey",
       [](CDeviceLink& l) { return l.WriteConfigurationKey(Settings(22, "Other")); }, 1, 0},
      {"RestoreFactoryConfiguration",
       [](CDeviceLink& l) { return l.RestoreFactoryConfiguration(Find("Audio for Film")); }, 1, 1},
      {"DeleteConfiguration", [](CDeviceLink& l) { return l.DeleteConfiguration(Find("User")); }, 1,
       0},
      {"DeleteConfigurationKey", [](CDeviceLink& l) { return l.DeleteConfigurationKey("Spare"); },
       1, 0},
      // The factory keys hold these values already: with nothing to save, no save can fail.
      {"WriteFactoryConfigurations", [](CDeviceLink& l) { return l.WriteFactoryConfigurations(); },
       1, fault == Fault::Unwritable ? 1 : 0},
      {"SaveActiveConfigurationName",
       [](CDeviceLink& l) { return l.SaveActiveConfigurationName(); }, 1, 0},
      {"SaveAllConfigurations", [](CDeviceLink& l) { return l.SaveAllConfigurations(); }, 1, 0},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.what);
    EXPECT_EQ(op.run(link), fault == Fault::None ? op.working : op.failing);
    EXPECT_TRUE(NothingOpen());
  }

  if (fault != Fault::None) {
    // A configuration whose key could not be deleted stays, or it would be back next start.
    EXPECT_NE(Find("User"), nullptr);
    EXPECT_EQ(ReadText(file_), before) << "the settings file changed";
  } else {
    EXPECT_EQ(Find("User"), nullptr);
  }
  EXPECT_EQ(ActiveName(), "New");
}

std::string FaultName(const ::testing::TestParamInfo<Fault>& info) {
  switch (info.param) {
    case Fault::None:
      return "Working";
    case Fault::Unreachable:
      return "Unreachable";
    case Fault::Unwritable:
      return "Unwritable";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaults,
                         ::testing::Values(Fault::None, Fault::Unreachable, Fault::Unwritable),
                         FaultName);

class DamagedFile : public qbtest::StoreFixture {};

TEST_F(DamagedFile, StartsWithWhatCanBeReadAndIsBackedUp) {
  const std::string root = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n" + root +
                              "\\User Configurations]\n"
                              "\"Active Configuration Name\"=\"Kept\"\n\n" +
                              root +
                              "\\User Configurations\\Kept]\n"
                              "\"Flywheel\"=hex:07\n"
                              "this line is not a value\n"
                              "\"Format\"=hex:01\n"
                              "\"Start Time Offset HH\"=hex:zz\n"
                              "\"User Bits\"=hex:01,02,03,04,05,06,07,08,09\n\n" +
                              root +
                              "\\User Configurations\\Broken\n"
                              "\"Flywheel\"=hex:09\n\n" +
                              root +
                              "\\User Configurations\\Also]\n"
                              "\"Flywheel\"=hex:05\n";
  WriteText(file_, damaged);

  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"Also", "Kept"}));
  EXPECT_EQ(ActiveName(), "Kept");
  EXPECT_EQ(link.current.flywheel, 7);
  EXPECT_EQ(link.current.format, 1);
  EXPECT_EQ(link.current.startHours, 0);
  EXPECT_EQ(link.current.userBitsExtra, 9);

  // The first save rewrites the file without the unreadable lines and keeps the original.
  EXPECT_EQ(link.SaveActiveConfigurationName(), 1);
  EXPECT_EQ(link.SaveAllConfigurations(), 1);
  EXPECT_EQ(ReadText(file_ + ".bak"), damaged);
  EXPECT_TRUE(RegParseFile(ReadText(file_)).issues.empty()) << ReadText(file_);

  CDeviceLink::FreeConfigurationList();
  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"Also", "Kept"}));
  EXPECT_EQ(link.current.flywheel, 7);
}

}  // namespace
