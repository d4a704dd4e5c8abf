/*
 * Copies the unit's settings and patchbay programs to a file and back. A backup reads the unit,
 * then writes the file; a restore loads the file, reads the unit, shows the differences and sends
 * after a yes. Each exchange with the unit runs in a block of its own holding a CTransferProgress
 * and then a ClockSwap, so the link waits on the progress window's clock and has its old clock
 * back before that window goes. The message boxes come after the block, with the progress window
 * gone.
 */
#include "ui/UnitTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#include "config/FolderMemory.h"
#include "config/RemoteApp.h"
#include "device/BackupFile.h"
#include "device/BackupTransfer.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "ui/DialogBase.h"
#include "ui/Strings.h"
#include "ui/TransferProgress.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

// The link's waits go through the progress window's clock while it is up.
class ClockSwap {
 public:
  // The old clock is noted before the body sets the new one. Declare the swap after the progress
  // object: C++ destroys locals in reverse order, so the link lets go of the progress clock while
  // it still exists.
  ClockSwap(CDeviceLink& link, qb::ReadClock& during) : link_(link), before_(link.GetReadClock()) {
    link_.SetReadClock(during);
  }
  ~ClockSwap() { link_.SetReadClock(before_); }

 private:
  CDeviceLink& link_;
  qb::ReadClock& before_;
};

// Step 0 is the settings and step n is patchbay program n, so no 1 is added here as it is for part
// numbers, which count programs from 0.
QString ReadingText(int step) {
  return step == 0 ? Text(qbtext::kReadingSettings) : Text(qbtext::kReadingProgram).arg(step);
}

// Restore parts in words, the programs taken together: "patchbay programs 1 to 3",
// "patchbay programs 2 and 5 and the settings".
QString Parts(const std::vector<int>& parts) {
  std::vector<int> programs;
  bool settings = false;
  for (int part : parts) {
    if (part == qb::kRestoreSettingsPart)
      settings = true;
    else
      programs.push_back(part + 1);
  }
  QString text;
  if (programs.size() == 1) {
    text = QString("patchbay program %1").arg(programs[0]);
  } else if (programs.size() > 1) {
    // Program numbers form a run when last - first + 1 equals their count: 2, 3, 4 give 3 for
    // three numbers, so "2 to 4"; 2 and 5 give 4 for two, so they are listed singly. This relies
    // on the parts coming in ascending order without repeats.
    const bool run = programs.back() - programs.front() + 1 == static_cast<int>(programs.size());
    QStringList numbers;
    for (int program : programs)
      numbers << QString::number(program);
    const QString last = numbers.takeLast();
    text = "patchbay programs " + (run ? QString("%1 to %2").arg(programs.front()).arg(last)
                                       : numbers.join(", ") + " and " + last);
  }
  if (settings) text += text.isEmpty() ? QString("the settings") : QString(" and the settings");
  return text.isEmpty() ? Text(qbtext::kRestoreNone) : text;
}

}  // namespace

QString CUnitTransfer::ChooseFile(bool save) {
  QString folder = Utf8(qb::store::ReadBackupFolder(theApp));
  // The remembered folder may have been removed or renamed since; the home folder stands in.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString path =
      QbFileName({&m_owner, save, Text(save ? qbtext::kBackupCaption : qbtext::kRestoreCaption),
                  folder, Text(qbtext::kBackupFileName)});
  if (path.isEmpty()) return {};
  // Only a convenience: a folder that cannot be kept is not worth a word.
  (void)qb::store::WriteBackupFolder(theApp, QFileInfo(path).absolutePath().toStdString());
  return path;
}

void CUnitTransfer::BackUp() {
  const QString path = ChooseFile(true);
  if (!path.isEmpty()) BackUpTo(path);
}

bool CUnitTransfer::Restore() {
  const QString path = ChooseFile(false);
  return !path.isEmpty() && RestoreFrom(path);
}

