// The user is told once, over the main window, that the settings file cannot be changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <vector>

#include "config/registry/Registry.h"
#include "ui/DialogBase.h"
#include "ui/Globals.h"
#include "ui/ReadOnlyNotice.h"
#include "ui/RemoteDlg.h"
#include "ui/Strings.h"

namespace {

// Shows the main window twice under a notice; the message boxes asked for.
std::vector<int> ShowTwice() {
  std::vector<int> asked;
  SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    asked.push_back(request.textId);
    return IDOK;
  });
  {
    const CReadOnlyNotice notice;
    CRemoteDlg window(g_deviceLink, g_configList);
    for (int i = 0; i < 2; ++i) {
      window.show();
      QTest::qWait(50);
      window.hide();
    }
  }
  SetMessageBoxHandler({});
  return asked;
}

TEST(ReadOnlyNotice, IsShownOnceWhenTheSettingsCannotBeChanged) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("settings.reg").toStdString();
  ASSERT_EQ(QbRegSetStoreFile(file.c_str()), kRegOk);

  // A lock that cannot be had (a link, which is never followed) makes the file read only,
  // for root as well.
  std::filesystem::create_symlink(dir.filePath("elsewhere").toStdString(), file + ".lock");
  HKEY key{};
  testing::internal::CaptureStderr();
  (void)QbRegOpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &key);  // only the state counts
  testing::internal::GetCapturedStderr();
  if (key != HKEY{}) {
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  }
  ASSERT_TRUE(QbRegStoreReadOnly());
  EXPECT_EQ(ShowTwice(), std::vector<int>{IDS_SETTINGS_READ_ONLY});

  // A file that can be changed is not worth a word.
  std::filesystem::remove(file + ".lock");
  ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, "Software", KEY_READ, &key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  ASSERT_FALSE(QbRegStoreReadOnly());
  EXPECT_EQ(ShowTwice(), std::vector<int>{});
  EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
}

}  // namespace
