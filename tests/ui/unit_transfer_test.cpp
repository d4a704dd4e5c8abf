// File > Back Up Unit… and Restore Unit… against the emulated unit: the changes asked about
// before anything is sent, a cancel between two messages said as it happened, damaged files
// refused with nothing sent, and the items disabled without the unit.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <optional>

#include "config/FolderMemory.h"
#include "config/RemoteApp.h"
#include "device/BackupFile.h"
#include "emulator/UnitState.h"
#include "tests/ui/ui_fixture.h"
#include "ui/Strings.h"

namespace qbtest {
namespace {

using namespace qb;

struct Held {
  ConfigRecord settings;
  int activeProgram;
  std::array<PatchbayProgram, kPatchbayProgramCount> programs;
  int settingsApplied;
  int patchbayApplied;
  int settingsRequests;
};

class UnitTransfer : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ASSERT_TRUE(files_.isValid());
    SetFileNameHandler([this](const FileNameRequest& request) {
      folders.push_back(request.folder);
      saves.push_back(request.save);
      return chosen;
    });
  }
  void TearDown() override {
    SetFileNameHandler({});
    UiFixture::TearDown();
  }

  Held UnitHolds() {
    Settle();
    return unit->with([](qb::emu::UnitEngine& engine) {
      Held held{engine.settings.smpte,  engine.settings.activeProgram, {},
                engine.settingsApplied, engine.patchbayApplied,        engine.settingsRequests};
      for (int i = 0; i < kPatchbayProgramCount; ++i)
        held.programs[i] = engine.programs[i];
      return held;
    });
  }

  // A backup unlike the unit's factory state: other settings, program 3 active, and one
  // crossing of program 2 turned on.
  static qb::UnitBackup Wanted() {
    qb::UnitBackup backup;
    ConfigRecord settings = FactoryConfigTable[1];
    backup.settings = BuildSettingsData(settings, 2);
    for (int i = 0; i < kPatchbayProgramCount; ++i) {
      PatchbayProgram program = DefaultPatchbayTable[i];
      if (i == 1) program[CrossingIndex(2, 5)] = 1;
      backup.programs[i] = BuildPatchbayData(program, i);
    }
    return backup;
  }

  QString WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes) {
    const QString path = files_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }

  QString Folder() const { return files_.path(); }

  QString chosen;  // what the file dialog answers
  std::vector<QString> folders;
  std::vector<bool> saves;

 private:
  QTemporaryDir files_;
};

TEST_F(UnitTransfer, RestoreShowsTheChangesAsksOnceSendsAndSaysWhatTheUnitConfirmed) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  const qb::UnitBackup wanted = Wanted();
  chosen = WriteFile("show.syx", qb::FormatBackup(wanted));

  // Answered No: nothing is sent.
  const Held before = UnitHolds();
  answers = {IDNO};
  window->Command(ID_FILE_RESTORE_UNIT)->trigger();
  ASSERT_EQ(asked, std::vector<int>{IDS_RESTORE_CHANGES});
  const QString question = askedTexts[0];
  EXPECT_EQ(question,
            "Restoring show.syx changes the unit:\n\n"
            "\u2022 format: 30 \u2192 25\n"
            "\u2022 active patchbay program: 1 \u2192 3\n"
            "\u2022 patchbay program 2: IN 3 to OUT 6 on\n\n"
            "Send it to the unit?");
  Held after = UnitHolds();
  EXPECT_EQ(after.settingsApplied, before.settingsApplied);
  EXPECT_EQ(after.patchbayApplied, before.patchbayApplied);

  // Answered Yes: the nine messages go, the unit holds the file, and the window shows it.
  asked.clear();
  askedTexts.clear();
  answers = {IDYES, IDOK};
  window->Command(ID_FILE_RESTORE_UNIT)->trigger();
  ASSERT_EQ(asked, (std::vector<int>{IDS_RESTORE_CHANGES, IDS_RESTORE_DONE}));
  EXPECT_EQ(askedTexts[0], question);  // asked once, the same question
  EXPECT_EQ(askedTexts[1],
            "show.syx is restored: the unit confirmed its settings and all 8 patchbay programs.");
  after = UnitHolds();
  EXPECT_EQ(after.patchbayApplied, before.patchbayApplied + 8);
  EXPECT_EQ(after.settingsApplied, before.settingsApplied + 1);
  EXPECT_EQ(BuildSettingsData(after.settings, after.activeProgram), wanted.settings);
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    EXPECT_EQ(BuildPatchbayData(after.programs[i], i), wanted.programs[i]) << i;
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps25)->isChecked());
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[1].name);
  EXPECT_EQ(g_deviceLink.currentProgram, 2);

  // The same file again: nothing differs, and the question says so.
  asked.clear();
  askedTexts.clear();
  answers = {IDNO};
  window->Command(ID_FILE_RESTORE_UNIT)->trigger();
  ASSERT_EQ(asked, std::vector<int>{IDS_RESTORE_NO_CHANGES});
  // The file dialog opened in the folder of the file chosen before.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[1], Folder());
  EXPECT_EQ(folders[2], Folder());
  EXPECT_EQ(saves, (std::vector<bool>{false, false, false}));
}

