// qbctl as a program against its in-process emulated unit (--demo), each run a process of
// its own with a private settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "device/BackupFile.h"
#include "tests/cli/program_run.h"
#include "tests/support/child_process.h"

namespace {

using Json = nlohmann::json;
using qbtest::ProgramRun;

// Checks qbctl from outside, by the exit status, standard output and standard error of real runs.
// The fixture gives a test its own folder with a settings file in it; Run starts qbctl on that
// file, and Demo does the same with the emulated unit added. Configurations saved by one run are
// there for the next run of the same test, while a change to the demo unit ends with its process.
// So the order of steps matters for saved configurations, and each run meets a newly started unit.
class Qbctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name together keep apart the folders of tests that run at
    // the same time, so none reads another's settings file.
    dir_ = std::filesystem::temp_directory_path() /
           ("qbctl-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // RunProgram hands the list to execv, so the program's path has to stand first. With
  // `interruptAfterMs` above 0 the child gets SIGINT after that time; at 0 it runs until it ends
  // by itself.
  ProgramRun Run(std::vector<std::string> args, int interruptAfterMs = 0) {
    args.insert(args.begin(), QBCTL_PATH);
    return qbtest::RunProgram(args, {{"QBREMOTE_REGISTRY", (dir_ / "settings").string()}},
                              interruptAfterMs);
  }
  // Puts --demo before the command, and Run then puts the program before both: {"get"} becomes
  // qbctl --demo get. A test that starts the demo from a backup file calls Run instead, because
  // the file name has to follow --demo.
  ProgramRun Demo(std::vector<std::string> args, int interruptAfterMs = 0) {
    args.insert(args.begin(), "--demo");
    return Run(args, interruptAfterMs);
  }

  std::filesystem::path dir_;
};

// What went wrong is one line of qbctl's own, never a library's.
void ExpectOwnErrorLine(const ProgramRun& run, const std::string& what) {
  // An empty error passes here, so a caller that expects an error has to check for its text as
  // well.
  if (run.err.empty()) return;
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
  EXPECT_EQ(run.err.rfind("qbctl: ", 0), 0u) << what << ": " << run.err;
  // The first line break has to be the last character. "qbctl: x\n" has 9 characters and its break
  // at index 8, so it passes; a second line or a missing final break fails.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": one line: " << run.err;
}

// Sets accepted commands beside refused ones: status 0 goes with an expected output and an empty
// stderr, status 2 with the start of one error line. The rows share a settings file, so the get
// row, which expects the first factory configuration to be active, has to come before the row that
// applies another.
TEST_F(Qbctl, EveryCommandAndABadValueForEach) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a line the output holds ("" for none)
    const char* err;  // the start of the error after "qbctl: " ("" for none)
  };
  // Many refused values sit just past a limit: flywheel 121, frame 30 at 30 frames a second, hour
  // 24, program 0 and 9, output 9. The writer row still expects 00:01:00:00 although an earlier
  // row set 23:59:59:29, since that change went to another process's unit. In the patch set row,
  // input 2 keeps its route to output 2 and gains output 3.
  const Case cases[] = {
      {{"status"}, 0, "found:  by the unit's port names", ""},
      {{"status", "--json"}, 0, "\"found\": \"by the unit's port names\"", ""},
      {{"status", "now"}, 2, "", "status takes no argument"},
      {{"get"}, 0, "configuration: Audio (North America)", ""},
      {{"get", "all"}, 2, "", "get takes no argument"},
      {{"set", "format", "25"}, 0, "format:        25\n", ""},
      {{"set", "format", "26"}, 2, "", "bad format \"26\""},
      {{"set", "flywheel", "99"}, 0, "flywheel:      99", ""},
      {{"set", "flywheel", "jam"}, 0, "flywheel:      JAM", ""},
      {{"set", "flywheel", "121"}, 2, "", "bad flywheel \"121\""},
      {{"set", "start", "23:59:59:29"}, 0, "start:         23:59:59:29", ""},
      {{"set", "start", "00:00:00:30"}, 2, "", "bad start time"},
      {{"set", "start", "24:00:00:00"}, 2, "", "bad start time"},
      {{"set", "userbits", "1:2:3:4:5:6:7:F"}, 0, "userbits:      1:2:3:4:5:6:7:F", ""},
      {{"set", "userbits", "1:2:3"}, 2, "", "bad user bits"},
      {{"set", "colour", "red"}, 2, "", "unknown setting \"colour\""},
      {{"set", "format"}, 2, "", "set takes a setting and a value"},
      {{"patch", "show"}, 0, "program 1 (active)", ""},
      {{"patch", "show", "2"}, 0, "in 8        X X X X X X X X", ""},
      {{"patch", "show", "9"}, 2, "", "bad program number"},
      {{"patch", "set", "1", "2", "3", "on"}, 0, "in 2        . X X . . . . .", ""},
      {{"patch", "set", "1", "1", "1", "off"}, 0, "in 1        . . . . . . . .", ""},
      {{"patch", "set", "1", "2", "9", "on"}, 2, "", "bad output number \"9\""},
      {{"patch", "set", "1", "0", "1", "on"}, 2, "", "bad input number \"0\""},
      {{"patch", "set", "1", "2", "3", "maybe"}, 2, "", "bad route \"maybe\""},
      {{"patch", "select", "3"}, 0, "program 3 is active", ""},
      {{"patch", "select", "0"}, 2, "", "bad program number"},
      {{"patch", "default", "4"}, 0, "in 1        X X X X X X X X", ""},
      {{"patch", "default", "x"}, 2, "", "bad program number"},
      {{"patch", "swap"}, 2, "", "unknown patch command \"swap\""},
      {{"writer", "start"}, 0, "writer started at 00:01:00:00", ""},
      {{"writer", "stop"}, 0, "writer stopped", ""},
      {{"writer", "pause"}, 2, "", "writer takes start or stop"},
      {{"mtc", "listen"}, 2, "", "mtc takes watch"},
      {{"backup"}, 2, "", "backup takes a file name"},
      {{"backup", ""}, 2, "", "backup takes a file name, not an empty one"},
      {{"restore", "/nonexistent/backup.syx"}, 2, "", "cannot read /nonexistent/backup.syx"},
      {{"config", "list"}, 0, "Audio (North America)  ", ""},
      {{"config", "show", "Audio for Film"}, 0, "format:        24\n", ""},
      {{"config", "show", "Nope"}, 2, "", "no configuration named \"Nope\""},
      {{"config", "apply", "Audio for Film"}, 0, "applied \"Audio for Film\"", ""},
      {{"config", "delete", "Audio for Film"}, 2, "", "\"Audio for Film\" is a factory"},
      {{"config", "save", "A\\B"}, 2, "", "not a configuration name: it holds a backslash"},
      {{"config", "save", "A\tB"}, 2, "", "not a configuration name: it holds a tab"},
      {{"config", "save", "Bad\xFFName"}, 2, "", "not a configuration name: it is not UTF-8"},
      {{"config", "save", ""}, 2, "", "not a configuration name: it is empty"},
      {{"config", "frob"}, 2, "", "unknown config command \"frob\""},
      {{"frobnicate"}, 2, "", "unknown command \"frobnicate\""},
      {{}, 2, "", "no command given"},
      {{"get", "--colour"}, 2, "", "unknown option --colour"},
      {{"--help"}, 0, "Usage: qbctl [OPTION]... COMMAND [ARGUMENT]...", ""},
      {{"patch", "--help"},
       0,
       "Usage: qbctl patch show [N] [--json]     program N (1-8), or the active one",
       ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args)
      what += a + " ";
    const ProgramRun run = Demo(c.args);
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.out << run.err;
    // An empty string here means that the row makes no claim about the output.
    if (*c.out) {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << what << run.out;
    }
    if (*c.err) {
      EXPECT_EQ(run.err.rfind(std::string("qbctl: ") + c.err, 0), 0u) << what << run.err;
    } else {
      // A row without an expected error demands a silent stderr, so a stray warning on a
      // successful command fails the test.
      EXPECT_EQ(run.err, "") << what;
    }
    ExpectOwnErrorLine(run, what);
  }
}

