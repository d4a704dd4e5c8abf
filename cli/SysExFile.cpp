/*
 * Turns a unit's state into the bytes of a backup file and takes such bytes apart again. Parsing
 * first cuts the entire input into messages by their start and end bytes, then checks the settings
 * message and after it the programs in order. It stops at the first problem, and pieces already
 * checked stay copied in the result, so the backup may be used only when ok() is true.
 */
#include "cli/SysExFile.h"

#include <algorithm>
#include <cstdio>

namespace qb::cli {

namespace {

std::string At(std::size_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, " (at byte %zu)", offset);
  return text;
}

// Reads one byte more than the header's length, so the caller must have checked the message's
// length first.
bool HasDeviceHeader(const std::uint8_t* message, Byte kind) {
  return std::equal(kDeviceHeader.begin(), kDeviceHeader.end(), message) &&
         message[kDeviceHeader.size()] == kind;
}

}  // namespace

std::vector<std::uint8_t> FormatBackup(const UnitBackup& backup) {
  std::vector<std::uint8_t> bytes(backup.settings.begin(), backup.settings.end());
  for (const PatchbayDataMessage& program : backup.programs)
    bytes.insert(bytes.end(), program.begin(), program.end());
  return bytes;
}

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
    // Data bytes are below 0x80, so this halts at the next status byte of whatever kind; the
    // checks below tell a proper end from a broken message.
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
    // The length counts both the start and end bytes: a message from offset 0 with its end at 5 is
    // stored as (0, 6), and the next must start at 6.
    messages.emplace_back(pos, end + 1 - pos);
    pos = end + 1;
  }
  if (messages.empty()) {
    parse.problem = "the file is empty";
    return parse;
  }

  const auto [settingsAt, settingsLength] = messages[0];
  // The length is compared first, which keeps the header check and the copy below inside this
  // message.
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
  // Only the first field named is reported, because the loop returns at once.
  for (const FieldRepair& repair : RepairSettings(checked, FactoryConfigTable[0])) {
    char text[128];
    std::snprintf(text, sizeof text, "the settings hold %s = %d, which the unit does not take",
                  repair.field, repair.found);
    parse.problem = text;
    return parse;
  }
  // The decoded program is zero-based and -1 is accepted too; the text adds one to match the
  // numbering from 1.
  if (program < -1 || program >= kPatchbayProgramCount) {
    parse.problem = "the settings name patchbay program " + std::to_string(program + 1) +
                    ", which the unit does not have";
    return parse;
  }

  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    // Program i needs the settings, the i programs before it and itself. With five messages, i = 4
    // needs six, so the text says 4 of the eight.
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
    if (bytes[at + kProgramNumberPosition] != i + 1) {
      parse.problem = "patchbay program " + std::to_string(i + 1) + " is out of place: found " +
                      std::to_string(bytes[at + kProgramNumberPosition]) + At(at);
      return parse;
    }
    // Sixteen bytes from offset 11 must each stay below 0x10; the splitting above only ensured
    // that they are below 0x80.
    for (int k = 0; k < 16; ++k) {
      if (bytes[at + 11 + k] >= 0x10) {
        parse.problem =
            "patchbay program " + std::to_string(i + 1) + " holds a damaged byte" + At(at + 11 + k);
        return parse;
      }
    }
    std::copy_n(&bytes[at], kPatchbayDataLength, parse.backup.programs[i].begin());
  }
  if (messages.size() > kPatchbayProgramCount + 1) {
    parse.problem = "the file holds more than the unit's nine messages" +
                    At(messages[kPatchbayProgramCount + 1].first);
  }
  return parse;
}

}  // namespace qb::cli