TEST_F(UnitTransfer, CancelBetweenMessagesSendsNoMoreAndSaysWhatWasAndWasNotSent) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  chosen = WriteFile("show.syx", qb::FormatBackup(Wanted()));
  const Held before = UnitHolds();

  // Cancel once three programs have gone: the progress window shows the sends, and its
  // Cancel is pressed when its bar says three of nine.
  std::optional<int> cancelledAt;
  QTimer watcher;
  watcher.setInterval(0);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "transferProgress" || !w->isVisible() || cancelledAt) continue;
      if (!w->findChild<QLabel*>("transferText")->text().startsWith("Sending")) continue;
      const int done = w->findChild<QProgressBar*>("transferBar")->value();
      if (done < 3) continue;
      cancelledAt = done;
      w->findChild<QPushButton*>("transferCancel")->click();
    }
  });
  watcher.start();
  answers = {IDYES, IDOK};
  window->Command(ID_FILE_RESTORE_UNIT)->trigger();
  watcher.stop();

  ASSERT_TRUE(cancelledAt);
  ASSERT_EQ(asked, (std::vector<int>{IDS_RESTORE_CHANGES, IDS_RESTORE_INCOMPLETE}));
  const Held after = UnitHolds();
  // Programs 1 to 3 went and nothing after them; the settings were never sent.
  EXPECT_EQ(after.patchbayApplied - before.patchbayApplied, 3);
  EXPECT_EQ(after.settingsApplied, before.settingsApplied);
  EXPECT_EQ(askedTexts[1],
            "show.syx is not restored completely.\n\n"
            "The restore was cancelled.\n"
            "Sent and confirmed by the unit: patchbay programs 1 to 3.\n"
            "Not sent: patchbay programs 4 to 8 and the settings.\n\n"
            "What was not sent is as the unit held it before.");
  // The window still shows the unit's own settings.
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps30)->isChecked());
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[0].name);
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->objectName() == "transferProgress" && w->isVisible());
}

