// Load and faults over a private JACK server: floods of short messages, System Exclusive
// that never ends, the unit killed while the program synchronises, the server killed while
// the program runs. Each case starts its own server. Figures go to the test log.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"

#include "device/Protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/support/process_memory.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

char* Name(const char* s) {
  return const_cast<char*>(s);
}

// Processor time of `pid` (0: this process), user and system, in seconds.
double CpuSeconds(pid_t pid = 0) {
  std::ifstream stat(pid == 0 ? std::string("/proc/self/stat")
                              : "/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool Alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// A JACK client of the test's own, to connect other programs' ports and see who is there.
class Patchbay {
 public:
  Patchbay() { client_ = jack_client_open("qbload", JackNoStartServer, &status_); }
  ~Patchbay() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ok() const { return client_ != nullptr; }
  // The full name of the first port whose name contains `part`, with the given flags.
  std::string find(const std::string& part, unsigned long flags) {
    std::string found;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    for (int i = 0; ports != nullptr && ports[i] != nullptr && found.empty(); ++i)
      if (std::string(ports[i]).find(part) != std::string::npos) found = ports[i];
    if (ports != nullptr) jack_free(ports);
    return found;
  }
  bool connect(const std::string& from, const std::string& to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
  }

 private:
  jack_status_t status_{};
  jack_client_t* client_ = nullptr;
};

class LoadAndFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // a server killed under us must fail a test, not end it
    server_ = std::make_unique<qbtest::JackServer>(qbtest::kJackTestPeriod);
    ASSERT_TRUE(server_->ok()) << server_->error();
  }
  void TearDown() override {
    kvStopMidiInput();
    kvCloseMidiInput();
    kvCloseMidiOutput();
    peer_.reset();
    unit_.reset();
    server_.reset();
  }

  void startUnit(std::vector<std::string> args = {}) {
    args.insert(args.begin(), QBUNIT_PATH);
    unit_ = std::make_unique<qbtest::ChildProcess>(args);
    ASSERT_TRUE(unit_->waitFor("ready", 10s)) << "qbunit did not start";
  }
  void startPeer(std::vector<std::string> args = {}) {
    args.insert(args.begin(), MIDI_PEER_PATH);
    peer_ = std::make_unique<qbtest::ChildProcess>(args);
    ASSERT_TRUE(peer_->waitFor("ready", 10s)) << "the peer did not start";
  }

  // The unit's settings, asked for through the port library: empty when no reply.
  static Bytes askSettings() {
    kvStartMidiInput(4, 128);
    Bytes request(qb::kSettingsRequest.begin(), qb::kSettingsRequest.end());
    EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(request.data()), request.size()), 1);
    Bytes got;
    const auto deadline = Clock::now() + 1s;
    while (got.size() < static_cast<std::size_t>(qb::kSettingsDataLength) &&
           Clock::now() < deadline) {
      const int b = kvInputDataByte();
      if (b >= 0)
        got.push_back(static_cast<std::uint8_t>(b));
      else
        std::this_thread::sleep_for(200us);
    }
    kvStopMidiInput();
    return got;
  }

  std::unique_ptr<qbtest::JackServer> server_;
  std::unique_ptr<qbtest::ChildProcess> unit_;
  std::unique_ptr<qbtest::ChildProcess> peer_;
};

// qbunit takes 10,000 short messages a second for 10 s and 16 MB of System Exclusive that
// never ends, keeps its memory and still answers.
TEST_F(LoadAndFaults, UnitSurvivesAFloodAndAnEndlessMessage) {
  startUnit();
  startPeer({"--source", "Load source", "--sink", "Load sink"});
  Patchbay patchbay;
  ASSERT_TRUE(patchbay.ok());
  const std::string from = patchbay.find("Load source", JackPortIsOutput);
  const std::string to = patchbay.find(qb::kUsbOutputPortName, JackPortIsInput);
  ASSERT_TRUE(patchbay.connect(from, to)) << from << " -> " << to;
  const pid_t unit = unit_->pid();

  const long memoryBefore = qbtest::privateResidentKb(unit);
  const double cpuBefore = CpuSeconds(unit);
  const auto floodStart = Clock::now();
  peer_->writeLine("flood 100000 10000");
  ASSERT_TRUE(peer_->waitFor("flooded", 30s));
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  const double floodCpu = CpuSeconds(unit) - cpuBefore;
  const long memoryAfterFlood = qbtest::privateResidentKb(unit);
  peer_->writeLine("stream 16777216");
  ASSERT_TRUE(peer_->waitFor("streamed", 60s));
  std::this_thread::sleep_for(200ms);
  const long memoryAfter = qbtest::privateResidentKb(unit);
  std::printf(
      "qbunit: flood of 100,000 in %.1f s took %.2f s of processor time; private memory %ld kB "
      "before, %ld kB after the flood, %ld kB after 16 MB without F7\n",
      floodSeconds, floodCpu, memoryBefore, memoryAfterFlood, memoryAfter);
  ASSERT_TRUE(Alive(unit));
  if (qbtest::kPrivateMemoryTells) {
    EXPECT_LT(memoryAfter - memoryBefore, 4096);
  }
  EXPECT_LT(floodCpu, 0.5 * floodSeconds) << "qbunit must not spin";

  ASSERT_EQ(kvOpenMidiInput(Name(qb::kUsbInputPortName)), 1);
  ASSERT_EQ(kvOpenMidiOutput(Name(qb::kUsbOutputPortName)), 1);
  const Bytes reply = askSettings();
  EXPECT_TRUE(qb::IsWellFormedSysEx(reply.data(), reply.size())) << reply.size() << " bytes";
}

