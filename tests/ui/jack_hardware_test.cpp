// The Hardware menu's windows end to end: the device link through libKvMidi32 over a
// private JACK server, against qbunit, the emulated unit, running as a separate process.
#include <gtest/gtest.h>
#include <signal.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "ui/PatchbayDlg.h"
#include "ui/SmpteTestDlg.h"
#include "ui/StatusDlg.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace
