/*
 * Runs one command: finds its row in a table, checks its words, opens the unit if the row asks for
 * it, acts and returns the exit status. The check returns either a problem or a closure holding
 * the parsed values, so bad usage ends before any port is opened. The closures work through link_,
 * whose current settings and programs are the shared picture of the unit, and most changes are
 * read back from the unit and compared with that picture. Results go to out_ and problems to err_.
 * Rows that open nothing beforehand open the unit from within their closure when they need it.
 */
#include "cli/Controller.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "common/AtomicFile.h"
#include "common/MidiSystem.h"
#include "config/ConfigList.h"
#include "config/ConfigName.h"
#include "config/ConfigStore.h"
#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "device/BackupFile.h"
#include "device/BackupTransfer.h"
#include "device/MidiDevice.h"
#include "device/MtcDecoder.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace qb::cli {

namespace {

// A confirmed read after a write: two identical copies, at most five reads.
constexpr unsigned kConfirmCount = 1;
constexpr unsigned kConfirmLimit = 5;
constexpr unsigned short kCaptureBufferCount = 4;
constexpr unsigned short kCaptureBufferSize = 128;
// The wait between two passes of the watch loops. The count below is in these passes, so 100
// passes of 10 ms make the one second; changing either value alone changes how often the device
// lists are read.
constexpr int kMtcPollMs = 10;
constexpr int kMtcLookEveryPolls = 100;  // the device lists once a second
// A confirmed read of the start-up synchronisation needs four reads when all goes well.
constexpr int kSyncReadsPerStep = 12;

constexpr const char* kNotFound = "unit not found: is it connected? (qbctl status lists the ports)";
constexpr const char* kNoAnswer =
    "the unit's ports are open but the unit does not answer: is it switched on? "
    "(qbctl status shows the ports in use)";

constexpr const char* kOverview =
    "Usage: qbctl [OPTION]... COMMAND [ARGUMENT]...\n"
    "Controls the SMPTE MIDI interface from the command line, over the same ports,\n"
    "settings file and configurations as QbRemote.\n"
    "\n"
    "Commands:\n"
    "  status                          the ports in use and the unit's identity\n"
    "  get                             the settings and the active patchbay program\n"
    "  set format|flywheel|start|userbits VALUE\n"
    "  patch show [N] | set N IN OUT on|off | select N | default N\n"
    "  writer start|stop               the time code writer\n"
    "  mtc watch                       the incoming time code, until Ctrl-C\n"
    "  backup FILE.syx | restore FILE.syx\n"
    "  config list | show NAME | apply NAME | save NAME | delete NAME | restore-factory NAME\n"
    "\n"
    "Options:\n"
    "  --input NAME --output NAME      open this port pair instead of looking for the unit\n"
    "  --demo [FILE.syx]               an emulated unit inside qbctl, for trying things out;\n"
    "                                  with a backup file it starts holding that backup\n"
    "  --json                          status, get, patch show, config list|show: JSON\n"
    "  --start-writer                  mtc watch: start the writer first\n"
    "  --exit-on-loss                  mtc watch: exit 1 when the unit or server goes\n"
    "  --replace                       config save: replace a configuration whose name\n"
    "                                  differs only in letter case\n"
    "  --force                         backup: write settings the unit reported out of\n"
    "                                  range too (restore refuses such a file)\n"
    "  --trace                         every message to and from the unit on stderr\n"
    "  -h, --help                      this text; after a command, that command's help\n"
    "  --version                       the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the unit did not answer or a write failed,\n"
    "2 on bad usage (an unknown command, a bad value, a file refused).\n";

// The length stops at the first zero byte or at the end of the field, so a name that fills the
// whole array without a terminator is still read within its bounds.
std::string NameOf(const ConfigRecord& record) {
  return std::string(record.name, strnlen(record.name, sizeof record.name));
}

// Compares byte for byte, so letter case counts here. GetNext moves pos on before the comparison,
// hence the copy in `at`. Returns nullptr when no name matches; callers look the name up anew
// after the unit was opened instead of keeping an earlier position.
POSITION FindConfiguration(const std::string& name) {
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    if (NameOf(g_configList.GetNext(pos)) == name) return at;
  }
  return nullptr;
}

const char* FoundByText(CDeviceLink::FoundBy by) {
  switch (by) {
    case CDeviceLink::FoundBy::BuiltInNames:
      return "by the unit's port names";
    case CDeviceLink::FoundBy::Chosen:
      return "as chosen with --input/--output";
    case CDeviceLink::FoundBy::Probe:
      return "by the unit's answer";
    default:
      return "not found";
  }
}

// An interrupted nanosleep writes the time left into delay, so the loop finishes the rest and a
// signal does not shorten the wait. The value must stay below 1000 ms: 10 ms is 10,000,000 ns, but
// 1000 ms would be a full second in the nanosecond field, which nanosleep rejects at once without
// sleeping.
void SleepMs(int ms) {
  timespec delay{0, ms * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

using Json = nlohmann::ordered_json;

// On one line, as qbctl has always printed it: ": " after a key, ", " between items. The
// library writes every name, string and number; bytes that are not UTF-8 become U+FFFD.
std::string OneLine(const Json& value) {
  constexpr auto kReplace = Json::error_handler_t::replace;
  std::string text;
  // Objects and arrays are assembled here by recursion, and an empty one gives {} or []. Text that
  // is still empty marks the first item, which takes no comma; that works because every item adds
  // at least one character, even an empty string, which is written as two quotes.
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      // The key is wrapped in a Json value so that it is quoted and escaped by the same rules as
      // any string value.
      text += (text.empty() ? "" : ", ") + Json(item.key()).dump(-1, ' ', false, kReplace) + ": " +
              OneLine(item.value());
    }
    return "{" + text + "}";
  }
  if (value.is_array()) {
    for (const Json& item : value)
      text += (text.empty() ? "" : ", ") + OneLine(item);
    return "[" + text + "]";
  }
  // The indent of -1 keeps the library from breaking lines. The replace handler matters for names
  // from outside, such as port names: with the library's default handler a byte that is not UTF-8
  // would throw instead of being printed.
  return value.dump(-1, ' ', false, kReplace);
}

void PrintJson(std::FILE* out, const Json& value) {
  std::fprintf(out, "%s\n", OneLine(value).c_str());
}

}  // namespace

