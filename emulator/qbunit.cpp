// qbunit: the emulated unit as a program. It presents the unit's port pair on the running
// MIDI system and answers the computer as the unit does, until SIGINT or SIGTERM.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "device/Protocol.h"
#include "emulator/RtMidiUnit.h"
#include "emulator/UnitState.h"

namespace {

using qb::emu::Bytes;
using qb::emu::RtMidiUnitConfig;

constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "Usage: qbunit [OPTION]...\n"
    "Plays the SMPTE MIDI interface on the running MIDI system (JACK when a server is\n"
    "running, else the ALSA sequencer) until SIGINT or SIGTERM. Prints \"ready\" once its\n"
    "ports exist.\n"
    "\n"
    "Ports:\n"
    "  --api jack|alsa       use this MIDI system\n"
    "  --slash-s             the /S port names \"In-SMPTE Quillbeck 8x8/S\" and\n"
    "                        \"Out-SMPTE Quillbeck 8x8/S\" (default: the USB names\n"
    "                        \"In-SMPTE USB Quillbeck 8x8\" and \"Out-SMPTE USB Quillbeck 8x8\")\n"
    "  --only-input          present only the In-SMPTE port (the one the computer reads)\n"
    "  --only-output         present only the Out-SMPTE port (the one the computer writes)\n"
    "\n"
    "Unit:\n"
    "  --state FILE          keep the settings and patchbay programs in FILE between runs\n"
    "  --family 3|4          identity: device family member (default 3)\n"
    "  --version-major N     identity: firmware version major number (default 1)\n"
    "  --version-minor N     identity: firmware version minor number (default 0)\n"
    "                        (N: 0..32639, each of its two bytes at most 127)\n"
    "\n"
    "Faults:\n"
    "  --silent              answer no request\n"
    "  --delay MS            send each reply MS milliseconds (0..60000) after its request\n"
    "  --flaky               drop some settings and patchbay replies and get others wrong\n"
    "\n"
    "  -v, --verbose         print every message received and sent, in hex, one per line:\n"
    "                        \"<seconds since start> recv|send <bytes>\"\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 on a MIDI or state file failure, 2 on\n"
    "bad options.\n";

struct Options {
  RtMidiUnitConfig ports;
  std::string stateFile;
  bool verbose = false;
  bool silent = false;
  bool flaky = false;
  std::uint64_t delayMs = 0;
  std::uint8_t familyMember = 0x03;
  unsigned versionMajor = 1;
  unsigned versionMinor = 0;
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

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "qbunit: %s\nTry 'qbunit --help'.\n", message.c_str());
  return kBadUsage;
}

