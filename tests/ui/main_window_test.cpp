// The main window against the emulated unit: what it shows, what its controls send, and how
// it ends.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cstring>

#include "tests/ui/ui_fixture.h"
#include "ui/AboutDlg.h"
#include "ui/ConfigDlgs.h"
#include "ui/Strings.h"

namespace qbtest {
namespace {

ConfigRecord Settings(const ConfigRecord& base, int flywheel, int frames) {
  ConfigRecord r = base;
  r.flywheel = static_cast<std::uint8_t>(flywheel);
  r.startHours = 1;
  r.startMinutes = 2;
  r.startSeconds = 3;
  r.startFrames = static_cast<std::uint8_t>(frames);
  for (int i = 0; i < kUserBitsCount; ++i)
    r.userBits[i] = static_cast<std::uint8_t>(i + 1);
  return r;
}

using MainWindow = UiFixture;

TEST_F(MainWindow, ShowsTheUnitsSettingsAndTheConfigurationTheyMatch) {
  // Settings that no configuration holds.
  ConfigRecord settings = Settings(FactoryConfigTable[3], 40, 28);
  SetUnitSettings(settings);
  ASSERT_TRUE(OpenWindow());

  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps30DropFrame)->isChecked());
  for (int format : {Fps24, Fps25, Fps30, Fps2997})
    EXPECT_FALSE(Find<QRadioButton>(1000 + format)->isChecked()) << format;
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT)->text(), "40");
  EXPECT_EQ(Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL)->value(), 40);
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), "01:02:03:28");
  EXPECT_EQ(Button(CRemoteDlg::IDC_USER_BITS)->text(), "8:7:6:5:4:3:2:1");
  EXPECT_EQ(Button(CRemoteDlg::IDC_WRITER)->text(), "Start\nWriting");
  // Matching no configuration, the settings take the hardware's name, marked changed.
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), "Current Harware Configuration *");
  // The synchronisation was quick: no progress window.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_NE(w->objectName(), "syncProgress");

  // A unit holding a factory configuration's settings shows that configuration's name.
  Restart();
  SetUnitSettings(FactoryConfigTable[3]);
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[3].name);
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT)->text(),
            QString::fromStdString(FlywheelText(FactoryConfigTable[3])));
}

TEST_F(MainWindow, FormatClickSendsOneSettingsMessageWithTheFramesClamped) {
  SetUnitSettings(Settings(FactoryConfigTable[0], 10, 29));  // 30 fps, frame 29
  ASSERT_TRUE(OpenWindow());
  const UnitCounts before = Counts();

  QTest::mouseClick(Find<QRadioButton>(1000 + Fps25), Qt::LeftButton);

  const UnitCounts after = Counts();
  EXPECT_EQ(after.settingsApplied - before.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().format, Fps25);
  EXPECT_EQ(UnitSettings().startFrames, 24);
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps25)->isChecked());
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), "01:02:03:24");
  EXPECT_TRUE(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text().endsWith(" *"));

  // The same format again sends nothing.
  QTest::mouseClick(Find<QRadioButton>(1000 + Fps25), Qt::LeftButton);
  EXPECT_EQ(Counts().settingsApplied, after.settingsApplied);
}

TEST_F(MainWindow, WriterButtonStartsAndStopsAndAFormatClickMeanwhileIsUndone) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  QPushButton* writer = Button(CRemoteDlg::IDC_WRITER);
  const UnitCounts before = Counts();

  writer->click();
  UnitCounts now = Counts();
  EXPECT_EQ(now.writerStarts - before.writerStarts, 1);
  EXPECT_EQ(writer->text(), "Stop\nWriting");
  EXPECT_TRUE(window->IsWriterRunning());

  QTest::mouseClick(Find<QRadioButton>(1000 + Fps24), Qt::LeftButton);
  EXPECT_EQ(Counts().settingsApplied, now.settingsApplied);
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps30)->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(1000 + Fps24)->isChecked());
  EXPECT_EQ(g_deviceLink.current.format, Fps30);

  writer->click();
  now = Counts();
  EXPECT_EQ(now.writerStops - before.writerStops, 1);
  EXPECT_EQ(writer->text(), "Start\nWriting");
  EXPECT_FALSE(window->IsWriterRunning());

  // Without the writer the click takes.
  QTest::mouseClick(Find<QRadioButton>(1000 + Fps24), Qt::LeftButton);
  EXPECT_EQ(Counts().settingsApplied - now.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().format, Fps24);
}

