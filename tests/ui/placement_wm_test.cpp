// The main window's place across restarts under a real window manager, which puts a frame
// with a title bar around it: QbRemote run as a user runs it, on a private display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "config/registry/RegistryFile.h"
#include "tests/support/child_process.h"
#include "tests/support/text_file.h"
#include "tests/ui/wm_session.h"

namespace qbtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRoot = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";
const std::string kTitle = "Quillbeck 8x8/s - Remote Control";

std::string Le32(std::int32_t value) {
  char text[32];
  const auto v = static_cast<std::uint32_t>(value);
  std::snprintf(text, sizeof text, "%02x,%02x,%02x,%02x", v & 0xFF, (v >> 8) & 0xFF,
                (v >> 16) & 0xFF, v >> 24);
  return text;
}

std::optional<std::int32_t> StoredValue(const std::string& file, const char* name) {
  const RegFileContent content = RegParseFile(ReadTextFile(file));
  if (!content.app) return std::nullopt;
  RegNode* dialog = content.app->FindSubkey("Dialog Settings");
  const RegValue* v = dialog ? dialog->FindValue(name) : nullptr;
  if (v == nullptr || v->data.size() != 4) return std::nullopt;
  return static_cast<std::int32_t>(v->data[0] | v->data[1] << 8 | v->data[2] << 16 |
                                   static_cast<std::uint32_t>(v->data[3]) << 24);
}

// "Absolute upper-left X:  100" and its kind from xwininfo.
int Field(const std::string& info, const std::string& name) {
  const std::size_t at = info.find(name);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
}

class PlacementUnderAWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qbplace.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/settings.reg";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program until its main window is mapped, reads where the window manager shows
  // it, then ends it as a logout would (SIGTERM: saved as the exit saves). The client
  // area's upper-left corner on the screen.
  std::optional<std::pair<int, int>> RunOnce(const WmSession& x) {
    ChildProcess program({QB_REMOTE, "--demo"}, {{"QT_QPA_PLATFORM", "xcb"},
                                                 {"DISPLAY", x.display()},
                                                 {"QBREMOTE_REGISTRY", file_},
                                                 {"KVMIDI_API", "virtual"},
                                                 {"XDG_RUNTIME_DIR", dir_}});
    if (!program.running()) return std::nullopt;
    std::string id;
    const bool found =
        x.run("timeout 20 xdotool search --sync --onlyvisible --name '" + kTitle + "' | head -1",
              &id) &&
        !id.empty();
    std::optional<std::pair<int, int>> where;
    if (found) {
      // Let the window manager finish placing and framing it.
      std::this_thread::sleep_for(500ms);
      std::string info;
      if (x.run("xwininfo -id " + id, &info))
        where = {{Field(info, "Absolute upper-left X:"), Field(info, "Absolute upper-left Y:")}};
    }
    const int status = program.stop(SIGTERM, 20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(found) << "the main window never showed";
    return where;
  }

  std::string dir_;
  std::string file_;
};

// Saved with the frame and restored as the client area, the window would climb by the title
// bar's height at every start.
TEST_F(PlacementUnderAWindowManager, ThreeRestartsLeaveThePlaceUnchanged) {
  const WmSession x;
  if (!x.failure().empty()) GTEST_SKIP() << "no display with a window manager: " << x.failure();

  // Placed at 100, 580 by an earlier run; no exit confirmation to answer.
  WriteTextFile(file_, "Windows Registry Editor Version 5.00\n\n" + kRoot +
                           "\\Dialog Settings]\n"
                           "\"Confirm On Exit\"=hex:00,00,00,00\n"
                           "\"Always On Top\"=hex:00,00,00,00\n"
                           "\"Win Top\"=hex:" +
                           Le32(580) + "\n\"Win Left\"=hex:" + Le32(100) + "\n\"Win Right\"=hex:" +
                           Le32(700) + "\n\"Win Bottom\"=hex:" + Le32(800) +
                           "\n"
                           "\"Win Show\"=hex:01,00,00,00\n"
                           "\"Win Flags\"=hex:00,00,00,00\n\n");

  std::optional<std::pair<int, int>> first;
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::optional<std::pair<int, int>> where = RunOnce(x);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(StoredValue(file_, "Win Left"), 100);
    EXPECT_EQ(StoredValue(file_, "Win Top"), 580);
    EXPECT_EQ(*where, std::make_pair(100, 580)) << "not where it was saved";
    if (!first) {
      first = where;
    } else {
      EXPECT_EQ(*where, *first) << "the window moved on the screen";
    }
  }
}

// The about box's caption is empty, and so is its title bar: Qt would put the program's name
// there in its place.
TEST_F(PlacementUnderAWindowManager, TheAboutBoxHasAnEmptyTitleBar) {
  const WmSession x;
  if (!x.failure().empty()) GTEST_SKIP() << "no display with a window manager: " << x.failure();
  WriteTextFile(file_, "Windows Registry Editor Version 5.00\n\n" + kRoot +
                           "\\Dialog Settings]\n\"Confirm On Exit\"=hex:00,00,00,00\n\n");
  ChildProcess program({QB_REMOTE, "--demo"}, {{"QT_QPA_PLATFORM", "xcb"},
                                               {"DISPLAY", x.display()},
                                               {"QBREMOTE_REGISTRY", file_},
                                               {"KVMIDI_API", "virtual"},
                                               {"XDG_RUNTIME_DIR", dir_}});
  ASSERT_TRUE(program.running());
  std::string main;
  ASSERT_TRUE(
      x.run("timeout 20 xdotool search --sync --onlyvisible --name '" + kTitle + "' | head -1",
            &main) &&
      !main.empty());
  // Help, About from the keyboard, as a user opens it.
  ASSERT_TRUE(x.run("xdotool windowactivate --sync " + main + " key --clearmodifiers alt+h a"));
  std::string title = "(no about box)";
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (title == "(no about box)" && std::chrono::steady_clock::now() < deadline) {
    std::string ids;
    (void)x.run("xdotool search --onlyvisible --pid " + std::to_string(program.pid()), &ids);
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
      std::string name;
      if (id != main && x.run("xprop -id " + id + " _NET_WM_NAME", &name) &&
          name.find("_NET_WM_NAME") == 0)
        title = name.substr(name.find('=') + 1);
    }
    std::this_thread::sleep_for(100ms);
  }
  // Blank: nothing but spaces between the quotes.
  EXPECT_NE(title, "(no about box)") << "the about box never showed";
  EXPECT_EQ(title.find_first_not_of(" \""), std::string::npos) << title;
  const int status = program.stop(SIGTERM, 20s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace qbtest