// Nothing is written unless the read is complete, so a cancelled or failed read leaves a file
// already at path as it was. An empty why after the switch marks a complete read.
void CUnitTransfer::BackUpTo(const QString& path) {
  qb::BackupRead read;
  {
    CTransferProgress progress(m_clock, &m_owner, Text(qbtext::kBackupCaption),
                               kPatchbayProgramCount + 1);
    const ClockSwap swap(m_link, progress);
    read = qb::ReadUnitBackup(m_link, false,
                              [&](int step) { return progress.Step(step, ReadingText(step)); });
  }
  QString why;
  switch (read.result) {
    case qb::BackupReadResult::Read:
      break;
    case qb::BackupReadResult::Stopped:
      return;  // cancelled: nothing written, nothing to say
    case qb::BackupReadResult::NoSettings:
      why = "the unit did not send its settings";
      break;
    case qb::BackupReadResult::NoProgram:
      why = QString("the unit did not send patchbay program %1").arg(read.program + 1);
      break;
    case qb::BackupReadResult::OutOfRange:
      why = "the unit reported values out of range (" + Utf8(read.outOfRange) +
            "), which a restore would refuse";
      break;
  }
  if (why.isEmpty()) {
    const qb::AtomicFileResult written = qb::WriteBackupFile(path.toStdString(), read.backup);
    if (written.ok()) {
      (void)QbMessageBox(&m_owner, IDS_BACKUP_DONE, IDS_BACKUP_CAPTION, MbButtons::Ok,
                         MbIcon::Information, {QDir::toNativeSeparators(path)});
      return;
    }
    // Two failures are told apart by replaced: the new file is in place but may not last, or it
    // could not be written.
    why = (written.replaced ? "wrote " + path + " but could not make the write last: "
                            : "cannot write " + path + ": ") +
          QString::fromLocal8Bit(std::strerror(written.error));
  }
  (void)QbMessageBox(&m_owner, IDS_BACKUP_FAILED, IDS_BACKUP_CAPTION, MbButtons::Ok,
                     MbIcon::Exclamation, {why});
}