TEST_F(MainWindow, FlywheelSendsThePositionOnlyWhenItMoves) {
  SetUnitSettings(Settings(FactoryConfigTable[0], 20, 0));
  ASSERT_TRUE(OpenWindow());
  auto* slider = Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL);
  auto* text = Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT);
  UnitCounts last = Counts();

  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Down);  // one line down: 2 more
  UnitCounts now = Counts();
  EXPECT_EQ(now.settingsApplied - last.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().flywheel, 22);
  EXPECT_EQ(text->text(), "22");
  EXPECT_TRUE(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text().endsWith(" *"));

  slider->setValue(0);
  last = now;
  now = Counts();
  EXPECT_EQ(now.settingsApplied - last.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().flywheel, 0);
  EXPECT_EQ(text->text(), "JAM");

  // A refresh redraws the slider at an unchanged position: nothing is sent.
  window->RefreshControls();
  slider->update();
  QApplication::processEvents();
  EXPECT_EQ(Counts().settingsApplied, now.settingsApplied);
}

// A unit reporting values it cannot hold: they show as unknown, are told of once, and are
// never sent back: not at start, not by a click that changes another field, not saved.
TEST_F(MainWindow, OutOfRangeSettingsShowAsUnknownAndAreNeverSentBack) {
  ConfigRecord bad = Settings(FactoryConfigTable[0], 127, 0);
  bad.format = 7;
  bad.startHours = bad.startMinutes = bad.startSeconds = bad.startFrames = 99;
  bad.userBits[0] = 0x7F;
  SetUnitSettings(bad);
  unit->with([](qb::emu::UnitEngine& engine) { engine.settings.activeProgram = 8; });
  answers = {IDOK};
  ASSERT_TRUE(OpenWindow());
  ASSERT_EQ(asked, std::vector<int>{IDS_OUT_OF_RANGE});
  EXPECT_TRUE(askedTexts[0].contains(
      "flywheel 127, format 7, start time 99:99:99:99, user bits 7F, program 9"))
      << askedTexts[0].toStdString();
  EXPECT_EQ(Counts().settingsApplied, 0);
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT)->text(), "Unknown");
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), "Unknown");
  EXPECT_EQ(Button(CRemoteDlg::IDC_USER_BITS)->text(), "Unknown");
  for (int n = 0; n < kFormatCount; ++n)
    EXPECT_FALSE(Find<QRadioButton>(CRemoteDlg::IDC_FORMAT_24 + n)->isChecked()) << n;

  // A format chosen, the other values still out of range: nothing goes to the unit.
  Find<QRadioButton>(CRemoteDlg::IDC_FORMAT_24 + int{Fps25})->click();
  window->RefreshControls();
  EXPECT_EQ(Counts().settingsApplied, 0);
  EXPECT_EQ(UnitSettings().format, 7);
  EXPECT_EQ(asked.size(), 1u) << "told once";

  // Saving them is refused in words.
  answers = {IDOK};
  OnModal<CSaveConfigDlg>([](CSaveConfigDlg& dlg) { dlg.OnOK(); });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(asked.back(), IDS_OUT_OF_RANGE_NOT_SAVED);
  EXPECT_EQ(g_configList.GetCount(), kFactoryConfigCount);
}

TEST_F(MainWindow, MenuHasItsItemsAndChecks) {
  ASSERT_TRUE(OpenWindow());
  // Every item: its menu, its text, whether it carries a check mark and holds one now.
  const struct {
    int id;
    const char* menu;
    const char* text;
    bool checkable;
    bool checked;
  } items[] = {
      {ID_FILE_LOAD_CONFIG, "&File", "&Load Config", false, false},
      {ID_FILE_SAVE_CONFIG, "&File", "&Save Config", false, false},
      {ID_FILE_DELETE_CONFIG, "&File", "&Delete Config", false, false},
      {ID_FILE_BACKUP_UNIT, "&File", "&Back Up Unit\u2026", false, false},
      {ID_FILE_RESTORE_UNIT, "&File", "&Restore Unit\u2026", false, false},
      {ID_FILE_CONFIRM_EXIT, "&File", "&Confirm Exit", true, true},
      {ID_FILE_ALWAYS_ON_TOP, "&File", "&Always on top", true, false},
      {ID_FILE_EXIT, "&File", "E&xit", false, false},
      {ID_HARDWARE_STATUS, "Ha&rdware", "&Current Status", false, false},
      {ID_HARDWARE_PATCHBAY, "Ha&rdware", "&Patchbay", false, false},
      {ID_HARDWARE_SMPTE_TEST, "Ha&rdware", "&SMPTE Test", false, false},
      {ID_HELP_ABOUT, "&Help", "&About", false, false},
  };
  for (const auto& item : items) {
    QAction* action = window->Command(item.id);
    ASSERT_NE(action, nullptr) << item.id;
    EXPECT_EQ(action->text(), item.text) << item.id;
    EXPECT_TRUE(action->isEnabled()) << item.text;
    EXPECT_EQ(action->isCheckable(), item.checkable) << item.text;
    EXPECT_EQ(action->isChecked(), item.checked) << item.text;
    const auto* menu = qobject_cast<QMenu*>(action->parent());
    ASSERT_NE(menu, nullptr) << item.text;
    EXPECT_EQ(menu->title(), item.menu) << item.text;
  }
  EXPECT_EQ(window->windowTitle(), "Quillbeck 8x8/s - Remote Control");

  window->Command(ID_FILE_CONFIRM_EXIT)->trigger();
  EXPECT_FALSE(window->Command(ID_FILE_CONFIRM_EXIT)->isChecked());
  EXPECT_EQ(theApp.m_bConfirmExit, 0);
  window->Command(ID_FILE_ALWAYS_ON_TOP)->trigger();
  EXPECT_TRUE(window->Command(ID_FILE_ALWAYS_ON_TOP)->isChecked());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->isVisible());

  OnModal<CAboutDlg>([](CAboutDlg& about) { Child<QPushButton>(about, 1)->click(); });
  window->Command(ID_HELP_ABOUT)->trigger();
}

