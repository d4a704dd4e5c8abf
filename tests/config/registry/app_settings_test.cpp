// The application key chain and the main window's saved state.
#include <filesystem>
#include <map>

#include "config/DialogSettings.h"
#include "tests/config/registry/registry_fixture.h"
#include "tests/support/file_size_limit.h"

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace.
// Without it a failed comparison would print a rectangle as raw bytes.
void PrintTo(const WindowRect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

// Derives from the chain to look at its four key handles. A chain that is only partly open is
// neither AllClosed nor AllOpen, so a link left behind fails both.
class Chain : public CAppKeyChain {
 public:
  bool AllClosed() const {
    return m_hKeyUser == HKEY{} && m_hKeySoftware == HKEY{} && m_hKeyMaker == HKEY{} &&
           m_hKeyApp == HKEY{};
  }
  bool AllOpen() const {
    return m_hKeyUser != HKEY{} && m_hKeySoftware != HKEY{} && m_hKeyMaker != HKEY{} &&
           m_hKeyApp != HKEY{};
  }
};

// Stands in for the main window: it hands out a placement set by the test and records what the
// settings code does to it. The lists keep every call, so "never applied" can be told from
// "applied unchanged".
class FakeWindow : public IMainWindowState {
 public:
  bool GetWindowPlacement(WindowPlacement* p) override {
    *p = placement;
    return true;
  }
  bool SetWindowPlacement(const WindowPlacement& p) override {
    applied.push_back(p);
    return true;
  }
  // Keeps the last state for each command, and an entry exists only once the command was set.
  void CheckMenuItem(unsigned command, bool checked) override { checks[command] = checked; }
  void SetTopmost(bool on) override { topmost.push_back(on); }
  // The screen size that the limits in WindowBeyondTheScreenIsMovedBackWhole are worked out from.
  ScreenMetrics GetScreenMetrics() override { return {1920, 1080, 32, 32}; }
  void DebugTrace(const char* text) override { trace += text; }

  WindowPlacement placement;
  std::vector<WindowPlacement> applied;
  std::map<unsigned, bool> checks;
  std::vector<bool> topmost;
  std::string trace;
};

class AppSettingsTest : public RegistryFixture {
 protected:
  void TearDown() override {
    // Holds for each test of this fixture, including those in which opening or saving fails.
    EXPECT_TRUE(chain_.AllClosed()) << "the key chain was left open";
    RegistryFixture::TearDown();
  }

  // A "Dialog Settings" key with the given value lines.
  void WriteDialogSettings(const std::string& lines) {
    // Replaces the whole file without going through the registry calls, as an edit by hand would.
    WriteText(file_, std::string(kFileHeader) + kRoot + "\\Dialog Settings]\n" + lines);
  }

  // Members are constructed in this order, and settings_ is given the other two, so it must stay
  // last.
  Chain chain_;
  FakeWindow window_;
  CDialogSettings settings_{chain_, &window_};
};

TEST_F(AppSettingsTest, ChainOpensCreatesAndClosesEveryLink) {
  HKEY app{};
  EXPECT_EQ(chain_.OpenAppKey(&app), 1);
  EXPECT_TRUE(chain_.AllOpen());
  EXPECT_EQ(QbRegOpenKeyCount(), 4u);
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);
  // The second open adds no handles, and the single close below still closes all four: opens are
  // not counted.
  EXPECT_EQ(chain_.OpenAppKey(&app), 1) << "a second open reuses the links";
  EXPECT_EQ(QbRegOpenKeyCount(), 4u);
  EXPECT_EQ(chain_.CloseAppKey(), 1);
  EXPECT_TRUE(chain_.AllClosed());
  // Only the application key gets a section; the keys above it hold no values and leave no trace
  // in the file.
  EXPECT_EQ(ReadText(file_), std::string(kFileHeader) + kRoot + "]\n\"V\"=hex:01\n\n");
}

TEST_F(AppSettingsTest, ChainFailsCleanlyWithoutAStoreAndRecovers) {
  WriteText(dir_ + "/file", "");
  // The path leads through a plain file as if it were a folder, so the store can't be created
  // there, even by root.
  ASSERT_EQ(QbRegSetStoreFile((dir_ + "/file/sub/x.reg").c_str()), kRegOk);
  testing::internal::CaptureStderr();
  // Starts out as a valid handle, so the check below shows that a failed open clears it.
  HKEY app{HKEY_CURRENT_USER};
  EXPECT_EQ(chain_.OpenAppKey(&app), 0);
  EXPECT_EQ(app, HKEY{});
  EXPECT_TRUE(chain_.AllClosed());
  EXPECT_EQ(settings_.SaveDialogSettings(), 0);
  EXPECT_EQ(settings_.RestoreDialogSettings(), 0);
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("x.reg"), std::string::npos) << warnings;
  // Closing a chain with nothing open counts as success.
  EXPECT_EQ(chain_.CloseAppKey(), 1);

  ASSERT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);
  EXPECT_EQ(chain_.OpenAppKey(&app), 1);
  EXPECT_NE(app, HKEY{});
  EXPECT_EQ(chain_.CloseAppKey(), 1);
}

