// The windows driven as a screen reader drives them, through the accessibility interface:
// every control's action has the effect of a click, typing or stepping.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTableInterface>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "tests/ui/ui_fixture.h"
#include "ui/ConfigDlgs.h"
#include "ui/PatchbayDlg.h"
#include "ui/Strings.h"
#include "ui/TimeBitsDlgs.h"

namespace qbtest {
namespace {

// Widgets are worked through the action, value, text and table parts of their accessibility
// interfaces, and the tests compare what the window shows with what the unit holds afterwards. For
// a dialog, a handler is registered with OnModal before the command that opens it. The handler
// works inside the open dialog and ends by accepting it or pressing OK, and the code after the
// trigger or click runs once the dialog has closed. A failed ASSERT in a helper leaves only that
// helper, so the calling test carries on.
QAccessibleInterface* Accessible(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  EXPECT_NE(iface, nullptr) << widget->objectName().toStdString();
  return iface;
}

// Runs the named action, which the control must offer.
void DoAction(QWidget* widget, const QString& action) {
  QAccessibleInterface* iface = Accessible(widget);
  ASSERT_NE(iface, nullptr);
  QAccessibleActionInterface* actions = iface->actionInterface();
  ASSERT_NE(actions, nullptr) << widget->objectName().toStdString();
  // Checked first because doAction returns nothing: an unknown name would otherwise surface only
  // as a puzzling mismatch later in the test.
  ASSERT_TRUE(actions->actionNames().contains(action))
      << widget->objectName().toStdString() << " offers "
      << actions->actionNames().join(", ").toStdString();
  actions->doAction(action);
}

// A press runs an animated click, which lands a moment later.
void Press(QWidget* button) {
  DoAction(button, QAccessibleActionInterface::pressAction());
}

class Accessibility : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // Set before the window opens, so every test starts from table entry 0. The format tests need
    // this: they pick 25 or 24 fps as a change from 30.
    SetUnitSettings(FactoryConfigTable[0]);  // 30 fps
    ASSERT_TRUE(OpenWindow());
  }
};

TEST_F(Accessibility, FormatToggleSendsTheFormatAsAClickDoes) {
  // Counts are compared as differences, so settings applied while the window opened do not matter.
  const UnitCounts before = Counts();
  QRadioButton* fps25 = Find<QRadioButton>(1000 + Fps25);
  DoAction(fps25, QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(Counts().settingsApplied - before.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().format, Fps25);
  EXPECT_TRUE(fps25->isChecked());
  EXPECT_TRUE(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text().endsWith(" *"));

  // Toggling the checked one again changes nothing and sends nothing.
  DoAction(fps25, QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(fps25->isChecked());
  // Still measured from the first snapshot: 1 is the total for both toggles.
  EXPECT_EQ(Counts().settingsApplied - before.settingsApplied, 1);
}

TEST_F(Accessibility, FormatToggleWhileTheWriterRunsShowsTheUnitsFormatAgain) {
  Press(Button(CRemoteDlg::IDC_WRITER));
  // The press lands late, so the test must wait here. A toggle made before the writer runs would
  // be an ordinary format change and would be sent.
  ASSERT_TRUE(QTest::qWaitFor([this] { return window->IsWriterRunning(); }));
  EXPECT_EQ(Counts().writerStarts, 1);
  // Taken after the start, so only what the toggle itself sends could raise the count.
  const UnitCounts before = Counts();
  DoAction(Find<QRadioButton>(1000 + Fps24), QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(Counts().settingsApplied, before.settingsApplied);
  // The refused choice must not stay on screen: the buttons return to the format the unit still
  // has.
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps30)->isChecked());
  EXPECT_FALSE(Find<QRadioButton>(1000 + Fps24)->isChecked());
  EXPECT_EQ(UnitSettings().format, Fps30);
}

TEST_F(Accessibility, FlywheelValueIsSent) {
  QAccessibleValueInterface* value =
      Accessible(Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL))->valueInterface();
  ASSERT_NE(value, nullptr);
  // Setting the value must be enough to send it, with no slider release or key press to follow.
  value->setCurrentValue(44);
  EXPECT_EQ(UnitSettings().flywheel, 44);
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_FLYWHEEL_TEXT)->text(), "44");
}

TEST_F(Accessibility, MenuItemsOpenTheirWindows) {
  // Set only inside the handler, so it proves that the Patchbay window really opened.
  bool opened = false;
  OnModal<CPatchbayDlg>([&](CPatchbayDlg& dlg) {
    opened = true;
    dlg.accept();
  });
  // The Hardware menu's Patchbay item, found as a screen reader finds it.
  QAction* item = window->Command(ID_HARDWARE_PATCHBAY);
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_TRUE(opened);
}

