// qbunit: the emulated unit as a program. It presents the unit's port pair on the running
// MIDI system and answers the computer as the unit does, until SIGINT or SIGTERM.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Hex.h"
#include "device/Protocol.h"
#include "emulator/RtMidiUnit.h"
#include "emulator/UnitState.h"

namespace {

using qb::emu::Bytes;
using qb::emu::RtMidiUnitConfig;

constexpr int kBadUsage = 2;

constexpr const char* kIntroduction =
    "Usage: qbunit [OPTION]...\n"
    "Plays the SMPTE MIDI interface on the running MIDI system (JACK when a server is\n"
    "running, else the ALSA sequencer) until SIGINT or SIGTERM. Prints \"ready\" once its\n"
    "ports exist.\n";
constexpr const char* kExitStatus =
    "Exit status: 0 after SIGINT or SIGTERM, 1 on a MIDI or state file failure (also\n"
    "when the MIDI system has not let the ports go 1.5 s after the signal: the state is\n"
    "saved first, and the unit ends all the same), 2 on bad options.\n";

struct Options {
  RtMidiUnitConfig ports;
  bool slashS = false;
  std::string name;  // other port names than the unit's: "<name> (capture)", "<name> (playback)"
  std::string stateFile;
  std::string loadFile;  // a backup to start from
  bool verbose = false;
  bool silent = false;
  bool flaky = false;
  std::uint64_t delayMs = 0;
  std::uint8_t familyMember = 0x03;
  unsigned versionMajor = 1;
  unsigned versionMinor = 0;
  bool help = false;
};

// A whole decimal number within [low, high], nothing else.
std::optional<long> ParseNumber(const char* text, long low, long high) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// A version number goes out as two bytes, low first, each 00..7F.
bool ValidVersion(long n) {
  return (n & 0xFF) <= 0x7F && (n >> 8) <= 0x7F;
}

std::string Quoted(const char* text) {
  return std::string("\"") + text + "\"";
}

// Applies an option's value to `options`; false with `problem` set when the value is bad.
using Setter = bool (*)(Options& options, const char* value, std::string& problem);

template <bool Options::*Flag>
bool SetFlag(Options& options, const char*, std::string&) {
  options.*Flag = true;
  return true;
}

bool SetVersion(unsigned& version, const char* option, const char* value, std::string& problem) {
  const auto n = ParseNumber(value, 0, 0x7F7F);
  if (!n || !ValidVersion(*n)) {
    problem =
        std::string(option) + ": " + Quoted(value) + " is not a version number the unit can send";
    return false;
  }
  version = static_cast<unsigned>(*n);
  return true;
}

// One command-line option: getopt_long's table, the --help text and the parsing all come
// from these rows.
struct OptionRow {
  const char* group;     // the --help heading it is listed under ("" for none)
  char shortName;        // 0 for none
  const char* name;      // the long name
  const char* argument;  // the value's name in --help, null when it takes none
  std::string help;      // lines after the first are indented to the help column
  Setter set;
};

const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"Ports", 0, "api", "jack|alsa", "use this MIDI system",
       [](Options& o, const char* value, std::string& problem) {
         if (std::strcmp(value, "jack") == 0) {
           o.ports.api = RtMidiUnitConfig::Api::Jack;
         } else if (std::strcmp(value, "alsa") == 0) {
           o.ports.api = RtMidiUnitConfig::Api::Alsa;
         } else {
           problem = "--api takes jack or alsa, not " + Quoted(value);
           return false;
         }
         return true;
       }},
      {"Ports", 0, "slash-s", nullptr,
       std::string("the /S port names \"") + qb::kSlashSInputPortName + "\" and\n\"" +
           qb::kSlashSOutputPortName + "\" (default: the USB names\n\"" + qb::kUsbInputPortName +
           "\" and \"" + qb::kUsbOutputPortName + "\")",
       &SetFlag<&Options::slashS>},
      {"Ports", 0, "name", "NAME",
       "present the ports under other names, as a bridge or sound card\n"
       "driver would: \"NAME (capture)\" for the port the computer\n"
       "reads and \"NAME (playback)\" for the one it writes",
       [](Options& o, const char* value, std::string& problem) {
         if (*value == '\0') {
           problem = "--name needs a name";
           return false;
         }
         o.name = value;
         return true;
       }},
      {"Ports", 0, "only-input", nullptr,
       "present only the In-SMPTE port (the one the computer reads)",
       [](Options& o, const char*, std::string&) {
         o.ports.presentSink = false;
         return true;
       }},
      {"Ports", 0, "only-output", nullptr,
       "present only the Out-SMPTE port (the one the computer writes)",
       [](Options& o, const char*, std::string&) {
         o.ports.presentSource = false;
         return true;
       }},
      {"Unit", 0, "state", "FILE", "keep the settings and patchbay programs in FILE between runs",
       [](Options& o, const char* value, std::string& problem) {
         if (*value == '\0') {
           problem = "--state needs a file name";
           return false;
         }
         o.stateFile = value;
         return true;
       }},
      {"Unit", 0, "load", "FILE.syx",
       "start with the settings and patchbay programs of a backup file (qbctl backup, or\n"
       "Back Up Unit in QbRemote); a damaged one is refused before anything starts",
       [](Options& o, const char* value, std::string& problem) {
         if (*value == '\0') {
           problem = "--load needs a file name";
           return false;
         }
         o.loadFile = value;
         return true;
       }},
      {"Unit", 0, "family", "3|4", "identity: device family member (default 3)",
       [](Options& o, const char* value, std::string& problem) {
         const auto n = ParseNumber(value, 3, 4);
         if (!n) {
           problem = "--family takes 3 or 4, not " + Quoted(value);
           return false;
         }
         o.familyMember = static_cast<std::uint8_t>(*n);
         return true;
       }},
      {"Unit", 0, "version-major", "N", "identity: firmware version major number (default 1)",
       [](Options& o, const char* value, std::string& problem) {
         return SetVersion(o.versionMajor, "--version-major", value, problem);
       }},
      {"Unit", 0, "version-minor", "N",
       "identity: firmware version minor number (default 0)\n"
       "(N: 0..32639, each of its two bytes at most 127)",
       [](Options& o, const char* value, std::string& problem) {
         return SetVersion(o.versionMinor, "--version-minor", value, problem);
       }},
      {"Faults", 0, "silent", nullptr, "answer no request", &SetFlag<&Options::silent>},
      {"Faults", 0, "delay", "MS", "send each reply MS milliseconds (0..60000) after its request",
       [](Options& o, const char* value, std::string& problem) {
         const auto n = ParseNumber(value, 0, 60000);
         if (!n) {
           problem = "--delay takes milliseconds 0..60000, not " + Quoted(value);
           return false;
         }
         o.delayMs = static_cast<std::uint64_t>(*n);
         return true;
       }},
      {"Faults", 0, "flaky", nullptr,
       "drop some settings and patchbay replies and get others wrong", &SetFlag<&Options::flaky>},
      {"", 'v', "verbose", nullptr,
       "print every message received and sent, in hex, one per line:\n"
       "\"<seconds since start> recv|send <bytes>\"",
       &SetFlag<&Options::verbose>},
      {"", 'h', "help", nullptr, "show this text", &SetFlag<&Options::help>},
  };
  return rows;
}

