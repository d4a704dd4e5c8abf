// A window that reads the port library's input on a timer while it is open: the timer and
// input capture start together, with both receive queues emptied first, and every way of
// closing (OK, Enter, Esc, the close box) and the window's end stop both.
#pragma once

#include <QTimer>

#include "ui/DialogBase.h"

class CCaptureDlg : public CQbDialog {
 public:
  // One pass over what was received; the timer calls it.
  virtual void OnTimer() = 0;
  void done(int result) override;

  bool IsRunning() const { return m_bRunning; }
  QTimer& Timer() { return m_timer; }

 protected:
  CCaptureDlg(int timerMs, QWidget* parent);
  ~CCaptureDlg() override;

  void StartCapture(unsigned short bufferCount, unsigned short bufferSize);
  // Stops capture and the timer, then calls OnCaptureStopped; nothing when not running.
  void StopCapture();
  virtual void OnCaptureStopped() {}

 private:
  QTimer m_timer;
  bool m_bRunning = false;
};
