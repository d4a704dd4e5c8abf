// The Hardware menu's windows end to end: the device link through libKvMidi32 over a
// private JACK server, against qbunit, the emulated unit, running as a separate process.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "ui/ChoosePortsDlg.h"
#include "ui/PatchbayDlg.h"
#include "ui/SmpteTestDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Strings.h"
#include "ui/TrafficDlg.h"

#include <QSlider>
#include <QTemporaryDir>
#include <filesystem>

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "config/registry/Registry.h"
#include "emulator/UnitState.h"
#include "tests/ui/jack_window_fixture.h"
#include "ui/DialogBase.h"
#include "ui/Globals.h"
#include "ui/RemoteDlg.h"
#include "ui/Strings.h"
#include "ui/UnitWatch.h"

namespace {

using namespace std::chrono_literals;

using qbtest::kUnitInput;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& message) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < N; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", message[i]);
    out += buf;
  }
  return out;
}

QString Text(QWidget& dlg, int id) {
  return dlg.findChild<QLabel*>(QString::number(id))->text();
}

class JackHardware : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    kvInitializeDLL(nullptr);
  }
  void TearDown() override {
    link_.reset();
    if (unit_) {
      EXPECT_EQ(unit_->stop(SIGTERM), 0);
    }
  }

  // Starts qbunit with `args`, waits for its ports and opens them through the device link.
  CDeviceLink& Start(std::vector<std::string> args) {
    args.insert(args.begin(), QBUNIT_PATH);
    unit_ = std::make_unique<qbtest::ChildProcess>(args);
    EXPECT_TRUE(unit_->waitFor("ready", 5s)) << "qbunit did not start";
    // As every JACK client learns of another's ports: PipeWire tells them a moment later.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!FindUnitPorts().found() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    link_ = std::make_unique<CDeviceLink>();
    EXPECT_EQ(link_->OpenDevice(), 1);
    return *link_;
  }

  // The messages qbunit reports receiving (with -v), until it is quiet for `quiet`.
  std::vector<std::string> Received(std::chrono::milliseconds quiet = 500ms) {
    std::vector<std::string> received;
    while (auto line = unit_->readLine(quiet)) {
      const auto at = line->find(" recv ");
      if (at != std::string::npos) received.push_back(line->substr(at + 6));
    }
    return received;
  }

  std::unique_ptr<qbtest::ChildProcess> unit_;
  std::unique_ptr<CDeviceLink> link_;
};

TEST_F(JackHardware, PatchbayClickAndCancelReachTheUnitInOrder) {
  CDeviceLink& link = Start({"-v"});
  CPatchbayDlg dlg(link);
  dlg.OnInitDialog();
  dlg.show();
  ASSERT_EQ(dlg.Program(), 0);
  (void)Received();  // the reads so far

  const PatchbayProgram before = link.programs[0];
  QTest::mouseClick(dlg.findChild<QCheckBox*>(QString::number(CPatchbayDlg::CrossingId(3, 2))),
                    Qt::LeftButton);
  PatchbayProgram clicked = before;
  clicked[CrossingIndex(2, 1)] ^= 1;
  EXPECT_EQ(Received(), std::vector<std::string>{Hex(qb::BuildPatchbayData(clicked, 0))});

  dlg.reject();
  std::vector<std::string> cancel;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    cancel.push_back(Hex(qb::BuildPatchbayData(i == 0 ? before : link.programs[i], i)));
  cancel.push_back(Hex(qb::BuildSettingsData(link.current, 0)));
  EXPECT_EQ(Received(), cancel);
}

