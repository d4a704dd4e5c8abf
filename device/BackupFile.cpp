/*
 * Turns a unit backup into file bytes and back, and describes how two backups differ. Reading goes
 * through one strict check: the bytes are split into SysEx messages, then the settings, the eight
 * programs in order and finally the message count are verified, and the first trouble found ends
 * the work with a text in `problem`. Loading adds the checks that need the file itself. The
 * comparison decodes both backups and compares the resulting words and crossings, not the raw
 * bytes.
 */
#include "device/BackupFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qb {

namespace {

std::string At(std::size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, " (at byte %zu)", offset);
  return text;
}

// Reads one byte beyond the header, the message kind, so callers compare the message's length
// first; the || in their conditions keeps this from running on a shorter message.
bool HasDeviceHeader(const std::uint8_t* message, Byte kind) {
  return std::equal(kDeviceHeader.begin(), kDeviceHeader.end(), message) &&
         message[kDeviceHeader.size()] == kind;
}

}  // namespace

// Joins the messages without separators or a file header; the F0 and F7 of each are what
// ParseBackup later splits on.
std::vector<std::uint8_t> FormatBackup(const UnitBackup& backup) {
  std::vector<std::uint8_t> bytes(backup.settings.begin(), backup.settings.end());
  for (const PatchbayDataMessage& program : backup.programs)
    bytes.insert(bytes.end(), program.begin(), program.end());
  return bytes;
}

AtomicFileResult WriteBackupFile(const std::string& path, const UnitBackup& backup) {
  const std::vector<std::uint8_t> bytes = FormatBackup(backup);
  return WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `backup` is filled while the checks proceed, so after a refusal it may hold the settings and
// some of the programs. Only ok() tells whether it may be used.
BackupParse ParseBackup(const std::vector<std::uint8_t>& bytes) {
  BackupParse parse;
  // Split into whole messages first: each starts with F0 and ends with the next F7.
  std::vector<std::pair<std::size_t, std::size_t>> messages;  // offset, length
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes[pos] != kSysExStart) {
      parse.problem = "not a SysEx file: bytes outside a System Exclusive message" + At(pos);
      return parse;
    }
    std::size_t end = pos + 1;
    // Data bytes are below 0x80, so this stops at the first status byte, whichever it is. Only F7
    // is accepted there: a second F0, or a real-time byte such as F8, refuses the file.
    while (end < bytes.size() && bytes[end] < 0x80)
      ++end;
    if (end == bytes.size()) {
      parse.problem = "the file is cut short: its last message has no end" + At(pos);
      return parse;
    }
    if (bytes[end] != kSysExEnd) {
      parse.problem = "a message is broken off by another status byte" + At(end);
      return parse;
    }
    // The length counts both F0 and F7: a message starting at 10 with its F7 at 14 is stored as
    // (10, 5), and the next one must start at 15.
    messages.emplace_back(pos, end + 1 - pos);
    pos = end + 1;
  }
  if (messages.empty()) {
    parse.problem = "the file is empty";
    return parse;
  }

  // `messages` holds at least one entry here, as the empty file has already been refused.
  const auto [settingsAt, settingsLength] = messages[0];
  if (settingsLength != kSettingsDataLength ||
      !HasDeviceHeader(&bytes[settingsAt], kKindSettingsData)) {
    parse.problem = "not a backup of this unit: it does not start with the unit's settings";
    return parse;
  }
  std::copy_n(&bytes[settingsAt], kSettingsDataLength, parse.backup.settings.begin());
  ConfigRecord record{};
  int program = 0;
  DecodeSettingsData(parse.backup.settings, record, program);
  // Every field RepairSettings names is out of the unit's range; the repaired copy is unused.
  ConfigRecord checked = record;
  // The loop body runs only when there is something to repair, and returns at the first field, so
  // the text names one field even if several are out of range.
  for (const FieldRepair& repair : RepairSettings(checked, FactoryConfigTable[0])) {
    char text[128];
    std::snprintf(text, sizeof text, "the settings hold %s = %d, which the unit does not take",
                  repair.field, repair.found);
    parse.problem = text;
    return parse;
  }
  // Programs are counted from 0 here and from 1 in the text. -1 is accepted and stands for no
  // active program, so -1 to 7 pass and 8 is reported as program 9.
  if (program < -1 || program >= kPatchbayProgramCount) {
    parse.problem = "the settings name patchbay program " + std::to_string(program + 1) +
                    ", which the unit does not have";
    return parse;
  }

  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    // Message 0 is the settings, so program i needs i + 2 messages. With four messages in the
    // file, i = 3 fails and the text says it holds 3 of the eight.
    if (messages.size() < static_cast<std::size_t>(i) + 2) {
      parse.problem = "the file is cut short: it holds " + std::to_string(i) +
                      " of the eight patchbay programs";
      return parse;
    }
    const auto [at, length] = messages[i + 1];
    if (length != kPatchbayDataLength || !HasDeviceHeader(&bytes[at], kKindPatchbayData)) {
      parse.problem =
          "message " + std::to_string(i + 2) + " is not a patchbay program of this unit" + At(at);
      return parse;
    }
    // The message carries its own number, counted from 1. Checking it against the position catches
    // programs that are swapped or repeated, which the header check alone would let through.
    if (bytes[at + kProgramNumberPosition] != i + 1) {
      parse.problem = "patchbay program " + std::to_string(i + 1) + " is out of place: found " +
                      std::to_string(bytes[at + kProgramNumberPosition]) + At(at);
      return parse;
    }
    // These 16 bytes may use only their low four bits: 0x0F passes and 0x10 is refused, although
    // both are valid SysEx data bytes.
    for (int k = 0; k < 16; ++k) {
      if (bytes[at + 11 + k] >= 0x10) {
        parse.problem =
            "patchbay program " + std::to_string(i + 1) + " holds a damaged byte" + At(at + 11 + k);
        return parse;
      }
    }
    std::copy_n(&bytes[at], kPatchbayDataLength, parse.backup.programs[i].begin());
  }
  // Checked last, so trouble in the first nine messages is reported before a surplus. The offset
  // given is that of the tenth message.
  if (messages.size() > kPatchbayProgramCount + 1) {
    parse.problem = "the file holds more than the unit's nine messages" +
                    At(messages[kPatchbayProgramCount + 1].first);
  }
  return parse;
}