// One row per command: its word, its help, its check and what Run opens before acting. NamedUnit
// loads the configurations and then opens the unit, Unit only opens it, Nothing leaves it to the
// command. status is Nothing because it goes on to list the ports when opening fails, and config
// because list and show work without the unit. FindCommand, HelpText and CommandNames all read
// this table, so a new row reaches them without further changes.
const Controller::Command Controller::kCommands[] = {
    {"status",
     "Usage: qbctl status [--json]\n"
     "Says which ports were opened and how they were found (built-in names, --input/--output,\n"
     "or the unit's answer), then asks the unit for its identity and shows its version.\n"
     "Without the unit it lists the MIDI ports there are.\n",
     &Controller::Status, Opens::Nothing},
    {"get",
     "Usage: qbctl get [--json]\n"
     "Shows the unit's settings: format, flywheel, start time, user bits, the active\n"
     "patchbay program and the configuration they match.\n",
     &Controller::Get, Opens::NamedUnit},
    {"set",
     "Usage: qbctl set format 24|25|29.97|30df|30\n"
     "       qbctl set flywheel 0..120|jam        (0 and jam: jam sync)\n"
     "       qbctl set start HH:MM:SS:FF          (hours 0-23, frames up to the format's last)\n"
     "       qbctl set userbits D:D:D:D:D:D:D:D   (eight hexadecimal digits, digit 8 first)\n"
     "Sends the new setting and confirms it by reading the settings back.\n",
     &Controller::Set, Opens::NamedUnit},
    {"patch",
     "Usage: qbctl patch show [N] [--json]     program N (1-8), or the active one\n"
     "       qbctl patch set N IN OUT on|off    routes input IN to output OUT, or not\n"
     "       qbctl patch select N               makes program N the active one\n"
     "       qbctl patch default N              puts program N's factory routing back\n"
     "Every change is confirmed by reading the program back.\n",
     &Controller::Patch, Opens::Unit},
    {"writer",
     "Usage: qbctl writer start|stop\n"
     "Starts the time code writer from the start time, or stops it.\n",
     &Controller::Writer, Opens::Unit},
    {"mtc",
     "Usage: qbctl mtc watch [--start-writer] [--exit-on-loss]\n"
     "Shows the incoming MIDI time code on one line, its format, and when it locks and\n"
     "unlocks. Runs until Ctrl-C (SIGINT) or SIGTERM and then exits 0.\n"
     "When the unit or the JACK server goes away it says so once on stderr, waits, and\n"
     "goes on when the unit is back; with --exit-on-loss it exits 1 instead.\n"
     "Every qbctl run stops the unit's writer as it opens the unit, as QbRemote does at\n"
     "its start: --start-writer starts it again from the start time for the watch.\n",
     &Controller::Mtc, Opens::Unit},
    {"backup",
     "Usage: qbctl backup FILE.syx [--force]\n"
     "Reads the unit's settings and its eight patchbay programs and writes them, as the unit\n"
     "sends them, to a standard SysEx file (nine messages, 251 bytes). Settings the unit\n"
     "reports out of range are refused, as restore would refuse them, unless --force.\n",
     &Controller::Backup, Opens::Unit},
    {"restore",
     "Usage: qbctl restore FILE.syx\n"
     "Checks the whole file first: a damaged, truncated or foreign file is refused with the\n"
     "reason and nothing is sent. Then sends the eight programs and the settings and\n"
     "confirms each by reading it back; any that differ are named.\n",
     &Controller::Restore, Opens::NamedUnit},
    {"config",
     "Usage: qbctl config list [--json]\n"
     "       qbctl config show NAME [--json]\n"
     "       qbctl config apply NAME            sends it to the unit\n"
     "       qbctl config save NAME [--replace] keeps the unit's settings under NAME\n"
     "       qbctl config delete NAME           (not a factory configuration)\n"
     "       qbctl config restore-factory NAME  (factory configurations only)\n"
     "The configurations are those of QbRemote's settings file. A name is UTF-8 text\n"
     "without a backslash or control characters; longer than 255 bytes it is cut before a\n"
     "whole character. Names that differ only in letter case name one configuration: save\n"
     "refuses such a twin unless it is spelled as stored, or --replace is given.\n",
     &Controller::Config, Opens::Nothing},
};

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

const Controller::Command* Controller::FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// An empty name asks for the general text. An unknown command gives nullptr, which the caller has
// to test before printing.
const char* Controller::HelpText(const std::string& command) {
  if (command.empty()) return kOverview;
  const Command* found = FindCommand(command);
  return found != nullptr ? found->help : nullptr;
}

std::vector<std::string> Controller::CommandNames() {
  std::vector<std::string> names;
  for (const Command& command : kCommands)
    names.emplace_back(command.name);
  return names;
}

// Prints and hands back the status in one go, so that a caller can write `return Usage(...)`.
// Usage stands for status 2, Failed below for status 1. Both write to err_, which keeps JSON on
// out_ free of messages.
int Controller::Usage(const std::string& problem) {
  std::fprintf(err_, "qbctl: %s\n", problem.c_str());
  return kExitUsage;
}

int Controller::Failed(const std::string& problem) {
  std::fprintf(err_, "qbctl: %s\n", problem.c_str());
  return kExitFailed;
}

// Asks the store for its last failure, so it belongs straight after the store call that failed.
// The message is put together as the caller's words, the file and the reason; with no file name
// the hint about the environment variable takes the file's place.
int Controller::StoreFailed(const std::string& what) {
  const store::StoreFailure failure = store::LastStoreFailure();
  const std::string file =
      failure.file.empty() ? "(no home folder to keep it in: set QBREMOTE_REGISTRY)" : failure.file;
  return Failed(what + " " + file + ": " +
                (failure.reason.empty() ? "the change was refused" : failure.reason));
}

// The line is copied into line_ first, because the closures and the printing methods look at its
// options long after the words were checked.
int Controller::Run(const CommandLine& line) {
  line_ = line;
  if (Count() == 0) return Usage("no command given (qbctl --help lists them)");
  const Command* command = FindCommand(Word(0));
  if (command == nullptr)
    return Usage("unknown command \"" + Word(0) + "\" (qbctl --help lists them)");
  // Help comes before the check, so that `qbctl set --help` works although the check of set wants
  // three words.
  if (line.help) {
    std::fputs(command->help, out_);
    return kExitOk;
  }
  int result = kExitOk;
  // The check sends nothing to the unit. A mistyped value therefore costs no opening, and opening
  // is not free of effects: it stops the unit's time code writer. When the result holds no act,
  // its problem says why.
  const Checked checked = (this->*command->check)();
  if (!checked.act) {
    result = Usage(checked.problem);
  } else {
    // Read first so that the settings are named after the configuration they match.
    if (command->opens == Opens::NamedUnit) (void)link_.LoadConfigurations();
    // OpenUnit has already printed why it failed, so only the status is set here. The order of the
    // two conditions keeps it from running at all for commands that open nothing.
    if (command->opens != Opens::Nothing && !OpenUnit())
      result = kExitFailed;
    else
      result = checked.act();
  }
  // What a command changes in the settings file it writes itself, at once. Nothing is left
  // for the link to write back at exit: a list read here and written later would undo what
  // the window saved meanwhile.
  CDeviceLink::FreeConfigurationList();
  return result;
}