// A unit that stops answering part way: what it did not confirm is never called restored.
TEST_F(UnitTransfer, PartsTheUnitDidNotConfirmAreSaidAndNothingIsCalledRestored) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  chosen = WriteFile("show.syx", qb::FormatBackup(Wanted()));
  bool silenced = false;
  QTimer watcher;
  watcher.setInterval(0);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "transferProgress" || !w->isVisible() || silenced) continue;
      if (!w->findChild<QLabel*>("transferText")->text().startsWith("Sending") ||
          w->findChild<QProgressBar*>("transferBar")->value() < 4)
        continue;
      silenced = true;  // it still takes what it is sent, and answers nothing
      unit->with([](qb::emu::UnitEngine& engine) { engine.faults.silent = true; });
    }
  });
  watcher.start();
  answers = {IDYES, IDOK};
  window->Command(ID_FILE_RESTORE_UNIT)->trigger();
  watcher.stop();

  ASSERT_TRUE(silenced);
  ASSERT_EQ(asked, (std::vector<int>{IDS_RESTORE_CHANGES, IDS_RESTORE_INCOMPLETE}));
  EXPECT_EQ(askedTexts[1],
            "show.syx is not restored completely.\n\n"
            "Sent and confirmed by the unit: patchbay programs 1 to 4.\n"
            "Sent but not confirmed by the unit: patchbay programs 5 to 8 and the settings.\n\n"
            "What the unit did not confirm may or may not have reached it.");
}

TEST_F(UnitTransfer, DamagedOrForeignFilesAreRefusedWithTheReasonAndNothingIsSent) {
  SetUnitSettings(FactoryConfigTable[0]);
  ASSERT_TRUE(OpenWindow());
  const std::vector<std::uint8_t> good = qb::FormatBackup(Wanted());
  std::vector<std::uint8_t> foreign = good;
  foreign[1] = 0x41;  // another maker's message
  std::vector<std::uint8_t> damaged = good;
  damaged[qb::kSettingsDataLength + 12] = 0x35;  // a crossing byte out of range
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* why;
  } cases[] = {
      {"empty.syx", {}, "the file is empty"},
      {"cut.syx",
       std::vector<std::uint8_t>(good.begin(), good.begin() + qb::kSettingsDataLength + 20),
       "the file is cut short"},
      {"foreign.syx", foreign, "not a backup of this unit"},
      {"damaged.syx", damaged, "patchbay program 1 holds a damaged byte"},
  };
  const Held before = UnitHolds();
  for (const auto& c : cases) {
    asked.clear();
    askedTexts.clear();
    chosen = WriteFile(c.name, c.bytes);
    answers = {IDOK};
    window->Command(ID_FILE_RESTORE_UNIT)->trigger();
    ASSERT_EQ(asked, std::vector<int>{IDS_RESTORE_REFUSED}) << c.name;
    EXPECT_TRUE(askedTexts[0].startsWith(QString(c.name) + " cannot be restored: " + c.why))
        << askedTexts[0].toStdString();
    EXPECT_TRUE(askedTexts[0].endsWith("Nothing was sent to the unit.")) << c.name;
  }
  // A folder and a file that is not there.
  for (const QString& path : {Folder(), Folder() + "/missing.syx"}) {
    asked.clear();
    askedTexts.clear();
    chosen = path;
    answers = {IDOK};
    window->Command(ID_FILE_RESTORE_UNIT)->trigger();
    ASSERT_EQ(asked, std::vector<int>{IDS_RESTORE_REFUSED}) << path.toStdString();
    EXPECT_TRUE(askedTexts[0].contains("cannot be restored: it cannot be read: "))
        << askedTexts[0].toStdString();
  }
  // Not a message went to the unit: not even a request.
  const Held after = UnitHolds();
  EXPECT_EQ(after.settingsApplied, before.settingsApplied);
  EXPECT_EQ(after.patchbayApplied, before.patchbayApplied);
  EXPECT_EQ(after.settingsRequests, before.settingsRequests);
}

