// qbctl's command line: the global options, the command words, and the checks of every value
// a command takes. Pure code: nothing here touches a port or the settings file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"

namespace qb::cli {

// Exit status: success, the unit did not answer or a write failed, bad usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
  std::vector<std::string> words;  // the command and its arguments, options removed
  bool help = false;
  bool version = false;
  bool json = false;
  bool demo = false;
  std::string demoFile;       // --demo FILE.syx or --demo=FILE: the demo unit holds that backup
  bool startWriter = false;   // mtc watch: start the writer once the ports are open
  bool replace = false;       // config save: replace a configuration named so but for case
  bool exitOnLoss = false;    // mtc watch: end with status 1 when the unit or server goes
  bool force = false;         // backup: write settings the unit reported out of range too
  bool trace = false;         // every message to and from the unit on stderr
  std::string input, output;  // --input/--output: the pair to open instead of looking
  std::string error;          // bad usage, said as it is to be printed
};

// Options may stand anywhere; "--" ends them. --input and --output go together. --demo takes
// a file as --demo=FILE, or as the next word when that ends in ".syx".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Value checks, with the windows' limits. Each returns nothing for a bad value.
// "25", "24", "29.97", "30df" or "30": the format's value.
std::optional<int> ParseFormat(const std::string& text);
// 0..120 frames (0 or "jam": jam sync).
std::optional<int> ParseFlywheel(const std::string& text);
// "HH:MM:SS:FF": hours 0..23, minutes and seconds 0..59, frames up to the format's maximum.
std::optional<std::array<int, 4>> ParseStartTime(const std::string& text, int format);
// Eight hexadecimal digits separated by colons, shown digit 8 first as the window shows them.
// The ninth byte, which no window edits, is kept from `extra`.
std::optional<std::array<std::uint8_t, kUserBitsBlockSize>> ParseUserBits(const std::string& text,
                                                                          std::uint8_t extra);
// A program, input or output number 1..8, given back from 0.
std::optional<int> ParseOneToEight(const std::string& text);
// "on" or "off".
std::optional<bool> ParseOnOff(const std::string& text);

// The command line names of the formats, indexed by format value.
const char* FormatWord(int format);

}  // namespace qb::cli