// Opens the ports and leaves link_.current holding settings the unit really sent. On false the
// reason has been printed and the caller only returns a status. The remembered ports help the
// search for the unit, while a pair given with --input and --output is passed on separately as
// chosen.
bool Controller::OpenUnit() {
  store::RememberedPorts remembered;
  (void)store::ReadRememberedPorts(theApp, remembered);  // nothing remembered: probe as usual
  link_.SetRememberedPorts(remembered.input, remembered.output);
  link_.SetChosenPorts(line_.input, line_.output);
  // The window offers to skip a synchronisation that drags on; here a step that takes more
  // than kSyncReadsPerStep single reads (a unit silent or badly heard) skips the rest,
  // and the read below then tells.
  struct SyncBudget {
    int step = -1;
    int reads = 0;
  } budget;
  link_.SetSyncProgress(
      [](void* context, int step) {
        auto& b = *static_cast<SyncBudget*>(context);
        if (step != b.step) {
          b.step = step;
          b.reads = 0;
        }
        // The count starts again whenever the step number changes. Within one step the 12th call
        // still returns true and the 13th returns false, which gives up the rest of the
        // synchronisation.
        return ++b.reads <= kSyncReadsPerStep;
      },
      &budget);
  const int opened = link_.OpenDevice();
  // The budget lives in this stack frame, so the callback has to be taken off before returning.
  // Otherwise a later OpenDevice, such as the one in AwaitPair, would count in memory that is
  // gone.
  link_.SetSyncProgress(nullptr, nullptr);
  // The causes are tried from the most general to the most particular. Without a MIDI system no
  // port can be opened, and advice to check the names or the cable would mislead.
  if (!opened) {
    if (!kvmidi::transportAvailable()) {
      Failed(kNoMidiSystem);
    } else if (!line_.input.empty()) {
      Failed("cannot open --input \"" + line_.input + "\" and --output \"" + line_.output +
             "\": check the names (qbctl status lists the ports)");
    } else {
      Failed(kNotFound);
    }
    return false;
  }
  // Only a pair found by probing is stored. One opened by its built-in names needs no memory, and
  // one given with --input and --output counts for this run alone and leaves the remembered pair
  // as it was.
  if (link_.GetFoundBy() == CDeviceLink::FoundBy::Probe) {
    // Not remembered: the probe finds the pair again next time.
    (void)store::WriteRememberedPorts(theApp,
                                      {link_.GetInputPortName(), link_.GetOutputPortName()});
  }
  // Settings the synchronisation could not read (unanswered, or cut short by the budget
  // above) are read once more, confirmed, so that they are never shown or built upon. When it
  // read them they are confirmed already, by more copies than this read asks for.
  if (!link_.SettingsAnswered() &&
      !link_.ReadSettings(link_.current, link_.currentProgram, kConfirmCount, kConfirmLimit)) {
    Failed(kNoAnswer);
    return false;
  }
  // Comes last because the extra read above may just have replaced link_.current; a match made
  // earlier could name a configuration for settings the unit does not hold.
  link_.MatchCurrentConfiguration();
  return true;
}

std::string Controller::OutOfRangeProblem(const std::string& values) {
  return "the unit reported values out of range: " + values;
}

// The configuration the unit now holds, if any, becomes the stored active one, so that
// `config list` marks what `get` names.
bool Controller::NoteActiveConfiguration() {
  link_.MatchCurrentConfiguration();
  // An empty list means that no configurations were loaded. The stored active name is then left
  // alone and the call counts as success, so a set or restore that the unit confirmed is not
  // reported as failed for that reason.
  return g_configList.IsEmpty() || link_.SaveActiveConfigurationName();
}

// Tells whether the unit holds what link_.current says, so the setter must have put the new values
// there first. The read goes into local copies; reading into link_.current itself would overwrite
// the very values to compare with. A silent unit and a differing one both give false. The program
// number counts only when one is known: with currentProgram at -1 any number the unit sends is
// accepted.
bool Controller::SettingsConfirmed() {
  ConfigRecord settings = link_.current;
  int program = -1;
  if (!link_.ReadSettings(settings, program, kConfirmCount, kConfirmLimit)) return false;
  return SameSettings(settings, link_.current) &&
         (link_.currentProgram < 0 || program == link_.currentProgram);
}

// The same comparison for one program, index 0 to 7, against link_.programs. As above, the read
// goes into a local so that the expected routing survives it.
bool Controller::ProgramConfirmed(int index) {
  PatchbayProgram program{};
  if (!link_.ReadPatchbayProgram(index, program, kConfirmCount, kConfirmLimit)) return false;
  return program == link_.programs[index];
}

// ---- status

Controller::Checked Controller::Status() {
  // The count includes the command word itself, so 1 means no argument. The same holds in the
  // checks below: set with a setting and a value counts 3.
  if (Count() != 1) return Bad("status takes no argument");
  return {[this] { return ShowStatus(); }};
}

// Opens the unit itself, because failing to find it is a result here and not the end: the ports
// present are listed to help the user. The status is still 1, so a script can tell the two
// outcomes apart. In JSON, "found" is then null and "ports" takes the place of the unit's details.
int Controller::ShowStatus() {
  if (!OpenUnit()) {
    Json ports = Json::object();
    for (const bool inputs : {true, false}) {
      if (!line_.json) std::fprintf(out_, inputs ? "MIDI inputs:\n" : "MIDI outputs:\n");
      Json list = Json::array();
      for (const MidiDevice& device : ListMidiDevices(inputs)) {
        // An entry without a transport is passed over; its null pointer could not be printed as
        // text.
        if (device.transport == nullptr) continue;
        if (line_.json)
          list.push_back(Json{{"name", device.name}, {"transport", device.transport}});
        else
          std::fprintf(out_, "  %s (%s)\n", device.name.c_str(), device.transport);
      }
      ports[inputs ? "inputs" : "outputs"] = std::move(list);
    }
    if (line_.json) PrintJson(out_, Json{{"found", nullptr}, {"ports", std::move(ports)}});
    return kExitFailed;
  }
  Json json = Json::object();
  json["input"] = link_.GetInputPortName();
  json["output"] = link_.GetOutputPortName();
  json["found"] = FoundByText(link_.GetFoundBy());
  if (!line_.json) {
    std::fprintf(out_, "input:  %s\noutput: %s\nfound:  %s\n", link_.GetInputPortName().c_str(),
                 link_.GetOutputPortName().c_str(), FoundByText(link_.GetFoundBy()));
  }
  // The identity request, answered within the reply time as every read is.
  IdentityReplyMessage reply{};
  // One request, without the repeated reads that confirm settings. If it goes unanswered, the JSON
  // object is still completed with "unit" as null and printed before the failure is reported, so a
  // reader of out_ gets a whole document along with status 1.
  if (!link_.ReadIdentityOnce(reply)) {
    if (line_.json) {
      json["unit"] = nullptr;
      PrintJson(out_, json);
    }
    return Failed("the unit did not answer the identity request");
  }
  int major = 0;
  int minor = 0;
  DecodeIdentityReply(reply, major, minor);
  char family[4];
  std::snprintf(family, sizeof family, "%02X", reply[10]);
  char version[16];
  // The minor number is padded to two digits, so major 2 and minor 5 are shown as 2.05 and cannot
  // be mistaken for 2.5.
  std::snprintf(version, sizeof version, "%d.%02d", major, minor);
  if (line_.json) {
    json["unit"] = Json{{"family", family}, {"version", version}};
    PrintJson(out_, json);
  } else {
    std::fprintf(out_, "unit:   SMPTE 8x8 interface, family member %s, version %s\n", family,
                 version);
  }
  return kExitOk;
}

