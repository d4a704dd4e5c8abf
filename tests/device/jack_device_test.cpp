// The device link end to end: CDeviceLink through libKvMidi32 over a private JACK
// server, against qbunit, the emulated unit, running as a separate process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigList.h"
#include "device/DeviceLink.h"
#include "device/MidiDevice.h"
#include "emulator/UnitState.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/support/jack_port_names.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the link in real time against qbunit processes, with JACK carrying the messages between
// them. A test starts one or more units with switches that set their names, state or silence,
// opens the link or reads through it, then checks the link's mirror and, where -v is given, the
// lines the unit printed. Registering the environment in a static initialiser puts it in place
// before the tests run, and SetUp depends on it through JackReady. The fixture owns the processes,
// while the open ports belong to the library and are shared by every link in this process.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

// Gives two upper-case digits a byte with single spaces between, the form of the unit's -v lines:
// bytes F0 and 7E become "F0 7E". The four characters of buf just hold a space, two digits and the
// terminator.
std::string hex(const std::uint8_t* b, std::size_t n) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    out += buf;
  }
  return out;
}

class JackDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    kvInitializeDLL(nullptr);
    // The process id and the test name keep state files apart when several test processes run at
    // once.
    dir_ = std::filesystem::temp_directory_path() /
           ("qb-jack-device-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Ports are closed while the units still exist, and the directory goes last because a unit
    // given --state keeps its file there.
    kvCloseMidiInput();
    kvCloseMidiOutput();
    units_.clear();
    std::filesystem::remove_all(dir_);
  }

  // Starts qbunit with `args` and waits until its ports exist.
  qbtest::ChildProcess& startUnit(std::vector<std::string> args) {
    args.insert(args.begin(), QBUNIT_PATH);
    // The vector holds pointers, so a reference returned earlier stays valid when a later
    // startUnit makes units_ grow.
    units_.push_back(std::make_unique<qbtest::ChildProcess>(args));
    auto& unit = *units_.back();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a unit that fails to start
    // marks the test as failed but the test carries on.
    EXPECT_TRUE(unit.waitFor("ready", 5s)) << "qbunit did not start";
    return unit;
  }

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<qbtest::ChildProcess>> units_;
};

TEST_F(JackDevice, StartUpReadsWhatTheUnitHolds) {
  qb::emu::UnitState state{};
  ConfigRecord& s = state.settings.smpte;
  s.flywheel = 17;
  s.format = Fps2997;
  s.startHours = 10;
  s.startMinutes = 20;
  s.startSeconds = 30;
  s.startFrames = 28;
  for (int i = 0; i < 8; ++i)
    s.userBits[i] = static_cast<std::uint8_t>(i * 2);
  state.settings.activeProgram = 3;
  // The x == p term separates programs whose sums pick the same cells: programs 2 and 7 both set
  // 3, 8, 13 and so on, but program 2 adds cell 2 and program 7 adds cell 7.
  for (int p = 0; p < 8; ++p)
    for (int x = 0; x < 64; ++x)
      state.programs[p][x] = static_cast<std::uint8_t>((x + p) % 5 == 0 || x == p);
  const std::string file = (dir_ / "unit.state").string();
  std::string error;
  // The file must be complete before the unit starts, since this is how the unit gets the state
  // that the link is expected to read.
  ASSERT_TRUE(qb::emu::SaveUnitState(file, state, error)) << error;
  startUnit({"--state", file});

  CDeviceLink link;
  const auto start = Clock::now();
  ASSERT_EQ(link.OpenDevice(), 1);
  const auto took = Clock::now() - start;
  EXPECT_EQ(link.current.flywheel, 17);
  EXPECT_EQ(link.current.format, Fps2997);
  EXPECT_EQ(link.current.startHours, 10);
  EXPECT_EQ(link.current.startFrames, 28);
  EXPECT_EQ(link.current.userBits[7], 14);
  EXPECT_EQ(link.currentProgram, 3);
  for (int p = 0; p < 8; ++p)
    EXPECT_EQ(link.programs[p], state.programs[p]) << "program " << p + 1;
  EXPECT_STREQ(link.current.name, "Current Harware Configuration") << "the list is empty";
  EXPECT_LT(took, 10s);
}

