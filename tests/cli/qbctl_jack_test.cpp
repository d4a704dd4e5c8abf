// qbctl end to end: the program over a private JACK server against qbunit, each in a
// process of its own; the unit keeps its state from one qbctl run to the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/SysExFile.h"
#include "tests/cli/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"

namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class QbctlJack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    dir_ = std::filesystem::temp_directory_path() / ("qbctl-jack-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    unit_ = std::make_unique<qbtest::ChildProcess>(std::vector<std::string>{QBUNIT_PATH, "-v"});
    ASSERT_TRUE(unit_->waitFor("ready", 5s)) << "qbunit did not start";
  }
  void TearDown() override {
    if (unit_) {
      EXPECT_EQ(unit_->stop(SIGTERM), 0);
    }
    std::filesystem::remove_all(dir_);
  }
  qbtest::ProgramRun Run(std::vector<std::string> args, int interruptAfterMs = 0) {
    args.insert(args.begin(), QBCTL_PATH);
    return qbtest::RunProgram(args, {{"QBREMOTE_REGISTRY", (dir_ / "settings").string()}},
                              interruptAfterMs);
  }
  // The messages qbunit received since last asked, as its -v lines show them.
  int Received() {
    int count = 0;
    while (auto line = unit_->readLine(300ms))
      count += line->find("recv") != std::string::npos;
    return count;
  }

  std::filesystem::path dir_;
  std::unique_ptr<qbtest::ChildProcess> unit_;
};

TEST_F(QbctlJack, TheCommandsAgainstQbunit) {
  const auto status = Run({"status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("found:  by the unit's port names"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("version 1.00"), std::string::npos) << status.out;
  EXPECT_EQ(status.err, "") << "no library noise";

  ASSERT_EQ(Run({"set", "flywheel", "77"}).status, 0);
  ASSERT_EQ(Run({"patch", "select", "4"}).status, 0);
  const auto get = Run({"get", "--json"});
  ASSERT_EQ(get.status, 0) << get.err;
  const auto settings = nlohmann::json::parse(get.out, nullptr, false);
  ASSERT_TRUE(settings.is_object()) << get.out;
  EXPECT_EQ(settings["flywheel"], 77) << "kept by the unit from the run before";
  EXPECT_EQ(settings["program"], 4);

  // Backup, change, restore, backup again: the same bytes.
  const std::string first = (dir_ / "first.syx").string();
  const std::string second = (dir_ / "second.syx").string();
  ASSERT_EQ(Run({"backup", first}).status, 0);
  ASSERT_EQ(Run({"patch", "set", "3", "1", "8", "on"}).status, 0);
  ASSERT_EQ(Run({"set", "start", "05:06:07:08"}).status, 0);
  const auto restore = Run({"restore", first});
  ASSERT_EQ(restore.status, 0) << restore.err;
  ASSERT_EQ(Run({"backup", second}).status, 0);
  EXPECT_EQ(ReadAll(first), ReadAll(second));
  EXPECT_EQ(ReadAll(first).size(), qb::cli::kBackupFileSize);

  // A damaged file: refused, and qbunit hears nothing.
  std::vector<std::uint8_t> bytes = ReadAll(first);
  bytes[27 + 28 + 10] = 7;  // program 2 claims to be program 7
  const std::string damaged = (dir_ / "damaged.syx").string();
  std::ofstream(damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  (void)Received();
  const auto refused = Run({"restore", damaged});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("patchbay program 2 is out of place"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Received(), 0) << "nothing on the wire";

  // The writer runs; the time code is watched until SIGINT. The start-up synchronisation
  // alone takes about 1.6 s at PipeWire's default quantum of 21 ms, so the watch is given 5 s.
  ASSERT_EQ(Run({"writer", "start"}).status, 0);
  const auto watch = Run({"mtc", "watch", "--start-writer"}, 5000);
  EXPECT_EQ(watch.status, 0) << watch.err;
  EXPECT_NE(watch.out.find("locked "), std::string::npos) << watch.out;
  EXPECT_NE(watch.out.find("format 30"), std::string::npos) << watch.out;
  ASSERT_EQ(Run({"writer", "stop"}).status, 0);
}

// qbctl as a child whose stderr joins its stdout, for watching it line by line.
std::unique_ptr<qbtest::ChildProcess> StartQbctl(const std::filesystem::path& settings,
                                                 std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", QBCTL_PATH});
  return std::make_unique<qbtest::ChildProcess>(
      args, std::map<std::string, std::string>{{"QBREMOTE_REGISTRY", settings.string()}});
}

// Lines until one holds `text`; how many held `count` on the way (that one included).
bool LineWith(qbtest::ChildProcess& child, const std::string& text, std::chrono::milliseconds limit,
              const std::string& count = {}, int* counted = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto line = child.readLine(100ms);
    if (!line) continue;
    if (counted != nullptr && !count.empty() && line->find(count) != std::string::npos) ++*counted;
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether the unit (qbunit -v) received something and then nothing for half a second: the
// start-up traffic of whoever opened it is over. What the unit sends does not count.
bool OpenedBy(qbtest::ChildProcess& unit) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> lastHeard;
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    if (lastHeard && Clock::now() - *lastHeard >= 500ms) return true;
    const auto line = unit.readLine(100ms);
    if (line && line->find("recv") != std::string::npos) lastHeard = Clock::now();
  }
  return false;
}

// The unit killed under a watch: said once on stderr, waited for, and watched again once it
// is back; the time code locks again. Interrupted, the watch exits 0.
TEST_F(QbctlJack, MtcWatchSaysTheLossOnceAndGoesOnWhenTheUnitIsBack) {
  auto watch = StartQbctl(dir_ / "settings", {"mtc", "watch", "--start-writer"});
  ASSERT_TRUE(OpenedBy(*unit_)) << "the watch did not open the unit";
  ASSERT_EQ(unit_->stop(SIGKILL), SIGKILL);
  int lost = 0;
  ASSERT_TRUE(LineWith(*watch, "qbctl: unit lost", 3000ms, "unit lost", &lost))
      << "the loss is said within the second's look";
  unit_ = std::make_unique<qbtest::ChildProcess>(std::vector<std::string>{QBUNIT_PATH, "-v"});
  ASSERT_TRUE(unit_->waitFor("ready", 5s)) << "qbunit did not start";
  ASSERT_TRUE(LineWith(*watch, "qbctl: the unit is back", 8000ms, "unit lost", &lost));
  EXPECT_EQ(lost, 1) << "said once";
  std::this_thread::sleep_for(1500ms);  // the writer runs again: the time code locks
  EXPECT_EQ(watch->stop(SIGINT), 0);
}

// With --exit-on-loss the watch ends with status 1 and the reason when the unit goes.
TEST_F(QbctlJack, MtcWatchExitsOnLossWhenAsked) {
  auto watch = StartQbctl(dir_ / "settings", {"mtc", "watch", "--exit-on-loss"});
  ASSERT_TRUE(OpenedBy(*unit_)) << "the watch did not open the unit";
  ASSERT_EQ(unit_->stop(SIGKILL), SIGKILL);
  unit_.reset();
  EXPECT_TRUE(LineWith(*watch, "qbctl: unit lost", 3000ms));
  const int status = watch->stop(SIGTERM);  // already ended: its own status
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
