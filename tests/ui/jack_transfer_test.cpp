// Back Up Unit… and Restore Unit… end to end over a private JACK server, against qbunit in a
// process of its own, with qbctl on the other side: a backup taken in the window restores
// with qbctl to the same bytes, and one taken with qbctl restores in the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/BackupFile.h"
#include "tests/cli/program_run.h"
#include "tests/support/text_file.h"
#include "tests/ui/jack_window_fixture.h"
#include "ui/Strings.h"

namespace {

using namespace std::chrono_literals;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

class JackTransfer : public qbtest::JackWindowFixture {
 protected:
  void SetUp() override {
    JackWindowFixture::SetUp();
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
      asked_.push_back(request.textId);
      texts_.push_back(request.text.toStdString());
      return request.buttons == MbButtons::Ok ? IDOK : IDYES;
    });
    SetFileNameHandler([this](const FileNameRequest&) { return QString::fromStdString(chosen_); });
  }
  void TearDown() override {
    SetFileNameHandler({});
    JackWindowFixture::TearDown();
  }
  // qbctl on the same unit, with a settings file of its own.
  qbtest::ProgramRun Qbctl(std::vector<std::string> args) {
    args.insert(args.begin(),
                {QBCTL_PATH, "--input", qbtest::kUnitInput, "--output", qbtest::kUnitOutput});
    return qbtest::RunProgram(args, {{"QBREMOTE_REGISTRY", Path("qbctl.reg")}});
  }
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  std::string chosen_;
  std::vector<int> asked_;
  std::vector<std::string> texts_;
};

TEST_F(JackTransfer, WindowBackupRestoresWithQbctlAndQbctlBackupRestoresInTheWindow) {
  StartUnit(40);
  ASSERT_NE(OpenWindow(), nullptr);
  ASSERT_TRUE(window_->Command(ID_FILE_BACKUP_UNIT)->isEnabled());

  // The window's backup, then the unit changed, restored by qbctl and backed up again.
  chosen_ = Path("window.syx");
  window_->Command(ID_FILE_BACKUP_UNIT)->trigger();
  ASSERT_EQ(asked_, std::vector<int>{IDS_BACKUP_DONE}) << texts_.back();
  const std::vector<std::uint8_t> windowBytes = qbtest::ReadByteFile(chosen_);
  ASSERT_EQ(windowBytes.size(), qb::kBackupFileSize);
  ASSERT_EQ(Qbctl({"set", "flywheel", "90"}).status, 0);
  ASSERT_EQ(Qbctl({"patch", "set", "3", "1", "8", "on"}).status, 0);
  const qbtest::ProgramRun restored = Qbctl({"restore", chosen_});
  ASSERT_EQ(restored.status, 0) << restored.err;
  ASSERT_EQ(Qbctl({"backup", Path("after-qbctl.syx")}).status, 0);
  EXPECT_EQ(qbtest::ReadByteFile(Path("after-qbctl.syx")), windowBytes);

  // qbctl's backup, edited (another flywheel, program 5 routed otherwise), restored in the
  // window: the unit then holds the file byte for byte.
  ASSERT_EQ(Qbctl({"backup", Path("qbctl.syx")}).status, 0);
  std::vector<std::uint8_t> edited = qbtest::ReadByteFile(Path("qbctl.syx"));
  ASSERT_EQ(edited.size(), qb::kBackupFileSize);
  edited[24] = 12;  // the flywheel
  edited[qb::kSettingsDataLength + 4 * qb::kPatchbayDataLength + 11] ^= 0x3;
  ASSERT_TRUE(qb::ParseBackup(edited).ok()) << qb::ParseBackup(edited).problem;
  qbtest::WriteByteFile(Path("edited.syx"), edited);
  asked_.clear();
  texts_.clear();
  chosen_ = Path("edited.syx");
  window_->Command(ID_FILE_RESTORE_UNIT)->trigger();
  ASSERT_EQ(asked_, (std::vector<int>{IDS_RESTORE_CHANGES, IDS_RESTORE_DONE})) << texts_.back();
  EXPECT_NE(texts_[0].find("flywheel: 40 \u2192 12"), std::string::npos) << texts_[0];
  EXPECT_NE(texts_[0].find("patchbay program 5: "), std::string::npos) << texts_[0];
  EXPECT_EQ(ShownFlywheel(), 12);
  ASSERT_EQ(Qbctl({"backup", Path("after-window.syx")}).status, 0);
  EXPECT_EQ(qbtest::ReadByteFile(Path("after-window.syx")), edited);
}

// The unit killed while a restore is under way: the rest is not sent to nothing, and the
// summary says the unit went away instead of calling the file restored.
TEST_F(JackTransfer, AUnitThatGoesDuringARestoreStopsItAndIsSaid) {
  StartUnit(40);
  ASSERT_NE(OpenWindow(), nullptr);
  chosen_ = Path("window.syx");
  window_->Command(ID_FILE_BACKUP_UNIT)->trigger();
  std::vector<std::uint8_t> edited = qbtest::ReadByteFile(chosen_);
  ASSERT_EQ(edited.size(), qb::kBackupFileSize);
  edited[24] = 12;  // the flywheel
  qbtest::WriteByteFile(Path("edited.syx"), edited);

  bool killed = false;
  QTimer watcher;
  watcher.setInterval(0);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (killed || w->objectName() != "transferProgress" || !w->isVisible()) continue;
      if (!w->findChild<QLabel*>("transferText")->text().startsWith("Sending") ||
          w->findChild<QProgressBar*>("transferBar")->value() < 3)
        continue;
      killed = true;
      unit_->stop(SIGKILL);
      unit_.reset();
    }
  });
  watcher.start();
  asked_.clear();
  texts_.clear();
  chosen_ = Path("edited.syx");
  window_->Command(ID_FILE_RESTORE_UNIT)->trigger();
  watcher.stop();

  ASSERT_TRUE(killed);
  ASSERT_EQ(asked_, (std::vector<int>{IDS_RESTORE_CHANGES, IDS_RESTORE_INCOMPLETE}))
      << texts_.back();
  EXPECT_NE(texts_[1].find("The restore stopped: the unit went away."), std::string::npos)
      << texts_[1];
  EXPECT_NE(texts_[1].find("Sent and confirmed by the unit: patchbay programs 1 to 3."),
            std::string::npos)
      << texts_[1];
  EXPECT_NE(texts_[1].find("the settings."), std::string::npos) << texts_[1];
  EXPECT_NE(texts_[1].find("Not sent: "), std::string::npos) << texts_[1];
  // Without the unit both items are disabled again once the window has noticed.
  (void)Await([&] { return !window_->Command(ID_FILE_RESTORE_UNIT)->isEnabled(); }, 5s);
  EXPECT_FALSE(window_->Command(ID_FILE_RESTORE_UNIT)->isEnabled());
}

}  // namespace