BackupLoad LoadBackupFile(const std::string& path) {
  BackupLoad load;
  std::error_code error;
  // Asked before opening, because opening a folder as a stream can succeed on some platforms and
  // would then look like an empty file. A missing path is no folder and goes on to the open, whose
  // errno gives the reason.
  if (std::filesystem::is_directory(path, error)) {
    load.unreadable = true;
    load.problem = "it is a folder, not a backup file";
    return load;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    load.unreadable = true;
    load.problem = std::strerror(errno);
    return load;
  }
  // A backup is 251 bytes; reading more than a little beyond tells it is not one.
  std::vector<std::uint8_t> bytes;
  char c;
  // Stops one byte past the limit: 4 * 251 = 1004 bytes still go to ParseBackup, while the 1005th
  // proves the file too large without reading the rest.
  while (bytes.size() <= kBackupFileSize * 4 && file.get(c))
    bytes.push_back(static_cast<std::uint8_t>(c));
  if (bytes.size() > kBackupFileSize * 4) {
    load.problem = "far too large for a backup of the unit";
    return load;
  }
  // Assigns only the base part, so `unreadable` stays false: the file was read, even if its
  // contents are refused.
  static_cast<BackupParse&>(load) = ParseBackup(bytes);
  return load;
}

namespace {

std::string ProgramText(int program) {
  return program < 0 ? std::string("none") : std::to_string(program + 1);
}

// "IN 2 to OUT 5 on, IN 4 to OUT 1 off", at most `kShown` of them and then how many more.
std::string CrossingChanges(const PatchbayProgram& held, const PatchbayProgram& wanted) {
  constexpr int kShown = 2;  // one line of a message box
  std::string text;
  int changes = 0;
  for (int input = 0; input < 8; ++input) {
    for (int output = 0; output < 8; ++output) {
      const int at = CrossingIndex(input, output);
      // Crossings are compared as on or off, so two different nonzero values count as equal.
      if ((held[at] != 0) == (wanted[at] != 0)) continue;
      // Counting goes on after the second change, though no more text is added: five changes give
      // two named crossings and " and 3 more".
      if (++changes > kShown) continue;
      text += (text.empty() ? "" : ", ") + std::string("IN ") + std::to_string(input + 1) +
              " to OUT " + std::to_string(output + 1) + (wanted[at] != 0 ? " on" : " off");
    }
  }
  if (changes > kShown) text += " and " + std::to_string(changes - kShown) + " more";
  return text;
}

}  // namespace

std::vector<std::string> DescribeBackupChanges(const UnitBackup& held, const UnitBackup& wanted) {
  std::vector<std::string> lines;
  ConfigRecord from{}, to{};
  int fromProgram = -1, toProgram = -1;
  DecodeSettingsData(held.settings, from, fromProgram);
  DecodeSettingsData(wanted.settings, to, toProgram);
  // Adds a line only when the two texts differ, so a setting is compared in the form the user
  // sees.
  const auto line = [&](const char* what, const std::string& a, const std::string& b) {
    if (a != b) lines.push_back(std::string(what) + ": " + a + " \u2192 " + b);
  };
  line("format", FormatName(from.format), FormatName(to.format));
  line("flywheel", FlywheelText(from), FlywheelText(to));
  line("start time", StartTimeText(from), StartTimeText(to));
  line("user bits", UserBitsText(from), UserBitsText(to));
  line("user bits' extra byte", std::to_string(from.userBitsExtra),
       std::to_string(to.userBitsExtra));
  line("active patchbay program", ProgramText(fromProgram), ProgramText(toProgram));
  // Programs are compared by crossing, and one without a difference adds no line.
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram a{}, b{};
    DecodePatchbayData(held.programs[i], a);
    DecodePatchbayData(wanted.programs[i], b);
    const std::string changes = CrossingChanges(a, b);
    if (!changes.empty())
      lines.push_back("patchbay program " + std::to_string(i + 1) + ": " + changes);
  }
  return lines;
}

}  // namespace qb
