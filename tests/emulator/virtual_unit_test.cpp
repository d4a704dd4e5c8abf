// The emulated unit on the virtual backend, seen through the port library's exports.
#include "emulator/VirtualUnit.h"

#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using qb::emu::UnitEngine;
using qb::emu::VirtualUnit;

// The port functions take char*, so the constness of the port names has to be cast away.
char* Name(const char* name) {
  return const_cast<char*>(name);
}

// Takes the array by value, which gives the call a writable buffer even when a constant message is
// sent. A failed ASSERT returns from this helper only, not from the test.
template <std::size_t N>
void Send(std::array<std::uint8_t, N> message) {
  ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(message.data()), N), 1);
}

// Empties the whole short-message queue and discards whatever is not a quarter frame. The status
// is in the lowest byte and the data in the next: 0x0DF1 yields 0x0D.
std::vector<std::uint8_t> DrainQuarterFrames() {
  std::vector<std::uint8_t> data;
  while (kvShortDataReady()) {
    const unsigned long m = kvInputShortMsg();
    if ((m & 0xFF) == 0xF1) data.push_back(static_cast<std::uint8_t>((m >> 8) & 0xFF));
  }
  return data;
}

class OnTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }
  // Each test constructs its VirtualUnit on the same port names before calling this. The drain at
  // the end keeps messages left over from an earlier test out of the counts.
  void open(const char* in, const char* out) {
    ASSERT_EQ(kvOpenMidiInput(Name(in)), 1);
    ASSERT_EQ(kvOpenMidiOutput(Name(out)), 1);
    DrainQuarterFrames();
  }
  // Runs after the test body, so the local VirtualUnit is already destroyed. Input is stopped
  // before the drain, and the ports are closed last.
  void TearDown() override {
    kvStopMidiInput();
    DrainQuarterFrames();
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }
};

struct RateCase {
  int format;
  int rateCode;
  std::size_t firstSecond;  // quarter frames within [0, 1 s]
};

class WriterOnTheLibrary : public OnTheLibrary, public ::testing::WithParamInterface<RateCase> {};

TEST_P(WriterOnTheLibrary, QuarterFramesArriveAsShortMessages) {
  const RateCase c = GetParam();
  VirtualUnit unit;
  open(qb::kUsbInputPortName, qb::kUsbOutputPortName);
  kvStartMidiInput(4, 512);
  ConfigRecord start{};
  start.format = static_cast<std::uint8_t>(c.format);
  start.startHours = 13;
  start.startMinutes = 14;
  start.startSeconds = 15;
  start.startFrames = 16;
  Send(qb::BuildWriterStart(start));
  // Unit time is in microseconds. Moving it by hand to one second makes the number of quarter
  // frames exact, however fast the test runs.
  unit.advanceTo(1'000'000);
  // Messages can still be in the hands of the delivery thread, so without the flush the drain
  // could come too early and count too few.
  kvmidi::virt::flush();
  const std::vector<std::uint8_t> qf = DrainQuarterFrames();
  // Has to be an ASSERT, because the checks below index up to qf[8].
  ASSERT_EQ(qf.size(), c.firstSecond);
  for (std::size_t k = 0; k < qf.size(); ++k)
    EXPECT_EQ(qf[k] >> 4, static_cast<int>(k % 8)) << k;
  // The first full time code: 13:14:15:16 and the rate code in piece 7.
  EXPECT_EQ(qf[0] & 0x0F, 16 & 0x0F);
  // 16 is 0x10: piece 0 carries 0 and piece 1 carries 1.
  EXPECT_EQ(qf[1] & 0x0F, 16 >> 4);
  EXPECT_EQ(qf[2] & 0x0F, 15 & 0x0F);
  EXPECT_EQ(qf[4] & 0x0F, 14 & 0x0F);
  EXPECT_EQ(qf[6] & 0x0F, 13 & 0x0F);
  EXPECT_EQ((qf[7] >> 1) & 0x03, c.rateCode);
  EXPECT_EQ(qf[7] & 0x01, 0);
  // The second one is two frames on.
  EXPECT_EQ(qf[8] & 0x0F, 18 & 0x0F);

  Send(qb::kWriterStop);
  // A further second of unit time must bring nothing once the stop has been received.
  unit.advanceTo(2'000'000);
  kvmidi::virt::flush();
  EXPECT_TRUE(DrainQuarterFrames().empty());
  EXPECT_EQ(unit.with([](UnitEngine& e) { return e.writerStops; }), 1);
}