// ---- get

void Controller::PrintSettings(const ConfigRecord& record, int program, NameShown name) {
  // The name has three forms: kName shows the record's own, kNoName leaves the line out, and the
  // remaining one says that no saved configuration matches, which is null in JSON.
  const bool withName = name != kNoName;
  const std::string shownName = name == kName ? NameOf(record) : "none saved matches";
  if (line_.json) {
    Json json = Json::object();
    if (withName) json["name"] = name == kName ? Json(shownName) : Json(nullptr);
    json["format"] = FormatWord(record.format);
    json["flywheel"] = record.flywheel;
    json["start"] = StartTimeText(record);
    json["userbits"] = UserBitsText(record);
    // Programs count from 0 inside and from 1 for the user, so 2 is shown as 3. A negative number
    // means none is active and gives null, while kNoProgram drops the key altogether. The text
    // output below leaves the line out for kNoProgram as well, so that value has to differ from
    // -1.
    if (program != kNoProgram) json["program"] = program >= 0 ? Json(program + 1) : Json(nullptr);
    PrintJson(out_, json);
    return;
  }
  if (withName) std::fprintf(out_, "configuration: %s\n", shownName.c_str());
  // The window's name of the format, when it says more than the word qbctl takes.
  const std::string word = FormatWord(record.format);
  const std::string formatName = FormatName(record.format);
  // The longer name is built in a temporary string that lives until the end of this statement,
  // long enough for fprintf to read it.
  std::fprintf(out_, "format:        %s%s\n", word.c_str(),
               formatName == word ? "" : (" (" + formatName + ")").c_str());
  std::fprintf(out_, "flywheel:      %s\n", FlywheelText(record).c_str());
  std::fprintf(out_, "start:         %s\n", StartTimeText(record).c_str());
  std::fprintf(out_, "userbits:      %s\n", UserBitsText(record).c_str());
  if (program >= 0) std::fprintf(out_, "program:       %d\n", program + 1);
  if (program == -1) std::fprintf(out_, "program:       none\n");
}

Controller::Checked Controller::Get() {
  if (Count() != 1) return Bad("get takes no argument (qbctl get --help)");
  return {[this] {
    const bool matched = link_.ActiveConfiguration() != nullptr;
    PrintSettings(link_.current, link_.currentProgram, matched ? kName : kNoMatch);
    // The settings are printed first even when some are out of range, so the user sees which
    // values the unit reported; the status of 1 then keeps a script from relying on them.
    if (const std::string bad = link_.UnitValuesOutOfRange(); !bad.empty())
      return Failed(OutOfRangeProblem(bad));
    return kExitOk;
  }};
}

// ---- set

Controller::Checked Controller::Set() {
  if (Count() != 3) return Bad("set takes a setting and a value (qbctl set --help)");
  // Both words are copied because the closures made below run only after this method has returned.
  // What a closure needs from here it must therefore hold by value.
  const std::string what = Word(1);
  const std::string value = Word(2);
  // Each change is confirmed by reading the settings back, then shown.
  const auto confirmed = [this, what] {
    // Nothing was sent while another value stays out of range.
    if (const std::string bad = link_.UnitValuesOutOfRange(); !bad.empty()) {
      return Failed(OutOfRangeProblem(bad) + "; nothing was sent: set those too, or apply a " +
                    "configuration");
    }
    // A missing reply does not prove that the setting was lost on the way, and a differing one
    // ends here too, so the message says only that the change may have been applied.
    if (!SettingsConfirmed()) {
      return Failed("the unit did not confirm the new " + what +
                    ": it may have been applied (qbctl get shows what the unit holds)");
    }
    // Runs only after the confirmation, so the settings file does not name a configuration for
    // values the unit was not seen to hold. Changing one setting can make the unit match another
    // configuration or none at all.
    if (!NoteActiveConfiguration())
      return StoreFailed("the unit took the new " + what +
                         ", but could not write the settings file");
    PrintSettings(link_.current, link_.currentProgram, kNoName);
    return kExitOk;
  };
  // A setting of one number, sent as it was parsed.
  const auto number = [&](std::optional<int> parsed, const std::string& problem,
                          int (CDeviceLink::*set)(int)) -> Checked {
    if (!parsed) return Bad(problem);
    // The helper around this closure captures by reference, which is enough for its immediate
    // call. The closure outlives it, so it copies the parsed number, the setter and the confirming
    // step.
    return {[this, confirmed, set, parsed = *parsed] {
      (link_.*set)(parsed);
      return confirmed();
    }};
  };
  if (what == "format") {
    return number(ParseFormat(value),
                  "bad format \"" + value + "\": give 24, 25, 29.97, 30df or 30",
                  &CDeviceLink::SetFormat);
  }
  if (what == "flywheel") {
    return number(ParseFlywheel(value),
                  "bad flywheel \"" + value + "\": give 0 to 120 frames, or jam",
                  &CDeviceLink::SetFlywheel);
  }
  if (what == "start") {
    // The frames within the largest format's; against the unit's own once it is open.
    const auto time = ParseStartTime(value, Fps30);
    if (!time) {
      return Bad("bad start time \"" + value +
                 "\": give HH:MM:SS:FF, hours 0-23, minutes and seconds 0-59");
    }
    return {[this, confirmed, value, time = *time] {
      const int format = link_.current.format;
      // The unit's format is known only once it is open. 10:00:00:27 passes the first check, as 30
      // fps goes up to frame 29, but is refused here when the unit runs at 25 fps, whose last
      // frame is 24. The refusal comes before the first setter, so no part of the time is sent.
      if (time[3] > MaxFrameNumber(format)) {
        return Usage("bad start time \"" + value + "\": at " + FormatWord(format) +
                     " fps the frames go up to " + std::to_string(MaxFrameNumber(format)));
      }
      // The four parts are set one after another and then confirmed together by a single
      // read-back.
      link_.SetStartHours(time[0]);
      link_.SetStartMinutes(time[1]);
      link_.SetStartSeconds(time[2]);
      link_.SetStartFrames(time[3]);
      return confirmed();
    }};
  }
  if (what == "userbits") {
    // The 0 only fills the ninth byte for now. The unit's own value is not known until it is open,
    // and the closure puts it in before sending; that is why the closure is mutable, as it changes
    // its own copy of the bytes.
    const auto bits = ParseUserBits(value, 0);
    if (!bits)
      return Bad("bad user bits \"" + value +
                 "\": give eight hexadecimal digits, as 0:1:2:3:4:5:6:7");
    return {[this, confirmed, bits = *bits]() mutable {
      // The ninth byte, which no window edits, stays as the unit holds it.
      bits[kUserBitsCount] = link_.current.userBitsExtra;
      link_.SetUserBits(bits.data());
      return confirmed();
    }};
  }
  return Bad("unknown setting \"" + what + "\": give format, flywheel, start or userbits");
}

