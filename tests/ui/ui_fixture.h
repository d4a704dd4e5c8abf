// The program's windows against the emulated unit: a settings file of the test's own, the
// real device link and configuration list, a fake read clock, and scripted answers to the
// program's questions.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "config/registry/Registry.h"
#include "emulator/VirtualUnit.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "ui/Globals.h"

#include "tests/support/fake_read_clock.h"
#include "ui/DialogBase.h"
#include "ui/RemoteDlg.h"

namespace qbtest {

// What the unit has received.
struct UnitCounts {
  int settingsApplied = 0;
  int writerStarts = 0;
  int writerStops = 0;
  int settingsRequests = 0;
  int patchbayRequests = 0;
};

class UiFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_EQ(QbRegSetStoreFile(dir_.filePath("settings.reg").toUtf8().constData()), kRegOk);
    ResetLink();
    unit = std::make_unique<qb::emu::VirtualUnit>();
    clock = std::make_unique<FakeReadClock>(*unit);
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
      asked.push_back(request.textId);
      askedTexts.push_back(request.text);
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected message box, string " << request.textId;
        return IDCANCEL;
      }
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }

  void TearDown() override {
    window.reset();
    CloseLink();
    SetMessageBoxHandler({});
    unit.reset();
    EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
    EXPECT_TRUE(answers.empty()) << answers.size() << " scripted answers left";
  }

  // The unit's settings, as it reports them.
  void SetUnitSettings(const ConfigRecord& settings) {
    unit->with([&](qb::emu::UnitEngine& engine) { engine.settings.smpte = settings; });
  }
  ConfigRecord UnitSettings() {
    Settle();
    return unit->with([](qb::emu::UnitEngine& engine) { return engine.settings.smpte; });
  }

  // Lets the unit handle everything sent to it so far.
  void Settle() {
    kvmidi::virt::flush();
    if (unit) unit->advanceTo(clock->nowMs() * 1000);
  }

  // What the unit has received so far.
  UnitCounts Counts() {
    Settle();
    if (!unit) return {};
    return unit->with([](qb::emu::UnitEngine& engine) {
      return UnitCounts{engine.settingsApplied, engine.writerStarts, engine.writerStops,
                        engine.settingsRequests, engine.patchbayRequests};
    });
  }

  // The main window after its initialisation, shown unless the run ended there.
  bool OpenWindow(std::uint64_t progressDelayMs = 500) {
    window = std::make_unique<CRemoteDlg>(g_deviceLink, g_configList, clock.get(), progressDelayMs);
    const bool running = window->OnInitDialog();
    if (running) window->show();
    return running;
  }

  // The device link's end of the run: ports closed, configurations written back, list
  // emptied. Then the next run can start.
  void CloseLink() {
    if (g_deviceLink.inputOpen) kvStopMidiInput();
    g_deviceLink.CloseDevice();
    if (!g_configList.IsEmpty()) {
      EXPECT_EQ(g_deviceLink.SaveActiveConfigurationName(), 1);
      EXPECT_EQ(g_deviceLink.SaveAllConfigurations(), 1);
    }
    ResetLink();
  }

  void Restart() {
    window.reset();
    CloseLink();
    clock = std::make_unique<FakeReadClock>(*unit);
  }

  template <class T>
  T* Find(int id) const {
    return window->findChild<T*>(QString::number(id));
  }
  QPushButton* Button(int id) const { return Find<QPushButton>(id); }

  std::unique_ptr<qb::emu::VirtualUnit> unit;
  std::unique_ptr<FakeReadClock> clock;
  std::unique_ptr<CRemoteDlg> window;
  std::deque<int> answers;          // the answers to the next message boxes, in order
  std::vector<int> asked;           // the string numbers of the boxes shown
  std::vector<QString> askedTexts;  // and their texts

 private:
  static void ResetLink() {
    CDeviceLink::FreeConfigurationList();
    g_deviceLink.current = ConfigRecord{};
    g_deviceLink.changed = 0;
    g_deviceLink.currentProgram = -1;
    g_deviceLink.inputPortName = g_deviceLink.outputPortName = nullptr;
  }

  QTemporaryDir dir_;
};

// Runs `action` on the next modal dialog of type T once it is running.
template <class T>
void OnModal(std::function<void(T&)> action) {
  auto* timer = new QTimer;
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    action(*dialog);
  });
  timer->start();
}

template <class T>
T* Child(QWidget& parent, int id) {
  return parent.findChild<T*>(QString::number(id));
}

}  // namespace qbtest
