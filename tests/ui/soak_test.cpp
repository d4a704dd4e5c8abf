// A soak of the main window over a private JACK server: the unit (qbunit, a process of its
// own) killed and restarted round after round, half the rounds at once and half after a
// pause in which the settings are changed, while the settings change and are saved between
// the kills. Every reconnect is checked (read again, showing what it must, within its time),
// the process's resident memory stays within 2 MB of what it was after a warm-up, and the
// settings file is whole at the end. A minute and ten rounds by default; QB_SOAK_SECONDS
// makes it longer (a round every 6 s).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/registry/Registry.h"
#include "config/registry/RegistryFile.h"
#include "emulator/UnitState.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/ui/jack_window_fixture.h"
#include "ui/DialogBase.h"
#include "ui/Globals.h"
#include "ui/RemoteDlg.h"
#include "ui/Strings.h"
#include "ui/UnitWatch.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

constexpr int kRoundSeconds = 6;
constexpr int kMinRounds = 10;

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = -1;
  statm >> size >> resident;
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long Entries(const char* folder) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

struct Usage {
  long rssKb, fds, threads;
};
Usage Now() {
  return {ResidentKb(), Entries("/proc/self/fd"), Entries("/proc/self/task")};
}

int SoakSeconds() {
  const char* s = std::getenv("QB_SOAK_SECONDS");
  const int seconds = s != nullptr ? std::atoi(s) : 0;
  return seconds > 0 ? seconds : kMinRounds * kRoundSeconds;
}

class Soak : public qbtest::JackWindowFixture {
 protected:
  void SetUp() override {
    JackWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The only question: whether the changes made while the unit was away go to it. Yes.
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
      EXPECT_EQ(request.textId, IDS_SEND_AWAY_CHANGES);
      ++questions_;
      return IDYES;
    });
  }

  int questions_ = 0;
};

TEST_F(Soak, TheUnitKilledAndRestartedAgainAndAgainIsReadAgainEveryTime) {
  const int seconds = SoakSeconds();
  const int rounds = std::max(kMinRounds, seconds / kRoundSeconds);
  const auto end = Clock::now() + std::chrono::seconds(seconds);

  ASSERT_EQ(g_deviceLink.LoadConfigurations(), 1);
  StartUnit(10);
  CUnitWatch* watch = OpenWindow();
  ASSERT_FALSE(HasFailure()) << "the window did not start";
  ASSERT_NE(watch, nullptr);
  (void)Await([&] { return watch->IsConnected(); }, 3000ms);
  ASSERT_TRUE(watch->IsConnected());
  int reconnects = 0;
  QObject::connect(watch, &CUnitWatch::Reconnected, [&] { ++reconnects; });
  const Usage start = Now();
  Usage warm{};
  long highestKb = 0;
  std::string times;
  std::chrono::milliseconds slowest{0};
  int readAgain = 0, asked = 0, saves = 0, changes = 0;

  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    const auto roundEnd = Clock::now() + std::chrono::seconds(kRoundSeconds);
    const bool pause = round % 2 == 0;
    const int unitFlywheel = 1 + round % 120;
    const int mine = 1 + (round * 37 + 60) % 120;  // never the unit's
    int shown = unitFlywheel;
    unit_->stop(SIGKILL);
    if (pause) {
      // Noticed, changed meanwhile, then back after a pause: one question, answered Yes.
      const auto gone = Await([&] { return !watch->IsConnected(); }, 3000ms);
      EXPECT_FALSE(watch->IsConnected()) << "not noticed gone in " << gone.count() << " ms";
      Flywheel()->setValue(mine);
      EXPECT_EQ(g_deviceLink.IsChanged(), 1);
      shown = mine;
      (void)Await([] { return false; }, 500ms);
    }
    const int before = questions_, reconnectsBefore = reconnects;
    StartUnit(unitFlywheel);
    const auto isBack = [&] {
      return reconnects > reconnectsBefore && watch->IsConnected() && Flywheel()->value() == shown;
    };
    const auto back = Await(isBack, 6000ms);
    const bool ok = isBack();
    EXPECT_EQ(reconnects, reconnectsBefore + 1);
    EXPECT_TRUE(ok) << "not read again: connected " << watch->IsConnected() << ", shows "
                    << Flywheel()->value() << " for " << shown;
    EXPECT_LE(back, 2500ms);
    EXPECT_EQ(questions_ - before, pause ? 1 : 0);
    asked += questions_ - before;
    readAgain += ok ? 1 : 0;
    slowest = std::max(slowest, back);
    times += " " + std::to_string(back.count());

    // The settings change while the unit is there, and are saved now and then, until the
    // round's time is up.
    for (int step = 0; Clock::now() < roundEnd; ++step) {
      Flywheel()->setValue(1 + (round * 13 + step * 7) % 120);
      ++changes;
      if (step % 4 == 0) {
        const std::string name = "Soak " + std::to_string(step % 3);
        EXPECT_EQ(g_deviceLink.SaveConfigurationAs(name.c_str()), 1);
        ++saves;
      }
      (void)Await([] { return false; }, 200ms);
      if (!watch->IsConnected()) break;
    }
    const Usage u = Now();
    if (round == 2) warm = u;
    if (round > 2) {
      highestKb = std::max(highestKb, u.rssKb);
      EXPECT_LE(u.rssKb - warm.rssKb, 2048) << "resident memory grew by more than 2 MB";
    }
    if (Clock::now() >= end && round >= kMinRounds) break;
  }
  const Usage last = Now();

  std::printf(
      "soak: %d of %d read again, %d questions; %d setting changes, %d saves; reconnect "
      "slowest %lld ms, each (ms):%s\n",
      readAgain, rounds, asked, changes, saves, static_cast<long long>(slowest.count()),
      times.c_str());
  std::printf(
      "soak: resident %ld kB at start, %ld after warm-up, %ld highest after, %ld at end; "
      "file descriptors %ld / %ld / %ld; threads %ld / %ld / %ld (start / warm-up / end)\n",
      start.rssKb, warm.rssKb, highestKb, last.rssKb, start.fds, warm.fds, last.fds, start.threads,
      warm.threads, last.threads);
  std::printf("soak: qbunit's ports seen after (ms):%s\n", unitStarts_.c_str());
  EXPECT_EQ(readAgain, rounds);
  EXPECT_LE(last.fds, warm.fds + 2) << "file descriptors left open";
  EXPECT_LE(last.threads, warm.threads + 1) << "threads left running";

  // The settings file is whole: the parser reads every line of it.
  std::string text;
  ASSERT_EQ(RegReadWholeFile(settingsPath(), &text), 0);
  const RegFileContent content = RegParseFile(text);
  EXPECT_NE(content.app, nullptr);
  EXPECT_FALSE(content.foreign);
  for (const RegFileIssue& issue : content.issues)
    ADD_FAILURE() << "line " << issue.line << ": " << issue.reason;
  EXPECT_NE(text.find("Soak 0"), std::string::npos) << "the saves are in the file";
}

}  // namespace
