// qbunit, the emulated unit as a program, over a private JACK server, seen from the
// computer's side through the port library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "portlib/include/kvmidi/KvMidi32.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigRecord.h"
#include "device/BackupFile.h"
#include "device/Protocol.h"
#include "tests/cli/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/support/jack_server.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using qb::kSlashSInputPortName;
using qb::kSlashSOutputPortName;
using qb::kUsbInputPortName;
using qb::kUsbOutputPortName;

char* Name(const std::string& s) {
  return const_cast<char*>(s.c_str());
}

template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, " %02X", b);
    text += digits;
  }
  return text;
}

#ifdef __SANITIZE_THREAD__
// Instrumented, qbunit and the library take several times as long to start and answer.
constexpr auto kQuickStart = 5s;
constexpr auto kReplyWait = 1500ms;
#else
constexpr auto kQuickStart = 1s;
constexpr auto kReplyWait = 500ms;
#endif
// Tests about other things allow for a busy machine.
constexpr auto kStartLimit = 5s;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

std::unique_ptr<qbtest::ChildProcess> Launch(std::vector<std::string> args) {
  args.insert(args.begin(), QBUNIT_PATH);
  return std::make_unique<qbtest::ChildProcess>(args);
}

// The exit status of a child that ends by itself: its output closes at exit.
int ExitStatusOf(qbtest::ChildProcess& child) {
  while (child.readLine(5s)) {
  }
  return child.stop(SIGKILL);
}

class Qbunit : public ::testing::Test {
 protected:
  void SetUp() override {
    // A JACK server that gives up on a late client closes its socket; the next write to it
    // must fail the test, not kill the whole run with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  }
  void TearDown() override {
    closePorts();
    unit_.reset();
  }

  // Starts qbunit; it must be ready within `limit`.
  void start(const std::vector<std::string>& args, std::chrono::milliseconds limit = kStartLimit) {
    const auto begin = Clock::now();
    unit_ = Launch(args);
    ASSERT_TRUE(unit_->waitFor("ready", 5s)) << "qbunit did not start";
    EXPECT_LT(Clock::now() - begin, limit);
  }
  // Ends it with SIGTERM; its exit status as from waitpid.
  int stop() { return unit_->stop(SIGTERM); }

  void openPorts(const char* in = qb::kUsbInputPortName, const char* out = qb::kUsbOutputPortName) {
    ASSERT_EQ(kvOpenMidiInput(Name(in)), 1);
    ASSERT_EQ(kvOpenMidiOutput(Name(out)), 1);
  }
  void closePorts() {
    kvStopMidiInput();
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }

  // Sends `request` and collects the System Exclusive bytes that come back within
  // `wait`, up to `length` of them.
  static Bytes exchange(const Bytes& request, std::size_t length,
                        std::chrono::milliseconds wait = kReplyWait) {
    kvStartMidiInput(4, 128);
    Bytes copy = request;
    EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()), 1);
    Bytes got;
    const auto deadline = Clock::now() + wait;
    while (got.size() < length && Clock::now() < deadline) {
      const int b = kvInputDataByte();
      if (b >= 0)
        got.push_back(static_cast<std::uint8_t>(b));
      else
        std::this_thread::sleep_for(200us);
    }
    kvStopMidiInput();
    return got;
  }
  // Sends a setting and reads it back: the unit handles messages in order, so its
  // answer shows whether it took the setting.
  static bool setAndConfirm(const Bytes& set, const Bytes& request, const Bytes& expected) {
    Bytes copy = set;
    if (kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()) != 1) return false;
    return exchange(request, expected.size()) == expected;
  }

  std::unique_ptr<qbtest::ChildProcess> unit_;
};