// ---- patch

void Controller::PrintGrid(int index) {
  // Prints what link_.programs holds, so callers have to store or send the program first. Rows are
  // inputs and columns are outputs: input 3 routed to output 5 shows as an X in the third row,
  // fifth column, and in JSON as a 1 at routes[2][4].
  const PatchbayProgram& program = link_.programs[index];
  const bool active = index == link_.currentProgram;
  if (line_.json) {
    Json routes = Json::array();
    for (int in = 0; in < 8; ++in) {
      Json row = Json::array();
      for (int out = 0; out < 8; ++out)
        row.push_back(program[CrossingIndex(in, out)] ? 1 : 0);
      routes.push_back(std::move(row));
    }
    Json json = Json::object();
    json["program"] = index + 1;
    json["active"] = active;
    json["routes"] = std::move(routes);
    PrintJson(out_, json);
    return;
  }
  std::fprintf(out_, "program %d%s\n", index + 1, active ? " (active)" : "");
  std::fprintf(out_, "        out 1 2 3 4 5 6 7 8\n");
  for (int in = 0; in < 8; ++in) {
    std::fprintf(out_, "in %d       ", in + 1);
    for (int out = 0; out < 8; ++out)
      std::fprintf(out_, " %c", program[CrossingIndex(in, out)] ? 'X' : '.');
    std::fprintf(out_, "\n");
  }
}

// On failure the message is already printed, so the caller returns kExitFailed without adding
// another.
bool Controller::ReadProgram(int index, PatchbayProgram& program) {
  if (link_.ReadPatchbayProgram(index, program, kConfirmCount, kConfirmLimit)) return true;
  (void)Failed("the unit did not send patchbay program " + std::to_string(index + 1));
  return false;
}

// Sends, reads back and prints. The grid comes from link_.programs, the same copy the read-back
// was compared with, so what is shown is what the unit confirmed.
int Controller::SendProgram(int index, const PatchbayProgram& program) {
  link_.SetPatchbayProgram(index, program.data());
  if (!ProgramConfirmed(index))
    return Failed("the unit did not confirm patchbay program " + std::to_string(index + 1));
  PrintGrid(index);
  return kExitOk;
}

Controller::Checked Controller::Patch() {
  if (Count() < 2) return Bad("patch needs show, set, select or default (qbctl patch --help)");
  const std::string what = Word(1);
  const std::string badProgram = "bad program number: give 1 to 8";
  if (what == "show") {
    if (Count() > 3) return Bad("patch show takes at most a program number");
    std::optional<int> chosen;
    // The assignment inside the condition runs only when a number was given. `chosen` therefore
    // stays empty for a plain `patch show`, and the closure picks the program once the unit is
    // open.
    if (Count() == 3 && !(chosen = ParseOneToEight(Word(2)))) return Bad(badProgram);
    return {[this, chosen] {
      // With no active program currentProgram is -1, and the maximum turns that into index 0, so
      // program 1 is shown.
      const int index = chosen ? *chosen : std::max(link_.currentProgram, 0);
      PatchbayProgram read{};
      if (!ReadProgram(index, read)) return kExitFailed;
      // PrintGrid takes its data from this array and not from the local copy, so the program just
      // read has to be stored first.
      link_.programs[index] = read;
      PrintGrid(index);
      return kExitOk;
    }};
  }
  if (what == "set") {
    if (Count() != 6) return Bad("patch set takes N IN OUT on|off");
    const auto index = ParseOneToEight(Word(2));
    if (!index) return Bad(badProgram);
    const auto in = ParseOneToEight(Word(3));
    if (!in) return Bad("bad input number \"" + Word(3) + "\": give 1 to 8");
    const auto out = ParseOneToEight(Word(4));
    if (!out) return Bad("bad output number \"" + Word(4) + "\": give 1 to 8");
    const auto on = ParseOnOff(Word(5));
    if (!on) return Bad("bad route \"" + Word(5) + "\": give on or off");
    // The numbers are already counted from 0 here: `patch set 2 3 5 on` gives index 1 and the
    // crossing of input 2 with output 4. Only that crossing is carried along; the other 63 come
    // from the unit.
    return {[this, index = *index, crossing = CrossingIndex(*in, *out), on = *on] {
      // The crossing changes in what the unit holds now, never in a copy that may be stale.
      PatchbayProgram changed{};
      if (!ReadProgram(index, changed)) return kExitFailed;
      changed[crossing] = on ? 1 : 0;
      return SendProgram(index, changed);
    }};
  }
  if (what == "select" || what == "default") {
    if (Count() != 3) return Bad("patch " + what + " takes a program number");
    const auto index = ParseOneToEight(Word(2));
    if (!index) return Bad(badProgram);
    if (what == "select") {
      return {[this, index = *index] {
        link_.SelectPatchbayProgram(index);
        // The number of the active program comes with the settings, so reading those confirms the
        // selection; the routing itself did not change.
        if (!SettingsConfirmed())
          return Failed("the unit did not confirm program " + std::to_string(index + 1));
        std::fprintf(out_, "program %d is active\n", index + 1);
        return kExitOk;
      }};
    }
    return {[this, index = *index] {
      // The factory routing is sent like any other program and replaces all 64 crossings. It does
      // not make the program the active one.
      PatchbayProgram defaults{};
      CDeviceLink::GetDefaultPatchbayProgram(index, defaults.data());
      return SendProgram(index, defaults);
    }};
  }
  return Bad("unknown patch command \"" + what + "\": give show, set, select or default");
}

