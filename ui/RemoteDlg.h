// The main window: the unit's SMPTE settings, the writer, the active configuration's name,
// and the menu that opens every other window. The program runs as long as it does.
#pragma once

#include <QLabel>
#include "config/ConfigRecord.h"

#include "config/ConfigList.h"
#include "config/DialogSettings.h"
#include "device/DeviceLink.h"
#include "device/ReadClock.h"

#include "ui/DialogBase.h"

class QAction;
class QKeyEvent;
class QResizeEvent;
class QMouseEvent;
class QPushButton;
class QRadioButton;
class QSlider;

// A static text that reports clicks.
class CClickLabel final : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class CRemoteDlg final : public CQbDialog, public IMainWindowState {
  Q_OBJECT
 public:
  // Control IDs; each control's object name is its ID in decimal.
  enum : int {
    IDC_FORMAT_24 = 1000,  // 1000 + format index
    IDC_FLYWHEEL = 1005,
    IDC_WRITER = 1008,
    IDC_START_TIME = 1011,
    IDC_USER_BITS = 1012,
    IDC_FLYWHEEL_TEXT = 1023,
    IDC_CONFIG_NAME = 1024,
    IDC_CONFIG_CAPTION = 1126,
  };

  // `readClock` times the reads at start (the system clock when null); the progress
  // window shows once they have taken `progressDelayMs`.
  CRemoteDlg(CDeviceLink& link, CConfigList& list, qb::ReadClock* readClock = nullptr,
             std::uint64_t progressDelayMs = 500);
  ~CRemoteDlg() override;

  // Initialises, then runs the window until it ends; returns what ended it.
  int DoModal();
  // Loads the configurations, looks for the unit and fills the controls. False when the
  // run ended here: the unit was not found and the user chose not to go on.
  bool OnInitDialog();

  void RefreshControls();
  // Tells, once for each new report, of the values the unit reported out of range.
  void SayOutOfRange();
  void UpdateConfigNameLabel();

  // Handlers.
  void OnFormat(int id);
  void OnFlywheel();
  void OnWriter();
  void OnStartTime();
  void OnUserBits();
  void OnLoadConfig();
  void OnSaveConfig();
  void OnDeleteConfig();
  void OnConfirmExit();
  void OnAlwaysOnTop();
  void OnStatus();
  void OnPatchbay();
  void OnSmpteTest();
  void OnMidiTraffic();  // the one traffic window, shown beside this one
  void OnAbout();
  void OnBackUpUnit();
  void OnRestoreUnit();
  // Back Up and Restore need the unit: enabled while its ports are open.
  void UpdateUnitCommands();
  // The exit routine: the close box, Esc and File/Exit all come here. True when the window
  // ended.
  bool OnExit();
  // The desktop session is ending: keep the window state.
  void OnEndSession();

  // The state the window shows.
  const ConfigRecord& DisplayedConfig() const { return m_displayedConfig; }
  bool IsWriterRunning() const { return m_bWriterRunning != 0; }
  bool HasEnded() const { return m_bEnded; }
  QAction* Command(int id) const;

  // Enter never ends the window; Esc and the close box run the exit routine.
  void accept() override {}
  void reject() override { OnExit(); }

 protected:
  // Enter presses nothing but the push button that has the focus (which takes the key
  // itself); Qt would otherwise press the writer's button as the dialog's default.
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public:
  // IMainWindowState.
  bool GetWindowPlacement(WindowPlacement* placement) override;
  bool SetWindowPlacement(const WindowPlacement& placement) override;
  void CheckMenuItem(unsigned command, bool checked) override;
  void SetTopmost(bool topmost) override;
  ScreenMetrics GetScreenMetrics() override;
  void DebugTrace(const char* text) override;

 private:
  void BuildControls();
  class QGroupBox* BuildFormatBox();
  class QGroupBox* BuildFlywheelBox();
  class QGroupBox* BuildWriterBox();
  class QHBoxLayout* BuildConfigNameRow();
  void BuildMenu(class QMenuBar* bar);
  void ShowFlywheel(int value);
  void End(int result);

  CDeviceLink& m_link;
  CConfigList& m_list;
  qb::ReadClock* m_pReadClock;
  std::uint64_t m_nProgressDelayMs;
  int m_bWriterRunning = 0;
  bool m_bEnded = false;
  bool m_bRefreshing = false;  // the format buttons are being set to the unit's format
  ConfigRecord m_displayedConfig{};
  std::string m_strOutOfRangeSaid;  // the out-of-range values last told of, said once

  QRadioButton* m_pFormat[5] = {};
  QSlider* m_pFlywheel = nullptr;
  QLabel* m_pFlywheelText = nullptr;
  QPushButton* m_pWriter = nullptr;
  QPushButton* m_pStartTime = nullptr;
  QPushButton* m_pUserBits = nullptr;
  CClickLabel* m_pConfigName = nullptr;
  QAction* m_pCommands[12] = {};  // by command - 32771
};