// The file is judged before the unit is asked for anything. The early returns come before the
// first send, so they give false.
bool CUnitTransfer::RestoreFrom(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qb::BackupLoad load = qb::LoadBackupFile(path.toStdString());
  if (!load.ok()) {
    const QString why =
        load.unreadable ? "it cannot be read: " + Utf8(load.problem) : Utf8(load.problem);
    (void)QbMessageBox(&m_owner, IDS_RESTORE_REFUSED, IDS_RESTORE_CAPTION, MbButtons::Ok,
                       MbIcon::Exclamation, {name, why});
    return false;
  }

  // What the unit holds now, read afresh: another program may have changed it.
  qb::BackupRead held;
  {
    CTransferProgress progress(m_clock, &m_owner, Text(qbtext::kRestoreCaption),
                               kPatchbayProgramCount + 1);
    const ClockSwap swap(m_link, progress);
    held = qb::ReadUnitBackup(m_link, true,
                              [&](int step) { return progress.Step(step, ReadingText(step)); });
  }
  if (held.result == qb::BackupReadResult::Stopped) return false;
  if (held.result != qb::BackupReadResult::Read) {
    const QString why = held.result == qb::BackupReadResult::NoSettings
                            ? QString("its settings")
                            : QString("patchbay program %1").arg(held.program + 1);
    (void)QbMessageBox(&m_owner, IDS_RESTORE_UNREAD, IDS_RESTORE_CAPTION, MbButtons::Ok,
                       MbIcon::Exclamation, {why});
    return false;
  }
  const std::vector<std::string> changes = qb::DescribeBackupChanges(held.backup, load.backup);
  QStringList lines;
  for (const std::string& change : changes)
    lines << "\u2022 " + Utf8(change);
  // With no differences the question is still asked, and a yes goes on to send the backup anyway.
  const int answer =
      changes.empty() ? QbMessageBox(&m_owner, IDS_RESTORE_NO_CHANGES, IDS_RESTORE_CAPTION,
                                     MbButtons::YesNo, MbIcon::Question, {name})
                      : QbMessageBox(&m_owner, IDS_RESTORE_CHANGES, IDS_RESTORE_CAPTION,
                                     MbButtons::YesNo, MbIcon::Question, {name, lines.join('\n')});
  if (answer != IDYES) return false;

  std::vector<int> confirmed, unconfirmed;
  qb::RestoreReport report;
  {
    CTransferProgress progress(m_clock, &m_owner, Text(qbtext::kRestoreCaption),
                               qb::kRestorePartCount);
    const ClockSwap swap(m_link, progress);
    qb::RestoreHooks hooks;
    // A part number counts from 0, so it is also the number of parts already dealt with, which is
    // what the bar shows. After a cancel Step() gives false, which asks for the sending to stop
    // before this part.
    hooks.beforeSend = [&](int part) {
      return progress.Step(part, part == qb::kRestoreSettingsPart
                                     ? Text(qbtext::kSendingSettings)
                                     : Text(qbtext::kSendingProgram).arg(part + 1));
    };
    hooks.afterSend = [&](int part, bool ok) { (ok ? confirmed : unconfirmed).push_back(part); };
    // The unit's watch closes the ports once the unit has gone.
    hooks.whyGone = [this]() -> const char* {
      // The reason is a string literal, so the pointer in report.gone is still good when the
      // summary uses it after this block.
      if (!m_link.IsInputOpen() || !m_link.IsOutputOpen() || kvmidi::openPortsConnected() == 0)
        return "the unit went away";
      return nullptr;
    };
    report = qb::RestoreUnitBackup(m_link, load.backup, hooks);
    (void)progress.Step(report.sent, {});
  }
  // Once the settings are sent, the configuration they match, if any, is named; otherwise the
  // changed mark shows.
  if (report.sent == qb::kRestorePartCount && m_link.MatchCurrentConfiguration())
    m_link.changed = 0;

  if (report.complete()) {
    (void)QbMessageBox(&m_owner, IDS_RESTORE_DONE, IDS_RESTORE_CAPTION, MbButtons::Ok,
                       MbIcon::Information, {name});
  } else {
    QStringList summary;
    if (report.cancelled) summary << Text(qbtext::kRestoreCancelled);
    if (report.gone != nullptr) summary << Text(qbtext::kRestoreGone).arg(Text(report.gone));
    summary << Text(qbtext::kRestoreConfirmed).arg(Parts(confirmed));
    if (!unconfirmed.empty()) summary << Text(qbtext::kRestoreUnconfirmed).arg(Parts(unconfirmed));
    std::vector<int> notSent;
    // Parts go out in order from 0, so report.sent is both how many went and the first that did
    // not: with 3 sent, parts 0, 1 and 2 went and this list starts at part 3.
    for (int part = report.sent; part < qb::kRestorePartCount; ++part)
      notSent.push_back(part);
    if (!notSent.empty()) summary << Text(qbtext::kRestoreNotSent).arg(Parts(notSent));
    // An empty entry becomes a blank line when joined, setting what happened apart from what it
    // means for the unit.
    summary << QString();
    if (!notSent.empty()) summary << Text(qbtext::kRestoreNotSentKept);
    if (!unconfirmed.empty()) summary << Text(qbtext::kRestoreUnconfirmedUnknown);
    (void)QbMessageBox(&m_owner, IDS_RESTORE_INCOMPLETE, IDS_RESTORE_CAPTION, MbButtons::Ok,
                       MbIcon::Exclamation, {name, summary.join('\n')});
  }
  // One part sent is enough, even if unconfirmed or followed by a cancel, because the unit may no
  // longer hold what the window shows.
  return report.sent > 0;
}
