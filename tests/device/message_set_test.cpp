// The message builders of CDeviceLink, byte for byte as they leave the port library.
#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <memory>
#include <mutex>
#include <vector>

#include "config/ConfigList.h"
#include "device/DeviceLink.h"

namespace {

using kvmidi::virt::Bytes;

// Checks the exact bytes a CDeviceLink hands to the port library, by putting a virtual sink under
// the unit's output name and recording what arrives. SetUp opens that output through the library
// and stores the result in the link, so the link sends without having gone through its own search
// for ports. Tests then call a sender and compare last() or sent(), both of which wait for
// delivery first. The open port is state of the library, shared by all links in the process, and
// has to be closed after each test. Several tests use this to set the link's flag and the
// library's real state apart.
const char* kOut = "Out-SMPTE USB Quillbeck 8x8";

class MessageSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }
  void SetUp() override {
    // The recorder takes the mutex because delivery may run on another thread than the test.
    sink_ = kvmidi::virt::createSink(kOut, [this](const Bytes& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(m);
    });
    link.outputOpen = kvOpenMidiOutput(const_cast<char*>(kOut));
    ASSERT_EQ(link.outputOpen, 1);
  }
  void TearDown() override { kvCloseMidiOutput(); }

  std::vector<Bytes> sent() {
    // Flushing comes before locking: the recorder needs the same mutex, so waiting for delivery
    // while holding it could block for ever.
    kvmidi::virt::flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  Bytes last() {
    auto all = sent();
    // With nothing sent, the empty result makes a comparison fail instead of reading past the
    // vector.
    return all.empty() ? Bytes{} : all.back();
  }

  CDeviceLink link;
  std::shared_ptr<kvmidi::virt::Sink> sink_;

 private:
  std::mutex mutex_;
  std::vector<Bytes> sent_;
};

TEST_F(MessageSet, SettingsOfAudioForFilmWithProgram3) {
  // Program index 2 goes out as number 3 in byte 25; the -1 below, for no known program, goes out
  // as 00.
  EXPECT_EQ(link.SendSettings(FactoryConfigTable[5], 2), 1);
  EXPECT_EQ(last(), (Bytes{0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00,
                           0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x03, 0xF7}));
  link.SendSettings(FactoryConfigTable[5], -1);
  EXPECT_EQ(last()[25], 0x00);
}

// The destructor closes both ports whether or not there are configurations to write back.
TEST_F(MessageSet, DestroyingTheLinkWithNoConfigurationsClosesBothPorts) {
  auto source = kvmidi::virt::createSource("In-Closing");
  auto other = std::make_unique<CDeviceLink>();
  other->inputOpen = kvOpenMidiInput(const_cast<char*>("In-Closing"));
  // The library's output is already open from SetUp, so the second link just takes over the flag
  // and its destructor closes the port that both links use.
  other->outputOpen = link.outputOpen;
  ASSERT_EQ(other->inputOpen, 1);
  // With configurations in the list the destructor would have more to do than close the ports.
  ASSERT_TRUE(g_configList.IsEmpty());
  other.reset();

  // A short valid message serves as a probe: the library returns 0 for it once no output is open.
  char stop[] = {'\xF0', '\x7E', '\x00', '\x04', '\x04', '\x00', '\xF7'};
  EXPECT_EQ(kvOutputLongMessage(stop, sizeof stop), 0) << "the output is still open";
  // Reception is started again after the destructor ran, so a message that got through would show
  // that the input was still open.
  kvStartMidiInput(4, 128);
  source->send({0xF0, 0x01, 0xF7});
  kvmidi::virt::flush();
  EXPECT_EQ(kvInputReady(), 0) << "the input is still open";
  kvStopMidiInput();
  EXPECT_TRUE(sent().empty());
}

// A refused output close: the link lets go of the port all the same, while the library
// keeps it open; the next open retries the close and opens the unit's port again.
TEST_F(MessageSet, RefusedOutputCloseIsRetriedByTheNextOpen) {
  // One close is refused; the close made by the next open then succeeds.
  sink_->setFaults({.failClose = 1});
  link.CloseDevice();
  EXPECT_EQ(link.outputOpen, 0);
  char stop[] = {'\xF0', '\x7E', '\x00', '\x04', '\x04', '\x00', '\xF7'};
  EXPECT_EQ(kvOutputLongMessage(stop, sizeof stop), 1) << "the library still holds the port";
  link.outputOpen = kvOpenMidiOutput(const_cast<char*>(kOut));
  EXPECT_EQ(link.outputOpen, 1);
  EXPECT_EQ(link.StopWriter(), 1);
  // The probe that went out through the port still held, and the stop sent after opening again.
  EXPECT_EQ(sent().size(), 2u);
  link.CloseDevice();
  EXPECT_EQ(kvOutputLongMessage(stop, sizeof stop), 0) << "closed this time";
}