TEST_F(Qbunit, StartsQuicklyAnswersShowsTheBytesAndEndsCleanlyOnSigterm) {
  start({"-v"}, kQuickStart);
  openPorts();
  const Bytes reply = B(qb::BuildSettingsData(FactoryConfigTable[0], 0));
  ASSERT_EQ(exchange(B(qb::kSettingsRequest), reply.size()), reply);

  // -v: a time stamp, the direction and the bytes, one message per line.
  bool sawRequest = false;
  bool sawReply = false;
  while (!(sawRequest && sawReply)) {
    const auto line = unit_->readLine(2s);
    ASSERT_TRUE(line) << "no -v line for the exchange";
    std::istringstream words(*line);
    double stamp = -1;
    std::string direction;
    ASSERT_TRUE(words >> stamp >> direction) << *line;
    EXPECT_GE(stamp, 0.0);
    const std::string bytes = line->substr(line->find(direction) + direction.size());
    sawRequest |= direction == "recv" && bytes == Hex(B(qb::kSettingsRequest));
    sawReply |= direction == "send" && bytes == Hex(reply);
  }

  const int status = stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  closePorts();
  EXPECT_EQ(kvOpenMidiInput(Name(qb::kUsbInputPortName)), 0) << "the In-SMPTE port outlived qbunit";
  EXPECT_EQ(kvOpenMidiOutput(Name(qb::kUsbOutputPortName)), 0)
      << "the Out-SMPTE port outlived qbunit";
}

// The names qbunit --name "Quillbeck 8x8 MIDI 1" presents.
constexpr const char* kOtherIn = "Quillbeck 8x8 MIDI 1 (capture)";
constexpr const char* kOtherOut = "Quillbeck 8x8 MIDI 1 (playback)";

struct PortCase {
  const char* label;
  std::vector<std::string> args;
  const char* in;   // the port the computer reads, or null when absent
  const char* out;  // the port the computer writes to, or null when absent
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.label;
}

class QbunitPorts : public Qbunit, public ::testing::WithParamInterface<PortCase> {};

TEST_P(QbunitPorts, PresentsThePortsAskedFor) {
  const PortCase& c = GetParam();
  start(c.args);
  // A mixed pair is never offered: the other pair's names must be absent as well.
  for (const char* name : {qb::kUsbInputPortName, qb::kSlashSInputPortName, kOtherIn})
    EXPECT_EQ(kvOpenMidiInput(Name(name)), c.in && std::string(c.in) == name) << name;
  for (const char* name : {qb::kUsbOutputPortName, qb::kSlashSOutputPortName, kOtherOut})
    EXPECT_EQ(kvOpenMidiOutput(Name(name)), c.out && std::string(c.out) == name) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Options, QbunitPorts,
    ::testing::Values(
        PortCase{"Usb", {}, qb::kUsbInputPortName, qb::kUsbOutputPortName},
        PortCase{"SlashS", {"--slash-s"}, qb::kSlashSInputPortName, qb::kSlashSOutputPortName},
        PortCase{"OnlyInput", {"--only-input"}, qb::kUsbInputPortName, nullptr},
        PortCase{"OtherName", {"--name", "Quillbeck 8x8 MIDI 1"}, kOtherIn, kOtherOut},
        PortCase{"SlashSOnlyOutput",
                 {"--slash-s", "--only-output", "--api", "jack"},
                 nullptr,
                 qb::kSlashSOutputPortName}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Qbunit, KeepsItsStateInAFileBetweenRuns) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qbunit_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "unit.state").string();

  ConfigRecord settings = FactoryConfigTable[4];
  settings.userBits[3] = 0x0C;
  PatchbayProgram program{};
  program[CrossingIndex(0, 7)] = 1;
  program[CrossingIndex(6, 2)] = 1;
  const Bytes settingsReply = B(qb::BuildSettingsData(settings, 5));
  const Bytes programReply = B(qb::BuildPatchbayData(program, 3));

  start({"--state", file});
  openPorts();
  ASSERT_TRUE(
      setAndConfirm(B(qb::BuildSettingsData(settings, 5)), B(qb::kSettingsRequest), settingsReply));
  ASSERT_TRUE(setAndConfirm(B(qb::BuildPatchbayData(program, 3)), B(qb::BuildPatchbayRequest(3)),
                            programReply));
  const int status = stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  closePorts();
  // Only the file itself: no temporary file left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  start({"--state", file});
  openPorts();
  EXPECT_EQ(exchange(B(qb::kSettingsRequest), settingsReply.size()), settingsReply);
  EXPECT_EQ(exchange(B(qb::BuildPatchbayRequest(3)), programReply.size()), programReply);
  stop();
  closePorts();

  // A damaged file is reported and left as it is, never replaced by the defaults.
  { std::ofstream(file) << "qbunit state 1\nsettings F0 00 01\n"; }
  auto damaged = Launch({"--state", file});
  const int damagedStatus = ExitStatusOf(*damaged);
  EXPECT_TRUE(WIFEXITED(damagedStatus) && WEXITSTATUS(damagedStatus) == 1) << damagedStatus;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "qbunit state 1\nsettings F0 00 01\n");
  std::filesystem::remove_all(dir);
}

