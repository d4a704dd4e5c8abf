/*
 * Builds the program's main window and connects its controls and menus to one device link. DoModal
 * first runs OnInitDialog, which loads the configurations, opens the unit and asks whether to go
 * on without one, and enters the event loop if that succeeds. A control's handler passes its
 * change to the link or opens a dialog on it; RefreshControls then copies the link's current
 * configuration into m_displayedConfig and redraws from that copy. m_bRefreshing and a signal
 * blocker keep this redraw from being taken for user input. The window flags and the place on the
 * screen are exchanged with theApp, which holds a pointer to this window from constructor to
 * destructor.
 */
#include "ui/RemoteDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSessionManager>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "config/RemoteApp.h"

#include "ui/AboutDlg.h"
#include "ui/ConfigDlgs.h"
#include "ui/PatchbayDlg.h"
#include "ui/SmpteTestDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Strings.h"
#include "ui/SyncProgress.h"
#include "ui/TimeBitsDlgs.h"
#include "ui/TrafficDlg.h"
#include "ui/UnitPorts.h"
#include "ui/UnitTransfer.h"
#include "ui/UnitWatch.h"

// The debugging output: off unless QT_LOGGING_RULES turns "qbremote.trace.debug" on.
Q_LOGGING_CATEGORY(lcTrace, "qbremote.trace", QtWarningMsg)

namespace {

// Radio button 1000 + n is format n; top to bottom they read 24, 25, 29.97, 30 DF, 30.
constexpr int kFormatOrder[] = {Fps24, Fps25, Fps2997, Fps30DropFrame, Fps30};

// The values of showCmd in a WindowPlacement. GetWindowPlacement writes one of these two;
// SetWindowPlacement acts on the minimized one and treats any other value as normal.
constexpr int kWinShowNormal = 1;
constexpr int kWinShowMinimized = 2;

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

// The name field may be filled to its last byte without a terminating zero; strnlen then stops at
// the field's size instead of reading on into what follows.
QString NameOf(const ConfigRecord& record) {
  return QString::fromUtf8(record.name, static_cast<int>(strnlen(record.name, sizeof record.name)));
}

}  // namespace

// A click counts when the left button is released inside the label, so dragging off it before the
// release cancels. The connected slots run inside the emit: OnLoadConfig's modal dialog has
// already closed when QLabel gets the event.
void CClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QLabel::mouseReleaseEvent(event);
}

// Makes the controls but reads nothing from the unit; that waits for OnInitDialog. A null
// readClock selects the system clock. The link, the list and the clock are kept by reference or
// pointer, so they must outlive the window.
CRemoteDlg::CRemoteDlg(CDeviceLink& link, CConfigList& list, qb::ReadClock* readClock,
                       std::uint64_t progressDelayMs)
    : m_link(link),
      m_list(list),
      m_pReadClock(readClock != nullptr ? readClock : &qb::SystemReadClock()),
      m_nProgressDelayMs(progressDelayMs) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(Text(qbtext::kMainCaption));
  setWindowIcon(AppIcon());
  BuildControls();
  // The starting values agree with the check marks BuildMenu has set: exit confirmation on, always
  // on top off. They hold until OnInitDialog calls RestoreDialogSettings, so a change here needs
  // the same change there.
  theApp.m_bConfirmExit = 1;
  theApp.m_bAlwaysOnTop = 0;
  theApp.SetMainWindow(this);
  if (qGuiApp != nullptr) {
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { OnEndSession(); });
  }
}

CRemoteDlg::~CRemoteDlg() {
  // theApp has static storage duration and outlives the window; clearing the pointer keeps it from
  // reaching a destroyed object.
  theApp.SetMainWindow(nullptr);
}

// Must finish before RefreshControls, UpdateConfigNameLabel or a resize event runs, since they use
// the control pointers set here without a null check.
void CRemoteDlg::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // no sizing border
  auto* bar = new QMenuBar(this);
  BuildMenu(bar);
  layout->setMenuBar(bar);

  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  row->addWidget(BuildFormatBox());
  row->addWidget(BuildFlywheelBox());
  row->addWidget(BuildWriterBox(), 1);
  layout->addLayout(BuildConfigNameRow());
}