// ---- writer

Controller::Checked Controller::Writer() {
  if (Count() != 2 || (Word(1) != "start" && Word(1) != "stop"))
    return Bad("writer takes start or stop");
  return {[this, start = Word(1) == "start"] {
    // Nothing is read back here: success means that the message was sent, not that the unit was
    // seen to start or stop.
    if (!(start ? link_.StartWriter() : link_.StopWriter()))
      return Failed(std::string("could not send the writer's ") + (start ? "start" : "stop"));
    // The text for stop has no place for the start time. The extra argument is simply ignored,
    // which printf allows.
    std::fprintf(out_, start ? "writer started at %s\n" : "writer stopped\n",
                 StartTimeText(link_.current).c_str());
    return kExitOk;
  }};
}

// ---- mtc watch

Controller::Checked Controller::Mtc() {
  if (Count() != 2 || Word(1) != "watch") return Bad("mtc takes watch");
  return {[this] { return WatchMtc(); }};
}

// One loop does it all on one thread: the decoder takes the waiting messages, the ports are
// checked, then the loop sleeps 10 ms. It ends with 0 when the stop flag is set, and with 1 on a
// loss only under --exit-on-loss; otherwise a loss leads to AwaitPair and back into the loop.
int Controller::WatchMtc() {
  // Opening the unit stops its writer, as the window's start does; it starts again here.
  if (line_.startWriter && !link_.StartWriter()) return Failed("could not start the writer");
  // Copies of the names are kept because the device is closed on a loss, and both names are still
  // needed to recognise the pair when it returns.
  const std::string input = link_.GetInputPortName();
  const std::string output = link_.GetOutputPortName();
  // Empties both input queues before capture starts, so that messages left from opening the unit
  // are not decoded as time code. It runs again after the unit has come back.
  const auto startCapture = [] {
    while (kvShortDataReady())
      kvInputShortMsg();
    while (kvInputReady())
      kvInputDataByte();
    kvStartMidiInput(kCaptureBufferCount, kCaptureBufferSize);
  };
  startCapture();

  MtcDecoder decoder;
  std::string format = "--";
  const auto show = [&] {
    const MtcDisplay shown = decoder.TakeDisplay();
    if (!shown.locked) {
      format = "--";
      // The carriage return writes each display over the last one. Both forms are 38 characters
      // wide, the spaces at the end making up for the shorter word, so nothing of a longer text
      // stays behind. A change to one form needs the same width in the other.
      std::fprintf(out_, "\r--:--:--:--  format --     not locked ");
    } else {
      // A negative code means no new rate was reported, so the last format stays on show. Losing
      // the lock puts it back to dashes, and it stays so until a rate is reported again.
      if (shown.newRateCode >= 0) format = FormatWord(shown.newRateCode);
      std::fprintf(out_, "\r%02d:%02d:%02d:%02d  format %-5s  locked     ", shown.hours,
                   shown.minutes, shown.seconds, shown.frames, format.c_str());
    }
    // The line has no newline yet, so a line-buffered stream would hold it back without this
    // flush.
    std::fflush(out_);
  };
  show();
  // Hands the decoder one waiting message per call. False means the queue is empty, which is
  // tested first because a read must have something to take.
  const auto next = [](std::uint32_t& message) {
    if (!kvShortDataReady()) return false;
    message = static_cast<std::uint32_t>(kvInputShortMsg());
    return true;
  };
  // A steady clock, so that setting the system time during a watch does not disturb the intervals
  // the decoder sees.
  const auto start = std::chrono::steady_clock::now();
  int polls = 0;
  while (stop_ == nullptr || !stop_->load()) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    decoder.Pass(next, kvShortDataReady() != 0, static_cast<std::uint32_t>(now.count()), show);
    // The device lists are looked at once a second; the transport's events at every pass.
    const bool look = ++polls % kMtcLookEveryPolls == 0;
    if (const char* gone = PairGone(input, output, look)) {
      // Capture stops before the device is closed, and both happen before the choice between
      // leaving and waiting, so no dead port stays open in either case.
      kvStopMidiInput();
      link_.CloseDevice();  // calls on ports of a stopped server fail cleanly until they close
      // Ends the line that was being rewritten, and flushes it before anything goes to err_; on a
      // terminal the message would otherwise run into the time code.
      std::fprintf(out_, "\n");
      std::fflush(out_);
      if (line_.exitOnLoss) return Failed(gone);
      std::fprintf(err_, "qbctl: %s; waiting for the unit to come back\n", gone);
      if (!AwaitPair(input, output)) return kExitOk;  // interrupted while waiting
      std::fprintf(err_, "qbctl: the unit is back\n");
      // A new decoder forgets the old lock and any half-received time, so nothing from before the
      // loss is joined to what arrives now. Capture was stopped above and has to be started again.
      decoder = MtcDecoder{};
      startCapture();
      show();
    }
    SleepMs(kMtcPollMs);
  }
  kvStopMidiInput();
  std::fprintf(out_, "\n");
  return kExitOk;
}

// Returns a fixed text when the pair is gone and nullptr while it is there. A stopped server is
// reported at once. A vanished port is only noted while the queue is read on, since a server stop
// further along explains the loss better.
const char* Controller::PairGone(const std::string& input, const std::string& output, bool look) {
  const char* gone = nullptr;
  kvmidi::TransportEvent event;
  while (kvmidi::pollTransportEvent(event)) {
    if (event.kind == kvmidi::TransportEventKind::ServerStopped) return "JACK server stopped";
    // The event says whether it concerns an input or an output, and its name is compared with the
    // port on that side only. Other devices may disappear without ending the watch.
    if (event.kind == kvmidi::TransportEventKind::DeviceVanished &&
        (event.name == (event.input ? input : output)))
      gone = "unit lost";
  }
  // The lists catch a loss that no event announced. They are read only when the caller asks for it
  // and the events gave no answer.
  if (gone == nullptr && look &&
      (!InputPortExists(input.c_str()) || !OutputPortExists(output.c_str())))
    gone = "unit lost";
  return gone;
}

// Returns true once the pair is open again and false only when the stop flag is set. An opening
// that fails is not an error here; it is tried again about a second later.
bool Controller::AwaitPair(const std::string& input, const std::string& output) {
  int polls = 0;
  while (stop_ == nullptr || !stop_->load()) {
    SleepMs(kMtcPollMs);
    // The sleeps stay short so that Ctrl-C is noticed within about 10 ms, while the port lists are
    // read only on every hundredth pass. Both ports must be listed before an opening is tried.
    if (++polls % kMtcLookEveryPolls != 0) continue;
    if (!InputPortExists(input.c_str()) || !OutputPortExists(output.c_str())) continue;
    // As at the start: the writer stopped, the settings and programs read.
    link_.SetChosenPorts(input, output);
    const int opened = link_.OpenDevice();
    link_.SetChosenPorts({}, {});
    if (opened) {
      if (line_.startWriter) (void)link_.StartWriter();  // the watch shows whether it runs
      return true;
    }
  }
  return false;
}

