// The backup file: a standard SysEx file holding the unit's SettingsData followed by its
// eight PatchbayData messages, programs 1 to 8, byte for byte as the unit sends them and
// nothing else. Pure code: building the bytes and checking a whole file before any of it
// is used.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/Protocol.h"

namespace qb::cli {

struct UnitBackup {
  SettingsDataMessage settings{};
  std::array<PatchbayDataMessage, kPatchbayProgramCount> programs{};
};

inline constexpr std::size_t kBackupFileSize =
    kSettingsDataLength + kPatchbayProgramCount * kPatchbayDataLength;

std::vector<std::uint8_t> FormatBackup(const UnitBackup& backup);

// The file's contents taken apart; `problem` says why it is refused (empty when it is not).
struct BackupParse {
  UnitBackup backup;
  std::string problem;
  bool ok() const { return problem.empty(); }
};
// Refuses anything but exactly the nine messages in their order: a file cut short, bytes
// outside a message, a message of another device or kind, a program out of place, a data
// byte out of range, or settings the unit does not take (formats, times, digits).
BackupParse ParseBackup(const std::vector<std::uint8_t>& bytes);

}  // namespace qb::cli