// The format radio buttons.
QGroupBox* CRemoteDlg::BuildFormatBox() {
  auto* formatBox = new QGroupBox(Text(qbtext::kFormatGroup), this);
  auto* formatLayout = new QVBoxLayout(formatBox);
  auto* formats = new QButtonGroup(this);
  for (int format : kFormatOrder) {
    // The loop follows the order on screen, but the caption, the control ID and the slot in
    // m_pFormat all follow the format number. The third button from the top is therefore
    // m_pFormat[Fps2997], wherever it stands in the box.
    auto* button = new QRadioButton(Text(qbtext::kFormatButtons[format]), formatBox);
    button->setObjectName(QString::number(IDC_FORMAT_24 + format));
    formats->addButton(button, IDC_FORMAT_24 + format);
    formatLayout->addWidget(button);
    m_pFormat[format] = button;
  }
  formatLayout->addStretch();
  // On the check, not the click: a screen reader's toggle action checks the button without
  // clicking it, and must send the format all the same.
  connect(formats, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // A change of format toggles two buttons, the old one off and the new one on; acting on the
    // checked one sends the format once. The flag excludes the checks made by RefreshControls.
    if (checked && !m_bRefreshing) OnFormat(id);
  });
  return formatBox;
}

// The flywheel: 0 (jam sync) at the top, 120 at the bottom.
QGroupBox* CRemoteDlg::BuildFlywheelBox() {
  auto* flywheelBox = new QGroupBox(Text(qbtext::kFlywheelGroup), this);
  auto* flywheelLayout = new QVBoxLayout(flywheelBox);
  m_pFlywheelText = new QLabel(Text(qbtext::kFlywheelInitial), flywheelBox);
  m_pFlywheelText->setObjectName(QString::number(IDC_FLYWHEEL_TEXT));
  m_pFlywheelText->setAlignment(Qt::AlignCenter);
  m_pFlywheelText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Room for four digits, where the largest value, 120, needs three, so the box does not change
  // width as the numbers change.
  m_pFlywheelText->setMinimumWidth(m_pFlywheelText->fontMetrics().horizontalAdvance("0000"));
  flywheelLayout->addWidget(m_pFlywheelText, 0, Qt::AlignHCenter);
  m_pFlywheel = new QSlider(Qt::Vertical, flywheelBox);
  m_pFlywheel->setObjectName(QString::number(IDC_FLYWHEEL));
  m_pFlywheel->setRange(0, 120);
  m_pFlywheel->setSingleStep(2);
  m_pFlywheel->setTickInterval(10);
  m_pFlywheel->setTickPosition(QSlider::TicksBothSides);
  // A vertical slider normally has its minimum at the bottom. Inverting the appearance puts 0 at
  // the top, and inverting the controls makes the keys follow: at 10, the Up key gives 8 and the
  // handle moves up. With just one of the two, the keys would move the handle against their
  // direction.
  m_pFlywheel->setInvertedAppearance(true);
  m_pFlywheel->setInvertedControls(true);
  m_pFlywheel->setMinimumHeight(110);
  connect(m_pFlywheel, &QSlider::valueChanged, this, &CRemoteDlg::OnFlywheel);
  flywheelLayout->addWidget(m_pFlywheel, 1, Qt::AlignHCenter);
  return flywheelBox;
}

