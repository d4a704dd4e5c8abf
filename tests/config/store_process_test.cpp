// The store across processes: a program killed at random instants while it saves
// configurations, and a program that ends normally and writes them back.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "config/ConfigStore.h"
#include "config/registry/RegistryFile.h"
#include "tests/config/store_fixture.h"
#include "tests/config/store_saver.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using qb::store::NameOf;
using qbtest::Find;

class StoreKilled : public qbtest::StoreFixture {};

TEST_F(StoreKilled, WhileSavingKeepsEveryCompletedSave) {
  std::mt19937 rng(std::random_device{}());
  std::vector<int> lastSaved;  // per run: the last save reported complete, -1 for none
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (int run = 0; run < 20 && std::chrono::steady_clock::now() < deadline; ++run) {
    qbtest::ChildProcess saver({QB_STORE_SAVER, std::to_string(run)},
                               {{"QBREMOTE_REGISTRY", file_}});
    ASSERT_TRUE(saver.running());
    // Once the saver is under way, kill it at a random instant.
    std::optional<std::string> line = saver.readLine(10s);
    ASSERT_TRUE(line) << "the saver never saved";
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    int status = saver.stop(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself, status " << status;
    int last = std::stoi(*line);
    while ((line = saver.readLine(1s)))
      last = std::stoi(*line);
    lastSaved.push_back(last);

    SCOPED_TRACE("run " + std::to_string(run) + ", last save " + std::to_string(last));
    std::string text = ReadText(file_);
    ASSERT_TRUE(RegParseFile(text).issues.empty()) << text;
    CDeviceLink::FreeConfigurationList();
    ASSERT_EQ(link.ReadUserConfigurations(), 1);
    EXPECT_NE(Find("Audio for Film"), nullptr);
    for (int r = 0; r <= run; ++r) {
      for (int i = 0; i <= lastSaved[r]; ++i) {
        POSITION pos = Find(SaverName(r, i).c_str());
        ASSERT_NE(pos, nullptr) << SaverName(r, i) << " is missing";
        ASSERT_TRUE(SameSettings(g_configList.GetAt(pos), SaverSettings(r, i))) << SaverName(r, i);
      }
    }
  }
  EXPECT_GE(lastSaved.size(), 5u);
}

// The program's very first start, killed at a random instant: the factory set is in the
// file whole or not at all, and a later start makes it whole.
class FirstStartKilled : public qbtest::StoreFixture {};

TEST_F(FirstStartKilled, LeavesAllTheFactoryConfigurationsOrNone) {
  std::mt19937 rng(std::random_device{}());
  int none = 0;
  int all = 0;
  for (int run = 0; run < 40; ++run) {
    const std::string file = dir_ + "/first" + std::to_string(run) + ".reg";
    {
      qbtest::ChildProcess program({QB_REMOTE, "--demo"},
                                   {{"QT_QPA_PLATFORM", "offscreen"}, {"QBREMOTE_REGISTRY", file}});
      ASSERT_TRUE(program.running());
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 301));
      const int status = program.stop(SIGKILL);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended by itself, status " << status;
    }
    SCOPED_TRACE("run " + std::to_string(run));
    RegFileContent content = RegParseFile(ReadText(file));
    EXPECT_TRUE(content.issues.empty());
    int factory = 0;
    RegNode* configs = content.app ? content.app->FindSubkey(kUserConfigurationsKey) : nullptr;
    for (const ConfigRecord& row : FactoryConfigTable) {
      RegNode* key = configs ? configs->FindSubkey(NameOf(row)) : nullptr;
      if (key == nullptr) continue;
      ++factory;
      EXPECT_EQ(key->ValueCount(), 7u) << NameOf(row);
    }
    ASSERT_TRUE(factory == 0 || factory == 6) << factory << " of the 6 factory configurations";
    ++(factory == 0 ? none : all);

    // The next start finds them, written now or then.
    ASSERT_EQ(QbRegSetStoreFile(file.c_str()), kRegOk);
    CDeviceLink::FreeConfigurationList();
    ASSERT_EQ(link.LoadConfigurations(), 1);
    EXPECT_EQ(g_configList.GetCount(), 6u);
    for (const ConfigRecord& row : FactoryConfigTable)
      EXPECT_NE(Find(NameOf(row).c_str()), nullptr) << NameOf(row);
  }
  ASSERT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);
  std::printf("first starts killed: %d without the factory set, %d with all of it\n", none, all);
}

