// File > Back Up Unit… and Restore Unit…: the unit's settings and eight patchbay programs to
// and from a SysEx file, over the same code and checks as qbctl's backup and restore, with a
// file dialog that opens in the last folder used, a progress window that can be cancelled,
// and for a restore the changes shown and asked about first and a summary afterwards.
#pragma once

#include <QString>

#include "device/DeviceLink.h"
#include "device/ReadClock.h"

class QWidget;

class CUnitTransfer {
 public:
  // `clock` times the link's waits (the system clock in the program).
  CUnitTransfer(CDeviceLink& link, QWidget& owner, qb::ReadClock& clock)
      : m_link(link), m_owner(owner), m_clock(clock) {}

  // Asks for a file, then backs up to it.
  void BackUp();
  // Asks for a file, then restores it. True when anything was sent: the window is to show
  // what the unit now holds.
  bool Restore();

  void BackUpTo(const QString& path);
  bool RestoreFrom(const QString& path);

 private:
  // The file chosen in the file dialog, its folder remembered; empty when none.
  QString ChooseFile(bool save);

  CDeviceLink& m_link;
  QWidget& m_owner;
  qb::ReadClock& m_clock;
};