// The writer's button, start time and user bits.
QGroupBox* CRemoteDlg::BuildWriterBox() {
  auto* writerBox = new QGroupBox(Text(qbtext::kWriterGroup), this);
  auto* writerLayout = new QGridLayout(writerBox);
  m_pWriter = new QPushButton(QbString(IDS_START_WRITING), writerBox);
  m_pWriter->setObjectName(QString::number(IDC_WRITER));
  m_pWriter->setMinimumSize(m_pWriter->sizeHint().width() + 16, m_pWriter->sizeHint().height() + 8);
  connect(m_pWriter, &QPushButton::clicked, this, &CRemoteDlg::OnWriter);
  writerLayout->addWidget(m_pWriter, 1, 0, 2, 1, Qt::AlignVCenter);
  auto* startCaption = new QLabel(Text(qbtext::kStartTimeCaption), writerBox);
  startCaption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  writerLayout->addWidget(startCaption, 1, 1);
  auto* bitsCaption = new QLabel(Text(qbtext::kUserBitsCaption), writerBox);
  bitsCaption->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  writerLayout->addWidget(bitsCaption, 1, 2);
  m_pStartTime = new QPushButton(Text(qbtext::kStartTimeInitial), writerBox);
  m_pStartTime->setObjectName(QString::number(IDC_START_TIME));
  connect(m_pStartTime, &QPushButton::clicked, this, &CRemoteDlg::OnStartTime);
  writerLayout->addWidget(m_pStartTime, 2, 1, Qt::AlignTop);
  m_pUserBits = new QPushButton(Text(qbtext::kUserBitsInitial), writerBox);
  m_pUserBits->setObjectName(QString::number(IDC_USER_BITS));
  const int digitsWidth = m_pUserBits->fontMetrics().horizontalAdvance("D:D:D:D:D:D:D:D") + 24;
  // Both digit buttons get the same minimum width, measured on a user bits text made of wide
  // letters, so that their columns match and ordinary values fit without resizing.
  m_pStartTime->setMinimumWidth(digitsWidth);
  m_pUserBits->setMinimumWidth(digitsWidth);
  connect(m_pUserBits, &QPushButton::clicked, this, &CRemoteDlg::OnUserBits);
  writerLayout->addWidget(m_pUserBits, 2, 2, Qt::AlignTop);
  // The empty rows 0 and 3 share the spare height equally, which keeps the writer's controls in
  // the middle of the box.
  writerLayout->setRowStretch(0, 1);
  writerLayout->setRowStretch(3, 1);
  return writerBox;
}

// The active configuration's name; a click on it or its caption opens the load dialog.
QHBoxLayout* CRemoteDlg::BuildConfigNameRow() {
  auto* nameRow = new QHBoxLayout;
  auto* caption = new CClickLabel(Text(qbtext::kConfigNameCaption), this);
  caption->setObjectName(QString::number(IDC_CONFIG_CAPTION));
  connect(caption, &CClickLabel::clicked, this, &CRemoteDlg::OnLoadConfig);
  nameRow->addWidget(caption);
  m_pConfigName = new CClickLabel(Text(qbtext::kConfigNameInitial), this);
  m_pConfigName->setObjectName(QString::number(IDC_CONFIG_NAME));
  m_pConfigName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_pConfigName->setMinimumWidth(
      m_pConfigName->fontMetrics().horizontalAdvance(Text(qbtext::kConfigNameInitial)) * 3 / 2);
  // Its text never sets the window's width: a long name is elided instead.
  m_pConfigName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  connect(m_pConfigName, &CClickLabel::clicked, this, &CRemoteDlg::OnLoadConfig);
  nameRow->addWidget(m_pConfigName, 1);
  return nameRow;
}