TEST_F(JackDevice, SetterReachesTheUnit) {
  const std::string file = (dir_ / "unit.state").string();
  auto& unit = startUnit({"-v", "--state", file});
  CDeviceLink link;
  ASSERT_EQ(link.OpenDevice(), 1);
  ASSERT_EQ(link.SetFlywheel(99), 1);
  // Built from the link's mirror after the setter, so it carries 99 only if SetFlywheel updated
  // the mirror as well. The active program travels in the same message.
  const auto wire = qb::BuildSettingsData(link.current, link.currentProgram);
  std::optional<std::string> seen;
  const std::string expected = "recv " + hex(wire.data(), wire.size());
  // Sent once: the unit must show exactly these bytes.
  const auto deadline = Clock::now() + 2s;
  // Unrelated lines are skipped. The deadline is checked between reads, so a read begun just
  // before 2 s can stretch the wait to about 2.5 s.
  while (!seen && Clock::now() < deadline) {
    auto next = unit.readLine(500ms);
    if (next && next->find(expected) != std::string::npos) seen = next;
  }
  EXPECT_TRUE(seen) << "-v shows the SettingsData bytes";
  // The unit is stopped before its state file is loaded, so the file is read after the process has
  // finished with it.
  EXPECT_EQ(unit.stop(SIGTERM), 0) << "a clean exit on SIGTERM";
  qb::emu::UnitState saved{};
  std::string error;
  ASSERT_EQ(qb::emu::LoadUnitState(file, saved, error), qb::emu::StateLoad::Loaded) << error;
  EXPECT_EQ(saved.settings.smpte.flywheel, 99) << "the unit applied it";
}

TEST_F(JackDevice, UsbPairIsOpenedWhenBothArePresent) {
  // The slash-S unit starts first, so starting order does not favour the USB pair.
  startUnit({"--slash-s"});
  startUnit({});
  CDeviceLink link;
  ASSERT_EQ(link.OpenDevice(), 1);
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, qb::kUsbInputPortName);
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, qb::kUsbOutputPortName);
}

// Lines of the unit's -v output that show a message received, until `quiet` passes
// without one.
std::vector<std::string> Received(qbtest::ChildProcess& unit, std::chrono::milliseconds quiet) {
  std::vector<std::string> lines;
  // The quiet time starts again after each line, received message or not, so the call can last
  // longer than `quiet`. Lines read here are used up: a later call returns newer ones only.
  // Cutting at "recv" drops whatever precedes it, so results can be compared whole.
  while (auto line = unit.readLine(quiet))
    if (line->find(" recv ") != std::string::npos)
      lines.push_back(line->substr(line->find("recv")));
  return lines;
}

// The unit under a bridge's names, behind a device that answers nothing: found by its
// answer to IdentityRequest and opened with the start-up traffic of the built-in pair; the
// silent device was sent IdentityRequest only. The next time, with the pair remembered,
// the unit's output is asked first and the silent device hears nothing.
TEST_F(JackDevice, FoundByItsAnswerUnderABridgesNamesThenFirstWhenRemembered) {
  auto& other = startUnit({"-v", "--silent", "--name", "Other Synth MIDI 1"});
  auto& unit = startUnit({"-v", "--name", "Quillbeck 8x8 MIDI 1"});
  const std::string identity = "recv F0 7E 7F 06 01 F7";
  const std::string writerStop = "recv F0 7E 00 04 04 00 F7";
  std::string remembered;
  {
    CDeviceLink link;
    const auto start = Clock::now();
    ASSERT_EQ(link.OpenDevice(), 1);
    std::printf("found by the probe and synchronised in %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Probe);
    char name[80];
    kvGetMidiInputName(name, sizeof name);
    EXPECT_STREQ(name, "Quillbeck 8x8 MIDI 1 (capture)");
    kvGetMidiOutputName(name, sizeof name);
    EXPECT_STREQ(name, "Quillbeck 8x8 MIDI 1 (playback)");
    remembered = name;
    const auto got = Received(unit, 300ms);
    std::size_t requests = 0;
    // Counts the leading identity requests, whose number may vary, to find where the start-up
    // traffic begins. With two requests, entries 2 and 3 must be the writer stops and entry 4 the
    // first read, hence the size of at least requests + 3.
    while (requests < got.size() && got[requests] == identity)
      ++requests;
    EXPECT_GE(requests, 2u) << "asked at least with the other device, then alone";
    ASSERT_GE(got.size(), requests + 3);
    EXPECT_EQ(got[requests], writerStop);
    EXPECT_EQ(got[requests + 1], writerStop);
    // The 16 characters cover "recv" and the first four bytes, so the rest of the request is left
    // open.
    EXPECT_EQ(got[requests + 2].substr(0, 16), "recv F0 00 01 05") << "then the confirmed reads";
    // Besides checking the lines, this empties the silent device's output, so that what is read
    // after the second opening can only come from that opening.
    for (const auto& line : Received(other, 100ms))
      EXPECT_EQ(line, identity) << "the silent device was sent more than IdentityRequest";
  }
  CDeviceLink link;
  // Only the output is remembered. The result is still FoundBy::Probe: a remembered name changes
  // the order of asking but does not replace the probe.
  link.SetRememberedPorts("", remembered);
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Probe);
  EXPECT_TRUE(Received(other, 100ms).empty()) << "the remembered output is asked first";
}

