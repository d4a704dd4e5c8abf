/*
 * Moves a backup between the unit and memory, one part at a time. Reading asks the link for
 * confirmed copies of the settings and then each program, and builds the backup's messages from
 * the decoded values. Restoring goes the other way, programs first and settings last: each part is
 * put into the link's mirror and sent, then read back and compared with that mirror. Hooks can end
 * either run between parts, and the result tells how far it came.
 */
#include "device/BackupTransfer.h"

namespace qb {

std::string RestorePartName(int part) {
  return part == kRestoreSettingsPart ? std::string("the settings")
                                      : "patchbay program " + std::to_string(part + 1);
}

BackupRead ReadUnitBackup(CDeviceLink& link, bool allowOutOfRange,
                          const std::function<bool(int step)>& keepGoing) {
  BackupRead read;
  int step = 0;
  // Captures `step` by reference, so the reads inside the link report whichever part is being read
  // at that moment.
  const CDeviceLink::KeepGoing going = keepGoing
                                           ? CDeviceLink::KeepGoing([&] { return keepGoing(step); })
                                           : CDeviceLink::KeepGoing();
  const auto stopped = [&] { return keepGoing && !keepGoing(step); };
  if (stopped()) {
    read.result = BackupReadResult::Stopped;
    return read;
  }
  // A copy is read into, which keeps link.current out of the backup's way.
  ConfigRecord settings = link.current;
  int program = -1;
  if (!link.ReadSettings(settings, program, kBackupConfirmCount, kBackupConfirmLimit, going)) {
    // A failed read does not say why, so `keepGoing` is asked once more to tell a stop from a
    // silent unit. It therefore has to keep answering false once it has said stop.
    read.result = stopped() ? BackupReadResult::Stopped : BackupReadResult::NoSettings;
    return read;
  }
  if (std::string bad = OutOfRangeText(settings, program); !bad.empty() && !allowOutOfRange) {
    read.result = BackupReadResult::OutOfRange;
    read.outOfRange = std::move(bad);
    return read;
  }
  read.backup.settings = BuildSettingsData(settings, program);
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    step = i + 1;
    if (stopped()) {
      read.result = BackupReadResult::Stopped;
      return read;
    }
    PatchbayProgram got{};
    if (!link.ReadPatchbayProgram(i, got, kBackupConfirmCount, kBackupConfirmLimit, going)) {
      read.result = stopped() ? BackupReadResult::Stopped : BackupReadResult::NoProgram;
      read.program = i;
      return read;
    }
    read.backup.programs[i] = BuildPatchbayData(got, i);
  }
  return read;
}

namespace {

bool ProgramConfirmed(CDeviceLink& link, int index) {
  PatchbayProgram program{};
  if (!link.ReadPatchbayProgram(index, program, kBackupConfirmCount, kBackupConfirmLimit))
    return false;
  return program == link.programs[index];
}

// The active program is compared only when the mirror names one; with currentProgram below 0,
// whatever program the unit reports is accepted.
bool SettingsConfirmed(CDeviceLink& link) {
  ConfigRecord settings = link.current;
  int program = -1;
  if (!link.ReadSettings(settings, program, kBackupConfirmCount, kBackupConfirmLimit)) return false;
  return SameSettings(settings, link.current) &&
         (link.currentProgram < 0 || program == link.currentProgram);
}

}  // namespace

RestoreReport RestoreUnitBackup(CDeviceLink& link, const UnitBackup& backup,
                                const RestoreHooks& hooks) {
  RestoreReport report;
  // Declared outside the loop because its final value marks where the unsent parts begin.
  int part = 0;
  for (; part < kRestorePartCount; ++part) {
    if (hooks.beforeSend && !hooks.beforeSend(part)) {
      report.cancelled = true;
      break;
    }
    bool confirmed;
    if (part < kPatchbayProgramCount) {
      PatchbayProgram decoded{};
      DecodePatchbayData(backup.programs[part], decoded);
      link.SetPatchbayProgram(part, decoded.data());
      confirmed = ProgramConfirmed(link, part);
    } else {
      ConfigRecord settings = link.current;
      int active = -1;
      DecodeSettingsData(backup.settings, settings, active);
      // The mirror is set before sending because SettingsConfirmed compares the unit's answer with
      // it.
      CopySettings(link.current, settings);
      link.currentProgram = active;
      link.changed = 1;
      link.SendSettings(link.current, active);
      confirmed = SettingsConfirmed(link);
    }
    ++report.sent;
    if (hooks.afterSend) hooks.afterSend(part, confirmed);
    // An unconfirmed part alone does not end the restore; it is noted, and the next part follows
    // unless `whyGone` gives a reason.
    if (confirmed) continue;
    report.unconfirmed.push_back(RestorePartName(part));
    // What follows is not sent to a unit that has gone.
    if (hooks.whyGone && (report.gone = hooks.whyGone()) != nullptr) {
      // This part was sent, so it is stepped over and listed only as unconfirmed. If the unit goes
      // at part 2, three parts count as sent and parts 3 to 8 as not sent. A cancel skips this
      // step, since its part never went out.
      ++part;
      break;
    }
  }
  for (; part < kRestorePartCount; ++part)
    report.notSent.push_back(RestorePartName(part));
  return report;
}

}  // namespace qb
