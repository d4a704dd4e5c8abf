// Follows the unit's ports while the program runs: notices within 2 s when they disappear
// (the unit unplugged, the transport's server stopped), says so in the main window and
// closes them; when they are back it reopens them with the start-up synchronisation and
// its progress window. While no pair is open, an output that appears is asked once for its
// identity, so the unit is found under any name. Listens to the transport's port notifications
// where there are any and looks at the device lists once a second otherwise; follows the open
// ports' own connections where the transport tells them, so that a unit that goes and comes
// back between two looks is read again too. While a dialog of the main window is open the
// unit's going is noticed and said, and its return waits until the dialog closes.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <string>

#include "device/AskedOutputs.h"
#include "device/DeviceLink.h"
#include "device/ReadClock.h"

class QDialog;
class QLabel;
class QMenu;

class CUnitWatch final : public QObject {
  Q_OBJECT
 public:
  // Adds its status line to the bottom of `window`'s layout. `clock` and `progressDelayMs`
  // are those of the start-up synchronisation.
  CUnitWatch(CDeviceLink& link, QDialog& window, qb::ReadClock& clock,
             std::uint64_t progressDelayMs);

  bool IsConnected() const { return m_bConnected; }
  // Adds "Choose Ports…" to `menu`: the dialog lists the ports and detects the unit's, and
  // the pair chosen there is opened at once and synchronised. It is remembered once the unit
  // answered on it; a pair that did not answer is said so in the status line and the pair
  // open before is opened again, as it was. Cancel leaves everything as it was.
  void AddChoosePortsItem(QMenu* menu);
  void ChoosePorts();
  // The status line's text; empty while the unit is connected and nothing is to be said.
  QString StatusText() const;

  static constexpr int kTickMs = 250;        // how often notifications are taken
  static constexpr int kScanEveryTicks = 4;  // a look at the device lists once a second

 signals:
  // The unit is back and every setting has been read again.
  void Reconnected();
  // The link holds again what it held before a choice of ports: show it again.
  void Restored();
  // The unit has gone and its ports are closed (the status line says so).
  void Gone();

 private:
  void Tick();
  bool PairPresent() const;
  // Asks the outputs that have appeared since the last look for their identity, once each
  // (the remembered pair's output first), and opens the pair that answers as the unit.
  void AskNewOutputs();
  void Lost();
  void Reopen();
  // After a reopen: asks whether the changes made while the unit was away go to the unit,
  // and puts them back when they do.
  void SettleAwayChanges(const CDeviceLink::Session& before);
  // Opens the watched pair (the built-in names when none) and synchronises, with the
  // progress window; what OpenDevice returns.
  int OpenWithProgress();
  void ShowState();
  // Takes the open pair's names as the pair to watch.
  void WatchOpenPair();

  CDeviceLink& m_link;
  QDialog& m_window;
  qb::ReadClock& m_clock;
  std::uint64_t m_nProgressDelayMs;
  QTimer m_timer;
  QLabel* m_pStatus;
  std::string m_strInput, m_strOutput;  // the pair to watch; empty: the built-in names
  // The open pair's whole names: a port that keeps them is still there when its device name
  // changes (another port of the same name came, so both names now carry their program).
  std::string m_strInputWhole, m_strOutputWhole;
  bool m_bConnected;
  // The settings when the unit went (or at start, when it was not there): a difference when
  // it is back means the user changed them meanwhile, and is asked which to keep.
  CDeviceLink::Session m_away;
  QString m_strNotice;   // said in the status line until the next change of connection
  bool m_bBusy = false;  // reopening: the progress window runs the event loop meanwhile
  int m_nTicksToScan = kScanEveryTicks;
  // A look at the device lists is due: an event came, or the time for one, while a dialog
  // was open; it stays due until the dialog closes.
  bool m_bLookDue = false;
  bool m_bServerStopped = false;  // said by an event taken while busy
  CAskedOutputs m_asked;          // while no pair is open
};
