// The SMPTE test window: decodes the MIDI Time Code that the unit delivers and shows the
// running time and its frame format, or that no time code is locked.
#pragma once

#include <QTimer>

#include "device/MtcDecoder.h"
#include "device/ReadClock.h"

#include "ui/DialogBase.h"

class QLabel;

class CSmpteTestDlg final : public CQbDialog {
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
  void OnTimer();
  // Every way of closing (OK, Enter, Esc, the close box) stops input capture and the timer
  // and forgets the rate shown, so that the next lock writes the format line again.
  void done(int result) override;

  bool IsRunning() const { return m_bRunning; }
  QTimer& Timer() { return m_timer; }

  // The decoder's state lives for the whole run of the program, not one opening.
  static qb::MtcDecoder& Decoder();

 private:
  void OnDisplayUpdate();
  void Stop();

  qb::ReadClock* m_pClock;
  QTimer m_timer;
  bool m_bRunning = false;
  QLabel* m_pTime = nullptr;
  QLabel* m_pFormat = nullptr;
};
