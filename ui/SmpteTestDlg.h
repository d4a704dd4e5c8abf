// The SMPTE test window: decodes the MIDI Time Code that the unit delivers and shows the
// running time and its frame format, or that no time code is locked.
#pragma once

#include "device/MtcDecoder.h"
#include "device/ReadClock.h"

#include "ui/CaptureDlg.h"

class QLabel;

class CSmpteTestDlg final : public CCaptureDlg {
 public:
  enum : int { IDC_TIME = 1121, IDC_FORMAT = 1122 };
  static constexpr int kTimerMs = 30;
  static constexpr unsigned short kCaptureBufferCount = 4;
  static constexpr unsigned short kCaptureBufferSize = 512;

  // `clock` gives the milliseconds of the lock time-out (the system clock when null).
  explicit CSmpteTestDlg(qb::ReadClock* clock = nullptr, QWidget* parent = nullptr);
  ~CSmpteTestDlg() override;

  int DoModal();
  // Starts the timer and input capture, with both receive queues emptied first.
  void OnInitDialog();
  // One decoding pass over the received short messages; the timer calls it.
  void OnTimer() override;
  // The unit has gone (its ports are closed): said on the time line instead of "Not Locked"
  // for as long as the window stays open.
  void ShowUnitGone();

  // The decoder's state lives for the whole run of the program, not one opening.
  static qb::MtcDecoder& Decoder();

 private:
  void OnDisplayUpdate();
  // Every way of closing forgets the rate shown, so that the next lock writes the format
  // line again.
  void OnCaptureStopped() override;

  qb::ReadClock* m_pClock;
  QLabel* m_pTime = nullptr;
  QLabel* m_pFormat = nullptr;
  bool m_bUnitGone = false;
};
