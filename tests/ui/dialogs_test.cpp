// The configuration, start time and user bits dialogs, opened from the main window as a
// user opens them.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <string>

#include "tests/ui/ui_fixture.h"
#include "ui/ConfigDlgs.h"
#include "ui/Strings.h"
#include "ui/TimeBitsDlgs.h"

namespace qbtest {
namespace {

// Selects the row of that name in the configuration list.
void SelectRow(CConfigListDlg& dlg, const char* name) {
  auto* list = Child<QTreeWidget>(dlg, CConfigListDlg::IDC_LIST);
  const auto items = list->findItems(QString::fromUtf8(name), Qt::MatchExactly, 0);
  ASSERT_EQ(items.size(), 1) << name;
  list->clearSelection();
  list->setCurrentItem(items[0]);
  items[0]->setSelected(true);
}

class ConfigDialogs : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    SetUnitSettings(FactoryConfigTable[0]);  // matches "Audio (North America)"
    ASSERT_TRUE(OpenWindow());
    ASSERT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[0].name);
  }

  void ChangeFlywheel(int value) { Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL)->setValue(value); }
  QString NameLabel() { return Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(); }

  // Opens the load dialog, picks `name` and presses OK; `stays` tells whether the dialog
  // is expected to stay open (then it is cancelled).
  bool LoadFromList(const char* name, bool stays = false, const std::function<void()>& open = {}) {
    bool stayed = false;
    OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
      SelectRow(dlg, name);
      Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->click();
      stayed = dlg.isVisible();
      if (stayed) dlg.reject();
    });
    if (open) {
      open();
    } else {
      window->Command(ID_FILE_LOAD_CONFIG)->trigger();
    }
    EXPECT_EQ(stayed, stays);
    return !stayed;
  }
};

TEST_F(ConfigDialogs, LoadWithoutChangesAsksNothingAndApplies) {
  const ConfigRecord& film = FactoryConfigTable[5];
  const UnitCounts before = Counts();
  // A click on the configuration's name opens the list, as its caption and the menu do.
  LoadFromList(film.name, false, [this] {
    QTest::mouseClick(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME), Qt::LeftButton);
  });
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(NameLabel(), film.name);
  EXPECT_EQ(Counts().settingsApplied - before.settingsApplied, 1);
  EXPECT_EQ(UnitSettings().format, film.format);

  LoadFromList(FactoryConfigTable[1].name, false, [this] {
    QTest::mouseClick(Find<QLabel>(CRemoteDlg::IDC_CONFIG_CAPTION), Qt::LeftButton);
  });
  EXPECT_EQ(NameLabel(), FactoryConfigTable[1].name);
}

TEST_F(ConfigDialogs, LoadingTheActiveOneWithChangesAsksToDiscardThem) {
  ChangeFlywheel(88);
  answers = {IDNO};
  LoadFromList(FactoryConfigTable[0].name, /*stays=*/true);
  EXPECT_EQ(asked, std::vector<int>{IDS_CONFIRM_RELOAD});
  EXPECT_EQ(g_deviceLink.current.flywheel, 88);

  asked.clear();
  answers = {IDYES};
  LoadFromList(FactoryConfigTable[0].name);
  EXPECT_EQ(asked, std::vector<int>{IDS_CONFIRM_RELOAD});
  EXPECT_EQ(g_deviceLink.current.flywheel, FactoryConfigTable[0].flywheel);
  EXPECT_EQ(UnitSettings().flywheel, FactoryConfigTable[0].flywheel);
  EXPECT_EQ(NameLabel(), FactoryConfigTable[0].name);
}

TEST_F(ConfigDialogs, LoadingAnotherWithChangesOffersToSaveFirst) {
  const ConfigRecord& film = FactoryConfigTable[5];
  ChangeFlywheel(88);

  answers = {IDCANCEL};
  LoadFromList(film.name, /*stays=*/true);
  EXPECT_EQ(asked, std::vector<int>{IDS_SAVE_BEFORE_LOAD});
  EXPECT_EQ(g_deviceLink.current.flywheel, 88);

  // Yes: the save dialog proposes the current name; cancelled, the load still goes on.
  asked.clear();
  answers = {IDYES};
  QString proposed;
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    auto* edit = Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME);
    proposed = edit->text();
    EXPECT_EQ(edit->selectedText(), proposed);
    save.reject();
  });
  LoadFromList(film.name);
  EXPECT_EQ(asked, std::vector<int>{IDS_SAVE_BEFORE_LOAD});
  EXPECT_EQ(proposed, FactoryConfigTable[0].name);
  EXPECT_EQ(NameLabel(), film.name);
  EXPECT_EQ(UnitSettings().format, film.format);

  // No: loads without saving.
  ChangeFlywheel(90);
  asked.clear();
  answers = {IDNO};
  LoadFromList(FactoryConfigTable[0].name);
  EXPECT_EQ(NameLabel(), FactoryConfigTable[0].name);
}