// ---- The exit routine.

struct ExitCase {
  const char* name;
  bool confirm;      // the confirmation option
  bool changeFirst;  // change a setting before exiting
  std::deque<int> answers;
  std::vector<int> asked;
  bool saveDialog;  // the save dialog opens (and is cancelled)
  bool ends;
};

class ExitRoutine : public UiFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitRoutine, AsksItsQuestions) {
  const ExitCase& c = GetParam();
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  if (!c.confirm) window->Command(ID_FILE_CONFIRM_EXIT)->trigger();
  if (c.changeFirst) Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL)->setValue(50);
  answers = c.answers;
  bool saveShown = false;
  if (c.saveDialog) {
    OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
      saveShown = true;
      save.reject();
    });
  }

  window->Command(ID_FILE_EXIT)->trigger();

  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(saveShown, c.saveDialog);
  EXPECT_EQ(window->HasEnded(), c.ends);
  EXPECT_EQ(window->isVisible(), !c.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitRoutine,
    ::testing::Values(
        ExitCase{"DeclinedStays", true, false, {IDNO}, {IDS_CONFIRM_EXIT}, false, false},
        ExitCase{"Unchanged", true, false, {IDYES}, {IDS_CONFIRM_EXIT}, false, true},
        ExitCase{"ChangedNotSaved",
                 true,
                 true,
                 {IDYES, IDNO},
                 {IDS_CONFIRM_EXIT, IDS_SAVE_BEFORE_EXIT},
                 false,
                 true},
        ExitCase{"ChangedSaveCancelledStillEnds",
                 true,
                 true,
                 {IDYES, IDYES},
                 {IDS_CONFIRM_EXIT, IDS_SAVE_BEFORE_EXIT},
                 true,
                 true},
        ExitCase{"NoConfirmationNoChange", false, false, {}, {}, false, true},
        ExitCase{
            "NoConfirmationChanged", false, true, {IDNO}, {IDS_SAVE_BEFORE_EXIT}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter presses a push button only when that button has the focus; elsewhere it does
// nothing at all (Qt would press the first push button, the writer's, as the default).
TEST_F(MainWindow, EnterPressesOnlyThePushButtonThatHasTheFocus) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  const UnitCounts before = Counts();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    for (QWidget* focus : std::initializer_list<QWidget*>{
             Find<QRadioButton>(1000 + Fps25), Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL)}) {
      focus->setFocus();
      QTest::keyClick(focus, key);
      const UnitCounts now = Counts();
      EXPECT_EQ(now.writerStarts, before.writerStarts)
          << key << " on " << focus->objectName().toStdString();
      EXPECT_EQ(now.settingsApplied, before.settingsApplied) << key;
      EXPECT_FALSE(window->IsWriterRunning());
    }
  }
  EXPECT_TRUE(asked.empty());

  QPushButton* writer = Button(CRemoteDlg::IDC_WRITER);
  writer->setFocus();
  QTest::keyClick(writer, Qt::Key_Return);
  EXPECT_EQ(Counts().writerStarts, before.writerStarts + 1);
  QTest::keyClick(writer, Qt::Key_Enter);
  EXPECT_EQ(Counts().writerStops, before.writerStops + 1);
  EXPECT_FALSE(window->IsWriterRunning());
}