// ---- backup and restore

Controller::Checked Controller::Backup() {
  if (Count() != 2) return Bad("backup takes a file name (qbctl backup --help)");
  if (Word(1).empty()) return Bad("backup takes a file name, not an empty one");
  return {[this, path = Word(1)] { return WriteBackup(path); }};
}

int Controller::WriteBackup(const std::string& path) {
  // Everything is read from the unit before the file is touched, so a failure in this part leaves
  // an existing backup of that name as it was.
  const BackupRead read = ReadUnitBackup(link_, line_.force);
  switch (read.result) {
    case BackupReadResult::Read:
      break;
    case BackupReadResult::OutOfRange:
      return Failed(OutOfRangeProblem(read.outOfRange) +
                    "; nothing was written, as restore would refuse the file (--force writes it)");
    case BackupReadResult::NoProgram:
      return Failed("the unit did not send patchbay program " + std::to_string(read.program + 1) +
                    "; nothing was written");
    case BackupReadResult::NoSettings:
    case BackupReadResult::Stopped:  // nothing stops it here
      return Failed("the unit did not send its settings; nothing was written");
  }
  // Two kinds of failure follow. With `replaced` set, the new contents are already under the
  // requested name but the last step to keep them there failed. Without it the backup did not take
  // that name. Both return 1, but the user has to know which file is there now.
  const AtomicFileResult written = WriteBackupFile(path, read.backup);
  // The file asked for, not the temporary one the write goes through.
  if (!written.ok() && written.replaced) {
    return Failed("wrote " + path +
                  " but could not make the write last: " + std::strerror(written.error));
  }
  if (!written.ok())
    return Failed("cannot write the backup " + path + ": " + std::strerror(written.error));
  std::fprintf(out_, "backed up the settings and 8 patchbay programs to %s (%zu bytes)\n",
               path.c_str(), kBackupFileSize);
  return kExitOk;
}

Controller::Checked Controller::Restore() {
  if (Count() != 2) return Bad("restore takes a file name (qbctl restore --help)");
  const std::string path = Word(1);
  if (path.empty()) return Bad("restore takes a file name, not an empty one");
  // The file is loaded and checked before the unit is opened, so a damaged one ends with status 2
  // and does not even stop the writer. The closure keeps the decoded backup; the file is not read
  // a second time.
  const BackupLoad load = LoadBackupFile(path);
  if (load.unreadable) return Bad("cannot read " + path + ": " + load.problem);
  if (!load.ok()) return Bad(path + " is refused, nothing was sent: " + load.problem);
  return {[this, path, backup = load.backup] { return SendBackup(path, backup); }};
}

int Controller::SendBackup(const std::string& path, const UnitBackup& backup) {
  const std::string input = link_.GetInputPortName();
  const std::string output = link_.GetOutputPortName();
  // Why the unit went away, looked at after each part it did not confirm: what follows then is
  // not sent to nothing, and the message says what happened besides what differs.
  RestoreHooks hooks;
  // Asks for the port lists on every call, unlike the watch, which reads them once a second: the
  // answer decides whether the remaining parts are still sent. The references are valid because
  // the hooks are used only within this method.
  hooks.whyGone = [&] { return PairGone(input, output, true); };
  const RestoreReport report = RestoreUnitBackup(link_, backup, hooks);
  if (!report.complete()) {
    // Parts that were sent but differ come first, then those held back. If A and B were not
    // confirmed and C was not sent, the list reads "A, B, C (not sent)".
    std::string list;
    for (const std::string& item : report.unconfirmed)
      list += (list.empty() ? "" : ", ") + item;
    for (const std::string& item : report.notSent)
      list += (list.empty() ? "" : ", ") + item + " (not sent)";
    if (report.gone != nullptr)
      return Failed(std::string(report.gone) + " during the restore: the unit differs from " +
                    path + " in: " + list);
    return Failed("restored, but the unit differs from " + path + " in: " + list);
  }
  // Reached only when every part was confirmed. A failure here concerns the settings file alone;
  // the unit already holds the backup.
  if (!NoteActiveConfiguration())
    return StoreFailed("restored " + path + ", but could not write the settings file");
  std::fprintf(out_, "restored the settings and 8 patchbay programs from %s; all confirmed\n",
               path.c_str());
  return kExitOk;
}

// ---- config

Controller::Checked Controller::Config() {
  if (Count() < 2) return Bad("config needs list, show, apply, save, delete or restore-factory");
  const std::string what = Word(1);
  if (what == "list") {
    if (Count() != 2) return Bad("config list takes no name");
    return {[this] { return ListConfigurations(); }};
  }
  const bool named = what == "show" || what == "apply" || what == "save" || what == "delete" ||
                     what == "restore-factory";
  if (!named) {
    return Bad("unknown config command \"" + what +
               "\": give list, show, apply, save, delete or restore-factory");
  }
  if (Count() != 3) return Bad("config " + what + " takes one name");
  const std::string name = Word(2);
  if (what == "save") {
    // Only save can bring in a new name, so only here are its rules checked. The name saved is the
    // checked one, which can be shorter than the one typed.
    const qb::ConfigName checked = qb::CheckConfigName(name);
    if (!checked.ok()) {
      return Bad(std::string("not a configuration name: ") +
                 qb::ConfigNameProblemText(checked.problem));
    }
    return {[this, name = checked.name] { return SaveConfiguration(name); }};
  }
  // The other commands look the name up exactly as it was typed, so a name that was cut when saved
  // has to be given in its cut form.
  return {[this, what, name] { return ChangeConfiguration(what, name); }};
}