// Fills the menus through add, which also records each action in m_pCommands under its ID's
// distance from ID_FILE_LOAD_CONFIG. An ID given to add must lie between ID_FILE_LOAD_CONFIG and
// ID_FILE_RESTORE_UNIT, the range Command accepts, because add stores without checking. The
// traffic item has no such ID; it is added directly and Command cannot find it.
void CRemoteDlg::BuildMenu(QMenuBar* bar) {
  const auto add = [this](QMenu* menu, int id, const char* text, void (CRemoteDlg::*handler)()) {
    QAction* action = menu->addAction(Text(text));
    action->setObjectName(QString::number(id));
    action->setStatusTip(QbString(id));
    if (handler != nullptr) connect(action, &QAction::triggered, this, handler);
    m_pCommands[id - ID_FILE_LOAD_CONFIG] = action;
    return action;
  };
  QMenu* file = bar->addMenu(Text(qbtext::kMenuFile));
  add(file, ID_FILE_LOAD_CONFIG, qbtext::kItemLoadConfig, &CRemoteDlg::OnLoadConfig);
  add(file, ID_FILE_SAVE_CONFIG, qbtext::kItemSaveConfig, &CRemoteDlg::OnSaveConfig);
  add(file, ID_FILE_DELETE_CONFIG, qbtext::kItemDeleteConfig, &CRemoteDlg::OnDeleteConfig);
  file->addSeparator();
  add(file, ID_FILE_BACKUP_UNIT, qbtext::kItemBackUpUnit, &CRemoteDlg::OnBackUpUnit);
  add(file, ID_FILE_RESTORE_UNIT, qbtext::kItemRestoreUnit, &CRemoteDlg::OnRestoreUnit);
  file->setToolTipsVisible(true);  // a disabled item says why
  file->addSeparator();
  QAction* confirm =
      add(file, ID_FILE_CONFIRM_EXIT, qbtext::kItemConfirmExit, &CRemoteDlg::OnConfirmExit);
  // Choosing a checkable item flips its mark before the handler runs. The handler flips its flag
  // in theApp and then sets the mark from the flag, so the two agree even if they had drifted
  // apart.
  confirm->setCheckable(true);
  confirm->setChecked(true);
  QAction* top =
      add(file, ID_FILE_ALWAYS_ON_TOP, qbtext::kItemAlwaysOnTop, &CRemoteDlg::OnAlwaysOnTop);
  top->setCheckable(true);
  file->addSeparator();
  // OnExit returns a bool and so does not fit add's handler type; the item is added without a
  // handler and connected through a lambda on the next line.
  add(file, ID_FILE_EXIT, qbtext::kItemExit, nullptr);
  connect(Command(ID_FILE_EXIT), &QAction::triggered, this, [this] { OnExit(); });

  QMenu* hardware = bar->addMenu(Text(qbtext::kMenuHardware));
  add(hardware, ID_HARDWARE_STATUS, qbtext::kItemStatus, &CRemoteDlg::OnStatus);
  add(hardware, ID_HARDWARE_PATCHBAY, qbtext::kItemPatchbay, &CRemoteDlg::OnPatchbay);
  add(hardware, ID_HARDWARE_SMPTE_TEST, qbtext::kItemSmpteTest, &CRemoteDlg::OnSmpteTest);
  QAction* traffic = hardware->addAction(Text(qbtext::kItemMidiTraffic));
  traffic->setObjectName("midiTraffic");
  traffic->setStatusTip(Text(qbtext::kMidiTrafficPrompt));
  connect(traffic, &QAction::triggered, this, &CRemoteDlg::OnMidiTraffic);

  QMenu* help = bar->addMenu(Text(qbtext::kMenuHelp));
  add(help, ID_HELP_ABOUT, qbtext::kItemAbout, &CRemoteDlg::OnAbout);
}

// Null for an ID outside the menu range. Callers that pass a fixed ID from the range use the
// result unchecked, so that is safe only after BuildMenu has added that item.
QAction* CRemoteDlg::Command(int id) const {
  if (id < ID_FILE_LOAD_CONFIG || id > ID_FILE_RESTORE_UNIT) return nullptr;
  return m_pCommands[id - ID_FILE_LOAD_CONFIG];
}

// When OnInitDialog refuses, End has already set the result, so result() gives IDCANCEL without
// the window being shown. The base class's DoModal is not virtual: a call through a CQbDialog
// pointer would skip the initialization.
int CRemoteDlg::DoModal() {
  if (!OnInitDialog()) return result();
  return exec();
}