TEST_F(Qbunit, StartsFromABackupFileAndRefusesADamagedOneBeforeItsPorts) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qbunit_load." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ConfigRecord settings = FactoryConfigTable[2];
  settings.flywheel = 33;
  qb::UnitBackup backup;
  backup.settings = qb::BuildSettingsData(settings, 6);
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram program{};
    program[CrossingIndex(i, 0)] = 1;
    backup.programs[i] = qb::BuildPatchbayData(program, i);
  }
  const std::vector<std::uint8_t> bytes = qb::FormatBackup(backup);
  const std::string file = (dir / "show.syx").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

  start({"--load", file});
  openPorts();
  EXPECT_EQ(exchange(B(qb::kSettingsRequest), qb::kSettingsDataLength), B(backup.settings));
  for (int i : {0, 5, 7})
    EXPECT_EQ(exchange(B(qb::BuildPatchbayRequest(i)), qb::kPatchbayDataLength),
              B(backup.programs[i]))
        << i;
  stop();
  closePorts();

  // Damaged: said on stderr, and the unit never starts (no "ready", no ports).
  std::vector<std::uint8_t> damaged = bytes;
  damaged[qb::kSettingsDataLength + qb::kProgramNumberPosition] = 3;  // program 1 out of place
  const std::string bad = (dir / "damaged.syx").string();
  std::ofstream(bad, std::ios::binary)
      .write(reinterpret_cast<const char*>(damaged.data()), static_cast<long>(damaged.size()));
  const qbtest::ProgramRun refused = qbtest::RunProgram({QBUNIT_PATH, "--load", bad});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "qbunit: " + bad +
                             " is refused: patchbay program 1 is out of place: found 3 (at byte " +
                             std::to_string(qb::kSettingsDataLength) + "); nothing was started\n");
  std::filesystem::remove_all(dir);
}

// A server that stops answering (here: stopped with SIGSTOP) leaves libjack's close waiting
// for good; asked to end, the unit still ends within 2 s, with its state file whole.
TEST_F(Qbunit, EndsWithinTwoSecondsOfSigtermWhenTheServerHangs) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qbunit_hang." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "unit.state").string();
  ConfigRecord settings = FactoryConfigTable[2];
  settings.flywheel = 61;
  const Bytes settingsReply = B(qb::BuildSettingsData(settings, 2));
  start({"--state", file});
  openPorts();
  ASSERT_TRUE(
      setAndConfirm(B(qb::BuildSettingsData(settings, 2)), B(qb::kSettingsRequest), settingsReply));
  ASSERT_EQ(stop(), 0);
  closePorts();
  const auto contents = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string saved = contents();
  ASSERT_FALSE(saved.empty());

  {
    // A server of its own, which only the unit uses: this process never waits on it.
    qbtest::JackServer hung(qbtest::kJackTestPeriod);
    ASSERT_TRUE(hung.ok()) << hung.error();
    // On a server that is not ours (PipeWire's) there is no process of its own to stop.
    if (hung.external() || hung.pid() <= 0) GTEST_SKIP() << "needs a JACK server of its own";
    auto unit = Launch({"--state", file});
    ASSERT_TRUE(unit->waitFor("ready", 5s)) << "qbunit did not start";
    ASSERT_EQ(kill(hung.pid(), SIGSTOP), 0);
    const auto asked = Clock::now();
    const int status = unit->stop(SIGTERM, 5s);  // SIGKILL after that
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    std::printf("ended %lld ms after SIGTERM, status %d\n", static_cast<long long>(took.count()),
                status);
    kill(hung.pid(), SIGCONT);
    // Sanitized code runs several times slower: there the bound only guards against a hang.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(took, 4000ms);
#else
    EXPECT_LE(took, 2000ms);
#endif
    EXPECT_TRUE(WIFEXITED(status)) << "killed, not ended: " << status;
    setenv("JACK_DEFAULT_SERVER", qbtest::SharedJackServer()->name().c_str(), 1);
  }
  EXPECT_EQ(contents(), saved);
  // Only the file itself: no temporary file left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  start({"--state", file});
  openPorts();
  EXPECT_EQ(exchange(B(qb::kSettingsRequest), settingsReply.size()), settingsReply);
  EXPECT_EQ(stop(), 0);
  closePorts();
  std::filesystem::remove_all(dir);
}