TEST_F(UnitTransfer, BackUpWritesWhatTheUnitHoldsAndRemembersTheFolder) {
  const qb::UnitBackup wanted = Wanted();
  ConfigRecord settings{};
  int active = -1;
  DecodeSettingsData(wanted.settings, settings, active);
  unit->with([&](qb::emu::UnitEngine& engine) {
    engine.settings.smpte = settings;
    engine.settings.activeProgram = active;
    for (int i = 0; i < kPatchbayProgramCount; ++i)
      DecodePatchbayData(wanted.programs[i], engine.programs[i]);
  });
  ASSERT_TRUE(OpenWindow());
  // No folder kept yet: the dialog opens in the home folder.
  EXPECT_EQ(qb::store::ReadBackupFolder(theApp), "");
  chosen = Folder() + "/unit.syx";
  answers = {IDOK};
  window->Command(ID_FILE_BACKUP_UNIT)->trigger();
  ASSERT_EQ(asked, std::vector<int>{IDS_BACKUP_DONE});
  QFile file(chosen);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const std::vector<std::uint8_t> expected = qb::FormatBackup(wanted);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(folders, std::vector<QString>{QDir::homePath()});
  EXPECT_EQ(saves, std::vector<bool>{true});
  EXPECT_EQ(qb::store::ReadBackupFolder(theApp), Folder().toStdString());

  // A file that cannot be written is said, with the system's reason.
  asked.clear();
  askedTexts.clear();
  chosen = Folder() + "/no/such/folder/unit.syx";
  answers = {IDOK};
  window->Command(ID_FILE_BACKUP_UNIT)->trigger();
  ASSERT_EQ(asked, std::vector<int>{IDS_BACKUP_FAILED});
  EXPECT_EQ(askedTexts[0],
            "Nothing was backed up: cannot write " + chosen + ": No such file or directory.");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], Folder());
}

// The demo started from a backup (QbRemote --demo FILE.syx): the window shows the file's
// settings, and a change made there is in the next backup, the rest as the file had it.
TEST_F(UnitTransfer, DemoFromABackupShowsItAndBacksUpWhatChanged) {
  const qb::UnitBackup wanted = Wanted();
  const QString file = WriteFile("show.syx", qb::FormatBackup(wanted));
  qb::emu::UnitState state{};
  std::string problem;
  ASSERT_TRUE(qb::emu::LoadBackupState(file.toStdString(), state, problem)) << problem;
  unit.reset();  // the demo unit stands in its place, on the unit's port names
  std::unique_ptr<qb::emu::VirtualUnit> demo = qb::emu::StartDemoUnit(&state);
  window = std::make_unique<CRemoteDlg>(g_deviceLink, g_configList);  // the system clock
  ASSERT_TRUE(window->OnInitDialog());
  window->show();
  EXPECT_TRUE(Find<QRadioButton>(1000 + Fps25)->isChecked());
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[1].name);
  EXPECT_EQ(g_deviceLink.currentProgram, 2);
  PatchbayProgram second{};
  ASSERT_EQ(g_deviceLink.GetPatchbayProgram(1, second.data()), 1);
  EXPECT_EQ(second[CrossingIndex(2, 5)], 1);

  QTest::mouseClick(Find<QRadioButton>(1000 + Fps24), Qt::LeftButton);
  chosen = Folder() + "/changed.syx";
  answers = {IDOK};
  window->Command(ID_FILE_BACKUP_UNIT)->trigger();
  ASSERT_EQ(asked, std::vector<int>{IDS_BACKUP_DONE});
  const qb::BackupLoad changed = qb::LoadBackupFile(chosen.toStdString());
  ASSERT_TRUE(changed.ok()) << changed.problem;
  const std::vector<std::string> changes = qb::DescribeBackupChanges(wanted, changed.backup);
  EXPECT_EQ(changes, std::vector<std::string>{"format: 25 \u2192 24"});

  window.reset();
  CloseLink();  // the ports go before the unit behind them
}

TEST_F(UnitTransfer, WithoutTheUnitBothItemsAreDisabledAndSayWhy) {
  unit.reset();
  answers = {IDYES};
  ASSERT_TRUE(OpenWindow());
  for (int id : {ID_FILE_BACKUP_UNIT, ID_FILE_RESTORE_UNIT}) {
    QAction* action = window->Command(id);
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isEnabled()) << id;
    EXPECT_EQ(action->toolTip(), "Needs the unit, which is not connected") << id;
  }
}

}  // namespace
}  // namespace qbtest
