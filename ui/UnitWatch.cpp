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
#include "ui/DialogBase.h"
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
    WatchOpenPair();
  } else {
    m_away = link.SaveSession();
    (void)m_asked.TakeNew(OutputNames());  // the search at start has just asked them
  }
  ShowState();
  connect(&m_timer, &QTimer::timeout, this, &CUnitWatch::Tick);
  m_timer.start(kTickMs);
}

QString CUnitWatch::StatusText() const {
  return m_pStatus->text();
}

void CUnitWatch::ShowState() {
  const QString text = !m_strNotice.isEmpty() ? m_strNotice
                       : m_bConnected         ? QString()
                                              : QString::fromUtf8(qbtext::kUnitDisconnected);
  m_pStatus->setText(text);
  m_pStatus->setAccessibleName(text);
  m_pStatus->setVisible(!text.isEmpty());
}

bool CUnitWatch::PairPresent() const {
  if (m_bConnected) {
    const auto there = [](bool input, const std::string& name, const std::string& whole) {
      return MidiDeviceFound(input, name.c_str()) ||
             (!whole.empty() && MidiDeviceFound(input, whole.c_str()));
    };
    return there(true, m_strInput, m_strInputWhole) && there(false, m_strOutput, m_strOutputWhole);
  }
  if (m_strOutput.empty()) return FindUnitPorts().found();
  return InputPortExists(m_strInput.c_str()) && OutputPortExists(m_strOutput.c_str());
}

void CUnitWatch::WatchOpenPair() {
  m_strInput = PortName(m_link, true);
  m_strOutput = PortName(m_link, false);
  m_strInputWhole = MidiDeviceWholeName(true, m_strInput);
  m_strOutputWhole = MidiDeviceWholeName(false, m_strOutput);
}

void CUnitWatch::Tick() {
  // Events are taken at every tick, also while busy or while a dialog is open, so that the
  // library's queue never fills and drops them; what they ask for waits until it can be done.
  kvmidi::TransportEvent event;
  while (kvmidi::pollTransportEvent(event)) {
    m_bLookDue = true;
    if (event.kind == kvmidi::TransportEventKind::ServerStopped) m_bServerStopped = true;
  }
  if (m_bBusy) return;
  if (m_bServerStopped) {
    m_bServerStopped = false;
    if (m_bConnected) Lost();
  }
  // A unit that went and came back at once keeps its port names, but its connections to
  // the open ports went with it: they are what tells it is gone. Closing the ports is safe
  // under an open dialog (its calls then fail cleanly), and the dialog is told.
  if (m_bConnected && kvmidi::openPortsConnected() == 0) {
    Lost();
    // The unit may be back already: looked for at the next tick, once its client runs.
    m_bLookDue = false;
    m_nTicksToScan = 1;
    return;
  }
  if (--m_nTicksToScan <= 0) m_bLookDue = true;
  if (!m_bLookDue) return;
  // A dialog of the main window is open: it may be using the ports; wait until it closes.
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &m_window)
    return;
  m_bLookDue = false;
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
  m_away = m_link.SaveSession();
  m_link.CloseDevice();  // calls on ports of a stopped server fail cleanly until they close
  m_bConnected = false;
  m_strNotice.clear();
  ShowState();
  emit Gone();
}

int CUnitWatch::OpenWithProgress() {
  // The progress window belongs to the main window and blocks it while the reads run.
  CSyncProgress progress(m_clock, &m_window, m_nProgressDelayMs);
  m_link.SetReadClock(progress);
  m_link.SetSyncProgress(&CSyncProgress::OnStep, &progress);
  int found = 0;
  if (!m_strOutput.empty()) {
    m_link.SetChosenPorts(m_strInput, m_strOutput);
    found = m_link.OpenDevice();
    m_link.SetChosenPorts({}, {});
  } else {
    found = m_link.OpenDevice();
  }
  m_link.SetSyncProgress(nullptr, nullptr);
  m_link.SetReadClock(m_clock);
  return found;
}