// A value of 80 or more inside System Exclusive would end the message early on the wire.
TEST_F(MessageSet, NothingMalformedLeaves) {
  ConfigRecord bad = FactoryConfigTable[5];
  // The message builder does not mask values, so the range check in the sender is what keeps 90
  // off the wire.
  bad.flywheel = 0x90;
  EXPECT_EQ(link.SendSettings(bad, 2), 0) << "out of the unit's range: not sent";
  EXPECT_EQ(link.SendSettings(FactoryConfigTable[5], 8), 0) << "no program 9";
  link.current = FactoryConfigTable[5];
  // StartWriter takes its time from current, which tests and setters can fill with values the unit
  // does not accept; it reports 0 for them.
  link.current.startHours = 0x80;
  EXPECT_EQ(link.StartWriter(), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MessageSet, DefaultProgram1) {
  // The sender reads the link's own programs, so these must be filled first. Default program 1
  // connects each input to the output of the same number: input 1 gives 01 00, input 5 gives 00
  // 01.
  for (int i = 0; i < 8; ++i)
    link.programs[i] = DefaultPatchbayTable[i];
  EXPECT_EQ(link.SendPatchbayProgram(0), 1);
  EXPECT_EQ(last(), (Bytes{0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x01,
                           0x01, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00,
                           0x01, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08, 0xF7}));
}

// Any non-zero crossing counts as on, so four bytes of FF become the one nibble 0F and no byte
// above 7F goes out.
TEST_F(MessageSet, AllFFProgramGoesOutAsSixteen0FNibbles) {
  link.programs[7].fill(0xFF);
  link.SendPatchbayProgram(7);
  Bytes expected = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00, 0x00, 0x04, 0x00, 0x01, 0x08};
  expected.insert(expected.end(), 16, 0x0F);
  expected.push_back(0xF7);
  EXPECT_EQ(last(), expected);
}

TEST_F(MessageSet, PatchbayProgramOutsideTheEightSendsNothing) {
  // The result is 1 although nothing is sent, so it does not tell a caller that a program went
  // out. SendSettings, in contrast, answers 0 for program 8.
  EXPECT_EQ(link.SendPatchbayProgram(8), 1);
  EXPECT_EQ(link.SendPatchbayProgram(-1), 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MessageSet, WriterStartFromTheCurrentConfiguration) {
  link.current = FactoryConfigTable[1];
  // Minutes are left as the table has them, which gives the 1 in the expected bytes; hours,
  // seconds and frames are replaced.
  link.current.startHours = 2;
  link.current.startSeconds = 59;
  link.current.startFrames = 24;
  EXPECT_EQ(link.StartWriter(), 1);
  EXPECT_EQ(last(), (Bytes{0xF0, 0x00, 0x01, 0x05, 0x00, 0x03, 0x00, 0x01, 2, 1, 59, 24, 0xF7}));
}

TEST_F(MessageSet, WriterStopIsAlwaysTheSame) {
  for (const ConfigRecord& r : FactoryConfigTable) {
    link.current = r;
    EXPECT_EQ(link.StopWriter(), 1);
    EXPECT_EQ(last(), (Bytes{0xF0, 0x7E, 0x00, 0x04, 0x04, 0x00, 0xF7}));
  }
}

TEST_F(MessageSet, WithoutAnOutputSettingsReport1AndTheWriterPassesThe0On) {
  // Closes the port behind the link's back: link.outputOpen is still 1, so the two zeros come from
  // the library.
  kvCloseMidiOutput();
  EXPECT_EQ(link.SendSettings(link.current, 0), 1);
  EXPECT_EQ(link.SendPatchbayProgram(0), 1);
  EXPECT_EQ(link.StartWriter(), 0);
  EXPECT_EQ(link.StopWriter(), 0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