TEST_F(AppSettingsTest, SaveReportsAFileThatCannotBeWritten) {
  // No file can grow past a byte, so the save fails (and so does the warning's capture).
  testing::internal::CaptureStderr();
  {
    // Ends with the inner block, so the limit is lifted before the captured output is read back.
    qbtest::FileSizeLimit limit;
    EXPECT_EQ(settings_.SaveDialogSettings(), 0);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(file_)) << "a file was written nevertheless";
}

TEST_F(AppSettingsTest, FirstRunGivesTheDefaultsAndLeavesThePlacement) {
  // Both options start as the opposite of their defaults, so the checks below pass only if Restore
  // sets them.
  settings_.m_bConfirmExit = 0;
  settings_.m_bAlwaysOnTop = 1;
  // The result tells whether a placement was restored. It is 0 here although the options, menu
  // checks and topmost state were all set.
  EXPECT_EQ(settings_.RestoreDialogSettings(), 0);
  EXPECT_EQ(window_.trace, "Restoring main dialog settings.\n");
  EXPECT_EQ(settings_.m_bConfirmExit, 1);
  EXPECT_EQ(settings_.m_bAlwaysOnTop, 0);
  EXPECT_EQ(window_.checks, (std::map<unsigned, bool>{{32778, true}, {32780, false}}));
  EXPECT_EQ(window_.topmost, std::vector<bool>{false});
  EXPECT_TRUE(window_.applied.empty());
}

