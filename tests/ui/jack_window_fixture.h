// The main window in this process over the test program's private JACK server, against
// qbunit in a process of its own: what the Hardware window tests and the soak share.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/registry/Registry.h"
#include "device/DeviceLink.h"
#include "emulator/UnitState.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "ui/DialogBase.h"
#include "ui/Globals.h"
#include "ui/RemoteDlg.h"
#include "ui/UnitWatch.h"

namespace qbtest {

// The emulated unit's ports under the bridge's names the tests give it.
inline constexpr const char* kUnitInput = "Quillbeck 8x8 MIDI 1 (capture)";
inline constexpr const char* kUnitOutput = "Quillbeck 8x8 MIDI 1 (playback)";

class JackWindowFixture : public ::testing::Test {
 protected:
  // A settings file of the test's own; no message box handler (the test sets its own).
  void SetUp() override {
    ASSERT_TRUE(JackReady()) << JackProblem();
    ASSERT_TRUE(dir_.isValid());
    ASSERT_EQ(QbRegSetStoreFile(settingsPath().c_str()), kRegOk);
    kvInitializeDLL(nullptr);
  }
  void TearDown() override {
    SetMessageBoxHandler({});
    window_.reset();
    g_deviceLink.CloseDevice();
    CDeviceLink::FreeConfigurationList();
    if (unit_) unit_->stop(SIGTERM);
    EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
  }
  // qbunit under a bridge's names, holding `flywheel`. Its return is when its ports can be
  // seen: on PipeWire a new client's ports reach the others a moment after it is running.
  // Times are measured from here; how long the start took is added to `unitStarts_`.
  void StartUnit(int flywheel) {
    const auto start = std::chrono::steady_clock::now();
    qb::emu::UnitState state{};
    state.settings.smpte = FactoryConfigTable[0];
    state.settings.smpte.flywheel = static_cast<std::uint8_t>(flywheel);
    std::string error;
    ASSERT_TRUE(qb::emu::SaveUnitState(statePath(), state, error)) << error;
    unit_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        QBUNIT_PATH, "--name", "Quillbeck 8x8 MIDI 1", "--state", statePath()});
    ASSERT_TRUE(unit_->waitFor("ready", std::chrono::seconds(10))) << "qbunit did not start";
    ASSERT_TRUE(PollFor([] { return InputPortExists(kUnitInput) && OutputPortExists(kUnitOutput); },
                        std::chrono::seconds(5)))
        << "the unit's ports did not appear";
    unitStarts_ += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
  }
  CUnitWatch* OpenWindow() {
    window_ = std::make_unique<CRemoteDlg>(g_deviceLink, g_configList, nullptr, 500);
    EXPECT_TRUE(window_->OnInitDialog());
    window_->show();
    return window_->findChild<CUnitWatch*>();
  }
  QSlider* Flywheel() {
    return window_->findChild<QSlider*>(QString::number(CRemoteDlg::IDC_FLYWHEEL));
  }
  int ShownFlywheel() { return Flywheel()->value(); }
  // Asks `done` every 5 ms, without the event loop, until it holds or `limit` has passed;
  // whether it held.
  template <class Pred>
  static bool PollFor(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Runs the event loop until `done` or `limit`; how long it took.
  template <class Pred>
  std::chrono::milliseconds Await(Pred done, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    (void)QTest::qWaitFor(done, static_cast<int>(limit.count()));  // the caller checks
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  std::string statePath() const { return dir_.filePath("unit.state").toStdString(); }
  std::string settingsPath() const { return dir_.filePath("settings.reg").toStdString(); }

  QTemporaryDir dir_;
  std::unique_ptr<ChildProcess> unit_;
  std::unique_ptr<CRemoteDlg> window_;
  std::string unitStarts_;  // how long each qbunit took until its ports were seen, in ms
};

}  // namespace qbtest
