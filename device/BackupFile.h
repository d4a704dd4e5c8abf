// The backup file: a standard SysEx file holding the unit's SettingsData followed by its
// eight PatchbayData messages, programs 1 to 8, byte for byte as the unit sends them and
// nothing else. Pure code: building the bytes, checking a whole file before any of it is
// used, and saying in words what a restore would change. qbctl and the window share it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "device/Protocol.h"

namespace qb {

struct UnitBackup {
  SettingsDataMessage settings{};
  std::array<PatchbayDataMessage, kPatchbayProgramCount> programs{};
};

inline constexpr std::size_t kBackupFileSize =
    kSettingsDataLength + kPatchbayProgramCount * kPatchbayDataLength;

std::vector<std::uint8_t> FormatBackup(const UnitBackup& backup);
// Writes the backup to `path` crash-safely: the old file or the new one, never a part.
AtomicFileResult WriteBackupFile(const std::string& path, const UnitBackup& backup);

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

// Reads the file at `path` and checks it as ParseBackup does. A folder, an unreadable file or
// one far larger than a backup is refused too; `problem` then says why without the path
// ("it is a folder, not a backup file"), and `unreadable` tells a file that could not be
// read from one that was read and refused.
struct BackupLoad : BackupParse {
  bool unreadable = false;
};
BackupLoad LoadBackupFile(const std::string& path);

// What restoring `wanted` onto a unit that holds `held` changes, one line a part in words:
// each setting that differs ("flywheel: 24 → JAM"), the active program, and each patchbay
// program that differs with the first two crossings it turns on or off and how many more.
// Empty when nothing differs.
std::vector<std::string> DescribeBackupChanges(const UnitBackup& held, const UnitBackup& wanted);

}  // namespace qb