// getopt_long's value for a row: its short name, or 256 and up for long-only options.
int OptionValue(const std::vector<OptionRow>& rows, std::size_t index) {
  return rows[index].shortName != 0 ? rows[index].shortName : 256 + static_cast<int>(index);
}

std::string UsageText() {
  constexpr std::size_t kHelpColumn = 24;
  std::string text = kIntroduction;
  const char* group = nullptr;
  for (const OptionRow& row : OptionTable()) {
    if (group == nullptr || std::strcmp(group, row.group) != 0) {
      group = row.group;
      text += '\n';
      if (*group != '\0') text += std::string(group) + ":\n";
    }
    std::string names = "  ";
    if (row.shortName != 0) names += std::string("-") + row.shortName + ", ";
    names += std::string("--") + row.name;
    if (row.argument != nullptr) names += std::string(" ") + row.argument;
    names.resize(std::max(names.size() + 1, kHelpColumn), ' ');
    text += names;
    for (char c : row.help) {
      text += c;
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  text += '\n';
  text += kExitStatus;
  return text;
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "qbunit: %s\nTry 'qbunit --help'.\n", message.c_str());
  return kBadUsage;
}

// 0, else the exit status of a bad option (reported). After --help (printed) it returns 0
// with `options.help` set: nothing more is to be done.
[[nodiscard]] int ParseOptions(int argc, char** argv, Options& options) {
  const std::vector<OptionRow>& rows = OptionTable();
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // our own message for a missing value
  for (std::size_t i = 0; i < rows.size(); ++i) {
    longOptions.push_back({rows[i].name, rows[i].argument ? required_argument : no_argument,
                           nullptr, OptionValue(rows, i)});
    if (rows[i].shortName != 0) shortOptions += rows[i].shortName;
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // our own messages
  int c;
  while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
    std::size_t row = 0;
    while (row < rows.size() && OptionValue(rows, row) != c)
      ++row;
    if (row == rows.size()) {
      if (c == ':') return BadUsage(std::string("option ") + argv[optind - 1] + " needs a value");
      if (optopt != 0 && optopt < 256)
        return BadUsage(std::string("unknown option -") + static_cast<char>(optopt));
      return BadUsage(std::string("unknown option ") + argv[optind - 1]);
    }
    std::string problem;
    if (!rows[row].set(options, optarg, problem)) return BadUsage(problem);
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
  }
  if (optind < argc) return BadUsage(std::string("unexpected argument \"") + argv[optind] + "\"");
  if (!options.ports.presentSource && !options.ports.presentSink)
    return BadUsage("--only-input and --only-output exclude each other");
  if (options.slashS && !options.name.empty())
    return BadUsage("--slash-s and --name exclude each other");
  options.ports.sourceName = options.slashS ? qb::kSlashSInputPortName : qb::kUsbInputPortName;
  options.ports.sinkName = options.slashS ? qb::kSlashSOutputPortName : qb::kUsbOutputPortName;
  if (!options.name.empty()) {
    options.ports.sourceName = options.name + " (capture)";
    options.ports.sinkName = options.name + " (playback)";
  }
  return 0;
}

// One line per message, written and flushed in one go so that lines from the unit's
// thread and the main thread never mix.
void PrintMessage(const char* direction, const Bytes& message, std::uint64_t nowUs) {
  std::string line;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%" PRIu64 ".%06" PRIu64 " ", nowUs / 1'000'000,
                nowUs % 1'000'000);
  line += stamp;
  line += direction;
  if (!message.empty()) line += ' ' + qb::FormatHex(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Saves the state when the unit took a settings or patchbay message since the last save.
class StateKeeper {
 public:
  explicit StateKeeper(std::string path) : path_(std::move(path)) {}
  bool enabled() const { return !path_.empty(); }
  void saveIfChanged(qb::emu::RtMidiUnit& unit) {
    if (!enabled()) return;
    qb::emu::UnitState state;
    const int applied = unit.with([&](qb::emu::UnitEngine& e) {
      state = qb::emu::StateOf(e);
      return e.settingsApplied + e.patchbayApplied;
    });
    if (applied == saved_) return;
    std::string error;
    if (qb::emu::SaveUnitState(path_, state, error))
      saved_ = applied;
    else
      std::fprintf(stderr, "qbunit: cannot save the state: %s\n", error.c_str());
  }

 private:
  std::string path_;
  int saved_ = 0;
};

// Ends the process with status 1 unless disarmed within `bound` of its making. A JACK
// client's close waits for the server's answer, for good when the server has stopped
// answering (stopped, hung or half gone), and every thread of the unit can end up waiting
// in libjack; the unit must still end when asked.
class EndWatchdog {
 public:
  explicit EndWatchdog(std::chrono::milliseconds bound)
      : thread_([this, bound] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, bound, [this] { return disarmed_; })) return;
          static constexpr char kText[] =
              "qbunit: the MIDI system did not let the ports go in time; ending without it\n";
          [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
          _exit(1);
        }) {}
  ~EndWatchdog() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  EndWatchdog(const EndWatchdog&) = delete;
  EndWatchdog& operator=(const EndWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// How long the ports may take to close once the unit is asked to end; the whole end,
// state saved included, stays within 2 s.
constexpr std::chrono::milliseconds kCloseBound{1500};

// The descriptors the main thread waits on. Both are closed when it goes.
struct Wakeups {
  int signalFd = -1;   // SIGINT and SIGTERM
  int changedFd = -1;  // an eventfd: the unit took a message, the state may need saving
  ~Wakeups() {
    if (changedFd >= 0) close(changedFd);
    if (signalFd >= 0) close(signalFd);
  }
};

// The signals are taken by the main thread alone, through a signalfd: blocked here,
// before any thread exists, so every thread inherits the mask.
[[nodiscard]] bool SetUpSignals(Wakeups& wakeups) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the unit
  wakeups.signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  wakeups.changedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeups.signalFd < 0 || wakeups.changedFd < 0) {
    std::perror("qbunit");
    return false;
  }
  return true;
}

