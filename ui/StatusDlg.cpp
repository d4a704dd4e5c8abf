#include "ui/StatusDlg.h"

#include "portlib/include/kvmidi/KvMidi32.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

QLabel* Line(QWidget* parent, int id, const char* text) {
  auto* label = new QLabel(Text(text), parent);
  label->setObjectName(QString::number(id));
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumWidth(
      label->fontMetrics().horizontalAdvance("MIDI Output Driver:  Out-SMPTE USB Quillbeck 8x8") +
      24);
  return label;
}

}  // namespace

CStatusDlg::CStatusDlg(CDeviceLink& link, QWidget* parent) : CQbDialog(parent), m_link(link) {
  setWindowTitle(Text(qbtext::kStatusCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_pInput = Line(this, IDC_INPUT, qbtext::kStatusInputInitial);
  layout->addWidget(m_pInput);
  m_pOutput = Line(this, IDC_OUTPUT, qbtext::kStatusOutputInitial);
  layout->addWidget(m_pOutput);
  m_pHardware = Line(this, IDC_HARDWARE, qbtext::kStatusHardwareInitial);
  layout->addWidget(m_pHardware);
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
  connect(&m_timer, &QTimer::timeout, this, &CStatusDlg::OnTimer);
}

CStatusDlg::~CStatusDlg() {
  Stop();
}

int CStatusDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CStatusDlg::OnInitDialog() {
  const char* notFound = qbtext::kStatusPortNotFound;
  const char* input = notFound;
  if (m_link.IsInputOpen()) {
    m_link.GetInputPortName(m_szInputName, kPortNameLength);
    input = m_szInputName;
  }
  m_pInput->setText(QString::asprintf(qbtext::kStatusInput, input));
  const char* output = notFound;
  if (m_link.IsOutputOpen()) {
    m_link.GetOutputPortName(m_szOutputName, kPortNameLength);
    output = m_szOutputName;
  }
  m_pOutput->setText(QString::asprintf(qbtext::kStatusOutput, output));
  m_pHardware->setText(Text(qbtext::kStatusHardwareNotFound));
  m_reply.Reset();

  m_timer.start();
  while (kvShortDataReady())
    kvInputShortMsg();
  while (kvInputReady())
    kvInputDataByte();
  kvStartMidiInput(kCaptureBufferCount, kCaptureBufferSize);
  m_bRunning = true;
  // Sent whether or not a port is open: without an output it goes nowhere. The result is
  // not looked at: the reply, or its absence, is what the window shows.
  qb::IdentityRequestMessage request = qb::kIdentityRequest;
  (void)kvOutputLongMessage(reinterpret_cast<char*>(request.data()), request.size());
}

// The library reports nothing waiting once at the end of each received message, so a pass
// reads up to the end of one message; several waiting messages take as many passes.
void CStatusDlg::OnTimer() {
  while (kvInputReady()) {
    if (!m_reply.Feed(static_cast<std::uint8_t>(kvInputDataByte() & 0xFF))) continue;
    int major = 0;
    int minor = 0;
    qb::DecodeIdentityReply(m_reply.Reply(), major, minor);
    m_pHardware->setText(QString::asprintf(qbtext::kStatusHardwareOk, major, minor));
  }
}

void CStatusDlg::Stop() {
  if (!m_bRunning) return;
  m_bRunning = false;
  kvStopMidiInput();
  m_timer.stop();
}

void CStatusDlg::done(int result) {
  Stop();
  CQbDialog::done(result);
}