TEST_F(Qbunit, IdentityAndFaultOptions) {
  start({"--family", "4", "--version-major", "2", "--version-minor", "261"});
  openPorts();
  const Bytes identity = B(qb::BuildIdentityReply(0x04, {0x02, 0x00, 0x05, 0x01}));
  EXPECT_EQ(exchange(B(qb::kIdentityRequest), identity.size()), identity);
  stop();
  closePorts();

  start({"--silent"});
  openPorts();
  EXPECT_TRUE(exchange(B(qb::kSettingsRequest), 27, 400ms).empty());
  stop();
  closePorts();

  start({"--delay", "200"});
  openPorts();
  const auto begin = Clock::now();
  const bool answered = exchange(B(qb::kSettingsRequest), 27, kReplyWait + 500ms).size() == 27u;
  if (answered) {
    EXPECT_GE(Clock::now() - begin, 200ms);
  }
  EXPECT_TRUE(answered);
  stop();
  closePorts();

  // Some replies missing, some differing from the true one, and enough true ones for a
  // confirmed read.
  start({"--flaky"});
  openPorts();
  const Bytes truth = B(qb::BuildSettingsData(FactoryConfigTable[0], 0));
  int missing = 0, wrong = 0, right = 0;
  for (int i = 0; i < 24; ++i) {
    const Bytes got = exchange(B(qb::kSettingsRequest), 27);
    if (got.empty())
      ++missing;
    else if (got == truth)
      ++right;
    else
      ++wrong;
  }
  EXPECT_GT(missing, 0);
  EXPECT_GT(wrong, 0);
  EXPECT_GE(right, 8);
}

// The writer runs on the unit's own clock at the real rate, and waiting for the next
// quarter frame costs no busy core (little beyond what the idle unit costs). The rate is read from
// the time codes themselves, so a late delivery does not skew it.
// Ended while it sends (the writer running, a reader connected), the unit exits cleanly
// every time: its JACK client stops before anything it sends from is freed.
TEST_F(Qbunit, EndsCleanlyOnSigtermWhileSending) {
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    start({});
    openPorts();
    kvStartMidiInput(4, 128);
    ConfigRecord from{};
    from.format = Fps30;
    Bytes message = B(qb::BuildWriterStart(from));
    ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(message.data()), message.size()), 1);
    const auto deadline = Clock::now() + kReplyWait;
    while (!kvShortDataReady() && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(kvShortDataReady()) << "the writer did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(run * 13));  // anywhere in a cycle
    EXPECT_EQ(stop(), 0);
    closePorts();
  }
}