// The names of the listed devices that end in `own`.
std::vector<std::string> DevicesEndingIn(const std::string& own, bool inputs) {
  std::vector<std::string> names;
  // Matching the end finds a port both under its own name and as "client:port". The size test
  // comes first because the subtraction would wrap round for a name shorter than `own`.
  for (const MidiDevice& d : ListMidiDevices(inputs))
    if (d.name.size() >= own.size() &&
        d.name.compare(d.name.size() - own.size(), own.size(), own) == 0)
      names.push_back(d.name);
  // Sorted so that comparisons do not depend on the order in which devices are listed.
  std::sort(names.begin(), names.end());
  return names;
}

// This is the standard MIDI Identity Request; its 7F addresses all device IDs. Both constants have
// the form that Received returns.
const std::string kIdentityRequest = "recv F0 7E 7F 06 01 F7";
const std::string kWriterStop = "recv F0 7E 00 04 04 00 F7";

// Two bridge names alike in their first 31 characters, the silent device first: both are
// listed whole, and the pair that answered the probe is the pair opened and shown.
TEST_F(JackDevice, LongLookAlikeNamesOpenThePairThatAnswered) {
  // The two names first differ at character 35. Cut to 31 characters, both would end in "[2" and
  // be the same, so opening by a shortened name could reach the silent device.
  const std::string midi1 = "Quillbeck 8x8 MIDI interface [24] MIDI 1";
  const std::string smpte = "Quillbeck 8x8 MIDI interface [24] SMPTE";
  auto& silent = startUnit({"-v", "--silent", "--name", midi1});
  auto& unit = startUnit({"-v", "--name", smpte});
  EXPECT_EQ(DevicesEndingIn(" (capture)", true),
            (std::vector<std::string>{midi1 + " (capture)", smpte + " (capture)"}));
  EXPECT_EQ(DevicesEndingIn(" (playback)", false),
            (std::vector<std::string>{midi1 + " (playback)", smpte + " (playback)"}));

  CDeviceLink link;
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Probe);
  EXPECT_EQ(link.GetInputPortName(), smpte + " (capture)");
  EXPECT_EQ(link.GetOutputPortName(), smpte + " (playback)");
  // The library must report the long name whole too. The playback name has 50 characters, so the
  // buffer of 80 does not cut it.
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_EQ(std::string(name), smpte + " (capture)");
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_EQ(std::string(name), smpte + " (playback)");
  qb::IdentityReplyMessage reply{};
  EXPECT_EQ(link.ReadIdentityOnce(reply), 1) << "the open pair is the unit's";
  const auto got = Received(unit, 300ms);
  EXPECT_NE(std::find(got.begin(), got.end(), kWriterStop), got.end())
      << "the start-up traffic reached the unit that answered";
  for (const auto& line : Received(silent, 100ms))
    EXPECT_EQ(line, kIdentityRequest) << "the silent device was sent more than IdentityRequest";
}

