/*
 * Turns the words of a command line into a CommandLine record, and single words into the numbers
 * and byte blocks behind them. ParseCommandLine checks short options, rewrites one form of --demo,
 * and then hands a private copy to getopt_long; the first mistake stops it with a message in
 * line.error, so the other fields are complete only when error is empty. The value parsers stand
 * apart from it: they keep no state and answer nullopt for text they refuse. getopt's globals are
 * shared by the whole process, so two threads must not parse at once.
 */
#include "cli/CommandLine.h"

#include "common/PortOptions.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qb::cli {

namespace {

// The position of a word is its format number, for reading and for printing alike, so reordering
// the list changes what both ParseFormat and FormatWord mean.
constexpr const char* kFormatWords[kFormatCount] = {"24", "25", "30df", "30", "29.97"};

// A whole decimal number within [low, high], digits only.
std::optional<int> Number(const std::string& text, int low, int high) {
  // Six digits at most keep atoi far from overflow. Leading zeros count towards the six, so
  // "0000001" is refused.
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const int value = std::atoi(text.c_str());
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Keeps empty parts and returns at least one: "1::2" gives "1", "" and "2", and empty text gives
// one empty part. Callers can therefore check the number of parts first and refuse an empty one
// afterwards.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The size test keeps the pointer inside the word and refuses a bare ".syx", which has no name
// before the ending.
bool EndsWithSyx(const std::string& word) {
  return word.size() > 4 && strcasecmp(word.c_str() + word.size() - 4, ".syx") == 0;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  enum : int {
    // Starting above every character value keeps these codes apart from 'h', '?', ':' and the 1
    // that marks a plain word.
    kJson = 256,
    kDemo,
    kStartWriter,
    kReplace,
    kExitOnLoss,
    kForce,
    kTrace,
    kVersion,
    kInput,
    kOutput
  };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"json", no_argument, nullptr, kJson},
      {"demo", optional_argument, nullptr, kDemo},
      {"start-writer", no_argument, nullptr, kStartWriter},
      {"replace", no_argument, nullptr, kReplace},
      {"exit-on-loss", no_argument, nullptr, kExitOnLoss},
      {"force", no_argument, nullptr, kForce},
      {"trace", no_argument, nullptr, kTrace},
      {"input", required_argument, nullptr, kInput},
      {"output", required_argument, nullptr, kOutput},
      {nullptr, 0, nullptr, 0},
  };
  // One short option only, never in a cluster: "-hx" is refused whole, as it was written.
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (arg == "--input" || arg == "--output") {
      ++i;  // its value, whatever it starts with
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-h") {
      line.error = "unknown option " + arg;
      return line;
    }
  }
  // getopt_long works on a C argument vector it may reorder: a private copy of the words.
  // "--demo FILE.syx" is taken as "--demo=FILE.syx": no command ends so.
  std::vector<std::string> copies;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // True once a "--" stands before this word; a "--demo" after it is plain text and must not be
    // joined to its neighbour.
    const bool ended = std::find(args.begin(), args.begin() + i, "--") != args.begin() + i;
    if (!ended && args[i] == "--demo" && i + 1 < args.size() && EndsWithSyx(args[i + 1])) {
      copies.push_back("--demo=" + args[++i]);
      continue;
    }
    copies.push_back(args[i]);
  }
  std::vector<char*> argv;
  static char kProgram[] = "qbctl";
  argv.push_back(kProgram);
  // These pointers lead into the strings of copies, which must not grow or change until parsing is
  // over.
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  // "-": words come back in order (code 1), whatever POSIXLY_CORRECT says; ":": a missing
  // value is told apart from an unknown option; no message of getopt's own.
  optind = 0;  // starts afresh, for a parser that may be called more than once
  opterr = 0;
  int code = 0;
  // getopt_long sets index only for a long option. It goes back to -1 after each one; otherwise
  // "--json -h" would compare "-h" with "--json" and be refused.
  int index = -1;
  while ((code = getopt_long(argc, argv.data(), "-:h", kOptions, &index)) != -1) {
    // The element the option was written in: before its value when that stands apart.
    const bool separateValue = optarg != nullptr && optind >= 2 && optarg == argv[optind - 1] &&
                               code != 1 && std::strncmp(argv[optind - 2], "--", 2) == 0;
    // For "--input X" optind has already passed X, so the option is two back; for "--input=X"
    // optarg points inside the element itself, which is one back.
    const std::string written = argv[optind - (separateValue ? 2 : 1)];
    if (code == 1) {
      line.words.emplace_back(optarg);
      index = -1;
      continue;
    }
    if (code == '?') {
      // A long option is quoted whole even when optopt is set, as it is for "--json=1", where
      // optopt holds a code that is no printable letter.
      line.error = "unknown option " + (optopt != 0 && std::strncmp(written.c_str(), "--", 2) != 0
                                            ? std::string("-") + static_cast<char>(optopt)
                                            : written);
      return line;
    }
    if (code == ':') {
      const std::string name = written.substr(0, written.find('='));
      line.error = qb::PortOptionNeedsName(name);
      return line;
    }
    // Only whole option names, as always: getopt_long would take an unambiguous abbreviation.
    if (index >= 0) {
      const std::string name = written.substr(0, written.find('='));
      if (name != std::string("--") + kOptions[index].name) {
        line.error = "unknown option " + written;
        return line;
      }
    }
    index = -1;
    switch (code) {
      case 'h':
        line.help = true;
        break;
      case kVersion:
        line.version = true;
        break;
      case kJson:
        line.json = true;
        break;
      case kDemo:
        line.demo = true;
        if (optarg != nullptr) {
          // "--demo=" arrives as an empty value, while a bare "--demo" arrives as null and leaves
          // demoFile untouched.
          if (*optarg == '\0') {
            line.error = "--demo needs a backup file name, or none";
            return line;
          }
          line.demoFile = optarg;
        }
        break;
      case kStartWriter:
        line.startWriter = true;
        break;
      case kReplace:
        line.replace = true;
        break;
      case kExitOnLoss:
        line.exitOnLoss = true;
        break;
      case kForce:
        line.force = true;
        break;
      case kTrace:
        line.trace = true;
        break;
      case kInput:
      case kOutput:
        if (*optarg == '\0') {
          line.error = qb::PortOptionNeedsName(written.substr(0, written.find('=')));
          return line;
        }
        (code == kInput ? line.input : line.output) = optarg;
        break;
      default:
        line.error = "unknown option " + written;
        return line;
    }
  }
  // "--" ends the options: what follows is words, as written.
  for (int i = optind; i < argc; ++i)
    line.words.emplace_back(argv[i]);
  // Checked last because it weighs options against each other, whatever order they were written
  // in.
  if (line.error.empty()) line.error = qb::CheckPortOptions(line.demo, line.input, line.output);
  return line;
}