TEST_F(Qbunit, TimecodeWriterKeepsItsRateWithoutSpinning) {
  start({});
  openPorts();
  kvStartMidiInput(4, 128);
  const auto cpuTicks = [pid = unit_->pid()] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
      fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
  };
  // What the unit's JACK client costs with the writer stopped: on a realtime server every
  // cycle wakes it, and that cost is not the writer's.
  const long idleBefore = cpuTicks();
  std::this_thread::sleep_for(2s);
  const long idleTicks = cpuTicks() - idleBefore;
  ConfigRecord start{};
  start.format = Fps25;  // 100 quarter frames a second
  start.startMinutes = 59;
  Bytes message = B(qb::BuildWriterStart(start));
  ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(message.data()), message.size()), 1);
  const auto deadline = Clock::now() + kReplyWait;
  while (!kvShortDataReady() && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(kvShortDataReady()) << "no quarter frames";

  struct Code {
    Clock::time_point at;
    int frame;  // frames since 00:00:00:00
  };
  std::vector<Code> codes;
  int piece[8] = {};
  int next = 0;  // the piece that continues the code being assembled
  int quarterFrames = 0;
  const auto begin = Clock::now();
  const long ticksBefore = cpuTicks();
  while (Clock::now() - begin < 2s) {
    while (kvShortDataReady()) {
      const unsigned long m = kvInputShortMsg();
      if ((m & 0xFF) != 0xF1) continue;
      ++quarterFrames;
      const int data = static_cast<int>((m >> 8) & 0x7F);
      const int p = data >> 4;
      next = p == next ? next : 0;
      if (p != next) continue;
      piece[next++] = data & 0x0F;
      if (next < 8) continue;
      next = 0;
      const int frames = piece[0] | (piece[1] & 1) << 4;
      const int seconds = piece[2] | (piece[3] & 3) << 4;
      const int minutes = piece[4] | (piece[5] & 3) << 4;
      const int hours = piece[6] | (piece[7] & 1) << 4;
      codes.push_back({Clock::now(), ((hours * 60 + minutes) * 60 + seconds) * 25 + frames});
    }
    std::this_thread::sleep_for(5ms);
  }
  const long ticks = cpuTicks() - ticksBefore;
  ASSERT_GE(codes.size(), 10u);
  // The least-squares slope of frame over arrival time: one late delivery (a stalled
  // cycle, a busy machine) moves it little.
  double st = 0, sf = 0, stt = 0, stf = 0;
  for (const Code& c : codes) {
    const double s = std::chrono::duration<double>(c.at - begin).count();
    st += s;
    sf += c.frame;
    stt += s * s;
    stf += s * c.frame;
  }
  const double n = static_cast<double>(codes.size());
  const double fps = (n * stf - st * sf) / (n * stt - st * st);
  // Wide enough for a machine under load, narrow enough to catch a writer that is not
  // driven by its own clock.
  EXPECT_NEAR(fps, 25.0, 2.5);
  EXPECT_GT(quarterFrames, 150);  // about 200
  EXPECT_LT(static_cast<double>(ticks - idleTicks) / sysconf(_SC_CLK_TCK), 0.2)
      << "of 2 s, beyond the " << idleTicks << " ticks of 2 s idle";
  EXPECT_LT(static_cast<double>(ticks) / sysconf(_SC_CLK_TCK), 1.0) << "of 2 s: a busy core";
}

TEST(QbunitOptions, BadOptionsExitWithStatus2) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"-x"},
      {"stray"},
      {"--delay"},
      {"--delay", "abc"},
      {"--delay", "-1"},
      {"--delay", "60001"},
      {"--family", "5"},
      {"--version-major", "128"},
      {"--version-minor", "x1"},
      {"--api", "oss"},
      {"--only-input", "--only-output"},
      {"--state", ""},
      {"--name", ""},
      {"--name", "X", "--slash-s"},
  };
  for (const auto& args : bad) {
    auto child = Launch(args);
    const int status = ExitStatusOf(*child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
        << args[0] << (args.size() > 1 ? " " + args[1] : "") << ": status " << status;
  }
  auto help = Launch({"--help"});
  ASSERT_TRUE(help->waitFor("Usage: qbunit", 5s));
  const int status = ExitStatusOf(*help);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
