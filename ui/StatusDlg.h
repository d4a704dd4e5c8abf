// The device status window: which of the unit's ports the program opened, and whether the
// unit answers the identity request, with its firmware version.
#pragma once

#include "device/DeviceLink.h"
#include "device/Protocol.h"

#include "ui/CaptureDlg.h"

class QLabel;

class CStatusDlg final : public CCaptureDlg {
 public:
  enum : int { IDC_HARDWARE = 1123, IDC_INPUT = 1124, IDC_OUTPUT = 1125 };
  static constexpr int kTimerMs = 50;
  static constexpr unsigned short kCaptureBufferCount = 4;
  static constexpr unsigned short kCaptureBufferSize = 512;
  static constexpr int kPortNameLength = 80;

  explicit CStatusDlg(CDeviceLink& link, QWidget* parent = nullptr);

  int DoModal();
  // Writes the port lines, starts the timer and input capture with both receive queues
  // emptied first, and sends the identity request.
  void OnInitDialog();
  // One reply pass over the received System Exclusive bytes; the timer calls it.
  void OnTimer() override;
  // The unit has gone (its ports are closed): the port lines say "Not Found" and the
  // hardware line that the unit is disconnected, for as long as the window stays open.
  void ShowUnitGone();

 private:
  CDeviceLink& m_link;
  qb::IdentityReplyRecogniser m_reply;
  QLabel* m_pInput = nullptr;
  QLabel* m_pOutput = nullptr;
  QLabel* m_pHardware = nullptr;
  bool m_bUnitGone = false;
  char m_szInputName[kPortNameLength + 1] = {};  // one more: the copy may fill all 80
  char m_szOutputName[kPortNameLength + 1] = {};
};