TEST_F(JackHardware, SmpteTestLocksOnTheUnitsTimeCodeAndUnlocksWhenItStops) {
  CDeviceLink& link = Start({});
  EXPECT_EQ(link.SetFormat(Fps25), 1);
  EXPECT_NE(link.StartWriter(), 0);
  CSmpteTestDlg::Decoder() = qb::MtcDecoder{};
  CSmpteTestDlg dlg;
  dlg.OnInitDialog();
  dlg.show();
  static const QRegularExpression time("^SMPTE Input:  \\d\\d:\\d\\d:\\d\\d:\\d\\d$");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return time.match(Text(dlg, CSmpteTestDlg::IDC_TIME)).hasMatch(); }, 3000))
      << Text(dlg, CSmpteTestDlg::IDC_TIME).toStdString();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Text(dlg, CSmpteTestDlg::IDC_FORMAT) == "Format:  25"; }, 1000))
      << Text(dlg, CSmpteTestDlg::IDC_FORMAT).toStdString();
  // The time runs.
  const QString first = Text(dlg, CSmpteTestDlg::IDC_TIME);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text(dlg, CSmpteTestDlg::IDC_TIME) != first; }, 1000));

  EXPECT_NE(link.StopWriter(), 0);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Text(dlg, CSmpteTestDlg::IDC_TIME) == "SMPTE Input:  Not Locked"; }, 2000));
  EXPECT_EQ(Text(dlg, CSmpteTestDlg::IDC_FORMAT), "Format:  Unknown");
  dlg.accept();
  EXPECT_FALSE(dlg.IsRunning());
}

// The traffic window over JACK, open before the unit is: the start-up synchronisation in
// order, a change sent, then the unit's time code, taken on JACK's thread while no capture
// runs, and the writer stopped. Nothing is lost.
TEST_F(JackHardware, TrafficWindowListsTheStartUpAndTheTimeCode) {
  CTrafficDlg traffic;
  traffic.show();
  CDeviceLink& link = Start({});
  const auto rows = [&] { return traffic.Model().rowCount(); };
  const auto meaning = [&](int row) { return traffic.Model().Line(row).meaning; };
  constexpr int kStartUp = 2 + 2 * 4 + 8 * 2 * 4;  // writer stops, settings, eight programs
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() >= kStartUp; }, 5000)) << rows();
  EXPECT_EQ(meaning(0), "Writer stop");
  EXPECT_EQ(meaning(1), "Writer stop");
  for (int row = 2; row < kStartUp; row += 2) {
    const qb::TrafficLine& request = traffic.Model().Line(row);
    const qb::TrafficLine& reply = traffic.Model().Line(row + 1);
    EXPECT_EQ(request.direction, "to unit") << row;
    EXPECT_EQ(reply.direction, "from unit") << row;
    if (row < 10) {
      EXPECT_EQ(request.bytes, Hex(qb::kSettingsRequest));
      EXPECT_EQ(request.meaning, "Settings request");
      EXPECT_EQ(reply.meaning.rfind("Settings data: ", 0), 0u) << reply.meaning;
    } else {
      const int program = (row - 10) / 8 + 1;
      EXPECT_EQ(request.bytes, Hex(qb::BuildPatchbayRequest(program - 1))) << row;
      EXPECT_EQ(request.meaning, "Patchbay request, program " + std::to_string(program));
      EXPECT_EQ(reply.meaning.rfind("Patchbay data, program " + std::to_string(program) + ", ", 0),
                0u)
          << reply.meaning;
    }
  }

  EXPECT_EQ(link.SetFormat(Fps25), 1);
  EXPECT_NE(link.StartWriter(), 0);
  const auto has = [&](const std::string& start) {
    for (int row = kStartUp; row < rows(); ++row)
      if (meaning(row).rfind(start, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return has("Quarter frame 7: hours high 0, 25 fps"); }, 3000));
  EXPECT_TRUE(has("Settings data: 25 fps"));
  EXPECT_TRUE(has("Writer start: 25 fps, from "));
  EXPECT_TRUE(has("Quarter frame 0: frames low "));
  const int beforeStop = rows();
  EXPECT_NE(link.StopWriter(), 0);
  // A quarter frame already on its way may still follow the stop.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (int row = beforeStop; row < rows(); ++row)
          if (meaning(row) == "Writer stop") return true;
        return false;
      },
      2000));
  EXPECT_EQ(traffic.DroppedCount(), 0u);
  traffic.close();
  EXPECT_FALSE(kvmidi::trafficTapOn());
}

TEST_F(JackHardware, StatusShowsThePortsAndTheUnitsVersion) {
  CDeviceLink& link = Start({"--family", "4", "--version-major", "1", "--version-minor", "2"});
  CStatusDlg dlg(link);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_EQ(Text(dlg, CStatusDlg::IDC_INPUT), "MIDI Input Driver:  In-SMPTE USB Quillbeck 8x8");
  EXPECT_EQ(Text(dlg, CStatusDlg::IDC_OUTPUT), "MIDI Output Driver:  Out-SMPTE USB Quillbeck 8x8");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Text(dlg, CStatusDlg::IDC_HARDWARE) == "Hardware: OK.  (Version 1.2)"; }, 2000))
      << Text(dlg, CStatusDlg::IDC_HARDWARE).toStdString();
  dlg.accept();
}