// The program's input takes 10,000 short messages a second for 10 s, drained every 30 ms
// as the SMPTE test window does: every message arrives once and in order, memory stays
// put, and the wait costs little processor time.
TEST_F(LoadAndFaults, ProgramInputKeepsUpWithAFlood) {
  startPeer();
  ASSERT_EQ(kvOpenMidiInput(Name(qb::kUsbInputPortName)), 1);
  while (kvShortDataReady())
    kvInputShortMsg();
  kvStartMidiInput(4, 512);
  const long memoryBefore = qbtest::privateResidentKb();
  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  peer_->writeLine("flood 100000 10000");
  unsigned received = 0;
  bool inOrder = true;
  int waiting = 0;
  while (received < 100000 && Clock::now() - start < 30s) {
    std::this_thread::sleep_for(30ms);
    while (kvShortDataReady()) {
      const unsigned long m = kvInputShortMsg();
      const unsigned expected = 0x90 | ((received & 0x7F) << 8) | (((received >> 7) & 0x7F) << 16);
      inOrder = inOrder && m == expected;
      ++received;
    }
    if (received >= 100000 && !peer_->waitFor("flooded", 1s)) ++waiting;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuBefore;
  const long memoryAfter = qbtest::privateResidentKb();
  std::printf(
      "program input: %u of 100,000 in %.1f s, %.2f s of processor time; private memory %ld kB "
      "before, %ld kB after\n",
      received, seconds, cpu, memoryBefore, memoryAfter);
  EXPECT_EQ(received, 100000u);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(waiting, 0);
  if (qbtest::kPrivateMemoryTells) {
    EXPECT_LT(memoryAfter - memoryBefore, 2048);
  }
  EXPECT_LT(cpu, 0.5 * seconds) << "the program must not spin";
}

// The unit killed while the program reads its settings at start, then the server killed
// while the program runs: the program goes on without spinning, and ends on SIGTERM with
// its settings file whole.
TEST_F(LoadAndFaults, ProgramSurvivesTheUnitAndTheServerDying) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qbload-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path settings = dir / "settings.reg";
  startUnit({"-v", "--delay", "20"});
  qbtest::ChildProcess program({QBREMOTE_PATH}, {{"QT_QPA_PLATFORM", "offscreen"},
                                                 {"QBREMOTE_REGISTRY", settings.string()}});
  ASSERT_TRUE(program.running());
  // Mid-synchronisation: the unit has answered a few requests.
  int requests = 0;
  const auto readStart = Clock::now();
  while (requests < 4 && Clock::now() - readStart < 10s)
    if (const auto line = unit_->readLine(1s); line && line->find(" recv ") != std::string::npos)
      ++requests;
  ASSERT_EQ(requests, 4) << "the program did not start reading";
  unit_->stop(SIGKILL);
  unit_.reset();

  const auto sample = [&](const char* when) {
    const double cpu0 = CpuSeconds(program.pid());
    std::this_thread::sleep_for(2s);
    const double cpu = CpuSeconds(program.pid()) - cpu0;
    std::printf("QbRemote %s: %.2f s of processor time in 2 s\n", when, cpu);
    EXPECT_TRUE(Alive(program.pid())) << when;
    EXPECT_LT(cpu, 1.0) << when << ": it must not spin";
  };
  sample("with the unit gone during its reads");
  server_->stop(SIGKILL);
  sample("with the server gone");

  const auto stopStart = Clock::now();
  const int status = program.stop(SIGTERM, 10s);
  const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
  std::printf("QbRemote ended %.2f s after SIGTERM\n", stopSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(stopSeconds, 3.0) << "no read may hold the program beyond its deadline";
  std::ifstream file(settings);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Audio for Film"), std::string::npos) << "the settings file was lost";
  std::filesystem::remove_all(dir);
}

}  // namespace