class ProgramExit : public qbtest::StoreFixture {
 protected:
  // Runs store_exit to its end; its exit status.
  int RunToExit(std::vector<std::string> args) {
    args.insert(args.begin(), QB_STORE_EXIT);
    qbtest::ChildProcess child(args, {{"QBREMOTE_REGISTRY", file_}});
    if (!child.running()) return -1;
    while (child.readLine(10s)) {
    }
    int status = child.stop(0, 10s);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ProgramExit, TheStaticObjectsWriteTheConfigurationsBack) {
  ASSERT_EQ(RunToExit({"apply", "Audio for Film"}), 0);
  HKEY key = OpenConfigs();
  EXPECT_STREQ(Query(key, kActiveConfigurationName).data.c_str(), "Audio for Film");
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  std::vector<std::string> names = StoredNames();
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names.back(), "Unsaved") << "an entry only in the list is written at exit";
}

// Another program deletes or saves "Foo" while this one holds the list it read, and this one
// then ends: of a delete and a save of one name the later wins, and the exit writes back
// nothing this program did not change itself.
struct TwoPrograms {
  const char* what;
  std::vector<const char*> steps;  // "other delete", "other save" (SaverSettings(0, 0)) and
                                   // "own save" (Settings(5)), in this order
  bool present;
  bool ownSettings;  // when present: this program's settings, else the other's
};

void PrintTo(const TwoPrograms& c, std::ostream* os) {
  *os << c.what;
}

class ProgramExitBeside : public ProgramExit, public ::testing::WithParamInterface<TwoPrograms> {};

TEST_P(ProgramExitBeside, TheLaterStepWinsAndTheExitBringsNothingBack) {
  const TwoPrograms& c = GetParam();
  ASSERT_EQ(RunToExit({"save", "Foo"}), 0);
  ASSERT_EQ(link.LoadConfigurations(), 1);
  ASSERT_NE(Find("Foo"), nullptr);
  for (const std::string step : c.steps) {
    SCOPED_TRACE(step);
    if (step == "own save") {
      link.current = qbtest::Settings(5);
      ASSERT_EQ(link.SaveConfigurationAs("Foo"), 1);
      ASSERT_EQ(link.LastSaveFailure().error, 0);
    } else {
      ASSERT_EQ(RunToExit({step == "other delete" ? "delete" : "save", "Foo"}), 0);
    }
  }
  SaveAtExit();

  ASSERT_EQ(link.LoadConfigurations(), 1);
  const POSITION foo = Find("Foo");
  ASSERT_EQ(foo != nullptr, c.present);
  if (foo != nullptr) {
    const ConfigRecord expected = c.ownSettings ? qbtest::Settings(5) : SaverSettings(0, 0);
    EXPECT_TRUE(SameSettings(g_configList.GetAt(foo), expected));
  }
  EXPECT_EQ(g_configList.GetCount(), c.present ? 7u : 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramExitBeside,
    ::testing::Values(
        TwoPrograms{"DeletedByTheOther", {"other delete"}, false, false},
        TwoPrograms{"SavedHereThenDeletedByTheOther", {"own save", "other delete"}, false, false},
        TwoPrograms{"DeletedByTheOtherThenSavedHere", {"other delete", "own save"}, true, true},
        TwoPrograms{"SavedHereThenSavedByTheOther", {"own save", "other save"}, true, false},
        TwoPrograms{"DeletedThenSavedByTheOther", {"other delete", "other save"}, true, false}),
    [](const ::testing::TestParamInfo<TwoPrograms>& info) { return info.param.what; });

// The store's read-change-write holds the file's lock from its read to its write: two
// processes adding to one count at once lose none of it.
class LockedChange : public qbtest::StoreFixture {};

TEST_F(LockedChange, TwoProcessesCountingAtOnceLoseNothing) {
  constexpr int kEach = 300;
  {
    const std::map<std::string, std::string> env = {{"QBREMOTE_REGISTRY", file_}};
    qbtest::ChildProcess a({QB_STORE_SAVER, "count", std::to_string(kEach)}, env);
    qbtest::ChildProcess b({QB_STORE_SAVER, "count", std::to_string(kEach)}, env);
    ASSERT_TRUE(a.running() && b.running());
    for (qbtest::ChildProcess* child : {&a, &b})
      ASSERT_EQ(child->readLine(10s).value_or("(nothing)"), "ready");
    for (qbtest::ChildProcess* child : {&a, &b})
      ASSERT_TRUE(child->writeLine("go"));
    for (qbtest::ChildProcess* child : {&a, &b}) {
      EXPECT_EQ(child->readLine(60s).value_or("(nothing)"), "done");
      const int status = child->stop(0, 10s);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  HKEY key = OpenConfigs();
  const Value counter = Query(key, kCounterValue);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  std::uint32_t count = 0;
  ASSERT_EQ(counter.data.size(), sizeof count);
  std::memcpy(&count, counter.data.data(), sizeof count);
  EXPECT_EQ(count, 2u * kEach);
}

TEST_F(ProgramExit, AnEmptyListWritesNothing) {
  HKEY key = CreateConfigs();
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  const std::string before = ReadText(file_);
  ASSERT_EQ(RunToExit({"load"}), 0);
  EXPECT_EQ(ReadText(file_), before);
}

}  // namespace