bool CRemoteDlg::OnInitDialog() {
  m_link.LoadConfigurations();

  int found;
  {
    // The reads at start pump the event loop and offer to skip once they take a while.
    CSyncProgress progress(*m_pReadClock, this, m_nProgressDelayMs);
    // The link is lent the progress object as its clock and step callback for this block alone.
    // Both must be taken back before the closing brace destroys it, or the link's next read would
    // use a dead object.
    m_link.SetReadClock(progress);
    m_link.SetSyncProgress(&CSyncProgress::OnStep, &progress);
    LoadRememberedPorts(m_link);
    found = m_link.OpenDevice();
    RememberOpenPorts(m_link);
    m_link.SetSyncProgress(nullptr, nullptr);
    m_link.SetReadClock(*m_pReadClock);
  }

  if (!found) {
    RefreshControls();
    // Yes goes on without a unit. No, Esc and a dialog cancelled by an exit signal all end the
    // program with IDCANCEL, before the stored settings are restored and before a unit watch
    // exists.
    if (QbMessageBox(this, IDS_HARDWARE_NOT_FOUND, IDS_HARDWARE_NOT_FOUND_CAPTION, MbButtons::YesNo,
                     MbIcon::Exclamation) != IDYES) {
      End(IDCANCEL);
      return false;
    }
  }

  RefreshControls();
  SayOutOfRange();
  theApp.RestoreDialogSettings();
  // Created last, so its signals cannot arrive before the first refresh is done. A reconnected
  // unit may report new values, hence the range check there; when the unit goes, the menu items
  // that need it are all that has to change. FollowUnit later looks this object up among the
  // window's children.
  auto* watch = new CUnitWatch(m_link, *this, *m_pReadClock, m_nProgressDelayMs);
  connect(watch, &CUnitWatch::Reconnected, this, [this] {
    RefreshControls();
    SayOutOfRange();
  });
  connect(watch, &CUnitWatch::Restored, this, [this] { RefreshControls(); });
  connect(watch, &CUnitWatch::Gone, this, &CRemoteDlg::UpdateUnitCommands);
  // An action made by QMenu::addAction has that menu as its parent, so the SMPTE test item leads
  // to the Hardware menu without a member for it.
  watch->AddChoosePortsItem(qobject_cast<QMenu*>(Command(ID_HARDWARE_SMPTE_TEST)->parent()));
  return true;
}

void CRemoteDlg::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer Enter by clicking its default button, and a stray key could then start
  // the writer or open a dialog. Other keys keep their usual effect.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  CQbDialog::keyPressEvent(event);
}

void CRemoteDlg::End(int result) {
  // Set before done, so that whatever runs while the dialog closes already finds the window marked
  // as ended.
  m_bEnded = true;
  done(result);
}

void CRemoteDlg::RefreshControls() {
  // The copy is what the rest of this method and UpdateConfigNameLabel draw from, so it has to be
  // renewed first.
  m_link.GetCurrentConfig(m_displayedConfig);
  const int format = m_displayedConfig.format;

  // An exclusive group cannot clear its checked button, so drop the rule while setting.
  // Setting a check is showing the unit's format, not choosing one.
  QButtonGroup* group = m_pFormat[0]->group();
  m_bRefreshing = true;
  group->setExclusive(false);
  for (int n = 0; n < kFormatCount; ++n)
    m_pFormat[n]->setChecked(format == n);
  group->setExclusive(true);
  m_bRefreshing = false;
  // A format number at or above kFormatCount matches no button: all stay unchecked and the focus
  // remains where it was.
  if (format < kFormatCount) m_pFormat[format]->setFocus();

  // Values the unit reported outside its ranges show as unknown, and nothing is sent for them.
  const std::vector<FieldRepair> outOfRange = OutOfRangeFields(m_displayedConfig);
  // Compares just the start of each field name, so one bad field is enough: any name beginning
  // with "start" makes the whole start time show as unknown.
  const auto unknown = [&](const char* prefix) {
    return std::any_of(outOfRange.begin(), outOfRange.end(), [&](const FieldRepair& r) {
      return std::strncmp(r.field, prefix, std::strlen(prefix)) == 0;
    });
  };
  // No format has the number -1, so this yields the text for an unknown value, used here for the
  // other fields too.
  const QString unknownText = QString::fromUtf8(FormatName(-1));
  {
    // Without the blocker a reported 200 would move the slider to 120, fire OnFlywheel and hand
    // that 120 to the link as if the user had chosen it.
    const QSignalBlocker block(m_pFlywheel);
    m_pFlywheel->setValue(m_displayedConfig.flywheel);  // limited to 0..120
  }
  if (unknown("flywheel")) {
    m_pFlywheelText->setText(unknownText);
  } else {
    ShowFlywheel(m_displayedConfig.flywheel);
    // The slider now shows its position; that position is the flywheel, as after any move.
    OnFlywheel();
  }

  UpdateConfigNameLabel();
  m_pStartTime->setText(
      unknown("start") ? unknownText : QString::fromStdString(StartTimeText(m_displayedConfig)));
  m_pUserBits->setText(
      unknown("userBits") ? unknownText : QString::fromStdString(UserBitsText(m_displayedConfig)));
  UpdateUnitCommands();
}

