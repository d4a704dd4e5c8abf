// qbctl end to end: the program over a private JACK server against qbunit, each in a
// process of its own; the unit keeps its state from one qbctl run to the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "device/BackupFile.h"
#include "tests/cli/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/support/jack_port_names.h"
#include "tests/support/text_file.h"

namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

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
  EXPECT_EQ(qbtest::ReadByteFile(first), qbtest::ReadByteFile(second));
  EXPECT_EQ(qbtest::ReadByteFile(first).size(), qb::kBackupFileSize);

  // A damaged file: refused, and qbunit hears nothing.
  std::vector<std::uint8_t> bytes = qbtest::ReadByteFile(first);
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

// --trace: get's whole start-up synchronisation on stderr, one line per message with its bytes
// and meaning; stdout as without it.
TEST_F(QbctlJack, TraceListsEveryMessageOfGet) {
  ASSERT_EQ(Run({"set", "flywheel", "21"}).status, 0);
  ASSERT_EQ(Run({"set", "format", "25"}).status, 0);
  ASSERT_EQ(Run({"set", "start", "01:02:03:04"}).status, 0);
  ASSERT_EQ(Run({"patch", "select", "6"}).status, 0);
  const auto plain = Run({"get"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto traced = Run({"get", "--trace"});
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(traced.out, plain.out);

  const std::string header = "F0 00 01 05 7F 00 00 04 00";
  std::vector<std::pair<std::string, std::string>> expected = {
      {"to unit    F0 7E 00 04 04 00 F7", "Writer stop"},
      {"to unit    F0 7E 00 04 04 00 F7", "Writer stop"},
  };
  for (int i = 0; i < 4; ++i) {
    expected.emplace_back("to unit    " + header + " 42 F7", "Settings request");
    expected.emplace_back(
        "from unit  " + header + " 02 01 02 03 04 01 00 00 00 00 00 00 00 00 00 15 06 F7",
        "Settings data: 25 fps, start 01:02:03:04, user bits 00000000, "
        "flywheel 21, program 6");
  }
  for (int program = 1; program <= 8; ++program) {
    const std::string number = "0" + std::to_string(program);
    for (int i = 0; i < 4; ++i) {
      expected.emplace_back("to unit    " + header + " 41 " + number + " F7",
                            "Patchbay request, program " + std::to_string(program));
      expected.emplace_back("from unit  " + header + " 01 " + number,
                            "Patchbay data, program " + std::to_string(program) + ", ");
    }
  }
  std::istringstream lines(traced.err);
  std::string line;
  std::size_t n = 0;
  double last = 0;
  // "   123.456 ms  to unit    F0 ... F7  Meaning"
  const std::regex shape(R"(^ *([0-9]+\.[0-9]{3}) ms  ((to|from) unit +[0-9A-F ]+?)  (.+)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    ASSERT_LT(n, expected.size()) << line;
    EXPECT_GE(std::stod(m[1]), last) << line;
    last = std::stod(m[1]);
    EXPECT_EQ(m[2].str().substr(0, expected[n].first.size()), expected[n].first) << line;
    EXPECT_EQ(m[4].str().substr(0, expected[n].second.size()), expected[n].second) << line;
    ++n;
  }
  EXPECT_EQ(n, expected.size()) << traced.err;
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

// qbctl against units under the names Linux bridges give, with no unit of the built-in
// names present.
class QbctlJackNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    dir_ =
        std::filesystem::temp_directory_path() / ("qbctl-jack-names-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    units_.clear();
    std::filesystem::remove_all(dir_);
  }
  void StartUnit(std::vector<std::string> args) {
    args.insert(args.begin(), QBUNIT_PATH);
    units_.push_back(std::make_unique<qbtest::ChildProcess>(args));
    EXPECT_TRUE(units_.back()->waitFor("ready", 5s)) << "qbunit did not start";
  }
  qbtest::ProgramRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), QBCTL_PATH);
    return qbtest::RunProgram(args, {{"QBREMOTE_REGISTRY", (dir_ / "settings").string()}});
  }
  // The device rows that `qbctl status` lists when it finds no unit: "  NAME (JACK)".
  std::vector<std::string> Rows(bool inputs) {
    const auto run = Run({"--input", "none", "--output", "none", "status"});
    EXPECT_NE(run.status, 0);
    const std::string heading = inputs ? "MIDI inputs:\n" : "MIDI outputs:\n";
    std::size_t at = run.out.find(heading);
    std::vector<std::string> rows;
    if (at == std::string::npos) return rows;
    at += heading.size();
    while (at < run.out.size() && run.out.compare(at, 2, "  ") == 0) {
      const std::size_t end = run.out.find('\n', at);
      rows.push_back(run.out.substr(at + 2, end - at - 2));
      at = end + 1;
    }
    return rows;
  }
  // How many of `rows` are exactly `row`.
  static long Count(const std::vector<std::string>& rows, const std::string& row) {
    return std::count(rows.begin(), rows.end(), row);
  }
  // Whether the settings file holds `value` as the string value `name`, in the text or the
  // hex(1) form.
  bool Remembered(const std::string& name, const std::string& value) {
    std::ifstream in(dir_ / "settings");
    std::string file;
    for (const char c : std::string(std::istreambuf_iterator<char>(in), {}))
      if (c != '\\' && c != '\n' && c != ' ') file.push_back(c);
    std::string hex;
    for (const unsigned char c : value) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02x,", c);
      hex += byte;
    }
    hex.pop_back();
    std::string text = value;
    std::erase(text, ' ');
    std::string key = "\"" + name + "\"=";
    std::erase(key, ' ');
    return file.find(key + "hex(1):" + hex) != std::string::npos ||
           file.find(key + "\"" + text + "\"") != std::string::npos;
  }

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<qbtest::ChildProcess>> units_;
};

