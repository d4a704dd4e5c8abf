// The configuration, start time and user bits dialogs, opened from the main window as a
// user opens them.
#include <QAbstractSpinBox>
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

// The settings file and its folder read only while the object lives. As root, whom no
// permission stops, the test runs as "nobody" meanwhile.
class ReadOnlySettings {
 public:
  ReadOnlySettings() : file_(QbRegStoreFile()), folder_(file_.substr(0, file_.rfind('/'))) {
    EXPECT_EQ(::chmod(file_.c_str(), 0444), 0);
    EXPECT_EQ(::chmod(folder_.c_str(), 0555), 0);
    if (::geteuid() == 0) {
      EXPECT_EQ(::setegid(65534), 0);
      EXPECT_EQ(::seteuid(65534), 0);
      root_ = true;
    }
  }
  ~ReadOnlySettings() {
    if (root_) {
      EXPECT_EQ(::seteuid(0), 0);
      EXPECT_EQ(::setegid(0), 0);
    }
    EXPECT_EQ(::chmod(folder_.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(file_.c_str(), 0600), 0);
  }
  ReadOnlySettings(const ReadOnlySettings&) = delete;
  ReadOnlySettings& operator=(const ReadOnlySettings&) = delete;

 private:
  std::string file_;
  std::string folder_;
  bool root_ = false;
};

// A save, delete or restore that the settings file refuses says so, naming the file and the
// reason; the flow goes on as it would have. Only a factory configuration's delete gets the
// factory warning.
TEST_F(ConfigDialogs, AWriteTheFileRefusesIsToldWithTheFileAndTheReason) {
  ChangeFlywheel(64);
  OnModal<CSaveConfigDlg>([](CSaveConfigDlg& save) {
    Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME)->setText("Late Show");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  ASSERT_TRUE(asked.empty());
  // A factory configuration with other settings, for the restore to write.
  ASSERT_EQ(g_deviceLink.SaveConfigurationAs(FactoryConfigTable[0].name), 1);
  ASSERT_EQ(g_deviceLink.LastSaveFailure().error, 0);
  const QString refused = QString::fromStdString("The settings could not be saved to " +
                                                 QbRegStoreFile() + ": Permission denied");

  ReadOnlySettings readOnly;
  // Save: the dialog ends and the list holds the name, as specified; the user is told.
  ChangeFlywheel(65);
  answers = {IDOK};
  bool ended = false;
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME)->setText("Encore");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
    ended = !save.isVisible();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_TRUE(ended);
  EXPECT_EQ(asked, std::vector<int>{IDS_SAVE_FAILED});
  EXPECT_EQ(askedTexts, std::vector<QString>{refused});
  EXPECT_EQ(NameLabel(), "Encore");

  // Delete of a user configuration: told, never as a factory refusal; the entry stays, as
  // it stays in the file.
  asked.clear();
  askedTexts.clear();
  answers = {IDOK};
  OnModal<CConfigListDlg>([](CConfigListDlg& dlg) {
    SelectRow(dlg, "Late Show");
    Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_DELETE_CONFIG)->trigger();
  EXPECT_EQ(asked, std::vector<int>{IDS_SAVE_FAILED});
  EXPECT_EQ(askedTexts, std::vector<QString>{refused});
  EXPECT_EQ(g_configList.GetCount(), 8u);

  // Restore: the row shows the factory settings all the same, and the user is told.
  asked.clear();
  answers = {IDOK};
  OnModal<CConfigListDlg>([](CConfigListDlg& dlg) {
    SelectRow(dlg, FactoryConfigTable[0].name);
    Child<QPushButton>(dlg, CConfigListDlg::IDC_RESTORE)->click();
    dlg.reject();
  });
  window->Command(ID_FILE_LOAD_CONFIG)->trigger();
  EXPECT_EQ(asked, std::vector<int>{IDS_SAVE_FAILED});

  // A factory configuration's delete writes nothing: the factory warning, as ever.
  asked.clear();
  answers = {IDOK};
  OnModal<CConfigListDlg>([](CConfigListDlg& dlg) {
    SelectRow(dlg, FactoryConfigTable[2].name);
    Child<QPushButton>(dlg, CConfigListDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_DELETE_CONFIG)->trigger();
  EXPECT_EQ(asked, std::vector<int>{IDS_CANNOT_DELETE_FACTORY});
}

// Key names in the settings file ignore letter case, so "late show" and "Late Show" would be
// one key, and one of them gone at the next start. The save dialog asks before replacing it;
// No keeps the dialog open; Yes replaces the entry under its stored spelling.
TEST_F(ConfigDialogs, ANameDifferingOnlyInLetterCaseAsksBeforeReplacing) {
  ChangeFlywheel(64);
  ASSERT_EQ(g_deviceLink.SaveConfigurationAs("Late Show"), 1);
  ChangeFlywheel(90);
  answers = {IDNO, IDYES};
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME)->setText("LATE show");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
    EXPECT_TRUE(save.isVisible()) << "No ended the dialog";
    EXPECT_EQ(g_configList.GetAt(g_activeConfig).flywheel, 64) << "No saved";
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(asked, (std::vector<int>{IDS_REPLACE_SAME_NAME, IDS_REPLACE_SAME_NAME}));
  EXPECT_TRUE(askedTexts.at(0).contains("\"Late Show\"")) << askedTexts.at(0).toStdString();
  EXPECT_EQ(g_configList.GetCount(), 7u);
  EXPECT_EQ(NameLabel(), "Late Show");

  // The exact name overwrites without a question, as ever; so does the same name after a
  // restart, which finds the one entry with the settings saved last.
  ChangeFlywheel(91);
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& save) {
    Child<QLineEdit>(save, CSaveConfigDlg::IDC_NAME)->setText("Late Show");
    Child<QPushButton>(save, CSaveConfigDlg::IDC_OK)->click();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(asked.size(), 2u);
  Restart();
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(g_configList.GetCount(), 7u);
  int found = 0;
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    const ConfigRecord& entry = g_configList.GetNext(pos);
    if (std::strcmp(entry.name, "Late Show") == 0) {
      ++found;
      EXPECT_EQ(entry.flywheel, 91);
    }
  }
  EXPECT_EQ(found, 1);
}

// Every dialog the main window opens shows its caption whole in a title bar (the text in bold
// and room for the bar's buttons) and every control whole, inside the dialog.
TEST_F(ConfigDialogs, EveryDialogShowsItsCaptionAndEveryControlWhole) {
  const struct {
    const char* what;
    std::function<void()> open;
  } dialogs[] = {
      {"load", [this] { window->Command(ID_FILE_LOAD_CONFIG)->trigger(); }},
      {"save", [this] { window->Command(ID_FILE_SAVE_CONFIG)->trigger(); }},
      {"delete", [this] { window->Command(ID_FILE_DELETE_CONFIG)->trigger(); }},
      {"about", [this] { window->Command(ID_HELP_ABOUT)->trigger(); }},
      {"patchbay", [this] { window->Command(ID_HARDWARE_PATCHBAY)->trigger(); }},
      {"SMPTE test", [this] { window->Command(ID_HARDWARE_SMPTE_TEST)->trigger(); }},
      {"status", [this] { window->Command(ID_HARDWARE_STATUS)->trigger(); }},
      {"start time", [this] { Button(CRemoteDlg::IDC_START_TIME)->click(); }},
      {"user bits", [this] { Button(CRemoteDlg::IDC_USER_BITS)->click(); }},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.what);
    bool opened = false;
    OnModal<QDialog>([&](QDialog& dlg) {
      opened = true;
      QApplication::processEvents();
      QFont bold = dlg.font();
      bold.setBold(true);
      const int caption = QFontMetrics(bold).horizontalAdvance(dlg.windowTitle());
      // Icon, minimise and close buttons at the least.
      EXPECT_GE(dlg.width(), caption + 3 * QFontMetrics(bold).height())
          << dlg.windowTitle().toStdString();
      for (QWidget* control : dlg.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&dlg) || control->isWindow()) continue;
        // A spin box's own edit is sized by the spin box, which is checked itself.
        if (qobject_cast<QAbstractSpinBox*>(control->parentWidget()) != nullptr) continue;
        if (qobject_cast<QAbstractButton*>(control) == nullptr &&
            qobject_cast<QLabel*>(control) == nullptr &&
            qobject_cast<QLineEdit*>(control) == nullptr &&
            qobject_cast<QAbstractSpinBox*>(control) == nullptr)
          continue;
        const QRect in(control->mapTo(&dlg, QPoint(0, 0)), control->size());
        EXPECT_TRUE(dlg.rect().contains(in))
            << control->objectName().toStdString() << " lies outside the dialog";
        EXPECT_GE(control->width(), control->minimumSizeHint().width())
            << control->objectName().toStdString() << " is cut";
      }
      dlg.reject();
    });
    d.open();
    EXPECT_TRUE(opened);
  }
}