// Four quarter frames per frame, plus the one at time 0: 24 frames give 96 + 1 = 97. At 29.97 a
// second holds 119.88 intervals, so 119 + 1 = 120.
INSTANTIATE_TEST_SUITE_P(Formats, WriterOnTheLibrary,
                         ::testing::Values(RateCase{0, 0, 97}, RateCase{1, 1, 101},
                                           RateCase{2, 2, 120}, RateCase{3, 3, 121},
                                           RateCase{4, 3, 120}),
                         [](const auto& info) {
                           return "Format" + std::to_string(info.param.format);
                         });

TEST_F(OnTheLibrary, IdentityReplyOfFamilyMember4Version1_2) {
  VirtualUnit unit;
  unit.with([](UnitEngine& e) {
    e.familyMember = 0x04;
    // The first byte is the major and the third the minor version, as the decoded 1 and 2 below
    // confirm.
    e.revision = {0x01, 0x00, 0x02, 0x00};
  });
  open(qb::kUsbInputPortName, qb::kUsbOutputPortName);
  kvStartMidiInput(4, 512);
  Send(qb::kIdentityRequest);
  unit.advanceTo(0);
  kvmidi::virt::flush();
  qb::IdentityReplyRecogniser recogniser;
  bool complete = false;
  // The reply is fed byte by byte; |= keeps the completion even if more bytes follow it.
  while (kvInputReady())
    complete |= recogniser.Feed(static_cast<std::uint8_t>(kvInputDataByte()));
  ASSERT_TRUE(complete);
  int major = 0, minor = 0;
  qb::DecodeIdentityReply(recogniser.Reply(), major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
}

TEST_F(OnTheLibrary, UnitOnTheSlashSPortNames) {
  VirtualUnit unit(VirtualUnit::Timing::Manual, qb::kSlashSInputPortName,
                   qb::kSlashSOutputPortName);
  open(qb::kSlashSInputPortName, qb::kSlashSOutputPortName);
  ConfigRecord r = FactoryConfigTable[2];
  r.flywheel = 77;
  Send(qb::BuildSettingsData(r, 4));
  unit.advanceTo(0);
  // Reads the engine's own state instead of a reply, so this test needs no kvStartMidiInput.
  EXPECT_EQ(unit.with([](UnitEngine& e) { return e.settings.smpte.flywheel; }), 77);
  EXPECT_EQ(unit.with([](UnitEngine& e) { return e.settings.activeProgram; }), 4);
}

TEST_F(OnTheLibrary, RealTimeWriterKeepsTheRate) {
  VirtualUnit unit(VirtualUnit::Timing::RealTime);
  open(qb::kUsbInputPortName, qb::kUsbOutputPortName);
  kvStartMidiInput(4, 512);
  ConfigRecord start{};
  start.format = Fps25;
  Send(qb::BuildWriterStart(start));
  const std::uint64_t begin = unit.nowUs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::vector<std::uint8_t> qf;
  // Drain as the unit goes on: the short-message queue holds 1024.
  const std::uint64_t end = unit.nowUs();
  kvmidi::virt::flush();
  qf = DrainQuarterFrames();
  // 25 frames of four quarter frames make 100 a second. The span is measured on the unit's clock,
  // so a sleep that overruns raises the expectation too: 400 ms expects 40 and accepts 37 to 44.
  const double expected = static_cast<double>(end - begin) * 100.0 / 1e6;
  EXPECT_GE(static_cast<double>(qf.size()), expected - 3.0);
  EXPECT_LE(static_cast<double>(qf.size()), expected + 4.0);
}

}  // namespace
