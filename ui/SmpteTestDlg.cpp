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

QLabel* Line(QWidget* parent, int id, const char* text) {
  auto* label = new QLabel(Text(text), parent);
  label->setObjectName(QString::number(id));
  label->setAlignment(Qt::AlignCenter);
  // Room for the longest text each line takes, in this font.
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance("SMPTE Input:  00:00:00:00") * 3 /
                         2);
  return label;
}

}  // namespace

qb::MtcDecoder& CSmpteTestDlg::Decoder() {
  static qb::MtcDecoder decoder;
  return decoder;
}

CSmpteTestDlg::CSmpteTestDlg(qb::ReadClock* clock, QWidget* parent)
    : CQbDialog(parent), m_pClock(clock != nullptr ? clock : &qb::SystemReadClock()) {
  setWindowTitle(Text(qbtext::kSmpteTestCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_pTime = Line(this, IDC_TIME, qbtext::kSmpteTimeInitial);
  layout->addWidget(m_pTime);
  m_pFormat = Line(this, IDC_FORMAT, qbtext::kSmpteFormatInitial);
  layout->addWidget(m_pFormat);
  layout->addSpacing(6);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = new QPushButton(Text(qbtext::kOk), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CQbDialog::accept);
  row->addWidget(ok);
  row->addStretch();
  layout->addLayout(row);

  m_timer.setInterval(kTimerMs);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &CSmpteTestDlg::OnTimer);
}

CSmpteTestDlg::~CSmpteTestDlg() {
  Stop();  // also when the window goes without being closed, as at the program's end
}

int CSmpteTestDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CSmpteTestDlg::OnInitDialog() {
  m_timer.start();
  while (kvShortDataReady())
    kvInputShortMsg();
  while (kvInputReady())
    kvInputDataByte();
  kvStartMidiInput(kCaptureBufferCount, kCaptureBufferSize);
  m_bRunning = true;
}

void CSmpteTestDlg::OnTimer() {
  qb::MtcDecoder& decoder = Decoder();
  const auto next = [](std::uint32_t& message) {
    if (!kvShortDataReady()) return false;
    message = static_cast<std::uint32_t>(kvInputShortMsg());
    return true;
  };
  decoder.Pass(next, kvShortDataReady() != 0, static_cast<std::uint32_t>(m_pClock->nowMs()),
               [this] { OnDisplayUpdate(); });
}

void CSmpteTestDlg::OnDisplayUpdate() {
  const qb::MtcDisplay shown = Decoder().TakeDisplay();
  if (!shown.locked) {
    m_pTime->setText(Text(qbtext::kSmpteNotLocked));
    m_pFormat->setText(Text(qbtext::kSmpteFormatUnknown));
    return;
  }
  m_pTime->setText(QString::asprintf(qbtext::kSmpteTime, shown.hours, shown.minutes, shown.seconds,
                                     shown.frames));
  // Rate codes 0..3 name the first four formats: 24, 25, 30 drop frame, 30.
  if (shown.newRateCode >= 0)
    m_pFormat->setText(QString::asprintf(qbtext::kSmpteFormat, FormatName(shown.newRateCode)));
}

void CSmpteTestDlg::Stop() {
  if (!m_bRunning) return;
  m_bRunning = false;
  kvStopMidiInput();
  m_timer.stop();
  Decoder().ForgetShownRate();
}

void CSmpteTestDlg::done(int result) {
  Stop();
  CQbDialog::done(result);
}