TEST_F(MainWindow, EscRunsTheExitRoutineAndEnterDoesNotEnd) {
  ASSERT_TRUE(OpenWindow());
  QTest::keyClick(window.get(), Qt::Key_Return);
  QTest::keyClick(window.get(), Qt::Key_Enter);
  EXPECT_FALSE(window->HasEnded());
  EXPECT_TRUE(asked.empty());

  answers = {IDNO};
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(asked, std::vector<int>{IDS_CONFIRM_EXIT});
  EXPECT_FALSE(window->HasEnded());
  EXPECT_TRUE(window->isVisible());

  // The close box is the same routine.
  answers = {IDYES};
  window->close();
  EXPECT_TRUE(window->HasEnded());
  EXPECT_FALSE(window->isVisible());
}

// ---- The window state.

TEST_F(MainWindow, WindowStateSurvivesARestart) {
  ASSERT_TRUE(OpenWindow());
  window->move(130, 90);
  window->Command(ID_FILE_CONFIRM_EXIT)->trigger();
  window->Command(ID_FILE_ALWAYS_ON_TOP)->trigger();
  ASSERT_TRUE(window->OnExit());  // no question: the confirmation is off

  Restart();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(window->pos(), QPoint(130, 90));
  EXPECT_FALSE(window->Command(ID_FILE_CONFIRM_EXIT)->isChecked());
  EXPECT_TRUE(window->Command(ID_FILE_ALWAYS_ON_TOP)->isChecked());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(theApp.m_bConfirmExit, 0);

  // The end of the desktop session keeps the state without ending the window.
  window->move(40, 60);
  window->OnEndSession();
  EXPECT_FALSE(window->HasEnded());
  Restart();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(window->pos(), QPoint(40, 60));
}

TEST_F(MainWindow, UnitNotFoundAnsweredNoEndsWithoutTouchingTheWindowState) {
  // A saved state that says: no confirmation, always on top.
  ASSERT_TRUE(OpenWindow());
  window->Command(ID_FILE_CONFIRM_EXIT)->trigger();
  window->Command(ID_FILE_ALWAYS_ON_TOP)->trigger();
  window->move(70, 80);
  ASSERT_TRUE(window->OnExit());
  Restart();

  unit.reset();  // no unit
  answers = {IDNO};
  EXPECT_FALSE(OpenWindow());
  EXPECT_EQ(asked, std::vector<int>{IDS_HARDWARE_NOT_FOUND});
  EXPECT_TRUE(window->HasEnded());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), IDCANCEL);
  EXPECT_EQ(theApp.m_bConfirmExit, 1);  // not read
  EXPECT_EQ(theApp.m_bAlwaysOnTop, 0);

  // Nothing was written either: the next run still finds the saved state.
  unit = std::make_unique<qb::emu::VirtualUnit>();
  Restart();
  asked.clear();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(theApp.m_bConfirmExit, 0);
  EXPECT_EQ(window->pos(), QPoint(70, 80));
}

TEST_F(MainWindow, UnitNotFoundAnsweredYesStillWorks) {
  unit.reset();
  answers = {IDYES};
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(asked, std::vector<int>{IDS_HARDWARE_NOT_FOUND});
  QPushButton* writer = Button(CRemoteDlg::IDC_WRITER);
  writer->click();
  EXPECT_EQ(writer->text(), "Stop\nWriting");
  writer->click();
  EXPECT_EQ(writer->text(), "Start\nWriting");
  QTest::mouseClick(Find<QRadioButton>(1000 + Fps25), Qt::LeftButton);
  EXPECT_EQ(g_deviceLink.current.format, Fps25);
}

// ---- Start-up that never looks frozen.

TEST_F(MainWindow, SkipDuringASlowSynchronisationKeepsWhatWasRead) {
  // The settings come at once; then the unit falls silent, and every read of a patchbay
  // program waits out its deadline.
  ConfigRecord settings = Settings(FactoryConfigTable[1], 60, 5);
  SetUnitSettings(settings);
  unit->with([](qb::emu::UnitEngine& engine) {
    for (int i = 0; i < 1000; ++i)
      engine.patchbayScript.push_back(std::nullopt);
  });

  bool skipped = false;
  QString shownText;
  QTimer watcher;
  watcher.setInterval(0);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "syncProgress" || !w->isVisible() || skipped) continue;
      shownText = w->findChild<QLabel*>("syncText")->text();
      w->findChild<QPushButton*>("syncSkip")->click();
      skipped = true;
    }
  });
  watcher.start();
  ASSERT_TRUE(OpenWindow());
  watcher.stop();

  EXPECT_TRUE(skipped);
  EXPECT_EQ(shownText, "Reading patchbay program 1 of 8...");
  // A handful of reads, not the hundreds of the whole synchronisation.
  EXPECT_LE(Counts().patchbayRequests, 8);
  EXPECT_LT(clock->nowMs(), 5'000u);
  // The settings read before are kept and shown.
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT)->text(), "60");
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps25)->isChecked());
}

}  // namespace
}  // namespace qbtest
