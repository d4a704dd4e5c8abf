#include "ui/UnitWatch.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QMenu>

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "device/MidiDevice.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "ui/ChoosePortsDlg.h"
#include "ui/Strings.h"
#include "ui/SyncProgress.h"

namespace {

std::string PortName(const CDeviceLink& link, bool input) {
  return input ? link.GetInputPortName() : link.GetOutputPortName();
}

std::vector<std::string> OutputNames() {
  std::vector<std::string> names;
  for (const MidiDevice& device : ListMidiDevices(false))
    names.push_back(device.name);
  return names;
}

}  // namespace

CUnitWatch::CUnitWatch(CDeviceLink& link, QDialog& window, qb::ReadClock& clock,
                       std::uint64_t progressDelayMs)
    : QObject(&window),
      m_link(link),
      m_window(window),
      m_clock(clock),
      m_nProgressDelayMs(progressDelayMs),
      m_pStatus(new QLabel(&window)),
      m_bConnected(link.IsInputOpen() && link.IsOutputOpen()) {
  m_pStatus->setObjectName("unitStatus");
  m_pStatus->setWordWrap(true);
  if (auto* box = qobject_cast<QBoxLayout*>(window.layout())) box->addWidget(m_pStatus);
  if (m_bConnected) {
    m_strInput = PortName(link, true);
    m_strOutput = PortName(link, false);
  } else {
    (void)m_asked.TakeNew(OutputNames());  // the search at start has just asked them
  }
  ShowState();
  connect(&m_timer, &QTimer::timeout, this, &CUnitWatch::Tick);
  m_timer.start(kTickMs);
}

QString CUnitWatch::StatusText() const {
  return m_bConnected ? QString() : m_pStatus->text();
}

void CUnitWatch::ShowState() {
  m_pStatus->setText(m_bConnected ? QString() : QString::fromUtf8(qbtext::kUnitDisconnected));
  m_pStatus->setAccessibleName(m_pStatus->text());
  m_pStatus->setVisible(!m_bConnected);
}

bool CUnitWatch::PairPresent() const {
  if (m_strOutput.empty()) return FindUnitPorts().found();
  return InputPortExists(m_strInput.c_str()) && OutputPortExists(m_strOutput.c_str());
}

void CUnitWatch::Tick() {
  if (m_bBusy) return;
  bool scan = --m_nTicksToScan <= 0;
  kvmidi::TransportEvent event;
  while (kvmidi::pollTransportEvent(event)) {
    scan = true;
    if (event.kind == kvmidi::TransportEventKind::ServerStopped && m_bConnected) Lost();
  }
  if (!scan) return;
  // A dialog of the main window is open: it may be using the ports; wait until it closes.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &m_window)
    return;
  m_nTicksToScan = kScanEveryTicks;
  if (m_bConnected && !PairPresent())
    Lost();
  else if (!m_bConnected && PairPresent())
    Reopen();
  else if (!m_bConnected)
    AskNewOutputs();
}

void CUnitWatch::AskNewOutputs() {
  const std::vector<std::string> fresh = m_asked.TakeNew(OutputNames());
  if (fresh.empty()) return;
  qb::store::RememberedPorts remembered;
  (void)qb::store::ReadRememberedPorts(theApp, remembered);  // none: no output goes first
  const ProbedPorts found = ProbeUnitPortsAmong(fresh, remembered.output);
  if (!found.found()) return;
  m_strInput = found.input;
  m_strOutput = found.output;
  Reopen();
  // A pair not remembered is found again by its answer next time: nothing to tell the user.
  if (m_bConnected) (void)qb::store::WriteRememberedPorts(theApp, {m_strInput, m_strOutput});
}

void CUnitWatch::Lost() {
  m_link.CloseDevice();  // calls on ports of a stopped server fail cleanly until they close
  m_bConnected = false;
  ShowState();
}

void CUnitWatch::Reopen() {
  m_bBusy = true;
  int found = 0;
  {
    CSyncProgress progress(m_clock, m_nProgressDelayMs);
    m_link.SetReadClock(progress);
    m_link.SetSyncProgress(&CSyncProgress::OnStep, &progress);
    if (!m_strOutput.empty()) {
      m_link.SetChosenPorts(m_strInput, m_strOutput);
      found = m_link.OpenDevice();
      m_link.SetChosenPorts({}, {});
    } else {
      found = m_link.OpenDevice();
    }
    m_link.SetSyncProgress(nullptr, nullptr);
    m_link.SetReadClock(m_clock);
  }
  m_bBusy = false;
  if (!found) return;  // tried again at the next look
  m_bConnected = true;
  m_strInput = PortName(m_link, true);
  m_strOutput = PortName(m_link, false);
  ShowState();
  emit Reconnected();
}

void CUnitWatch::AddChoosePortsItem(QMenu* menu) {
  if (menu == nullptr) return;
  QAction* action = menu->addAction(QString::fromUtf8(qbtext::kItemChoosePorts));
  action->setObjectName("choosePorts");
  action->setStatusTip(QString::fromUtf8(qbtext::kChoosePortsPrompt));
  connect(action, &QAction::triggered, this, &CUnitWatch::ChoosePorts);
}

void CUnitWatch::ChoosePorts() {
  m_bBusy = true;  // no watching while the dialog has the ports
  CChoosePortsDlg dlg(&m_window, m_strInput, m_strOutput, [this] {
    // The probe opens ports of its own; JACK carries one output per process.
    m_link.CloseDevice();
    m_bConnected = false;
    ShowState();
    return ProbeUnitPorts(m_strOutput);
  });
  const int result = dlg.DoModal();
  m_bBusy = false;
  if (result == IDCANCEL) {
    if (!m_bConnected && PairPresent()) Reopen();  // Detect closed the pair: open it again
    return;
  }
  m_strInput = dlg.ChosenInput();
  m_strOutput = dlg.ChosenOutput();
  m_link.CloseDevice();
  m_bConnected = false;
  Reopen();
  ShowState();
  if (m_bConnected) {
    // A pair not remembered is found or chosen again next time: nothing to tell the user.
    (void)qb::store::WriteRememberedPorts(theApp, {m_strInput, m_strOutput});
  }
}