void CRemoteDlg::UpdateUnitCommands() {
  // A backup or restore needs both directions, so one closed port disables the two items. Runs at
  // each refresh and also when the watch reports the unit gone.
  const bool present = m_link.IsInputOpen() && m_link.IsOutputOpen();
  for (const int id : {ID_FILE_BACKUP_UNIT, ID_FILE_RESTORE_UNIT}) {
    Command(id)->setEnabled(present);
    Command(id)->setToolTip(present ? QString() : Text(qbtext::kNeedsUnit));
  }
}

void CRemoteDlg::SayOutOfRange() {
  const std::string values = m_link.UnitValuesOutOfRange();
  // Speaks when the list of values differs from the last one seen. The same list twice gives one
  // box; an empty list gives none but is remembered, so if the same values come back later they
  // are told again.
  if (values == m_strOutOfRangeSaid) return;
  // Stored before the box opens: the box runs an event loop, and a reconnection during it can call
  // this method again, which would otherwise stack a second box with the same text.
  m_strOutOfRangeSaid = values;
  if (!values.empty()) {
    (void)QbMessageBox(this, IDS_OUT_OF_RANGE, IDS_WARNING, MbButtons::Ok, MbIcon::Exclamation,
                       {QString::fromStdString(values)});
  }
}

// A long name is elided to the label's width, the changed mark kept; the whole name is the
// tooltip, and the window keeps its designed size.
void CRemoteDlg::UpdateConfigNameLabel() {
  const QString name = NameOf(m_displayedConfig);
  const QString mark = m_link.IsChanged() ? Text(qbtext::kChangedMark) : QString();
  const QFontMetrics metrics = m_pConfigName->fontMetrics();
  // The mark's width is taken off first so that it is never cut. In a label 100 wide with a mark
  // of 12, a name of 80 shows whole and one of 120 is elided to 88. A label narrower than the mark
  // gives a negative room, which is raised to 0 for the elision.
  const int room = m_pConfigName->contentsRect().width() - metrics.horizontalAdvance(mark);
  const QString shown = metrics.horizontalAdvance(name) <= room
                            ? name
                            : metrics.elidedText(name, Qt::ElideRight, std::max(room, 0));
  m_pConfigName->setText(shown + mark);
  m_pConfigName->setToolTip(shown == name ? QString() : name);
  // A screen reader gets the full name and the mark, even where the visible text is shortened.
  m_pConfigName->setAccessibleName(name + mark);
}

void CRemoteDlg::resizeEvent(QResizeEvent* event) {
  CQbDialog::resizeEvent(event);
  // The first refresh runs before the window is shown, when the label may not have its final
  // width; each resize fits the name again.
  UpdateConfigNameLabel();
}

void CRemoteDlg::ShowFlywheel(int value) {
  m_pFlywheelText->setText(value == 0 ? Text(qbtext::kJam) : QString::number(value));
}

// Serves both the slider's signal and RefreshControls, and therefore reads the position from the
// slider instead of taking an argument. The name label comes last because the new value may have
// made the configuration a changed one.
void CRemoteDlg::OnFlywheel() {
  const int position = m_pFlywheel->value();
  ShowFlywheel(position);
  m_link.SetFlywheel(position);  // an unchanged value sends nothing
  UpdateConfigNameLabel();
}

// The button ID less the first one is the format: 1002 gives 2. The refresh that follows checks
// buttons itself, but under m_bRefreshing, so it does not lead back here.
void CRemoteDlg::OnFormat(int id) {
  // While the writer runs the format stays; the refresh sets its button again.
  if (m_bWriterRunning == 0) m_link.SetFormat(id - IDC_FORMAT_24);
  RefreshControls();
}

// m_bWriterRunning records the presses of this button, not a report from the unit; the caption and
// the lock in OnFormat depend on it.
void CRemoteDlg::OnWriter() {
  if (m_bWriterRunning) {
    m_link.StopWriter();
    m_bWriterRunning = 0;
    m_pWriter->setText(QbString(IDS_START_WRITING));
  } else {
    m_link.StartWriter();
    m_bWriterRunning = 1;
    m_pWriter->setText(QbString(IDS_STOP_WRITING));
  }
}