// Uses Run without --demo, so the help has to come out with no unit chosen. The output must begin
// with the usage line of the very command asked about, which catches a general help text given in
// its place.
TEST_F(Qbctl, EveryCommandHasItsHelp) {
  for (const char* command :
       {"status", "get", "set", "patch", "writer", "mtc", "backup", "restore", "config"}) {
    const ProgramRun run = Run({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_EQ(run.out.rfind(std::string("Usage: qbctl ") + command, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// The one JSON value qbctl printed; discarded when the output is not JSON.
Json ReadJson(const std::string& text) {
  // The last argument turns exceptions off: bad text gives a discarded value, which is neither
  // object nor array, so the caller's assertion fails and can print the text.
  return Json::parse(text, nullptr, false);
}

// Reads the demo unit's starting state and the factory configurations through --json. The types
// count too: format is compared as a string, flywheel and program as numbers, and a JSON string
// never equals a number.
TEST_F(Qbctl, JsonReadsBack) {
  const ProgramRun get = Demo({"get", "--json"});
  ASSERT_EQ(get.status, 0) << get.err;
  const Json settings = ReadJson(get.out);
  ASSERT_TRUE(settings.is_object()) << get.out;
  EXPECT_EQ(settings["name"], "Audio (North America)");
  EXPECT_EQ(settings["format"], "30");
  EXPECT_EQ(settings["flywheel"], 10);
  EXPECT_EQ(settings["start"], "00:01:00:00");
  EXPECT_EQ(settings["userbits"], "0:0:0:0:0:0:0:0");
  EXPECT_EQ(settings["program"], 1);

  const ProgramRun patch = Demo({"patch", "show", "2", "--json"});
  ASSERT_EQ(patch.status, 0) << patch.err;
  const Json grid = ReadJson(patch.out);
  ASSERT_TRUE(grid.is_object()) << patch.out;
  EXPECT_EQ(grid["program"], 2);
  // Program 1 is the active one in a newly started demo unit, so program 2 has to say false.
  EXPECT_EQ(grid["active"], false);
  const Json& routes = grid["routes"];
  // The sizes are asserted before the loops index into the arrays, here and for each row.
  ASSERT_EQ(routes.size(), 8u);
  for (int in = 0; in < 8; ++in) {
    ASSERT_EQ(routes[in].size(), 8u);
    // Inputs count from 0 here, so in == 7 is the line "in 8" of the text form: program 2 routes
    // that input to all eight outputs and nothing else.
    for (int out = 0; out < 8; ++out)
      EXPECT_EQ(routes[in][out], in == 7 ? 1 : 0) << in << "," << out;
  }

  const ProgramRun list = Demo({"config", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const Json entries = ReadJson(list.out);
  ASSERT_TRUE(entries.is_array()) << list.out;
  // With a new settings file the list holds just the factory configurations, as the check of each
  // entry's factory flag confirms.
  ASSERT_EQ(entries.size(), 6u);
  int active = 0;
  for (const Json& entry : entries) {
    EXPECT_EQ(entry["factory"], true) << entry["name"];
    // The comparison adds 1 for each marked entry, so the total shows both a missing mark and a
    // second one.
    active += entry["active"] == true;
  }
  EXPECT_EQ(active, 1);

  const ProgramRun show = Demo({"config", "show", "Audio for Film", "--json"});
  const Json film = ReadJson(show.out);
  ASSERT_TRUE(film.is_object()) << show.out;
  EXPECT_EQ(film["format"], "24");
  EXPECT_FALSE(film.contains("program")) << "a configuration holds no program";
}

// Names are bytes in the settings file, not always UTF-8 (an older version or a hand edit
// may have put others there): --json replaces what is not, so its output is always JSON, and
// quotes in names are escaped.
TEST_F(Qbctl, JsonOfNamesThatAreNotUtf8IsStillJson) {
  // FF can't occur in UTF-8, and C3 opens a two-byte character but is followed by a space. Neither
  // byte can join the other, so each one is replaced separately.
  const std::string broken = "Show \xFF\xC3 \"A\"";
  ASSERT_EQ(Demo({"config", "save", "Show QQ \"A\""}).status, 0);
  {
    std::string text;
    {
      // The inner block closes the file before it is opened again for writing below.
      std::ifstream file(dir_ / "settings", std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(file), {});
    }
    // Replaces each place where the name occurs in the file. Both spellings are 7 bytes long, and
    // the new one does not contain the searched text, so the loop comes to an end.
    for (std::size_t at = text.find("Show QQ"); at != std::string::npos; at = text.find("Show QQ"))
      text.replace(at, 7, "Show \xFF\xC3");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next qbctl reads it.
    std::ofstream(dir_ / "settings", std::ios::binary | std::ios::trunc) << text;
  }
  // Two replacement characters, one for each bad byte; the quotes have to come back unchanged
  // after unescaping.
  const std::string replaced = "Show \uFFFD\uFFFD \"A\"";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "list", "--json"},
        std::vector<std::string>{"config", "show", broken, "--json"}}) {
    const ProgramRun run = Demo(args);
    ASSERT_EQ(run.status, 0) << args[1] << run.err;
    const Json json = ReadJson(run.out);
    ASSERT_FALSE(json.is_discarded()) << args[1] << ": " << run.out;
    // list prints an array and show a single object. The saved configuration is expected last in
    // the list, behind the factory ones.
    const Json& named = json.is_array() ? json.back() : json;
    EXPECT_EQ(named["name"], replaced) << args[1] << ": " << run.out;
  }
}

// Takes one saved configuration through its life in separate processes: save makes it active,
// apply moves the mark to a factory one, delete removes it. restore-factory works on factory names
// only. Each step builds on the file the steps before it left, so they can't be reordered.
TEST_F(Qbctl, ConfigurationsAreKeptInTheSettingsFileWithTheDialogsRules) {
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const Step steps[] = {
      {{"config", "save", "Show A"}, 0, "saved the unit's settings as \"Show A\""},
      {{"config", "list"}, 0, "* Show A "},
      {{"config", "restore-factory", "Show A"}, 2, ""},
      {{"config", "apply", "Audio for Film"}, 0, ""},
      {{"config", "list"}, 0, "* Audio for Film "},
      {{"config", "restore-factory", "Audio for Film"}, 0, "restored \"Audio for Film\""},
      {{"config", "delete", "Show A"}, 0, "deleted \"Show A\""},
      {{"config", "show", "Show A"}, 2, ""},
  };
  for (const Step& step : steps) {
    const ProgramRun run = Demo(step.args);
    EXPECT_EQ(run.status, step.status) << step.args[1] << " " << run.err;
    // An empty expected text is found at position 0, so the refused steps are checked by their
    // status alone.
    EXPECT_NE(run.out.find(step.out), std::string::npos) << step.args[1] << ": " << run.out;
  }
  // A name over 255 bytes is cut before a whole character, as the save dialog cuts it.
  std::string longName(254, 'x');
  // 254 bytes and the first two-byte character make 256, one over the limit. Cutting at 255 would
  // leave half a character, so the name has to end at 254.
  longName += "\xC3\xA9\xC3\xA9";  // two two-byte characters: the first overflows
  const ProgramRun save = Demo({"config", "save", longName});
  ASSERT_EQ(save.status, 0) << save.err;
  // Finding the configuration under exactly 254 letters shows where the cut was made; a name with
  // a stray C3 at its end would not match.
  const ProgramRun show = Demo({"config", "show", std::string(254, 'x')});
  EXPECT_EQ(show.status, 0) << show.err;
}

// Names that differ only in letter case are one key in the settings file: a twin is refused
// unless spelled as stored, and --replace replaces it under the stored spelling.
TEST_F(Qbctl, ACaseTwinIsRefusedOrReplacedUnderTheStoredSpelling) {
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* out;  // a line the output holds ("" for none)
    const char* err;  // what the error holds ("" for none)
  };
  // save compares names without regard to letter case, while show wants the stored spelling, so
  // "late show" is refused by both but for different reasons. The --replace row names a third
  // spelling and still has to report the stored one.
  const Step steps[] = {
      {{"config", "save", "Late Show"}, 0, "saved the unit's settings as \"Late Show\"", ""},
      {{"config", "save", "late show"}, 2, "", "a configuration named \"Late Show\" exists"},
      {{"config", "show", "late show"}, 2, "", "no configuration named \"late show\""},
      {{"config", "save", "Late Show"}, 0, "as \"Late Show\"", ""},  // as stored: replaced
      {{"config", "save", "LATE SHOW", "--replace"}, 0, "as \"Late Show\"", ""},
      {{"config", "show", "Late Show"}, 0, "configuration: Late Show", ""},
  };
  for (const Step& step : steps) {
    std::string what;
    for (const std::string& a : step.args)
      what += a + " ";
    const ProgramRun run = Demo(step.args);
    EXPECT_EQ(run.status, step.status) << what << run.err;
    EXPECT_NE(run.out.find(step.out), std::string::npos) << what << ": " << run.out;
    // The error text may stand anywhere in stderr, and an empty one checks nothing, so a warning
    // on a successful step would not fail here.
    EXPECT_NE(run.err.find(step.err), std::string::npos) << what << ": " << run.err;
  }
  const ProgramRun list = Demo({"config", "list"});
  // The last listing shows that neither the refused save nor the replacing one left a second
  // entry, and that the stored spelling is still the active configuration.
  EXPECT_NE(list.out.find("* Late Show "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("late show"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("LATE SHOW"), std::string::npos) << list.out;
}

// Edits a real backup at known offsets and restores it to a newly started demo unit, so both edits
// differ from what that unit holds. The settings message takes the first 27 bytes and each
// program's message 28 after it.
TEST_F(Qbctl, BackupThenRestoreOfAnEditedFile) {
  const std::string file = (dir_ / "unit.syx").string();
  const ProgramRun backup = Demo({"backup", file});
  ASSERT_EQ(backup.status, 0) << backup.err;
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Asserted before the test reads and changes bytes at fixed offsets.
  ASSERT_EQ(bytes.size(), qb::kBackupFileSize);
  ASSERT_TRUE(qb::ParseBackup(bytes).ok());
  // The start time lies at bytes 10 to 13 as hours, minutes, seconds and frames, so byte 11 is the
  // 1 of 00:01:00:00.
  EXPECT_EQ(bytes[10 + 1], 1) << "the demo unit's start minute";

  // Another start time and program 3 routed otherwise: restored and confirmed.
  bytes[10] = 7;
  // Program 3 begins at 27 + 2 * 28 = 83, and its first routing byte is 11 further on, at 94. The
  // exclusive-or changes bits 0 and 2 only, so the byte stays below 0x80, as data inside a SysEx
  // message must.
  bytes[27 + 2 * 28 + 11] ^= 0x5;
  const std::string edited = (dir_ / "edited.syx").string();
  std::ofstream(edited, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  const ProgramRun restore = Demo({"restore", edited});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_NE(restore.out.find("all confirmed"), std::string::npos) << restore.out;

  // Six programs end at 27 + 6 * 28 = 195, so 200 bytes stop inside the seventh. The refusal must
  // come with status 2 and say that nothing was sent.
  bytes.resize(200);
  std::ofstream(edited, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  const ProgramRun refused = Demo({"restore", edited});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("is refused, nothing was sent: the file is cut short"),
            std::string::npos)
      << refused.err;
}

// The demo unit started from a backup holds it: what get shows, and a backup taken of it is
// the same file. A file that is refused starts nothing.
TEST_F(Qbctl, DemoFromABackupFileHoldsItAndADamagedOneStartsNothing) {
  ConfigRecord settings = FactoryConfigTable[4];
  settings.flywheel = 77;
  settings.startHours = 2;
  settings.startMinutes = 3;
  settings.startSeconds = 4;
  settings.startFrames = 5;
  qb::UnitBackup backup;
  // The program number counts from 0 here, so 2 appears as program 3 in the output of get.
  backup.settings = qb::BuildSettingsData(settings, 2);
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram program = DefaultPatchbayTable[i];
    // Flips a different crossing in each program, index pair (0, 7) in the first, (1, 6) in the
    // second and so on, so programs that were left at their defaults or mixed up would change the
    // second backup.
    program[CrossingIndex(i, 7 - i)] ^= 1;
    backup.programs[i] = qb::BuildPatchbayData(program, i);
  }
  const std::vector<std::uint8_t> bytes = qb::FormatBackup(backup);
  const std::string file = (dir_ / "show.syx").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

  const ProgramRun get = Run({"--demo", file, "get"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("flywheel:      77\n"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("start:         02:03:04:05\n"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("program:       3\n"), std::string::npos) << get.out;
  const std::string again = (dir_ / "again.syx").string();
  // Takes the file in the --demo=FILE form, where the run above gave it as a separate word; both
  // forms have to work.
  const ProgramRun backedUp = Run({"--demo=" + file, "backup", again});
  ASSERT_EQ(backedUp.status, 0) << backedUp.err;
  std::ifstream in(again, std::ios::binary);
  // Comparing all bytes also covers the patchbay programs, which the output of get above is not
  // checked for.
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);

  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 100);
  std::vector<std::uint8_t> foreign = bytes;
  // Changes a byte near the start of the first message and leaves the length as it was, so the
  // file is refused for its content and not for being short.
  foreign[1] = 0x41;
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string why;
  } refused[] = {
      {"cut.syx", cut, " is refused: the file is cut short"},
      {"foreign.syx", foreign, " is refused: not a backup of this unit"},
  };
  for (const auto& r : refused) {
    const std::string path = (dir_ / r.name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<long>(r.bytes.size()));
    const ProgramRun run = Run({"--demo", path, "get"});
    EXPECT_EQ(run.status, 2) << r.name;
    // get must print nothing at all, so a refused file can't be answered with the settings of an
    // ordinary demo unit.
    EXPECT_EQ(run.out, "") << r.name;
    EXPECT_EQ(run.err.rfind("qbctl: " + path + r.why, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("; the demo was not started\n"), std::string::npos) << run.err;
  }
  const ProgramRun missing = Run({"--demo", (dir_ / "none.syx").string(), "get"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "qbctl: cannot read " + (dir_ / "none.syx").string() +
                             ": No such file or directory; the demo was not started\n");
}

// Status 0 shows that qbctl handled SIGINT and ended by itself: RunProgram leaves the status at -1
// for a child that a signal killed. No writer is started, so the watch has to report that it is
// not locked.
TEST_F(Qbctl, MtcWatchRunsUntilInterruptedAndExitsZero) {
  const ProgramRun run = Demo({"mtc", "watch"}, 700);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("not locked"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(Qbctl, WithoutTheUnitItSaysWhatToDo) {
  // A MIDI system without those ports: the virtual transport, empty.
  const ProgramRun run = qbtest::RunProgram(
      {QBCTL_PATH, "get", "--input", "No Such In", "--output", "No Such Out"},
      {{"QBREMOTE_REGISTRY", (dir_ / "settings").string()}, {"KVMIDI_API", "virtual"}});
  // A unit that can't be opened gives status 1, while wrong usage gives 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("qbctl: cannot open --input \"No Such In\"", 0), 0u) << run.err;
  ExpectOwnErrorLine(run, "get");
}

TEST_F(Qbctl, StatusJsonIsJson) {
  const ProgramRun run = Demo({"status", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json status = ReadJson(run.out);
  ASSERT_TRUE(status.is_object()) << run.out;
  EXPECT_FALSE(status["input"].get<std::string>().empty());
  // get<std::string>() throws when the value is not a string, so these lines check the type as
  // well as the content.
  EXPECT_FALSE(status["output"].get<std::string>().empty());
  EXPECT_EQ(status["found"], "by the unit's port names");
  EXPECT_TRUE(status["unit"]["version"].is_string()) << run.out;
}

// Errors say what happened: a folder is a folder, the file named is the one asked for, an
// empty name is bad usage before any port is looked for.
TEST_F(Qbctl, FileErrorsSayWhatHappened) {
  const ProgramRun folder = Demo({"restore", dir_.string()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err,
            "qbctl: cannot read " + dir_.string() + ": it is a folder, not a backup file\n");

  const std::string missing = (dir_ / "no-such-folder" / "unit.syx").string();
  // The parent folder does not exist, so the write fails with ENOENT. The whole message is
  // compared, which pins the path to the one given on the command line.
  const ProgramRun backup = Demo({"backup", missing});
  EXPECT_EQ(backup.status, 1);
  EXPECT_EQ(backup.err,
            "qbctl: cannot write the backup " + missing + ": " + std::strerror(ENOENT) + "\n");

  // No unit there: an empty name is refused first, with usage's status.
  const ProgramRun empty = Run({"backup", "", "--input", "No In", "--output", "No Out"});
  EXPECT_EQ(empty.status, 2) << empty.err;
  EXPECT_EQ(empty.err, "qbctl: backup takes a file name, not an empty one\n");
}

// The settings store speaks as qbctl, and a read-only file costs no line on a run that only
// reads.
TEST_F(Qbctl, TheStoresDiagnosticsAreQbctls) {
  ASSERT_EQ(Demo({"config", "save", "Show A"}).status, 0);
  {
    std::ofstream file(dir_ / "settings", std::ios::app);
    // Two kinds of damage: a line that is no entry, and a key without its closing bracket. Both
    // are added after a good save, and list still has to succeed while telling of them.
    file << "this line is damage\n[half a key\n";
  }
  const ProgramRun damaged = Demo({"config", "list"});
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_EQ(damaged.err.find("QbRemote"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("qbctl: "), std::string::npos) << "the damage is told";

  // Starts over with an empty folder; the damaged file would go on producing messages and spoil
  // the check for an empty stderr below.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  ASSERT_EQ(Demo({"config", "list"}).status, 0);
  // A lock file that is a symbolic link makes the settings read only, for root too.
  std::filesystem::remove(dir_ / "settings.lock");
  // create_symlink fails when the name is taken, which is why any lock file from the run before is
  // removed first.
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "settings.lock");
  const ProgramRun get = Demo({"get"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.err, "");
  // Reading stays silent on a read-only file, but a save can't keep its promise, so it fails with
  // status 1 and a single line that names the file.
  const ProgramRun save = Demo({"config", "save", "Show B"});
  EXPECT_EQ(save.status, 1);
  EXPECT_EQ(save.err.rfind("qbctl: could not write the settings file " +
                               (dir_ / "settings").string() + ": it is read only",
                           0),
            0u)
      << save.err;
  EXPECT_EQ(save.err.find('\n'), save.err.size() - 1) << save.err;
}

// get names the configuration config list marks, also when another holds the same settings;
// deleting the active one says which is active now and that the unit changed.
TEST_F(Qbctl, GetAndListAgreeAndDeletingTheActiveOneSaysWhatFollows) {
  // The demo unit still has its starting settings, so Show A holds the same values as a factory
  // configuration; only the remembered choice can tell get and list which one to name.
  ASSERT_EQ(Demo({"config", "save", "Show A"}).status, 0);
  const ProgramRun list = Demo({"config", "list"});
  EXPECT_NE(list.out.find("* Show A "), std::string::npos) << list.out;
  const ProgramRun get = Demo({"get"});
  EXPECT_NE(get.out.find("configuration: Show A\n"), std::string::npos) << get.out;

  const ProgramRun deleted = Demo({"config", "delete", "Show A"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  const ProgramRun after = Demo({"config", "list", "--json"});
  std::string active;
  for (const Json& entry : ReadJson(after.out))
    if (entry["active"] == true) active = entry["name"];
  // An empty name would make the expected text below meaningless, so the test stops here when no
  // entry is marked active.
  ASSERT_FALSE(active.empty()) << after.out;
  EXPECT_NE(deleted.out.find("deleted \"Show A\"\n\"" + active +
                             "\" is active now: the unit was changed to its settings"),
            std::string::npos)
      << deleted.out;
}

// Two qbctl at once on one settings file, a delete beside a save of another name: every
// delete reported done stays done, and every save is kept.
TEST_F(Qbctl, ADeleteBesideASaveStaysDeleted) {
  // Whether the two processes really collide depends on timing, so a single round would prove
  // little.
  constexpr int kRounds = 30;
  const std::map<std::string, std::string> env = {
      {"QBREMOTE_REGISTRY", (dir_ / "settings").string()}};
  // Runs to its end; its standard output, "(status N)" when it did not end with 0.
  auto finish = [](qbtest::ChildProcess& child) {
    std::string out;
    // Reads until no further line comes, either at the end of the output or after 30 seconds
    // without one.
    while (std::optional<std::string> line = child.readLine(std::chrono::seconds(30)))
      out += *line + "\n";
    const int status = child.stop(0, std::chrono::seconds(10));
    // The mark is added to the returned text, so a caller that compares the text also notices a
    // failed exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      out += "(status " + std::to_string(status) + ")";
    return out;
  };
  for (int i = 0; i < kRounds; ++i) {
    const std::string x = "X" + std::to_string(i);
    const std::string y = "Y" + std::to_string(i);
    ASSERT_EQ(Demo({"config", "save", x}).status, 0);
    // Both processes are started before either is waited for, so that the delete and the save can
    // overlap on the one settings file.
    qbtest::ChildProcess del({QBCTL_PATH, "--demo", "config", "delete", x}, env);
    qbtest::ChildProcess save({QBCTL_PATH, "--demo", "config", "save", y}, env);
    ASSERT_TRUE(del.running() && save.running());
    // X was active: the delete says which is active now.
    const std::string deleted = finish(del);
    EXPECT_EQ(deleted.rfind("deleted \"" + x + "\"\n", 0), 0u) << deleted;
    EXPECT_EQ(deleted.find("(status"), std::string::npos) << deleted;
    // The full comparison leaves no room for the status mark, so it also requires that the save
    // ended with 0.
    EXPECT_EQ(finish(save), "saved the unit's settings as \"" + y + "\"\n");
  }
  // The file is looked at only after the last round, so a name that a later save brought back is
  // caught too. No X may be left and each Y has to be there exactly once.
  const ProgramRun list = Demo({"config", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::set<std::string> names;
  for (const Json& entry : ReadJson(list.out))
    names.insert(entry["name"].get<std::string>());
  int back = 0;
  for (int i = 0; i < kRounds; ++i) {
    back += names.count("X" + std::to_string(i)) != 0 ? 1 : 0;
    EXPECT_EQ(names.count("Y" + std::to_string(i)), 1u) << "Y" << i << " was lost";
  }
  EXPECT_EQ(back, 0) << back << " of " << kRounds << " deleted configurations came back";
}

// Without a JACK server and the ALSA sequencer, qbctl says what to start.
TEST_F(Qbctl, WithoutAnyMidiSystemItSaysWhatToStart) {
  // With the sequencer present qbctl could find a MIDI system even without JACK, and the expected
  // message would not come. JACK itself is shut out below by a server name that nothing is
  // expected to run under.
  if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "the ALSA sequencer is there";
  const ProgramRun run = qbtest::RunProgram({QBCTL_PATH, "get"},
                                            {{"QBREMOTE_REGISTRY", (dir_ / "settings").string()},
                                             {"JACK_DEFAULT_SERVER", "qbctl-test-no-such-server"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qbctl: no MIDI system: start a JACK server (or PipeWire's) or load the ALSA "
            "sequencer (snd-seq)\n");
}

// --trace writes what a change sends, and nothing for a command refused before it opened the unit.
TEST_F(Qbctl, TraceShowsWhatACommandSends) {
  const ProgramRun set = Demo({"--trace", "set", "flywheel", "30"});
  ASSERT_EQ(set.status, 0) << set.err;
  // The second run starts a demo unit of its own in the same starting state, so the outputs have
  // to be equal; the trace may add to stderr only.
  EXPECT_EQ(set.out, Demo({"set", "flywheel", "30"}).out);
  // The traced bytes can be read against the meaning: 00 01 00 00 is the start time 00:01:00:00,
  // 1E is flywheel 30 in hexadecimal, and the 01 before F7 is program 1.
  EXPECT_NE(set.err.find(" ms  to unit    F0 00 01 05 7F 00 00 04 00 02 00 01 00 00 03 00 00 00 00 "
                         "00 00 00 00 00 1E 01 F7  Settings data: 30 fps, start 00:01:00:00, user "
                         "bits 00000000, flywheel 30, program 1\n"),
            std::string::npos)
      << set.err;
  // A bad value is refused before the unit is opened: nothing passed, so nothing is traced.
  const ProgramRun bad = Demo({"--trace", "set", "flywheel", "121"});
  EXPECT_EQ(bad.status, 2);
  // A trace line would not begin with "qbctl: " and would add a second line, so this check also
  // shows that nothing was traced.
  ExpectOwnErrorLine(bad, "a refused value");
}

// The completion in a plain bash (no bash-completion package): what it offers for the words
// typed so far, one a line.
std::vector<std::string> Complete(const std::filesystem::path& settings,
                                  const std::vector<std::string>& words) {
  // Each word is put in single quotes, with a quote inside it written as '\'', so bash stores it
  // in COMP_WORDS exactly as typed, with its backslashes and open quotes.
  std::string array;
  for (const std::string& word : words) {
    std::string quoted = "'";
    for (char c : word)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    array += quoted + "' ";
  }
  // Set first in PATH, so a qbctl called by name is the one under test and not an installed one.
  const std::string folder = std::filesystem::path(QBCTL_PATH).parent_path().string();
  // COMP_WORDS begins with qbctl itself, so the index of the last typed word equals the number of
  // words: for {"con"} it is 1. A completion file that can't be read ends the script with status
  // 3, which the check below reports.
  const std::string script = "PATH='" + folder +
                             "':$PATH; source '" QBCTL_COMPLETION_PATH
                             "' || exit 3; COMP_WORDS=(qbctl " +
                             array + "); COMP_CWORD=" + std::to_string(words.size()) +
                             "; _qbctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const ProgramRun run = qbtest::RunProgram({"/bin/bash", "--norc", "--noprofile", "-c", script},
                                            {{"QBREMOTE_REGISTRY", settings.string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> offered;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offered.push_back(line);
  return offered;
}

TEST_F(Qbctl, CompletionOffersWholeNamesInAPlainBash) {
  using Words = std::vector<std::string>;
  const std::filesystem::path settings = dir_ / "settings";
  ASSERT_EQ(Run({"config", "list"}).status, 0);
  struct Case {
    Words typed;
    Words offered;
  };
  // The offers keep the style of quoting begun by the user: backslashes are added to a bare word,
  // while after an open quote the name comes plain. Bash splits words at "=", so --input=...
  // arrives with the sign as a word of its own. Words that belong to an option must not be taken
  // for the command.
  const Case cases[] = {
      {{"con"}, {"config"}},
      {{"--input", "My In", "--output", "o", "con"}, {"config"}},
      {{"--input", "=", "My In", "se"}, {"set"}},
      {{"config", "apply", "Audio\\ \\(E"}, {"Audio\\ \\(Europe/Asia\\)"}},
      {{"config", "apply", "Audio\\ (No"}, {"Audio\\ \\(North\\ America\\)"}},
      {{"config", "apply", "'Audio (E"}, {"Audio (Europe/Asia)"}},
      {{"config", "show", "\"Audio/Video ("}, {"Audio/Video (Europe/Asia)"}},
      {{"patch", "set", "1", "2", "3", "o"}, {"on", "off"}},
      {{"get", "--js"}, {"--json"}},
      // --demo's backup file, beside the command; once given it is not a command word.
      {{"--demo", (dir_ / "sh").string()}, {(dir_ / "show.syx").string()}},
      {{"--demo", "wr"}, {"writer"}},
      {{"--demo", "show.syx", "patch", "se"}, {"set", "select"}},
      {{"get", "--tr"}, {"--trace"}},
  };
  // The files can be empty, since only their names matter to the completion. show.txt begins like
  // show.syx and must not be offered as a backup.
  std::ofstream(dir_ / "show.syx") << "";
  std::ofstream(dir_ / "show.txt") << "";
  for (const Case& c : cases)
    EXPECT_EQ(Complete(settings, c.typed), c.offered) << c.typed.back();
}

}  // namespace