// Two programs that each call their ports "out" and "in": Choose Ports names each row's
// program, so the rows can be told apart.
TEST_F(JackHardware, ChoosePortsTellsPortsOfTheSameNameApartByTheirProgram) {
  struct Client {
    explicit Client(const char* name) {
      jack_status_t status{};
      client = jack_client_open(
          name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
      if (client == nullptr) return;
      (void)jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      (void)jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    }
    ~Client() {
      if (client != nullptr) jack_client_close(client);
    }
    jack_client_t* client = nullptr;
  };
  Client a("Synth A"), b("Synth B");
  ASSERT_NE(a.client, nullptr);
  ASSERT_NE(b.client, nullptr);

  CChoosePortsDlg dlg(nullptr, "", "", {});
  for (int id : {CChoosePortsDlg::IDC_INPUTS, CChoosePortsDlg::IDC_OUTPUTS}) {
    auto* list = dlg.findChild<QListWidget*>(QString::number(id));
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
      rows << list->item(i)->text();
    const QString port = id == CChoosePortsDlg::IDC_INPUTS ? "out" : "in";
    EXPECT_EQ(rows.filter("Synth A:" + port).size(), 1) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows.filter("Synth B:" + port).size(), 1) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows.removeDuplicates(), 0) << "two rows read the same";
  }
}

// A bridge's long name, found by the unit's answer, is shown whole.
TEST_F(JackHardware, StatusShowsALongPortNameWhole) {
  const std::string name = "Quillbeck 8x8 MIDI interface [24] SMPTE";
  CDeviceLink& link = Start({"--name", name});
  CStatusDlg dlg(link);
  dlg.OnInitDialog();
  dlg.show();
  EXPECT_EQ(Text(dlg, CStatusDlg::IDC_INPUT).toStdString(),
            "MIDI Input Driver:  " + name + " (capture)");
  EXPECT_EQ(Text(dlg, CStatusDlg::IDC_OUTPUT).toStdString(),
            "MIDI Output Driver:  " + name + " (playback)");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Text(dlg, CStatusDlg::IDC_HARDWARE).startsWith("Hardware: OK."); }, 2000))
      << Text(dlg, CStatusDlg::IDC_HARDWARE).toStdString();
  dlg.accept();
}

// The main window over JACK while the unit, or the JACK server, goes away and comes back.
class JackReconnect : public qbtest::JackWindowFixture {
 protected:
  void SetUp() override {
    JackWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // No question is expected; one would otherwise wait for a click that never comes.
    SetMessageBoxHandler([](const MessageBoxRequest& request) {
      ADD_FAILURE() << "unexpected message box, string " << request.textId;
      return IDNO;
    });
  }
};

// What the user did while the unit was away, and what they answer when it is back.
struct AwayCase {
  const char* name;
  int changeTo;   // the flywheel set while away; -1: nothing changed
  int answer;     // to the question, if one comes
  int questions;  // how many are expected
  int shown;      // the flywheel the window, the link and the unit end with
};

class JackAwayChanges : public JackReconnect, public ::testing::WithParamInterface<AwayCase> {};

