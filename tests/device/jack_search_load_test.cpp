// The search for the unit under other names on a loaded machine, over a private JACK server
// at 256 frames, a common desktop setting: the unit behind many silent devices, every core
// kept busy beside the search. At 64 frames with every device a client of its own, the
// graph's own realtime work takes most of two cores and each graph change the search makes
// costs several times more; the times there are the README's too.
#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_load.h"
#include "tests/support/jack_environment.h"
#include "tests/support/silent_ports.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sanitized code runs several times slower: there the bounds only guard against a hang.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

class JackSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    kvInitializeDLL(nullptr);
  }
  void TearDown() override { units_.clear(); }

  // Starts qbunit with `args` and waits until its ports exist.
  void startUnit(std::vector<std::string> args) {
    args.insert(args.begin(), QBUNIT_PATH);
    units_.push_back(std::make_unique<qbtest::ChildProcess>(args));
    EXPECT_TRUE(units_.back()->waitFor("ready", 5s)) << "qbunit did not start";
  }

  // Searches `runs` times; each must find the unit's pair within `bound`.
  void searchRuns(int runs, int outputs, std::chrono::milliseconds bound) {
    qbtest::CpuLoad load;
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const auto start = Clock::now();
      const ProbedPorts found = ProbeUnitPorts({}, 4000ms * kSlowdown);
      const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::printf("%d outputs, loaded: found in %.0f ms\n", outputs, ms);
      EXPECT_EQ(found.output, "Quillbeck 8x8 MIDI 1 (playback)");
      EXPECT_EQ(found.input, "Quillbeck 8x8 MIDI 1 (capture)");
      EXPECT_LE(ms, static_cast<double>(bound.count() * kSlowdown));
    }
  }

  std::vector<std::unique_ptr<qbtest::ChildProcess>> units_;
};

// The unit behind 15 silent devices, each a client of its own, its ports the last of 16.
TEST_F(JackSearch, FoundLastOfSixteenOutputsUnderLoad) {
  for (int i = 0; i < 15; ++i)
    startUnit({"--silent", "--name", "Silent Synth " + std::to_string(i)});
  startUnit({"--name", "Quillbeck 8x8 MIDI 1"});
  searchRuns(10, 16, 1000ms);
}

// 64 outputs, as a bridge presents many devices: the unit's the last.
TEST_F(JackSearch, FoundLastOfSixtyFourOutputsUnderLoad) {
  for (int i = 0; i < 3; ++i)
    startUnit({"--silent", "--name", "Silent Synth " + std::to_string(i)});
  qbtest::SilentPorts bridge(60);
  ASSERT_TRUE(bridge.ok());
  startUnit({"--name", "Quillbeck 8x8 MIDI 1"});
  searchRuns(3, 64, 2000ms);
}

}  // namespace