TEST_F(ConfigDialogs, SaveUnderANewNameThenDeleteIt) {
  ChangeFlywheel(64);
  OnModal<CSaveConfigDlg>([](CSaveConfigDlg& save) {
    auto* edit = Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME);
    EXPECT_EQ(edit->maxLength(), 255);
    edit->selectAll();
    QTest::keyClicks(edit, "Late Show");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(NameLabel(), "Late Show");
  EXPECT_EQ(g_configList.GetCount(), 7u);
  EXPECT_EQ(g_configList.GetAt(g_activeConfig).flywheel, 64);

  OnModal<CConfigListDlg>([](CConfigListDlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Select Configuration to DELETE");
    EXPECT_EQ(Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->text(), "Delete");
    EXPECT_TRUE(Child<QPushButton>(dlg, CConfigListDlg::IDC_RESTORE)->isHidden());
    SelectRow(dlg, "Late Show");
    Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_DELETE_CONFIG)->trigger();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(g_configList.GetCount(), 6u);
  EXPECT_NE(NameLabel(), "Late Show");
}

// A backslash would make the name a path of keys in the settings file, lost at the next
// start: the dialog says so and stays open for another name.
TEST_F(ConfigDialogs, ANameWithABackslashIsRefusedAndTheDialogStays) {
  ChangeFlywheel(66);
  answers = {IDOK};
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    auto* edit = Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME);
    edit->setText("Show\\Act 1");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
    EXPECT_TRUE(save.isVisible()) << "the dialog ended";
    EXPECT_EQ(asked, std::vector<int>{IDS_NAME_HAS_BACKSLASH});
    edit->setText("Show - Act 1");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(NameLabel(), "Show - Act 1");
  EXPECT_EQ(g_configList.GetCount(), 7u);
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;)
    EXPECT_STRNE(g_configList.GetNext(pos).name, "Show");
}

TEST_F(ConfigDialogs, ALongNameLosesWholeCharactersOnly) {
  // 200 two-byte characters: within the field's 255 characters, beyond the record's 255
  // bytes.
  const QString name(200, QChar(0x00E9));
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME)->setText(name);
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  const ConfigRecord& saved = g_configList.GetAt(g_activeConfig);
  const std::string bytes(saved.name, strnlen(saved.name, sizeof saved.name));
  EXPECT_EQ(bytes.size(), 254u);
  EXPECT_EQ(QString::fromStdString(bytes), QString(127, QChar(0x00E9)));
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->accessibleName(),
            QString(127, QChar(0x00E9)));
}

// A name of 255 characters neither widens the main window nor pushes the list dialog's
// buttons off the screen: it is elided, and whole in the tooltip and for a screen reader.
TEST_F(ConfigDialogs, ALongNameKeepsTheWindowsOnTheScreen) {
  const int screen = window->screen()->availableGeometry().width();
  const int designed = window->width();
  const std::string longName(255, 'W');
  ChangeFlywheel(50);
  ASSERT_EQ(g_deviceLink.SaveConfigurationAs(longName.c_str()), 1);
  window->RefreshControls();
  QApplication::processEvents();
  EXPECT_EQ(window->width(), designed);
  auto* label = Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME);
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  EXPECT_EQ(label->toolTip().toStdString(), longName);
  EXPECT_EQ(label->accessibleName().toStdString(), longName);
  ChangeFlywheel(51);
  EXPECT_TRUE(label->text().endsWith(QString(QChar(0x2026)) + " *")) << "the mark stays";

  OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
    QApplication::processEvents();
    EXPECT_LE(dlg.width(), screen);
    auto* ok = Child<QPushButton>(dlg, CConfigListDlg::IDC_OK);
    EXPECT_LE(ok->mapTo(&dlg, QPoint(ok->width(), 0)).x(), dlg.width());
    auto* list = Child<QTreeWidget>(dlg, CConfigListDlg::IDC_LIST);
    bool found = false;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      found |= list->topLevelItem(row)->toolTip(0).toStdString() == longName;
    EXPECT_TRUE(found) << "the whole name is the row's tooltip";
    dlg.reject();
  });
  window->Command(ID_FILE_LOAD_CONFIG)->trigger();
}

