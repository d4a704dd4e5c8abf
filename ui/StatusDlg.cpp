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

// Room for the longest port line, in this font.
const QString kWidestLine =
    QStringLiteral("MIDI Output Driver:  Out-SMPTE USB Quillbeck 8x8") + "    ";

}  // namespace

CStatusDlg::CStatusDlg(CDeviceLink& link, QWidget* parent)
    : CCaptureDlg(kTimerMs, parent), m_link(link) {
  setWindowTitle(Text(qbtext::kStatusCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_pInput = AddTextLine(this, layout, IDC_INPUT, Text(qbtext::kStatusInputInitial), kWidestLine);
  m_pOutput =
      AddTextLine(this, layout, IDC_OUTPUT, Text(qbtext::kStatusOutputInitial), kWidestLine);
  m_pHardware =
      AddTextLine(this, layout, IDC_HARDWARE, Text(qbtext::kStatusHardwareInitial), kWidestLine);
  AddCentredOk(this, layout, Text(qbtext::kOk));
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

  StartCapture(kCaptureBufferCount, kCaptureBufferSize);
  // Sent whether or not a port is open: without an output it goes nowhere. The result is
  // not looked at: the reply, or its absence, is what the window shows.
  qb::IdentityRequestMessage request = qb::kIdentityRequest;
  (void)kvOutputLongMessage(reinterpret_cast<char*>(request.data()), request.size());
  if (m_bUnitGone) ShowUnitGone();
}

void CStatusDlg::ShowUnitGone() {
  m_bUnitGone = true;
  m_pInput->setText(QString::asprintf(qbtext::kStatusInput, qbtext::kStatusPortNotFound));
  m_pOutput->setText(QString::asprintf(qbtext::kStatusOutput, qbtext::kStatusPortNotFound));
  m_pHardware->setText(Text(qbtext::kStatusHardwareGone));
}

// The library reports nothing waiting once at the end of each received message, so a pass
// reads up to the end of one message; several waiting messages take as many passes.
void CStatusDlg::OnTimer() {
  while (kvInputReady()) {
    if (!m_reply.Feed(static_cast<std::uint8_t>(kvInputDataByte() & 0xFF))) continue;
    int major = 0;
    int minor = 0;
    qb::DecodeIdentityReply(m_reply.Reply(), major, minor);
    if (m_bUnitGone) continue;  // a late reply from before
    m_pHardware->setText(QString::asprintf(qbtext::kStatusHardwareOk, major, minor));
  }
}