TEST_F(AppSettingsTest, StateSurvivesARestart) {
  settings_.m_bConfirmExit = 0;
  settings_.m_bAlwaysOnTop = 1;
  window_.placement = {2, 1, {-20, 30, 600, -5}};
  ASSERT_EQ(settings_.SaveDialogSettings(), 1);

  std::string text = ReadText(file_);
  // Values are stored as four bytes, lowest first, negative ones in two's complement: -20 becomes
  // ec,ff,ff,ff and 600, which is 0x258, becomes 58,02,00,00.
  for (const char* line :
       {"\"Confirm On Exit\"=hex:00,00,00,00", "\"Always On Top\"=hex:01,00,00,00",
        "\"Win Top\"=hex:1e,00,00,00", "\"Win Left\"=hex:ec,ff,ff,ff",
        "\"Win Right\"=hex:58,02,00,00", "\"Win Bottom\"=hex:fb,ff,ff,ff",
        "\"Win Show\"=hex:01,00,00,00", "\"Win Flags\"=hex:02,00,00,00"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }

  // A new window and a new settings object, so that what comes back can only be from the file.
  FakeWindow window;
  CDialogSettings restored(chain_, &window);
  EXPECT_EQ(restored.RestoreDialogSettings(), 1);
  EXPECT_EQ(restored.m_bConfirmExit, 0);
  EXPECT_EQ(restored.m_bAlwaysOnTop, 1);
  EXPECT_EQ(window.checks, (std::map<unsigned, bool>{{32778, false}, {32780, true}}));
  EXPECT_EQ(window.topmost, std::vector<bool>{true});
  ASSERT_EQ(window.applied.size(), 1u);
  EXPECT_EQ(window.applied[0].rcNormalPosition, (WindowRect{-20, 30, 600, -5}))
      << "positions off the left and top edges come back unchanged";
  EXPECT_EQ(window.applied[0].showCmd, 1u);
  EXPECT_EQ(window.applied[0].flags, 2u);
}

// Before the main window exists (and after it is gone) the options are still saved and
// read; the stored placement is neither written over nor applied, and is there for the
// window that comes next.
TEST_F(AppSettingsTest, WithoutAWindowOnlyTheOptionsAreKept) {
  window_.placement = {0, 1, {10, 20, 300, 400}};
  ASSERT_EQ(settings_.SaveDialogSettings(), 1);

  settings_.SetMainWindow(nullptr);
  settings_.m_bConfirmExit = 0;
  EXPECT_EQ(settings_.SaveDialogSettings(), 1);
  // Changed after the save, so that the 0 expected below must have been read from the file.
  settings_.m_bConfirmExit = 1;
  EXPECT_EQ(settings_.RestoreDialogSettings(), 0) << "no window to place";
  EXPECT_EQ(settings_.m_bConfirmExit, 0);
  EXPECT_TRUE(window_.applied.empty());
  EXPECT_TRUE(window_.topmost.empty());
  EXPECT_EQ(window_.trace, "");

  FakeWindow next;
  settings_.SetMainWindow(&next);
  ASSERT_EQ(settings_.RestoreDialogSettings(), 1);
  ASSERT_EQ(next.applied.size(), 1u);
  // The placement saved before the window went away; the save without a window left it as it was.
  EXPECT_EQ(next.applied[0].rcNormalPosition, (WindowRect{10, 20, 300, 400}));
  EXPECT_EQ(next.checks, (std::map<unsigned, bool>{{32778, false}, {32780, false}}));
}

TEST_F(AppSettingsTest, WindowBeyondTheScreenIsMovedBackWhole) {
  // 1920 x 1080 with 32-pixel icons: the limits are 1788 and 948.
  const struct {
    // Only the left and top edges are held to the limits, each 132 below the screen's size. Left
    // 5000 moves to 1788, and the right edge moves by the same 3212, from 5400 to 2188, which
    // keeps the width. Negative positions stay. In the last row that shift would take the right
    // and bottom edges below the smallest 32-bit number, so they stay at it.
    WindowRect stored;
    WindowRect restored;
  } cases[] = {
      {{5000, 100, 5400, 400}, {1788, 100, 2188, 400}},
      {{1788, 948, 2000, 1000}, {1788, 948, 2000, 1000}},
      {{1787, 947, 2000, 1000}, {1787, 947, 2000, 1000}},
      {{100, 3000, 500, 3300}, {100, 948, 500, 1248}},
      {{-3000, -3000, -2000, -2000}, {-3000, -3000, -2000, -2000}},
      {{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, {1788, 948, INT32_MIN, INT32_MIN}},
  };
  for (const auto& c : cases) {
    window_.placement = {0, 1, c.stored};
    ASSERT_EQ(settings_.SaveDialogSettings(), 1);
    window_.applied.clear();
    ASSERT_EQ(settings_.RestoreDialogSettings(), 1);
    ASSERT_EQ(window_.applied.size(), 1u);
    EXPECT_EQ(window_.applied[0].rcNormalPosition, c.restored) << testing::PrintToString(c.stored);
  }
}

TEST_F(AppSettingsTest, HandEditedValues) {
  // Holds five of the six placement values. Win Flags is left for the rows to add, and the last
  // row leaves it out to make the set incomplete.
  const std::string allSix =
      "\"Win Top\"=hex:0a,00,00,00\n\"Win Left\"=hex:14,00,00,00\n"
      "\"Win Right\"=hex:c8,00,00,00\n\"Win Bottom\"=hex:64,00,00,00\n"
      "\"Win Show\"=hex:01,00,00,00\n";
  const struct {
    const char* what;
    std::string lines;
    // The default is 1, so a 0 shows that the stored value was accepted, and a 1 that it was
    // missing or ignored.
    std::int32_t confirm;
    int restored;
    std::int32_t top;
  } cases[] = {
      {"one byte fills the low byte",
       "\"Confirm On Exit\"=hex:00\n" + allSix + "\"Win Flags\"=hex:00\n", 0, 1, 10},
      {"five bytes count as missing",
       "\"Confirm On Exit\"=hex:00,00,00,00,00\n" + allSix + "\"Win Flags\"=hex:00,00,00,00\n", 1,
       1, 10},
      {"a dword is read like four bytes",
       "\"Win Flags\"=dword:0\n" + allSix.substr(allSix.find('\n') + 1) +
           "\"Win Top\"=dword:00000063\n",
       1, 1, 99},
      {"one of six missing restores nothing", allSix, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDialogSettings(c.lines);
    FakeWindow window;
    CDialogSettings settings(chain_, &window);
    EXPECT_EQ(settings.RestoreDialogSettings(), c.restored);
    EXPECT_EQ(settings.m_bConfirmExit, c.confirm);
    EXPECT_TRUE(chain_.AllClosed());
    // Counts open handles in the whole store, so it also catches a settings key left open below
    // the chain.
    EXPECT_EQ(QbRegOpenKeyCount(), 0u);
    if (c.restored) {
      ASSERT_EQ(window.applied.size(), 1u);
      EXPECT_EQ(window.applied[0].rcNormalPosition.top, c.top);
    } else {
      EXPECT_TRUE(window.applied.empty());
    }
  }
}

}  // namespace