// Two units of one name, the silent one first: told apart by their JACK clients, and the
// answering one opened. Once the other has gone, the name kept ("client:port") still opens
// the pair, now by JACK's full name, while the device carries its own name again.
TEST_F(JackDevice, SameNamesAreToldApartByClientAndOpenByJackName) {
  const std::string own = "Quillbeck 8x8 MIDI 1";
  auto& silent = startUnit({"-v", "--silent", "--name", own});
  auto& unit = startUnit({"-v", "--name", own});
  // JACK is asked directly here, which gives the expected full names without relying on the device
  // list under test.
  std::vector<std::string> jackIns = qbtest::JackPortsNamed(own + " (capture)", true);
  std::vector<std::string> jackOuts = qbtest::JackPortsNamed(own + " (playback)", false);
  std::sort(jackIns.begin(), jackIns.end());
  std::sort(jackOuts.begin(), jackOuts.end());
  ASSERT_EQ(jackIns.size(), 2u);
  ASSERT_EQ(jackOuts.size(), 2u);
  // While two ports share a name, the list shows JACK's full names, so it must equal what JACK
  // itself reports.
  EXPECT_EQ(DevicesEndingIn(own + " (capture)", true), jackIns);
  EXPECT_EQ(DevicesEndingIn(own + " (playback)", false), jackOuts);

  std::string in, out;
  {
    CDeviceLink link;
    ASSERT_EQ(link.OpenDevice(), 1);
    EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Probe);
    in = link.GetInputPortName();
    out = link.GetOutputPortName();
    // The test cannot tell from the names which client is the answering unit, so either is
    // accepted here; the identity read below settles which pair is open.
    EXPECT_NE(std::find(jackIns.begin(), jackIns.end(), in), jackIns.end()) << in;
    EXPECT_NE(std::find(jackOuts.begin(), jackOuts.end(), out), jackOuts.end()) << out;
    qb::IdentityReplyMessage reply{};
    EXPECT_EQ(link.ReadIdentityOnce(reply), 1) << "the open pair is the unit's";
    const auto got = Received(unit, 300ms);
    EXPECT_NE(std::find(got.begin(), got.end(), kWriterStop), got.end());
    for (const auto& line : Received(silent, 100ms))
      EXPECT_EQ(line, kIdentityRequest);
  }

  EXPECT_EQ(silent.stop(SIGTERM), 0);
  const auto deadline = Clock::now() + 3s;
  // The list follows the port's removal with some delay, so it is polled every 20 ms for up to 3
  // s. The assertion after the loop decides, whether the loop ended by success or by time.
  while (DevicesEndingIn(own + " (playback)", false) !=
             std::vector<std::string>{own + " (playback)"} &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(DevicesEndingIn(own + " (playback)", false),
            std::vector<std::string>{own + " (playback)"})
      << "alone, the port's own name";
  CDeviceLink link;
  link.SetChosenPorts(in, out);
  ASSERT_EQ(link.OpenDevice(), 1) << in << " / " << out;
  EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Chosen);
  // The link keeps reporting the full name it was given, although the device list now shows the
  // port's own name.
  EXPECT_EQ(link.GetInputPortName(), in);
  EXPECT_EQ(link.GetOutputPortName(), out);
  qb::IdentityReplyMessage reply{};
  EXPECT_EQ(link.ReadIdentityOnce(reply), 1);
}

TEST_F(JackDevice, MixedPairIsNotOpened) {
  // Each process offers one direction, and the two belong to differently named pairs, so neither
  // pair is complete.
  startUnit({"--only-output"});
  startUnit({"--slash-s", "--only-input"});
  CDeviceLink link;
  EXPECT_EQ(link.OpenDevice(), 0);
  EXPECT_EQ(link.IsInputOpen(), 0);
  EXPECT_EQ(link.IsOutputOpen(), 0);
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, "");
}

TEST_F(JackDevice, SilentUnitTimesOut) {
  startUnit({"--silent"});
  CDeviceLink link;
  // Opens the ports through the library and sets the link's flags by hand. This leaves out
  // OpenDevice and its start-up reads, so the time measured below is that of ReadSettings alone.
  link.inputOpen = kvOpenMidiInput(const_cast<char*>(qb::kUsbInputPortName));
  link.outputOpen = kvOpenMidiOutput(const_cast<char*>(qb::kUsbOutputPortName));
  ASSERT_TRUE(link.inputOpen && link.outputOpen);
  ConfigRecord record = link.current;
  int program = -1;
  const auto start = Clock::now();
  EXPECT_EQ(link.ReadSettings(record, program, 3, 2), 0);
  const auto took = Clock::now() - start;
  // The lower bound shows that the reads wait for an answer instead of failing at once; the upper
  // one shows that the retries come to an end.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(JackDevice, UnitKilledDuringAReadEndsAtTheDeadline) {
  // An answer delayed by 2 s comes long after the read's deadline, so the read is still waiting
  // when the unit is killed at 100 ms.
  auto& unit = startUnit({"--delay", "2000"});
  CDeviceLink link;
  link.inputOpen = kvOpenMidiInput(const_cast<char*>(qb::kUsbInputPortName));
  link.outputOpen = kvOpenMidiOutput(const_cast<char*>(qb::kUsbOutputPortName));
  ASSERT_TRUE(link.inputOpen && link.outputOpen);
  // The read blocks this thread, so the kill has to come from another. Until join is called the
  // test must not return early, as destroying a joinable std::thread ends the program; the check
  // in between is therefore an EXPECT.
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    unit.stop(SIGKILL);
  });
  ConfigRecord record{};
  int program = -1;
  const auto start = Clock::now();
  EXPECT_EQ(link.ReadSettingsOnce(record, program), 0);
  killer.join();
  EXPECT_LT(Clock::now() - start, 1s);
  // With the unit gone the next reads still end at their deadlines.
  const auto again = Clock::now();
  // The link's flags still say open although the other end has gone, so these reads go through the
  // normal path and must end by time alone.
  EXPECT_EQ(link.ReadSettings(record, program, 3, 2), 0);
  EXPECT_LT(Clock::now() - again, 2s);
}

}  // namespace
