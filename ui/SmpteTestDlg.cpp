/*
 * Decodes time code from incoming short MIDI messages and shows it on two text lines. Each timer
 * tick hands the waiting messages to one decoder shared by all instances of the window, and the
 * decoder calls back into the window, which then takes the values to display. Capture starts
 * before the modal loop, and the destructor stops it.
 */
#include "ui/SmpteTestDlg.h"

#include "portlib/include/kvmidi/KvMidi32.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/ConfigRecord.h"

#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

// Room for the longest text each line takes, in this font.
const QString kWidestLine = QStringLiteral("SMPTE Input:  00:00:00:00 ") + "SMPTE Input";

}  // namespace

qb::MtcDecoder& CSmpteTestDlg::Decoder() {
  static qb::MtcDecoder decoder;
  return decoder;
}

CSmpteTestDlg::CSmpteTestDlg(qb::ReadClock* clock, QWidget* parent)
    : CCaptureDlg(kTimerMs, parent), m_pClock(clock != nullptr ? clock : &qb::SystemReadClock()) {
  setWindowTitle(Text(qbtext::kSmpteTestCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_pTime = AddTextLine(this, layout, IDC_TIME, Text(qbtext::kSmpteTimeInitial), kWidestLine);
  m_pFormat = AddTextLine(this, layout, IDC_FORMAT, Text(qbtext::kSmpteFormatInitial), kWidestLine);
  AddCentredOk(this, layout, Text(qbtext::kOk));
}

CSmpteTestDlg::~CSmpteTestDlg() {
  StopCapture();  // while this window's part of the stop can still run
}

int CSmpteTestDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CSmpteTestDlg::OnInitDialog() {
  StartCapture(kCaptureBufferCount, kCaptureBufferSize);
}

void CSmpteTestDlg::OnTimer() {
  qb::MtcDecoder& decoder = Decoder();
  const auto next = [](std::uint32_t& message) {
    if (!kvShortDataReady()) return false;
    message = static_cast<std::uint32_t>(kvInputShortMsg());
    return true;
  };
  // The second argument is evaluated before Pass runs, so it tells whether input was waiting as
  // the tick began, while next asks again before each read. The clock is cut to 32 bits and wraps
  // after about 49.7 days.
  decoder.Pass(next, kvShortDataReady() != 0, static_cast<std::uint32_t>(m_pClock->nowMs()),
               [this] { OnDisplayUpdate(); });
}

void CSmpteTestDlg::OnDisplayUpdate() {
  const qb::MtcDisplay shown = Decoder().TakeDisplay();
  if (!shown.locked) {
    // The flag is kept because a later unlocked update would otherwise replace the unit-gone text.
    m_pTime->setText(Text(m_bUnitGone ? qbtext::kSmpteUnitGone : qbtext::kSmpteNotLocked));
    m_pFormat->setText(Text(qbtext::kSmpteFormatUnknown));
    return;
  }
  // A negative newRateCode leaves the format line as it stands; only the time is rewritten.
  m_pTime->setText(QString::asprintf(qbtext::kSmpteTime, shown.hours, shown.minutes, shown.seconds,
                                     shown.frames));
  // Rate codes 0..3 name the first four formats: 24, 25, 30 drop frame, 30.
  if (shown.newRateCode >= 0)
    m_pFormat->setText(QString::asprintf(qbtext::kSmpteFormat, FormatName(shown.newRateCode)));
}

void CSmpteTestDlg::ShowUnitGone() {
  m_bUnitGone = true;
  m_pTime->setText(Text(qbtext::kSmpteUnitGone));
  m_pFormat->setText(Text(qbtext::kSmpteFormatUnknown));
}

void CSmpteTestDlg::OnCaptureStopped() {
  // The decoder outlives the window, whose successor starts with the initial format text.
  Decoder().ForgetShownRate();
}