// The state from `--state`: false (reported) when the file is damaged. No file, or no
// option, leaves `state` empty.
[[nodiscard]] bool LoadState(const std::string& path, std::optional<qb::emu::UnitState>& state) {
  if (path.empty()) return true;
  qb::emu::UnitState read{};
  std::string error;
  switch (qb::emu::LoadUnitState(path, read, error)) {
    case qb::emu::StateLoad::Loaded:
      state = read;
      return true;
    case qb::emu::StateLoad::Missing:
      return true;
    case qb::emu::StateLoad::Damaged:
      std::fprintf(stderr, "qbunit: state file: %s\n", error.c_str());
      return false;
  }
  return false;
}

// Gives the engine its identity, its faults and the state it starts from.
void SetUpEngine(qb::emu::UnitEngine& e, const Options& options,
                 const std::optional<qb::emu::UnitState>& state) {
  if (state) qb::emu::ApplyState(*state, e);
  e.familyMember = options.familyMember;
  e.revision = {static_cast<std::uint8_t>(options.versionMajor & 0xFF),
                static_cast<std::uint8_t>(options.versionMajor >> 8),
                static_cast<std::uint8_t>(options.versionMinor & 0xFF),
                static_cast<std::uint8_t>(options.versionMinor >> 8)};
  e.faults.silent = options.silent;
  e.faults.replyDelayUs = options.delayMs * 1000;
  e.faults.flaky = options.flaky;
}

