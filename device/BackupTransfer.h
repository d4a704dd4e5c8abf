// Backing the unit up and restoring it over the device link, for qbctl and the window alike:
// the reads that make a backup, and the restore's sends, each confirmed by reading it back.
// The callers choose what to say; the work and its order are here once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/BackupFile.h"
#include "device/DeviceLink.h"

namespace qb {

// A restore's parts in the order they are sent: programs 1 to 8 (parts 0 to 7), then the
// settings (part 8), which make one of them active.
inline constexpr int kRestorePartCount = kPatchbayProgramCount + 1;
inline constexpr int kRestoreSettingsPart = kPatchbayProgramCount;
// "patchbay program 3", "the settings".
std::string RestorePartName(int part);

// A confirmed read: two identical copies, at most five reads.
inline constexpr unsigned kBackupConfirmCount = 1;
inline constexpr unsigned kBackupConfirmLimit = 5;

enum class BackupReadResult {
  Read,
  NoSettings,  // the unit did not send its settings
  OutOfRange,  // it sent settings a restore would refuse; `outOfRange` names them
  NoProgram,   // it did not send patchbay program `program` + 1
  Stopped,     // `keepGoing` said stop
};
struct BackupRead {
  BackupReadResult result = BackupReadResult::Read;
  UnitBackup backup;
  int program = -1;
  std::string outOfRange;
};
// Reads the settings, then programs 1 to 8, each confirmed. `keepGoing`, when set, is asked
// before each (0: the settings, n: program n) and before every single read within it.
// Settings out of the unit's range end the read unless `allowOutOfRange`. The link's mirror
// is left as it is.
BackupRead ReadUnitBackup(CDeviceLink& link, bool allowOutOfRange,
                          const std::function<bool(int step)>& keepGoing = {});

struct RestoreHooks {
  // Asked before each part is sent; false sends nothing more (the restore is cancelled
  // between two messages, never inside one).
  std::function<bool(int part)> beforeSend;
  // Told after each part, whether the unit confirmed it.
  std::function<void(int part, bool confirmed)> afterSend;
  // Asked after a part the unit did not confirm: a reason ("unit lost") when the unit has
  // gone, which sends nothing more; null to go on.
  std::function<const char*()> whyGone;
};
struct RestoreReport {
  int sent = 0;                          // parts sent
  std::vector<std::string> unconfirmed;  // parts sent that the unit did not confirm
  std::vector<std::string> notSent;      // parts left unsent, after a cancel or the unit's going
  bool cancelled = false;
  const char* gone = nullptr;  // why the unit went, when it did
  bool complete() const { return sent == kRestorePartCount && unconfirmed.empty(); }
};
// Sends the backup's eight programs and then its settings, confirming each by reading it
// back; the link's mirror takes what is sent (its changed mark set). The backup must have
// passed ParseBackup.
RestoreReport RestoreUnitBackup(CDeviceLink& link, const UnitBackup& backup,
                                const RestoreHooks& hooks = {});

}  // namespace qb