TEST_F(Accessibility, PatchbayBoxToggleAndProgramStepsAreSentAsClicksAre) {
  OnModal<CPatchbayDlg>([&](CPatchbayDlg& dlg) {
    // CrossingId counts from 1 and CrossingIndex from 0, so IN 3 to OUT 2 is CrossingId(3, 2) here
    // and CrossingIndex(2, 1) in the program tables.
    auto* box = Child<QCheckBox>(dlg, CPatchbayDlg::CrossingId(3, 2));
    EXPECT_EQ(Accessible(box)->text(QAccessible::Name), "IN 3 to OUT 2");
    const int before = g_deviceLink.programs[0][CrossingIndex(2, 1)];
    DoAction(box, QAccessibleActionInterface::toggleAction());
    Settle();
    // The XOR flips the crossing whatever it was: 0 becomes 1, and 1 becomes 0. The link's copy
    // and the unit's own table must both show it.
    EXPECT_EQ(g_deviceLink.programs[0][CrossingIndex(2, 1)], before ^ 1);
    EXPECT_EQ(unit->with([](qb::emu::UnitEngine& e) { return e.programs[0][CrossingIndex(2, 1)]; }),
              before ^ 1);

    // The program number is a value to a screen reader.
    auto* field = Child<CProgramSpin>(dlg, CPatchbayDlg::IDC_PROGRAM);
    QAccessibleValueInterface* value = Accessible(field)->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Accessible(field)->text(QAccessible::Name), "Current Patchbay Program:");
    value->setCurrentValue(2);
    // The field shows programs from 1, the code counts from 0: a value of 2 is program 1, and 6 is
    // program 5. The link's number is read without a Settle, the unit's only after one.
    EXPECT_EQ(dlg.Program(), 1);
    EXPECT_EQ(g_deviceLink.currentProgram, 1);
    value->setCurrentValue(6);
    EXPECT_EQ(dlg.Program(), 5);
    Settle();
    EXPECT_EQ(unit->with([](qb::emu::UnitEngine& e) { return e.settings.activeProgram; }), 5);
    dlg.accept();
  });
  window->Command(ID_HARDWARE_PATCHBAY)->trigger();
}

TEST_F(Accessibility, StartTimeStepsAndValuesCountAtOk) {
  OnModal<CStartTimeDlg>([&](CStartTimeDlg& dlg) {
    // Set as values, and OK pressed without any field being left.
    QAccessibleValueInterface* minutes =
        Accessible(Child<CTwoDigitSpin>(dlg, CStartTimeDlg::IDC_MINUTES))->valueInterface();
    ASSERT_NE(minutes, nullptr);
    minutes->setCurrentValue(FactoryConfigTable[0].startMinutes + 1);
    QAccessibleValueInterface* seconds =
        Accessible(Child<CTwoDigitSpin>(dlg, CStartTimeDlg::IDC_SECONDS))->valueInterface();
    ASSERT_NE(seconds, nullptr);
    seconds->setCurrentValue(42);
    // ID 1 is the OK button. The press comes last because its click lands only later, while the
    // dialog is still running.
    Press(Child<QPushButton>(dlg, 1));
  });
  Button(CRemoteDlg::IDC_START_TIME)->click();
  const ConfigRecord settings = UnitSettings();
  EXPECT_EQ(settings.startMinutes, FactoryConfigTable[0].startMinutes + 1);
  EXPECT_EQ(settings.startSeconds, 42);
}

TEST_F(Accessibility, UserBitsSetAsTextCountAtOk) {
  OnModal<CUserBitsDlg>([&](CUserBitsDlg& dlg) {
    QAccessibleInterface* digit = Accessible(Child<QLineEdit>(dlg, CUserBitsDlg::IDC_DIGIT_0 + 2));
    // A lower-case c is accepted as hex digit 12 and shown as C. The button lists the highest
    // digit first, so userBits[2] is the third from the right in 0:0:0:0:0:C:0:0.
    digit->setText(QAccessible::Value, "c");
    Press(Child<QPushButton>(dlg, 1));
  });
  Button(CRemoteDlg::IDC_USER_BITS)->click();
  EXPECT_EQ(UnitSettings().userBits[2], 12);
  EXPECT_EQ(Button(CRemoteDlg::IDC_USER_BITS)->text(), "0:0:0:0:0:C:0:0");
}

TEST_F(Accessibility, ConfigurationChosenAndSavedAsAScreenReaderDoes) {
  const ConfigRecord& film = FactoryConfigTable[5];
  OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
    auto* list = Child<QTreeWidget>(dlg, CConfigListDlg::IDC_LIST);
    QAccessibleTableInterface* table = Accessible(list)->tableInterface();
    ASSERT_NE(table, nullptr);
    const auto items = list->findItems(QString::fromUtf8(film.name), Qt::MatchExactly, 0);
    // The name must match exactly one row, or items[0] could be missing or ambiguous.
    ASSERT_EQ(items.size(), 1);
    // The table interface selects by row number, so the item found by name is turned into its
    // position.
    table->selectRow(list->indexOfTopLevelItem(items[0]));
    Press(Child<QPushButton>(dlg, CConfigListDlg::IDC_OK));
  });
  window->Command(ID_FILE_LOAD_CONFIG)->trigger();
  // An exact match, so the loaded name must stand without the " *" that a changed setting adds.
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), film.name);
  EXPECT_EQ(UnitSettings().format, film.format);

  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& dlg) {
    Accessible(Child<QLineEdit>(dlg, CSaveConfigDlg::IDC_NAME))
        ->setText(QAccessible::Value, "Spoken");
    Press(Child<QPushButton>(dlg, CSaveConfigDlg::IDC_OK));
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), "Spoken");
}

}  // namespace
}  // namespace qbtest
