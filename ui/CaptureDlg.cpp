/*
 * Ties a timer and MIDI input capture to a dialog's life: a derived window starts the two, and
 * closing or destroying it leads to one shared stop that acts once per start.
 */
#include "ui/CaptureDlg.h"

#include "portlib/include/kvmidi/KvMidi32.h"

CCaptureDlg::CCaptureDlg(int timerMs, QWidget* parent) : CQbDialog(parent) {
  m_timer.setInterval(timerMs);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CCaptureDlg::~CCaptureDlg() {
  StopCapture();  // also when the window goes without being closed, as at the program's end
}

void CCaptureDlg::StartCapture(unsigned short bufferCount, unsigned short bufferSize) {
  m_timer.start();
  while (kvShortDataReady())
    kvInputShortMsg();
  while (kvInputReady())
    kvInputDataByte();
  kvStartMidiInput(bufferCount, bufferSize);
  m_bRunning = true;
}

void CCaptureDlg::StopCapture() {
  if (!m_bRunning) return;
  // Cleared before the calls below, so a StopCapture made from within OnCaptureStopped returns at
  // once.
  m_bRunning = false;
  kvStopMidiInput();
  m_timer.stop();
  OnCaptureStopped();
}

void CCaptureDlg::done(int result) {
  StopCapture();
  CQbDialog::done(result);
}
