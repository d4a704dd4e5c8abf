// The store across processes: a program killed at random instants while it saves
// configurations, and a program that ends normally and writes them back.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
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

TEST_F(ProgramExit, AnEmptyListWritesNothing) {
  HKEY key = CreateConfigs();
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  const std::string before = ReadText(file_);
  ASSERT_EQ(RunToExit({"load"}), 0);
  EXPECT_EQ(ReadText(file_), before);
}

}  // namespace
