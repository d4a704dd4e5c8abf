#include "cli/CommandLine.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qb::cli {

namespace {

constexpr const char* kFormatWords[kFormatCount] = {"24", "25", "30df", "30", "29.97"};

// A whole decimal number within [low, high], digits only.
std::optional<int> Number(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const int value = std::atoi(text.c_str());
  if (value < low || value > high) return std::nullopt;
  return value;
}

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

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      line.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--json") {
      line.json = true;
    } else if (arg == "--demo") {
      line.demo = true;
    } else if (arg == "--start-writer") {
      line.startWriter = true;
    } else if (arg == "--replace") {
      line.replace = true;
    } else if (arg == "--exit-on-loss") {
      line.exitOnLoss = true;
    } else if (arg == "--input" || arg == "--output" || arg.rfind("--input=", 0) == 0 ||
               arg.rfind("--output=", 0) == 0) {
      const bool input = arg.rfind("--input", 0) == 0;
      const std::size_t equals = arg.find('=');
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        line.error = arg + " needs a port name";
        return line;
      }
      if (value.empty()) {
        line.error = arg.substr(0, equals) + " needs a port name";
        return line;
      }
      (input ? line.input : line.output) = value;
    } else {
      line.error = "unknown option " + arg;
      return line;
    }
  }
  if (line.input.empty() != line.output.empty()) {
    line.error = "--input and --output go together: name both ports";
  } else if (line.demo && !line.input.empty()) {
    line.error = "--demo and --input/--output exclude each other";
  }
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

std::optional<int> ParseFlywheel(const std::string& text) {
  if (text == "jam" || text == "JAM") return 0;
  return Number(text, 0, 120);
}

std::optional<std::array<int, 4>> ParseStartTime(const std::string& text, int format) {
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() != 4) return std::nullopt;
  const int maxima[4] = {23, 59, 59, MaxFrameNumber(format)};
  std::array<int, 4> time{};
  for (int i = 0; i < 4; ++i) {
    if (parts[i].size() > 2) return std::nullopt;
    const auto value = Number(parts[i], 0, maxima[i]);
    if (!value) return std::nullopt;
    time[i] = *value;
  }
  return time;
}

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

std::optional<int> ParseOneToEight(const std::string& text) {
  const auto value = Number(text, 1, 8);
  if (!value) return std::nullopt;
  return *value - 1;
}

std::optional<bool> ParseOnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

}  // namespace qb::cli