void CRemoteDlg::OnStartTime() {
  CStartTimeDlg dlg(m_link, this);
  if (dlg.DoModal() != IDCANCEL) RefreshControls();
}

void CRemoteDlg::OnUserBits() {
  CUserBitsDlg dlg(m_link, this);
  if (dlg.DoModal() != IDCANCEL) RefreshControls();
}

void CRemoteDlg::OnLoadConfig() {
  CConfigListDlg dlg(m_link, m_list, this);
  // The dialog merely chooses; the configuration is applied here, while dlg still exists to be
  // asked. The controls are refreshed after a cancel as well.
  if (dlg.DoModal() != IDCANCEL) m_link.ApplyConfiguration(dlg.Chosen());
  RefreshControls();
}

void CRemoteDlg::OnSaveConfig() {
  CSaveConfigDlg dlg(m_link, this);
  if (dlg.DoModal() != IDCANCEL) RefreshControls();
}

void CRemoteDlg::OnDeleteConfig() {
  CConfigListDlg dlg(m_link, m_list, this);
  dlg.SetDeleteMode();
  if (dlg.DoModal() == IDCANCEL) return;
  // A refusal has two explanations. The save failure is tried first, and the message about factory
  // configurations appears only if ShowSaveFailure had nothing to tell; in the other order a
  // failed save would be blamed on the configuration.
  if (m_link.DeleteConfiguration(dlg.Chosen())) {
    RefreshControls();
  } else if (!ShowSaveFailure(this, m_link)) {
    QbMessageBox(this, IDS_CANNOT_DELETE_FACTORY, IDS_WARNING, MbButtons::Ok, MbIcon::Exclamation);
  }
}

void CRemoteDlg::OnConfirmExit() {
  DebugTrace("ConfirmExit value toggled.\n");
  theApp.m_bConfirmExit = theApp.m_bConfirmExit ? 0 : 1;
  CheckMenuItem(ID_FILE_CONFIRM_EXIT, theApp.m_bConfirmExit != 0);
}

void CRemoteDlg::OnAlwaysOnTop() {
  DebugTrace("AlwaysOnTop value toggled.\n");
  theApp.m_bAlwaysOnTop = theApp.m_bAlwaysOnTop ? 0 : 1;
  SetTopmost(theApp.m_bAlwaysOnTop != 0);
  CheckMenuItem(ID_FILE_ALWAYS_ON_TOP, theApp.m_bAlwaysOnTop != 0);
}

namespace {

// A Hardware window open when the unit goes says so, rather than showing only silence.
template <class Dlg>
void FollowUnit(const QObject& window, Dlg& dlg) {
  // Without a watch there is nothing to follow. The dialog is the connection's context, so the
  // connection ends with it and a unit that goes later cannot call into a dialog already
  // destroyed. Must be called before DoModal, which returns when the dialog is over.
  if (auto* watch = window.findChild<CUnitWatch*>())
    QObject::connect(watch, &CUnitWatch::Gone, &dlg, [&dlg] { dlg.ShowUnitGone(); });
}

}  // namespace

void CRemoteDlg::OnStatus() {
  CStatusDlg dlg(m_link, this);
  FollowUnit(*this, dlg);
  dlg.DoModal();
}

void CRemoteDlg::OnPatchbay() {
  CPatchbayDlg dlg(m_link, this);
  FollowUnit(*this, dlg);
  dlg.DoModal();  // the unit already has whatever the window sent
}

void CRemoteDlg::OnSmpteTest() {
  CSmpteTestDlg dlg(m_pReadClock, this);
  FollowUnit(*this, dlg);
  dlg.DoModal();
}

void CRemoteDlg::OnBackUpUnit() {
  CUnitTransfer(m_link, *this, *m_pReadClock).BackUp();
}

void CRemoteDlg::OnRestoreUnit() {
  // A restore that returns false leaves the controls as they are. After a successful one they are
  // read again, and the values are checked against their ranges as after a reconnection.
  if (!CUnitTransfer(m_link, *this, *m_pReadClock).Restore()) return;
  RefreshControls();
  SayOutOfRange();
}

