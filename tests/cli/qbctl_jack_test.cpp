// qbctl end to end: the program over a private JACK server against qbunit, each in a
// process of its own; the unit keeps its state from one qbctl run to the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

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

}  // namespace