// Killed, the unit is noticed gone within 2 s and the window says so; a change made
// meanwhile is kept and marked. Restarted, it is opened again and read again without a
// restart of the program. When the user changed something meanwhile, one question asks
// whether to send it (Yes) or take the unit's settings (No); either way the window, the
// unit and the changed mark agree. Nothing changed: no question, the unit's settings shown.
TEST_P(JackAwayChanges, TheUnitKilledAndRestartedIsShownAgain) {
  const AwayCase c = GetParam();
  int questions = 0;
  SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    EXPECT_EQ(request.textId, IDS_SEND_AWAY_CHANGES);
    EXPECT_EQ(request.buttons, MbButtons::YesNo);
    ++questions;
    return c.answer;
  });
  StartUnit(33);
  CUnitWatch* watch = OpenWindow();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->IsConnected());
  EXPECT_EQ(ShownFlywheel(), 33);

  unit_->stop(SIGKILL);
  const auto noticed = Await([&] { return !watch->IsConnected(); }, 3000ms);
  ASSERT_FALSE(watch->IsConnected());
  EXPECT_LE(noticed, 2000ms);
  EXPECT_FALSE(watch->StatusText().isEmpty());
  EXPECT_EQ(g_deviceLink.IsOutputOpen(), 0);
  if (c.changeTo >= 0) {
    window_->findChild<QSlider*>(QString::number(CRemoteDlg::IDC_FLYWHEEL))->setValue(c.changeTo);
    EXPECT_EQ(g_deviceLink.IsChanged(), 1) << "kept and marked while offline";
  }

  StartUnit(77);
  const auto back =
      Await([&] { return watch->IsConnected() && ShownFlywheel() == c.shown; }, 5000ms);
  std::printf("unit gone noticed in %lld ms; back and shown in %lld ms\n",
              static_cast<long long>(noticed.count()), static_cast<long long>(back.count()));
  ASSERT_TRUE(watch->IsConnected());
  EXPECT_EQ(questions, c.questions);
  EXPECT_EQ(ShownFlywheel(), c.shown);
  EXPECT_LE(back, 2500ms);
  EXPECT_TRUE(watch->StatusText().isEmpty());
  ConfigRecord held{};
  g_deviceLink.GetCurrentConfig(held);
  EXPECT_EQ(held.flywheel, c.shown);
  ConfigRecord unit{};
  int program = -1;
  ASSERT_EQ(g_deviceLink.ReadSettings(unit, program, 3, 10), 1);
  EXPECT_EQ(unit.flywheel, c.shown) << "the unit holds what the window shows";
  const QString label =
      window_->findChild<QLabel*>(QString::number(CRemoteDlg::IDC_CONFIG_NAME))->accessibleName();
  EXPECT_EQ(label.endsWith(QString::fromUtf8(qbtext::kChangedMark)), g_deviceLink.IsChanged() != 0)
      << label.toStdString();
  if (c.answer == IDYES && c.questions == 1) {
    EXPECT_EQ(g_deviceLink.IsChanged(), 1) << "the changes sent are still unsaved";
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, JackAwayChanges,
                         ::testing::Values(AwayCase{"NothingChanged", -1, IDNO, 0, 77},
                                           AwayCase{"SendMine", 44, IDYES, 1, 44},
                                           AwayCase{"TakeTheUnits", 44, IDNO, 1, 77}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Hardware window open while the unit goes and comes back, if any.
enum class OpenWindow { None, SmpteTest, Status, Patchbay };
struct QuickReturnCase {
  const char* name;
  OpenWindow open;
  int rounds;
  bool synchronous;  // the server's mode; users run ordinary (asynchronous) servers
};

class JackQuickReturn : public JackReconnect,
                        public ::testing::WithParamInterface<QuickReturnCase> {
 protected:
  void SetUp() override {
    if (!GetParam().synchronous) {
      if (qbtest::SharedJackServer()->external()) GTEST_SKIP() << "the server is not ours";
      ReplaceServer(false);
    }
    JackReconnect::SetUp();
  }
  void TearDown() override {
    JackReconnect::TearDown();
    if (!GetParam().synchronous && !IsSkipped()) ReplaceServer(true);
  }
  static void ReplaceServer(bool synchronous) {
    qbtest::SharedJackServerSlot().reset();
    qbtest::SharedJackServerSlot() =
        std::make_unique<qbtest::JackServer>(qbtest::kJackTestPeriod, synchronous);
  }
};

// The unit killed and a new one started at once, round after round: its ports keep their
// names, but the connections to them went with the old one. Each new unit is read again
// within 2 s of its start, or, with a Hardware window open, the window says the unit is
// gone and the new one is read once it closes.
TEST_P(JackQuickReturn, TheUnitReplacedAtOnceIsReadAgainEveryTime) {
  const QuickReturnCase c = GetParam();
  StartUnit(20);
  CUnitWatch* watch = OpenWindow();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->IsConnected());
  ASSERT_EQ(ShownFlywheel(), 20);
  std::chrono::milliseconds slowest{0};
  std::string times;  // each round's, in ms
  int readAgain = 0;
  for (int round = 1; round <= c.rounds; ++round) {
    SCOPED_TRACE(round);
    const int flywheel = 20 + round;
    if (c.open == OpenWindow::None) {
      unit_->stop(SIGKILL);
      StartUnit(flywheel);
    } else {
      // Runs inside the window's own event loop once it is up (a slow machine or a sanitizer
      // build may take a while to show it); closing the window ends it.
      bool goneShown = false;
      auto* poll = new QTimer(window_.get());
      poll->setInterval(5);
      QObject::connect(poll, &QTimer::timeout, window_.get(), [&, poll] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The Hardware window, not another one that a reconnect may show meanwhile.
        if (dynamic_cast<CSmpteTestDlg*>(dlg) == nullptr &&
            dynamic_cast<CStatusDlg*>(dlg) == nullptr &&
            dynamic_cast<CPatchbayDlg*>(dlg) == nullptr)
          return;
        poll->stop();
        poll->deleteLater();
        unit_->stop(SIGKILL);
        StartUnit(flywheel);
        const auto shown = [&] {
          switch (c.open) {
            case OpenWindow::SmpteTest:
              return Text(*dlg, CSmpteTestDlg::IDC_TIME) == qbtext::kSmpteUnitGone;
            case OpenWindow::Status:
              return Text(*dlg, CStatusDlg::IDC_HARDWARE) == qbtext::kStatusHardwareGone;
            default:
              if (auto* line = dlg->findChild<QLabel*>("unitGone")) return line->isVisible();
              return false;
          }
        };
        goneShown = QTest::qWaitFor(shown, 2000);
        // Not read again while the window may be using the ports.
        EXPECT_FALSE(watch->IsConnected());
        EXPECT_FALSE(watch->StatusText().isEmpty());
        dlg->accept();
      });
      poll->start();
      switch (c.open) {
        case OpenWindow::SmpteTest:
          window_->OnSmpteTest();
          break;
        case OpenWindow::Status:
          window_->OnStatus();
          break;
        default:
          window_->OnPatchbay();
          break;
      }
      EXPECT_TRUE(goneShown) << "the window did not say the unit is gone";
    }
    const auto back =
        Await([&] { return watch->IsConnected() && ShownFlywheel() == flywheel; }, 4000ms);
    slowest = std::max(slowest, back);
    times += " " + std::to_string(back.count());
    if (watch->IsConnected() && ShownFlywheel() == flywheel) ++readAgain;
    EXPECT_LE(back, 2000ms);
    EXPECT_TRUE(watch->StatusText().isEmpty()) << watch->StatusText().toStdString();
  }
  std::printf("%d of %d read again; slowest %lld ms; each (ms):%s\n", readAgain, c.rounds,
              static_cast<long long>(slowest.count()), times.c_str());
  EXPECT_EQ(readAgain, c.rounds);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, JackQuickReturn,
    ::testing::Values(QuickReturnCase{"NoWindow", OpenWindow::None, 20, true},
                      QuickReturnCase{"NoWindowOrdinaryServer", OpenWindow::None, 20, false},
                      QuickReturnCase{"SmpteTestOrdinaryServer", OpenWindow::SmpteTest, 20, false},
                      QuickReturnCase{"Status", OpenWindow::Status, 5, true},
                      QuickReturnCase{"Patchbay", OpenWindow::Patchbay, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another port of the unit's name arriving renames both (each now carries its program): the
// open unit is not taken for lost, and stays open when the other goes again.
TEST_F(JackReconnect, ALookAlikeArrivingDoesNotLoseTheOpenUnit) {
  StartUnit(33);
  CUnitWatch* watch = OpenWindow();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->IsConnected());
  auto twin = std::make_unique<qbtest::ChildProcess>(
      std::vector<std::string>{QBUNIT_PATH, "--silent", "--name", "Quillbeck 8x8 MIDI 1"});
  ASSERT_TRUE(twin->waitFor("ready", 5s)) << "qbunit did not start";
  // Once the twin's ports can be seen (on PipeWire a moment after it runs), both names
  // carry their program.
  ASSERT_TRUE(PollFor([] { return !InputPortExists(kUnitInput); }, 5s))
      << "the names were not told apart";
  Await([&] { return !watch->IsConnected(); }, 2500ms);
  EXPECT_TRUE(watch->IsConnected()) << watch->StatusText().toStdString();
  EXPECT_EQ(g_deviceLink.IsOutputOpen(), 1);
  twin->stop(SIGTERM);
  Await([&] { return !watch->IsConnected(); }, 2500ms);
  EXPECT_TRUE(watch->IsConnected()) << watch->StatusText().toStdString();
}

// The JACK server stopping under open ports: the program lives on, says so, and its sends
// fail cleanly; with a server back, the unit is found again.
TEST_F(JackReconnect, TheServerStoppingIsSurvivedAndSaid) {
  if (qbtest::SharedJackServer()->external()) GTEST_SKIP() << "the server is not ours to stop";
  StartUnit(21);
  CUnitWatch* watch = OpenWindow();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->IsConnected());

  qbtest::SharedJackServer()->stop(SIGKILL);
  const auto noticed = Await([&] { return !watch->IsConnected(); }, 3000ms);
  ASSERT_FALSE(watch->IsConnected());
  EXPECT_LE(noticed, 2000ms);
  EXPECT_FALSE(watch->StatusText().isEmpty());
  EXPECT_EQ(g_deviceLink.SetFlywheel(22), 1) << "working offline";
  SetMessageBoxHandler([](const MessageBoxRequest& request) {
    EXPECT_EQ(request.textId, IDS_SEND_AWAY_CHANGES) << "only the question about the change";
    return IDNO;
  });
  EXPECT_EQ(g_deviceLink.StopWriter(), 0) << "nothing open: the send fails cleanly";

  unit_->stop(SIGTERM);
  unit_.reset();
  qbtest::SharedJackServerSlot() = std::make_unique<qbtest::JackServer>(qbtest::kJackTestPeriod);
  ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  StartUnit(23);
  Await([&] { return watch->IsConnected() && ShownFlywheel() == 23; }, 5000ms);
  EXPECT_TRUE(watch->IsConnected());
  EXPECT_EQ(ShownFlywheel(), 23);
}

// Not there at start, the unit appears under a bridge's names beside a device that answers
// nothing: the watch asks the new output once, opens the unit and remembers its pair.
TEST_F(JackReconnect, TheUnitAppearingAfterStartUnderABridgesNamesIsOpened) {
  qbtest::ChildProcess other({QBUNIT_PATH, "-v", "--silent", "--name", "Other Synth MIDI 1"});
  ASSERT_TRUE(other.waitFor("ready", 5s));
  int asked = 0;
  SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    EXPECT_EQ(request.textId, IDS_HARDWARE_NOT_FOUND);
    ++asked;
    return IDYES;  // go on without the unit
  });
  CUnitWatch* watch = OpenWindow();
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(asked, 1);
  ASSERT_FALSE(watch->IsConnected());

  StartUnit(55);
  const auto found = Await([&] { return watch->IsConnected() && ShownFlywheel() == 55; }, 5000ms);
  std::printf("unit appeared and opened in %lld ms\n", static_cast<long long>(found.count()));
  ASSERT_TRUE(watch->IsConnected());
  EXPECT_EQ(ShownFlywheel(), 55);
  EXPECT_EQ(g_deviceLink.GetOutputPortName(), "Quillbeck 8x8 MIDI 1 (playback)");
  qb::store::RememberedPorts remembered;
  ASSERT_EQ(qb::store::ReadRememberedPorts(theApp, remembered), 1);
  EXPECT_EQ(remembered.output, "Quillbeck 8x8 MIDI 1 (playback)");
  // The silent device was asked at start and not again while it stayed.
  std::vector<std::string> lines;
  while (auto line = other.readLine(200ms))
    if (line->find(" recv ") != std::string::npos) lines.push_back(*line);
  EXPECT_LE(lines.size(), 1u) << "asked again while it stayed";
}

// --unit-present finds the unit as the program does: under a bridge's names by its answer.
TEST_F(JackReconnect, UnitPresentFindsTheUnitUnderABridgesNames) {
  const std::string command = std::string("QBREMOTE_REGISTRY='") +
                              dir_.filePath("present.reg").toStdString() + "' '" + QB_REMOTE +
                              "' --unit-present";
  EXPECT_NE(std::system(command.c_str()), 0) << "no unit yet";
  StartUnit(1);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
