// QbRemote ended by a termination signal, run as a user runs it: it ends as its exit routine
// would, without the routine's questions, and saves what an exit saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/registry/RegistryFile.h"
#include "tests/support/child_process.h"
#include "tests/support/text_file.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRoot = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";

// A user configuration with one value of seven, active; exit confirmation on, no placement.
// The demo unit's settings match no entry, so the configuration counts as changed: a normal
// exit would ask twice before it saved anything.
const std::string kSeed = "Windows Registry Editor Version 5.00\n\n" + kRoot +
                          "\\Dialog Settings]\n"
                          "\"Confirm On Exit\"=hex:01,00,00,00\n"
                          "\"Always On Top\"=hex:00,00,00,00\n\n" +
                          kRoot +
                          "\\User Configurations]\n"
                          "\"Active Configuration Name\"=\"Zed\"\n\n" +
                          kRoot +
                          "\\User Configurations\\Zed]\n"
                          "\"Flywheel\"=hex:63\n\n";

struct SignalCase {
  const char* name;
  int signal;
};

class ExitSignal : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qbsignal.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/settings.reg";
    qbtest::WriteTextFile(file_, kSeed);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string file_;
};

// Whether the process catches `signal`: its handlers are installed.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
  }
  return false;
}

TEST_P(ExitSignal, EndsWithoutQuestionsAndSavesWhatAnExitSaves) {
  qbtest::ChildProcess program(
      {QB_REMOTE, "--demo"},
      {{"QT_QPA_PLATFORM", "offscreen"}, {"QBREMOTE_REGISTRY", file_}, {"KVMIDI_API", "virtual"}});
  ASSERT_TRUE(program.running());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!Catches(program.pid(), GetParam().signal) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(Catches(program.pid(), GetParam().signal)) << "the program never took the signal";

  // Sent as soon as it is caught, while the window may still be starting: the end waits for
  // it. A question would hold the program until the grace time ran out.
  const int status = program.stop(GetParam().signal, 20s);
  ASSERT_TRUE(WIFEXITED(status)) << "not an orderly end: status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const RegFileContent content = RegParseFile(qbtest::ReadTextFile(file_));
  ASSERT_TRUE(content.app);
  EXPECT_TRUE(content.issues.empty());

  // The window state, which the exit routine saves.
  RegNode* dialog = content.app->FindSubkey("Dialog Settings");
  ASSERT_NE(dialog, nullptr);
  for (const char* value : {"Confirm On Exit", "Always On Top", "Win Top", "Win Left", "Win Right",
                            "Win Bottom", "Win Show", "Win Flags"}) {
    const RegValue* v = dialog->FindValue(value);
    ASSERT_NE(v, nullptr) << value;
    EXPECT_EQ(v->data.size(), 4u) << value;
  }
  EXPECT_EQ(dialog->FindValue("Confirm On Exit")->data[0], 1) << "the option is as it was";

  // The teardown's: the active configuration's name (none is active: the unit's settings
  // match no entry) and every configuration with all its values.
  RegNode* configs = content.app->FindSubkey("User Configurations");
  ASSERT_NE(configs, nullptr);
  const RegValue* active = configs->FindValue("Active Configuration Name");
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->data.empty());
  RegNode* zed = configs->FindSubkey("Zed");
  ASSERT_NE(zed, nullptr);
  EXPECT_EQ(zed->ValueCount(), 7u);
  ASSERT_NE(zed->FindValue("Flywheel"), nullptr);
  EXPECT_EQ(zed->FindValue("Flywheel")->data, std::vector<std::uint8_t>{0x63});
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