// Two bridge names alike in their first 31 characters, the silent device first: status
// lists both whole, finds the unit that answers, shows and remembers its pair, and takes
// the pair by JACK's "client:port" names too.
TEST_F(QbctlJackNames, StatusFindsTheUnitAmongLongLookAlikes) {
  const std::string midi1 = "Quillbeck 8x8 MIDI interface [24] MIDI 1";
  const std::string smpte = "Quillbeck 8x8 MIDI interface [24] SMPTE";
  StartUnit({"--silent", "--name", midi1});
  StartUnit({"--name", smpte});
  const auto inputs = Rows(true);
  const auto outputs = Rows(false);
  EXPECT_EQ(Count(inputs, midi1 + " (capture) (JACK)"), 1);
  EXPECT_EQ(Count(inputs, smpte + " (capture) (JACK)"), 1);
  EXPECT_EQ(Count(outputs, midi1 + " (playback) (JACK)"), 1);
  EXPECT_EQ(Count(outputs, smpte + " (playback) (JACK)"), 1);

  const auto status = Run({"status"});
  ASSERT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("input:  " + smpte + " (capture)\noutput: " + smpte +
                            " (playback)\nfound:  by the unit's answer\n"),
            std::string::npos)
      << status.out;
  EXPECT_TRUE(Remembered("Unit Input Port", smpte + " (capture)"));
  EXPECT_TRUE(Remembered("Unit Output Port", smpte + " (playback)"));

  const auto jackIn = qbtest::JackPortsNamed(smpte + " (capture)", true);
  const auto jackOut = qbtest::JackPortsNamed(smpte + " (playback)", false);
  ASSERT_EQ(jackIn.size(), 1u);
  ASSERT_EQ(jackOut.size(), 1u);
  const auto chosen = Run({"--input", jackIn[0], "--output", jackOut[0], "status"});
  ASSERT_EQ(chosen.status, 0) << chosen.out << chosen.err;
  EXPECT_NE(chosen.out.find("input:  " + jackIn[0] + "\noutput: " + jackOut[0] +
                            "\nfound:  as chosen with --input/--output\n"),
            std::string::npos)
      << chosen.out;
}

// Two units of one name, the silent one first: each row told apart by its client, as JACK
// names the port, and --input/--output take those names: the answering pair works, the
// silent pair does not answer.
TEST_F(QbctlJackNames, SameNamesAreToldApartByClient) {
  const std::string own = "Quillbeck 8x8 MIDI 1";
  StartUnit({"--silent", "--name", own});
  StartUnit({"--name", own});
  const auto jackIns = qbtest::JackPortsNamed(own + " (capture)", true);
  const auto jackOuts = qbtest::JackPortsNamed(own + " (playback)", false);
  ASSERT_EQ(jackIns.size(), 2u);
  ASSERT_EQ(jackOuts.size(), 2u);
  const auto inputs = Rows(true);
  const auto outputs = Rows(false);
  for (const auto& name : jackIns)
    EXPECT_EQ(Count(inputs, name + " (JACK)"), 1) << name;
  for (const auto& name : jackOuts)
    EXPECT_EQ(Count(outputs, name + " (JACK)"), 1) << name;

  const auto status = Run({"status"});
  ASSERT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("found:  by the unit's answer"), std::string::npos) << status.out;
  std::string in, out;
  for (const auto& name : jackIns)
    if (status.out.find("input:  " + name + "\n") != std::string::npos) in = name;
  for (const auto& name : jackOuts)
    if (status.out.find("output: " + name + "\n") != std::string::npos) out = name;
  ASSERT_FALSE(in.empty()) << status.out;
  ASSERT_FALSE(out.empty()) << status.out;

  const auto answering = Run({"--input", in, "--output", out, "status"});
  EXPECT_EQ(answering.status, 0) << answering.out << answering.err;
  const std::string silentIn = jackIns[0] == in ? jackIns[1] : jackIns[0];
  const std::string silentOut = jackOuts[0] == out ? jackOuts[1] : jackOuts[0];
  const auto silent = Run({"--input", silentIn, "--output", silentOut, "status"});
  EXPECT_NE(silent.status, 0) << silent.out;
  EXPECT_EQ(silent.err.find("cannot open"), std::string::npos)
      << "the silent pair is found and opened, then does not answer: " << silent.err;
}

}  // namespace