// 0 to run, else the exit status (the usage printed or the fault reported).
int ParseOptions(int argc, char** argv, Options& options, bool& helpShown) {
  enum {
    kApi = 256,
    kSlashS,
    kOnlyInput,
    kOnlyOutput,
    kState,
    kFamily,
    kVersionMajor,
    kVersionMinor,
    kSilent,
    kDelay,
    kFlaky,
  };
  static const option kOptions[] = {
      {"api", required_argument, nullptr, kApi},
      {"slash-s", no_argument, nullptr, kSlashS},
      {"only-input", no_argument, nullptr, kOnlyInput},
      {"only-output", no_argument, nullptr, kOnlyOutput},
      {"state", required_argument, nullptr, kState},
      {"family", required_argument, nullptr, kFamily},
      {"version-major", required_argument, nullptr, kVersionMajor},
      {"version-minor", required_argument, nullptr, kVersionMinor},
      {"silent", no_argument, nullptr, kSilent},
      {"delay", required_argument, nullptr, kDelay},
      {"flaky", no_argument, nullptr, kFlaky},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  bool slashS = false;
  opterr = 0;  // our own messages
  int c;
  while ((c = getopt_long(argc, argv, ":vh", kOptions, nullptr)) != -1) {
    switch (c) {
      case kApi:
        if (std::strcmp(optarg, "jack") == 0)
          options.ports.api = RtMidiUnitConfig::Api::Jack;
        else if (std::strcmp(optarg, "alsa") == 0)
          options.ports.api = RtMidiUnitConfig::Api::Alsa;
        else
          return BadUsage("--api takes jack or alsa, not \"" + std::string(optarg) + "\"");
        break;
      case kSlashS:
        slashS = true;
        break;
      case kOnlyInput:
        options.ports.presentSink = false;
        break;
      case kOnlyOutput:
        options.ports.presentSource = false;
        break;
      case kState:
        if (*optarg == '\0') return BadUsage("--state needs a file name");
        options.stateFile = optarg;
        break;
      case kFamily: {
        const auto n = ParseNumber(optarg, 3, 4);
        if (!n) return BadUsage("--family takes 3 or 4, not \"" + std::string(optarg) + "\"");
        options.familyMember = static_cast<std::uint8_t>(*n);
        break;
      }
      case kVersionMajor:
      case kVersionMinor: {
        const auto n = ParseNumber(optarg, 0, 0x7F7F);
        if (!n || !ValidVersion(*n))
          return BadUsage(std::string(c == kVersionMajor ? "--version-major" : "--version-minor") +
                          ": \"" + optarg + "\" is not a version number the unit can send");
        (c == kVersionMajor ? options.versionMajor : options.versionMinor) =
            static_cast<unsigned>(*n);
        break;
      }
      case kSilent:
        options.silent = true;
        break;
      case kDelay: {
        const auto n = ParseNumber(optarg, 0, 60000);
        if (!n)
          return BadUsage("--delay takes milliseconds 0..60000, not \"" + std::string(optarg) +
                          "\"");
        options.delayMs = static_cast<std::uint64_t>(*n);
        break;
      }
      case kFlaky:
        options.flaky = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        helpShown = true;
        return 0;
      case ':':
        return BadUsage(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        if (optopt != 0 && optopt < 256)
          return BadUsage(std::string("unknown option -") + static_cast<char>(optopt));
        return BadUsage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return BadUsage(std::string("unexpected argument \"") + argv[optind] + "\"");
  if (!options.ports.presentSource && !options.ports.presentSink)
    return BadUsage("--only-input and --only-output exclude each other");
  options.ports.sourceName = slashS ? qb::kSlashSInputPortName : qb::kUsbInputPortName;
  options.ports.sinkName = slashS ? qb::kSlashSOutputPortName : qb::kUsbOutputPortName;
  return 0;
}

// One line per message, written and flushed in one go so that lines from the unit's
// thread and the main thread never mix.
void PrintMessage(const char* direction, const Bytes& message, std::uint64_t nowUs) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%" PRIu64 ".%06" PRIu64 " ", nowUs / 1'000'000,
                nowUs % 1'000'000);
  line += stamp;
  line += direction;
  for (std::uint8_t b : message) {
    line += ' ';
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
  }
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool helpShown = false;
  if (const int status = ParseOptions(argc, argv, options, helpShown); status != 0 || helpShown)
    return status;

  // The signals are taken by the main thread alone, through a signalfd: blocked here,
  // before any thread exists, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the unit
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  // Woken by the unit's thread when a message arrived, to save the state.
  const int changedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0 || changedFd < 0) {
    std::perror("qbunit");
    return 1;
  }

  qb::emu::UnitState state{};
  bool haveState = false;
  if (!options.stateFile.empty()) {
    std::string error;
    const qb::emu::StateLoad load = qb::emu::LoadUnitState(options.stateFile, state, error);
    if (load == qb::emu::StateLoad::Damaged) {
      std::fprintf(stderr, "qbunit: state file: %s\n", error.c_str());
      return 1;
    }
    haveState = load == qb::emu::StateLoad::Loaded;
  }

  const bool verbose = options.verbose;
  const bool keepState = !options.stateFile.empty();
  qb::emu::RtMidiUnit unit(
      options.ports,
      [verbose, keepState, changedFd](const Bytes& message, std::uint64_t nowUs) {
        if (verbose) PrintMessage("recv", message, nowUs);
        if (keepState) {
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t n = write(changedFd, &one, sizeof one);
        }
      },
      [verbose](const Bytes& message, std::uint64_t nowUs) {
        if (verbose) PrintMessage("send", message, nowUs);
      });
  unit.with([&](qb::emu::UnitEngine& e) {
    if (haveState) qb::emu::ApplyState(state, e);
    e.familyMember = options.familyMember;
    e.revision = {static_cast<std::uint8_t>(options.versionMajor & 0xFF),
                  static_cast<std::uint8_t>(options.versionMajor >> 8),
                  static_cast<std::uint8_t>(options.versionMinor & 0xFF),
                  static_cast<std::uint8_t>(options.versionMinor >> 8)};
    e.faults.silent = options.silent;
    e.faults.replyDelayUs = options.delayMs * 1000;
    e.faults.flaky = options.flaky;
  });

  std::string error;
  if (!unit.open(error)) {
    std::fprintf(stderr, "qbunit: %s\n", error.c_str());
    return 1;
  }
  PrintLine("ready");

  StateKeeper keeper(options.stateFile);
  int status = 0;
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {changedFd, POLLIN, 0}};
    const int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::perror("qbunit: poll");
      status = 1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(changedFd, &count, sizeof count);
      keeper.saveIfChanged(unit);
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t n = read(signalFd, &info, sizeof info);
      break;
    }
  }

  unit.close();
  keeper.saveIfChanged(unit);
  close(changedFd);
  close(signalFd);
  return status;
}