// Presents the unit's ports and answers until SIGINT or SIGTERM; the exit status.
int RunUntilSignal(const Options& options, const std::optional<qb::emu::UnitState>& state,
                   const Wakeups& wakeups) {
  const bool verbose = options.verbose;
  const bool keepState = !options.stateFile.empty();
  const int changedFd = wakeups.changedFd;
  qb::emu::RtMidiUnit unit(
      options.ports,
      [verbose, keepState, changedFd](const Bytes& message, std::uint64_t nowUs) {
        if (verbose) PrintMessage("recv", message, nowUs);
        if (keepState) {
          // Only a wake-up: with the counter full a save is already due.
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t n = write(changedFd, &one, sizeof one);
        }
      },
      [verbose](const Bytes& message, std::uint64_t nowUs) {
        if (verbose) PrintMessage("send", message, nowUs);
      });
  unit.with([&](qb::emu::UnitEngine& e) { SetUpEngine(e, options, state); });

  std::string error;
  if (!unit.open(error)) {
    std::fprintf(stderr, "qbunit: %s\n", error.c_str());
    return 1;
  }
  PrintLine("ready");

  StateKeeper keeper(options.stateFile);
  int status = 0;
  unsigned dropped = 0;
  for (;;) {
    pollfd fds[2] = {{wakeups.signalFd, POLLIN, 0}, {wakeups.changedFd, POLLIN, 0}};
    // Verbose, it looks for dropped messages now and then to say so.
    const int r = poll(fds, 2, verbose ? 200 : -1);
    if (verbose && unit.droppedMessages() != dropped) {
      dropped = unit.droppedMessages();
      std::printf("dropped a System Exclusive message longer than 1048576 bytes (%u so far)\n",
                  dropped);
      std::fflush(stdout);
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::perror("qbunit: poll");
      status = 1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      // Emptied only to be woken again; the count does not matter.
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wakeups.changedFd, &count, sizeof count);
      keeper.saveIfChanged(unit);
    }
    if (fds[0].revents & POLLIN) {
      // Which of the two signals came does not matter.
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t n = read(wakeups.signalFd, &info, sizeof info);
      break;
    }
  }

  {
    // The state first, so that it is whole whatever the close does; then what came between
    // the save and the close, once the close has returned.
    const EndWatchdog watchdog(kCloseBound);
    keeper.saveIfChanged(unit);
    unit.close();
  }
  keeper.saveIfChanged(unit);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A hardware port that PipeWire bridges follows the graph's quantum; so does the emulated
  // unit: its JACK client neither asks for a quantum nor locks the one running (PipeWire's
  // JACK library locks it for each client unless told otherwise, which would keep every
  // other program's request from taking effect while qbunit runs). Set before any thread
  // runs; a value the user gave is kept.
  setenv("PIPEWIRE_PROPS", "{ node.lock-quantum = false }", 0);
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status != 0 || options.help)
    return status;
  Wakeups wakeups;
  if (!SetUpSignals(wakeups)) return 1;
  std::optional<qb::emu::UnitState> state;
  if (!LoadState(options.stateFile, state)) return 1;
  // A backup to start from comes before what --state's file held; that file then keeps
  // what changes.
  if (!options.loadFile.empty()) {
    qb::emu::UnitState loaded{};
    std::string problem;
    if (!qb::emu::LoadBackupState(options.loadFile, loaded, problem)) {
      std::fprintf(stderr, "qbunit: %s; nothing was started\n", problem.c_str());
      return 1;
    }
    state = loaded;
  }
  return RunUntilSignal(options, state, wakeups);
}