TEST_F(ConfigDialogs, DeletingAFactoryConfigurationWarnsAndChangesNothing) {
  ChangeFlywheel(70);  // changed: still no question in delete mode
  answers = {IDOK};
  OnModal<CConfigListDlg>([](CConfigListDlg& dlg) {
    SelectRow(dlg, FactoryConfigTable[2].name);
    Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_DELETE_CONFIG)->trigger();
  EXPECT_EQ(asked, std::vector<int>{IDS_CANNOT_DELETE_FACTORY});
  EXPECT_EQ(g_configList.GetCount(), 6u);
  EXPECT_EQ(g_deviceLink.current.flywheel, 70);
}

TEST_F(ConfigDialogs, RestoreShowsTheFactorySettingsInItsRow) {
  // Overwrite the active factory configuration, then restore it from the list.
  ChangeFlywheel(100);
  OnModal<CSaveConfigDlg>([](CSaveConfigDlg& save) {
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();  // the proposed name
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  ASSERT_EQ(NameLabel(), FactoryConfigTable[0].name);

  QString before, after;
  OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
    SelectRow(dlg, FactoryConfigTable[0].name);
    auto* list = Child<QTreeWidget>(dlg, CConfigListDlg::IDC_LIST);
    before = list->selectedItems().value(0)->text(2);
    Child<QPushButton>(dlg, CConfigListDlg::IDC_RESTORE)->click();
    ASSERT_EQ(list->selectedItems().size(), 1);
    after = list->selectedItems().value(0)->text(2);
    EXPECT_EQ(list->selectedItems()[0]->text(0), FactoryConfigTable[0].name);
    dlg.reject();
  });
  window->Command(ID_FILE_LOAD_CONFIG)->trigger();
  EXPECT_EQ(before, "100");
  EXPECT_EQ(after, QString::fromStdString(FlywheelText(FactoryConfigTable[0])));
  EXPECT_EQ(UnitSettings().flywheel, FactoryConfigTable[0].flywheel);
  EXPECT_EQ(NameLabel(), FactoryConfigTable[0].name);
}

// ---- Start time.

// Types `text` into a field and leaves it; returns what the field then shows.
QString TypeAndLeave(QWidget& dlg, int id, const char* text) {
  auto* spin = Child<CTwoDigitSpin>(dlg, id);
  QLineEdit* edit = spin->Edit();
  spin->setFocus();
  edit->selectAll();
  edit->del();
  QTest::keyClicks(edit, text);
  // Leave it for the OK button, as a click on it would.
  Child<QPushButton>(dlg, 1)->setFocus();
  return edit->text();
}

struct ClampCase {
  int format;
  int field;
  const char* typed;
  const char* shown;
};

std::string ClampCaseName(const ::testing::TestParamInfo<ClampCase>& info) {
  const char* fields[] = {"Hours", "Minutes", "Seconds", "Frames"};
  const ClampCase& c = info.param;
  return "Format" + std::to_string(c.format) + "_" +
         fields[(c.field - CStartTimeDlg::IDC_HOURS) / 2] + "_" +
         (*c.typed != 0 ? c.typed : "Empty");
}

class StartTimeClamp : public UiFixture, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(StartTimeClamp, FieldIsClampedWhenLeft) {
  const ClampCase& c = GetParam();
  ConfigRecord settings = FactoryConfigTable[0];
  settings.format = static_cast<std::uint8_t>(c.format);
  SetUnitSettings(settings);
  ASSERT_TRUE(OpenWindow());
  QString shown;
  OnModal<CStartTimeDlg>([&](CStartTimeDlg& dlg) {
    dlg.activateWindow();
    QApplication::setActiveWindow(&dlg);
    shown = TypeAndLeave(dlg, c.field, c.typed);
    dlg.reject();
  });
  Button(CRemoteDlg::IDC_START_TIME)->click();
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartTimeClamp,
    ::testing::Values(ClampCase{Fps30, CStartTimeDlg::IDC_MINUTES, "75", "59"},
                      ClampCase{Fps30, CStartTimeDlg::IDC_MINUTES, "3", "03"},
                      ClampCase{Fps30, CStartTimeDlg::IDC_SECONDS, "60", "59"},
                      ClampCase{Fps30, CStartTimeDlg::IDC_HOURS, "24", "23"},
                      ClampCase{Fps30, CStartTimeDlg::IDC_HOURS, "", "00"},
                      ClampCase{Fps25, CStartTimeDlg::IDC_FRAMES, "28", "24"},
                      ClampCase{Fps24, CStartTimeDlg::IDC_FRAMES, "28", "23"},
                      ClampCase{Fps30DropFrame, CStartTimeDlg::IDC_FRAMES, "31", "29"},
                      ClampCase{Fps2997, CStartTimeDlg::IDC_FRAMES, "28", "28"}),
    ClampCaseName);

class TimeAndBits : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ConfigRecord settings = FactoryConfigTable[1];  // 25 fps
    settings.userBitsExtra = 0x5A;
    SetUnitSettings(settings);
    ASSERT_TRUE(OpenWindow());
  }
};