int Controller::ListConfigurations() {
  if (!link_.LoadConfigurations())
    return StoreFailed("cannot read the configurations from the settings file");
  // Without the unit, the active one is the one loading takes, but none when the unit last
  // held settings that no configuration matched (stored as an empty name).
  std::string activeName;
  // Tells an empty name that was stored from no name stored at all. Only the first means that the
  // unit matched nothing, and then no entry is marked; in the second case the entry that loading
  // chose keeps its mark.
  bool stored = false;
  const bool noneActive = store::ReadActiveConfigurationName(theApp, activeName, &stored) &&
                          stored && activeName.empty();
  Json list = Json::array();
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    // Has to be worked out before GetNext, which moves pos on to the following entry.
    const bool active = !noneActive && pos == link_.ActiveConfiguration();
    const ConfigRecord& record = g_configList.GetNext(pos);
    const bool factory = FindFactoryConfig(record.name) != nullptr;
    if (line_.json) {
      Json entry = Json::object();
      entry["name"] = NameOf(record);
      entry["active"] = active;
      entry["factory"] = factory;
      list.push_back(std::move(entry));
    } else {
      // The widths are minimums counted in bytes: a longer name is printed whole and shifts its
      // row, and one with accented letters is padded by fewer columns.
      std::fprintf(out_, "%c %-32s %-6s %-4s %s  %s%s\n", active ? '*' : ' ',
                   NameOf(record).c_str(), FormatWord(record.format), FlywheelText(record).c_str(),
                   StartTimeText(record).c_str(), UserBitsText(record).c_str(),
                   factory ? "  (factory)" : "");
    }
  }
  if (line_.json) PrintJson(out_, list);
  return kExitOk;
}

// The name is taken by value because it may be exchanged for the stored spelling below, and that
// spelling is then used for saving and in the message.
int Controller::SaveConfiguration(std::string name) {
  if (!link_.LoadConfigurations())
    return StoreFailed("cannot read the configurations from the settings file");
  // One key in the settings file: the twin is replaced under its stored spelling, or not at all.
  if (const std::string stored = qb::StoredSpelling(name); !stored.empty() && stored != name) {
    // With "Studio" stored, saving "studio" ends here with status 2, and with --replace it
    // overwrites "Studio" under that spelling. Saving "Studio" itself does not enter this branch
    // and needs no option.
    if (!line_.replace) {
      return Usage("a configuration named \"" + stored +
                   "\" exists, and names that differ only in letter case name the same "
                   "configuration: give its name as stored, or --replace to replace it");
    }
    name = stored;
  }
  // Opened only after the name is settled, so a refused name leaves the unit and its writer alone.
  // The settings read by this opening are the ones saved.
  if (!OpenUnit()) return kExitFailed;
  if (!link_.SaveConfigurationAs(name.c_str()))
    return Failed(OutOfRangeProblem(link_.UnitValuesOutOfRange()) + "; nothing was saved");
  // The list goes first and the active name only if that succeeded, so the file is not given an
  // active name whose configuration failed to be written.
  if (!link_.SaveAllConfigurations() || !link_.SaveActiveConfigurationName())
    return StoreFailed("could not write the settings file");
  std::fprintf(out_, "saved the unit's settings as \"%s\"\n", name.c_str());
  return kExitOk;
}

// The checks that need only the list come first: an unknown name, show, and the refusals about
// factory configurations all return without opening the unit.
int Controller::ChangeConfiguration(const std::string& what, const std::string& name) {
  if (!link_.LoadConfigurations())
    return StoreFailed("cannot read the configurations from the settings file");
  const POSITION position = FindConfiguration(name);
  if (position == nullptr)
    return Usage("no configuration named \"" + name + "\" (qbctl config list shows them)");
  const bool factory = FindFactoryConfig(g_configList.GetAt(position).name) != nullptr;
  if (what == "show") {
    PrintSettings(g_configList.GetAt(position), kNoProgram, kName);
    return kExitOk;
  }
  if (what == "delete" && factory)
    return Usage("\"" + name + "\" is a factory configuration: it cannot be deleted");
  if (what == "restore-factory" && !factory) {
    return Usage("\"" + name + "\" is not a factory configuration: only those can be restored");
  }
  // These send to the unit (apply; delete and restore of the active one), so it is needed.
  if (!OpenUnit()) return kExitFailed;
  // The synchronisation may have re-read the list's active entry; find it again.
  const POSITION again = FindConfiguration(name);
  if (what == "apply") {
    // One step on the settings file: the configuration as stored now becomes the active one,
    // and one that another program deleted since the list was read is not made active again.
    if (again == nullptr) return Usage("no configuration named \"" + name + "\"");
    // A copy, which the store call brings up to date with the settings in the file at that moment.
    // The list was read before the unit was opened, and another program may have changed the entry
    // since.
    ConfigRecord stored = g_configList.GetAt(again);
    bool found = false;
    if (!store::ActivateConfiguration(theApp, name, stored, found)) {
      if (!found) {
        return Usage("no configuration named \"" + name +
                     "\": it was deleted meanwhile (qbctl config list shows them)");
      }
      return StoreFailed("could not write the settings file");
    }
    // The fresh settings go into the list before the entry is applied, or the unit would get the
    // older ones. The entry now agrees with the file, so it is marked as stored and not as a
    // change still to be written.
    CopySettings(g_configList.GetAt(again), stored);
    g_configList.MarkStored(again);
    link_.ApplyConfiguration(again);
    // The settings file already names this configuration as active, so a failure here means only
    // that the unit was not seen to follow.
    if (!SettingsConfirmed()) return Failed("the unit did not confirm \"" + name + "\"");
    std::fprintf(out_, "applied \"%s\"\n", name.c_str());
    return kExitOk;
  }
  // The active one's change reaches the unit: deleted, the first in the list takes its place.
  const bool wasActive = again != nullptr && again == link_.ActiveConfiguration();
  // Whether the entry was active had to be noted before this call, since deleting it changes which
  // one is active and ends its position.
  const int done = what == "delete" ? link_.DeleteConfiguration(again)
                                    : link_.RestoreFactoryConfiguration(again);
  if (!done || !link_.SaveAllConfigurations() || !link_.SaveActiveConfigurationName())
    return StoreFailed("could not write the settings file");
  std::fprintf(out_,
               what == "delete" ? "deleted \"%s\"\n" : "restored \"%s\" to its factory settings\n",
               name.c_str());
  // A configuration that was not active concerns only the settings file, so there is nothing on
  // the unit to confirm.
  if (!wasActive) return kExitOk;
  const POSITION now = link_.ActiveConfiguration();
  // No entry took the place of the deleted one, so nothing was sent for it and the unit goes on
  // with the settings it had.
  if (now == nullptr) {
    std::fprintf(out_, "no configuration is active now; the unit keeps its settings\n");
    return kExitOk;
  }
  const std::string nowName = NameOf(g_configList.GetAt(now));
  // After a delete, nowName is the entry that took over; after restore-factory it is the restored
  // one itself. The settings file is already written at this point, so the failure reports a unit
  // that may lag behind it.
  if (!SettingsConfirmed()) {
    return Failed("\"" + nowName + "\" is active now, but the unit did not confirm its settings");
  }
  std::fprintf(out_, "\"%s\" is active now: the unit was changed to its settings\n",
               nowName.c_str());
  return kExitOk;
}

}  // namespace qb::cli