void CRemoteDlg::OnMidiTraffic() {
  // The traffic window is not modal and belongs to this one. An existing one is found among the
  // children and reused, then raised, since show alone does nothing for a window already open
  // behind others.
  auto* traffic = findChild<CTrafficDlg*>();
  if (traffic == nullptr) traffic = new CTrafficDlg(this);
  traffic->show();
  traffic->raise();
  traffic->activateWindow();
}

void CRemoteDlg::OnAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}

// Returns false if the user declines to exit, with nothing changed; true means the window has
// ended. The second question cannot stop the exit: any answer but Yes leaves without saving the
// configuration. The settings are saved before End, while the window is still open in its place.
bool CRemoteDlg::OnExit() {
  if (theApp.m_bConfirmExit && QbMessageBox(this, IDS_CONFIRM_EXIT, IDS_CONFIRM_EXIT_CAPTION,
                                            MbButtons::YesNo, MbIcon::Question) != IDYES) {
    return false;
  }
  if (m_link.IsChanged() && QbMessageBox(this, IDS_SAVE_BEFORE_EXIT, IDS_EXITING, MbButtons::YesNo,
                                         MbIcon::Question) == IDYES) {
    CSaveConfigDlg dlg(m_link, this);
    dlg.DoModal();  // saved or not, the program ends
  }
  theApp.SaveDialogSettings();
  End(IDOK);
  return true;
}

void CRemoteDlg::OnEndSession() {
  // The session manager may still call off the logout, so the settings are saved and the window
  // keeps running, without questions.
  theApp.SaveDialogSettings();
}

bool CRemoteDlg::GetWindowPlacement(WindowPlacement* placement) {
  if (placement == nullptr) return false;
  // The client area, as the restore below places it: a window manager's frame is known only
  // once the window is shown, so a place restored before that can only be the client
  // area's, and saving the frame instead would move the window by the frame at every start.
  const QRect client = geometry();
  placement->flags = 0;
  placement->showCmd = isMinimized() ? kWinShowMinimized : kWinShowNormal;
  // Right and bottom are the edges just past the area: left 100 and width 400 give 500, where
  // QRect::right() would give 499.
  placement->rcNormalPosition = {client.left(), client.top(), client.left() + client.width(),
                                 client.top() + client.height()};
  return true;
}

bool CRemoteDlg::SetWindowPlacement(const WindowPlacement& placement) {
  // The window has a fixed size: only its place is taken, as the client area's (setGeometry
  // places the client area, move() the frame when it is known).
  setGeometry(
      QRect(QPoint(placement.rcNormalPosition.left, placement.rcNormalPosition.top), size()));
  // Adds the minimized state to whatever states are set. The stored right and bottom edges are
  // ignored.
  if (placement.showCmd == kWinShowMinimized) setWindowState(windowState() | Qt::WindowMinimized);
  return true;
}

void CRemoteDlg::CheckMenuItem(unsigned command, bool checked) {
  // An unknown command is ignored. setChecked does not emit triggered, so the item's handler does
  // not run and flip the flag back.
  if (QAction* action = Command(static_cast<int>(command))) action->setChecked(checked);
}

void CRemoteDlg::SetTopmost(bool topmost) {
  // Starts from the present flags so that just the on-top hint changes. A native window exists
  // once the widget has been created on the screen system; until then the flags can simply be set
  // on the widget.
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
  if (QWindow* window = windowHandle()) {
    // Changed on the native window in place: recreating it would hide it.
    overrideWindowFlags(flags);
    // overrideWindowFlags merely records the flags in the widget, so that the next call starts
    // from the right ones; this call is what changes the window itself.
    window->setFlags(flags);
    if (topmost) raise();
  } else {
    setWindowFlags(flags);
  }
}

ScreenMetrics CRemoteDlg::GetScreenMetrics() {
  QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  // With no screen at all the default QSize stands, whose width and height are both -1.
  const QSize size = where != nullptr ? where->geometry().size() : QSize();
  const int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
  return {size.width(), size.height(), icon, icon};
}

void CRemoteDlg::DebugTrace(const char* text) {
  QString line = QString::fromUtf8(text);
  // The log ends each message with its own line break, so one trailing newline is dropped to avoid
  // a blank line.
  if (line.endsWith('\n')) line.chop(1);
  qCDebug(lcTrace).noquote() << line;
}
