// The emulated unit's lasting state (SMPTE settings, active program, the eight patchbay
// programs) kept in a small text file between runs. Each value is stored as the message
// the unit would send for it, in hex, so the file reads like a dump of the unit:
//
//   qbunit state 1
//   settings F0 00 01 05 7F 00 00 04 00 02 ... F7
//   patchbay F0 00 01 05 7F 00 00 04 00 01 01 ... F7     (eight lines, programs 1..8)
#pragma once

#include <string>

#include "device/BackupFile.h"
#include "emulator/UnitEngine.h"

namespace qb::emu {

struct UnitState {
  UnitSettings settings;
  PatchbayProgram programs[kPatchbayProgramCount];
};

UnitState StateOf(const UnitEngine& engine);
void ApplyState(const UnitState& state, UnitEngine& engine);

// The state a backup holds (one that ParseBackup accepted).
UnitState StateOfBackup(const UnitBackup& backup);
// The state of the backup file at `path`, checked whole as a restore checks it. False when it
// is refused: `problem` then says why, with the path ("cannot read F: ...", "F is refused:
// ..."), and `state` is untouched.
[[nodiscard]] bool LoadBackupState(const std::string& path, UnitState& state, std::string& problem);

enum class StateLoad { Loaded, Missing, Damaged };

// Missing: no file at `path` (`state` untouched). Damaged: `error` says why, and `state`
// is untouched.
[[nodiscard]] StateLoad LoadUnitState(const std::string& path, UnitState& state,
                                      std::string& error);

// Writes crash-safely: a temporary file beside `path`, flushed to disk, then renamed over
// it, so a reader sees the old file or the new one, never a part.
[[nodiscard]] bool SaveUnitState(const std::string& path, const UnitState& state,
                                 std::string& error);

}  // namespace qb::emu