TEST_F(TimeAndBits, StartTimeOkSendsEachChangedFieldAndCancelNothing) {
  UnitCounts before = Counts();
  OnModal<CStartTimeDlg>([](CStartTimeDlg& dlg) {
    QApplication::setActiveWindow(&dlg);
    TypeAndLeave(dlg, CStartTimeDlg::IDC_MINUTES, "75");
    TypeAndLeave(dlg, CStartTimeDlg::IDC_FRAMES, "28");
    Child<QPushButton>(dlg, 1)->click();
  });
  Button(CRemoteDlg::IDC_START_TIME)->click();
  UnitCounts after = Counts();
  EXPECT_EQ(after.settingsApplied - before.settingsApplied, 2);
  EXPECT_EQ(UnitSettings().startMinutes, 59);
  EXPECT_EQ(UnitSettings().startFrames, 24);
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), "00:59:00:24");
  EXPECT_TRUE(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text().endsWith(" *"));

  // OK with nothing changed sends nothing; Cancel after a change neither.
  OnModal<CStartTimeDlg>([](CStartTimeDlg& dlg) { Child<QPushButton>(dlg, 1)->click(); });
  Button(CRemoteDlg::IDC_START_TIME)->click();
  OnModal<CStartTimeDlg>([](CStartTimeDlg& dlg) {
    QApplication::setActiveWindow(&dlg);
    TypeAndLeave(dlg, CStartTimeDlg::IDC_HOURS, "5");
    Child<QPushButton>(dlg, 2)->click();
  });
  Button(CRemoteDlg::IDC_START_TIME)->click();
  EXPECT_EQ(Counts().settingsApplied, after.settingsApplied);
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), "00:59:00:24");
}

TEST_F(TimeAndBits, UserBitsTakeHexDigitsAndSendOnce) {
  const UnitCounts before = Counts();
  QString shownG, shownB;
  OnModal<CUserBitsDlg>([&](CUserBitsDlg& dlg) {
    QApplication::setActiveWindow(&dlg);
    const auto type = [&dlg](int digit, const char* text) {
      auto* edit = Child<QLineEdit>(dlg, CUserBitsDlg::IDC_DIGIT_0 + digit);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, text);
      Child<QPushButton>(dlg, 1)->setFocus();
      return edit->text();
    };
    shownG = type(7, "g");
    shownB = type(0, "b");
    type(3, "9");
    Child<QPushButton>(dlg, 1)->click();
  });
  Button(CRemoteDlg::IDC_USER_BITS)->click();
  EXPECT_EQ(shownG, "0");
  EXPECT_EQ(shownB, "B");
  EXPECT_EQ(Counts().settingsApplied - before.settingsApplied, 1);
  const ConfigRecord unitSettings = UnitSettings();
  EXPECT_EQ(unitSettings.userBits[0], 11);
  EXPECT_EQ(unitSettings.userBits[3], 9);
  EXPECT_EQ(unitSettings.userBits[7], 0);
  EXPECT_EQ(g_deviceLink.current.userBitsExtra, 0x5A);
  EXPECT_EQ(Button(CRemoteDlg::IDC_USER_BITS)->text(), "0:0:0:0:9:0:0:B");
}

TEST(UserBitsDigit, FirstCharacterDecides) {
  const std::pair<const char*, int> cases[] = {{"0", 0},  {"9", 9},  {"a", 10}, {"F", 15},
                                               {"f", 15}, {"g", 0},  {"", 0},   {"G", 0},
                                               {" ", 0},  {"b7", 11}};
  for (auto [text, value] : cases)
    EXPECT_EQ(CUserBitsDlg::DigitValue(QString::fromUtf8(text)), value) << text;
}

}  // namespace
}  // namespace qbtest