void CUnitWatch::Reopen() {
  m_bBusy = true;
  const CDeviceLink::Session before = m_link.SaveSession();
  const int found = OpenWithProgress();
  m_bBusy = false;
  if (!found) return;  // tried again at the next look
  SettleAwayChanges(before);
  m_away = m_link.SaveSession();
  m_bConnected = true;
  m_strNotice.clear();
  WatchOpenPair();
  ShowState();
  emit Reconnected();
}

void CUnitWatch::SettleAwayChanges(const CDeviceLink::Session& before) {
  if (SameSettings(before.current, m_away.current)) return;  // nothing changed meanwhile
  // Unread, the unit's settings are not known, and `current` still holds the user's.
  if (!m_link.SettingsAnswered()) return;
  ConfigRecord unit;
  m_link.GetCurrentConfig(unit);
  if (SameSettings(unit, before.current)) return;  // the unit holds them already
  if (QbMessageBox(&m_window, IDS_SEND_AWAY_CHANGES, IDS_UNIT_BACK, MbButtons::YesNo,
                   MbIcon::Question) == IDYES) {
    // A failed send means the unit went again: the watch notices, and they stay held.
    (void)m_link.PutBackSettings(before);
  }
}

void CUnitWatch::AddChoosePortsItem(QMenu* menu) {
  if (menu == nullptr) return;
  QAction* action = menu->addAction(QString::fromUtf8(qbtext::kItemChoosePorts));
  action->setObjectName("choosePorts");
  action->setStatusTip(QString::fromUtf8(qbtext::kChoosePortsPrompt));
  connect(action, &QAction::triggered, this, &CUnitWatch::ChoosePorts);
}

void CUnitWatch::ChoosePorts() {
  m_bBusy = true;                                   // no watching while the dialog has the ports
  if (m_bConnected) m_away = m_link.SaveSession();  // all sent: the next pair is not asked
  // What to go back to on Cancel, or when the chosen pair does not answer.
  const CDeviceLink::Session before = m_link.SaveSession();
  const bool wasConnected = m_bConnected;
  bool closedForProbe = false;
  CChoosePortsDlg dlg(&m_window, m_strInput, m_strOutput, [this, &closedForProbe] {
    // The probe opens ports of its own; JACK carries one output per process.
    m_link.CloseDevice();
    closedForProbe = true;
    return ProbeUnitPorts(m_strOutput);
  });
  if (dlg.DoModal() == IDCANCEL) {
    // The pair open before is opened again as it was: nothing sent, nothing read.
    if (closedForProbe && wasConnected && !m_link.RestoreSession(before)) Lost();
    m_bBusy = false;
    return;
  }

  const std::string previousInput = m_strInput;
  const std::string previousOutput = m_strOutput;
  m_strInput = dlg.ChosenInput();
  m_strOutput = dlg.ChosenOutput();
  m_link.CloseDevice();
  m_bConnected = false;
  const int opened = OpenWithProgress();
  if (opened && m_link.SettingsAnswered()) {
    SettleAwayChanges(before);
    m_away = m_link.SaveSession();
    m_bBusy = false;
    m_bConnected = true;
    WatchOpenPair();
    m_strNotice.clear();
    ShowState();
    // A pair not remembered is found or chosen again next time: nothing to tell the user.
    (void)qb::store::WriteRememberedPorts(theApp, {m_strInput, m_strOutput});
    emit Reconnected();
    return;
  }

  // Not the unit, or nothing there: back to the pair open before, as it was.
  m_link.CloseDevice();
  m_strInput = previousInput;
  m_strOutput = previousOutput;
  m_bConnected = m_link.RestoreSession(before) == 1;  // with no pair open before: the mirror
  m_strNotice = QString::fromUtf8(m_bConnected ? qbtext::kChosenPortsSilent
                                               : qbtext::kChosenPortsSilentOffline);
  m_bBusy = false;
  ShowState();
  emit Restored();
}
