// The device status window: which of the unit's ports the program opened, and whether the
// unit answers the identity request, with its firmware version.
#pragma once

#include <QTimer>

#include "device/DeviceLink.h"
#include "device/Protocol.h"

#include "ui/DialogBase.h"

class QLabel;

class CStatusDlg final : public CQbDialog {
 public:
  enum : int { IDC_HARDWARE = 1123, IDC_INPUT = 1124, IDC_OUTPUT = 1125 };
  static constexpr int kTimerMs = 50;
  static constexpr unsigned short kCaptureBufferCount = 4;
  static constexpr unsigned short kCaptureBufferSize = 512;
  static constexpr int kPortNameLength = 80;

  explicit CStatusDlg(CDeviceLink& link, QWidget* parent = nullptr);
  ~CStatusDlg() override;

  int DoModal();
  // Writes the port lines, starts the timer and input capture with both receive queues
  // emptied first, and sends the identity request.
  void OnInitDialog();
  // One reply pass over the received System Exclusive bytes; the timer calls it.
  void OnTimer();
  // Every way of closing stops input capture and the timer.
  void done(int result) override;

  bool IsRunning() const { return m_bRunning; }
  QTimer& Timer() { return m_timer; }

 private:
  void Stop();

  CDeviceLink& m_link;
  QTimer m_timer;
  bool m_bRunning = false;
  qb::IdentityReplyRecogniser m_reply;
  QLabel* m_pInput = nullptr;
  QLabel* m_pOutput = nullptr;
  QLabel* m_pHardware = nullptr;
  char m_szInputName[kPortNameLength + 1] = {};  // one more: the copy may fill all 80
  char m_szOutputName[kPortNameLength + 1] = {};
};