// The chain Tab follows, from the first control, as the templates order the controls.
std::vector<QString> TabChain(QDialog& dlg, QWidget* first) {
  dlg.activateWindow();
  QApplication::setActiveWindow(&dlg);
  first->setFocus(Qt::TabFocusReason);
  std::vector<QString> chain;
  for (int i = 0; i < 8; ++i) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) break;
    if (!chain.empty() && focus->objectName() == chain.front()) break;
    chain.push_back(focus->objectName());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  return chain;
}

TEST_F(ConfigDialogs, TabFollowsTheTemplatesOrder) {
  const std::vector<QString> load = {"1020", "1027", "2", "1022"};
  const std::vector<QString> remove = {"1020", "1027", "2"};  // Restore is hidden
  const std::vector<QString> save = {"1025", "1026", "2"};
  std::vector<QString> chain;
  OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
    chain = TabChain(dlg, Child<QWidget>(dlg, CConfigListDlg::IDC_LIST));
    dlg.reject();
  });
  window->Command(ID_FILE_LOAD_CONFIG)->trigger();
  EXPECT_EQ(chain, load);
  OnModal<CConfigListDlg>([&](CConfigListDlg& dlg) {
    chain = TabChain(dlg, Child<QWidget>(dlg, CConfigListDlg::IDC_LIST));
    dlg.reject();
  });
  window->Command(ID_FILE_DELETE_CONFIG)->trigger();
  EXPECT_EQ(chain, remove);
  OnModal<CSaveConfigDlg>([&](CSaveConfigDlg& dlg) {
    chain = TabChain(dlg, Child<QWidget>(dlg, CSaveConfigDlg::IDC_NAME));
    dlg.reject();
  });
  window->Command(ID_FILE_SAVE_CONFIG)->trigger();
  EXPECT_EQ(chain, save);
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