std::optional<int> ParseFormat(const std::string& text) {
  for (int format = 0; format < kFormatCount; ++format) {
    if (text == kFormatWords[format]) return format;
  }
  return std::nullopt;
}

const char* FormatWord(int format) {
  return format >= 0 && format < kFormatCount ? kFormatWords[format] : "unknown";
}

// "jam" is another spelling of 0; "Jam" is neither spelling nor number and is refused.
std::optional<int> ParseFlywheel(const std::string& text) {
  if (text == "jam" || text == "JAM") return 0;
  return Number(text, 0, 120);
}

// The highest frame depends on the format, so the caller must settle the format first.
std::optional<std::array<int, 4>> ParseStartTime(const std::string& text, int format) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 4) return std::nullopt;
  const int maxima[4] = {23, 59, 59, MaxFrameNumber(format)};
  std::array<int, 4> time{};
  for (int i = 0; i < 4; ++i) {
    // Number alone would accept "001"; one or two digits are allowed here.
    if (parts[i].size() > 2) return std::nullopt;
    const auto value = Number(parts[i], 0, maxima[i]);
    if (!value) return std::nullopt;
    time[i] = *value;
  }
  return time;
}

// "1:2:3:4:5:6:7:8" puts 8 in bits[0] and 1 in bits[7]; extra follows the digits unchanged.
std::optional<std::array<std::uint8_t, kUserBitsBlockSize>> ParseUserBits(const std::string& text,
                                                                          std::uint8_t extra) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != kUserBitsCount) return std::nullopt;
  std::array<std::uint8_t, kUserBitsBlockSize> bits{};
  for (int i = 0; i < kUserBitsCount; ++i) {
    const std::string& digit = parts[i];
    if (digit.size() != 1 || !std::isxdigit(static_cast<unsigned char>(digit[0])))
      return std::nullopt;
    // Shown digit 8 first: the first written is userBits[7].
    bits[kUserBitsCount - 1 - i] =
        static_cast<std::uint8_t>(std::strtol(digit.c_str(), nullptr, 16));
  }
  bits[kUserBitsCount] = extra;
  return bits;
}

// Users count from 1 and the code from 0: "8" returns 7.
std::optional<int> ParseOneToEight(const std::string& text) {
  const auto value = Number(text, 1, 8);
  if (!value) return std::nullopt;
  return *value - 1;
}

// A refused word is nullopt, not false, so test that a value is present before using it.
std::optional<bool> ParseOnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

}  // namespace qb::cli
