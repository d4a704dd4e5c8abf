// The port library over the in-process virtual transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

using kvmidi::virt::Bytes;

// Drives the kv calls against a virtual source and sink that are made anew for each test. Input
// goes from the source into two places: short messages into a queue, and System Exclusive into the
// buffers that kvStartMidiInput queues, which are read byte by byte. Output ends in received_,
// filled by the sink's callback under mutex_. The library's open ports, short queue and debug flag
// outlast a test, so the fixture cleans them up. An input must be opened and then started before
// it captures, and asynchronous input must be flushed before it is checked.
char* cstr(const std::string& s) {
  return const_cast<char*>(s.c_str());
}

const std::string kIn = "In-SMPTE USB Quillbeck 8x8";
const std::string kOut = "Out-SMPTE USB Quillbeck 8x8";

// Builds F0, then data bytes counting up from the seed and kept to seven bits, then F7: sysex(10,
// 1) is F0 02 03 up to 09 F7. The length must be at least 2 to hold both ends. Different seeds let
// a test tell messages apart.
Bytes sysex(std::size_t length, std::uint8_t seed) {
  Bytes b(length);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i)
    b[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
  b.back() = 0xF7;
  return b;
}

// Reads System Exclusive bytes until kvInputReady reports the end of a buffer.
Bytes readUntilEnd() {
  Bytes got;
  // The 0 that ends this loop also uses up the end mark, so the next call begins with the next
  // buffer. An empty result means either that nothing is waiting or that a buffer came back
  // without bytes.
  while (kvInputReady())
    got.push_back(static_cast<std::uint8_t>(kvInputDataByte()));
  return got;
}

// The queue keeps its messages across close and reopen, so leftovers would be read as the next
// test's input. It reads as empty while the input is closed, so call this with the port open.
void drainShortQueue() {
  while (kvShortDataReady())
    kvInputShortMsg();
}

class PortLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    source_ = kvmidi::virt::createSource(kIn);
    sink_ = kvmidi::virt::createSink(kOut, [this](const Bytes& m) {
      std::lock_guard lock(mutex_);
      received_.push_back(m);
    });
  }

  void TearDown() override {
    // The input is reopened first because the short queue can be emptied only through an open
    // port. The message box handler is removed because a test's handler may refer to that test's
    // local variables.
    if (kvOpenMidiInput(cstr(kIn))) drainShortQueue();
    kvCloseMidiInput();
    kvCloseMidiOutput();
    kvDebugState(0);
    kvmidi::setMessageBoxHandler(nullptr);
    kvInitializeDLL(nullptr);
  }

  std::vector<Bytes> received() {
    // The flush comes before the lock: the sink's callback needs the same mutex to store what is
    // still on its way.
    kvmidi::virt::flush();
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Opens the input with a clean short-message queue and starts capture.
  void openAndStart(unsigned short count, unsigned short size) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
    // without capture.
    ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
    drainShortQueue();
    kvStartMidiInput(count, size);
  }

  void deliver(const Bytes& m) {
    source_->send(m);
    kvmidi::virt::flush();
  }

  std::shared_ptr<kvmidi::virt::Source> source_;
  std::shared_ptr<kvmidi::virt::Sink> sink_;
  std::mutex mutex_;
  std::vector<Bytes> received_;
};

// Re-initialising forgets the open ports: their devices are stopped and closed first, so
// nothing the transport still delivers lands in freed buffers (AddressSanitizer watches),
// and a reopened input reads each message once.
TEST_F(PortLibrary, InitializingWithCaptureRunningReleasesTheDevices) {
  openAndStart(4, 128);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  kvInitializeDLL(nullptr);
  // Stopping after the ports were forgotten must do no harm, and the message sent next has no open
  // port to go to.
  kvStopMidiInput();
  deliver({0xF0, 0x00, 0x01, 0x05, 0x7F, 0x01, 0x02, 0xF7});
  char note[4] = {'\x90', 0x40, 0x7F, 0};
  EXPECT_EQ(kvOutputMessage(note), 0) << "the output was forgotten, not left open";

  openAndStart(4, 128);
  deliver({0x90, 0x40, 0x7F});
  ASSERT_EQ(kvShortDataReady(), 1);
  // A short message is packed with its first byte lowest: 90 40 7F reads as 0x7F4090.
  EXPECT_EQ(kvInputShortMsg(), 0x7F4090u);
  EXPECT_EQ(kvShortDataReady(), 0) << "the note was read twice";
  kvStopMidiInput();
}

// The synchronous mode of the harnesses: what was queued before goes first, then each
// message is in the library's queues, or at the sink, by the time its send returns.
TEST_F(PortLibrary, SynchronousDeliveryHandsEachMessageOverBeforeItsSendReturns) {
  openAndStart(4, 128);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  source_->send(Bytes{0x90, 0x40, 0x7F});  // queued for the transport's thread
  kvmidi::virt::setSynchronousDelivery(true);
  // A failed ASSERT returns from the test early. The destructor switches the mode back on that
  // path too, so later tests get queued delivery again.
  struct Back {
    ~Back() { kvmidi::virt::setSynchronousDelivery(false); }
  } back;
  const std::uint8_t off[] = {0x80, 0x40, 0x00};
  source_->send(off, sizeof off);
  // No flush comes before this check, as it would hide a late delivery. The note sent before the
  // switch must come out ahead of the note-off.
  ASSERT_EQ(kvShortDataReady(), 1);
  EXPECT_EQ(kvInputShortMsg(), 0x7F4090u);
  ASSERT_EQ(kvShortDataReady(), 1);
  EXPECT_EQ(kvInputShortMsg(), 0x004080u);
  const Bytes reply = sysex(40, 3);
  source_->send(reply.data(), reply.size());
  EXPECT_EQ(readUntilEnd(), reply);
  char request[] = {'\xF0', 0x7E, 0x7F, 0x06, 0x01, '\xF7'};
  ASSERT_EQ(kvOutputLongMessage(request, sizeof request), 1);
  // received_ is read directly because received() would flush first and so prove nothing about
  // when the message arrived.
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(received_.empty());
  EXPECT_EQ(received_.back(), Bytes(request, request + sizeof request));
  kvStopMidiInput();
}

TEST_F(PortLibrary, VersionIs16) {
  EXPECT_EQ(kvGetDllVersion(), 16u);
}

TEST_F(PortLibrary, LookupIsExactAndNamesStayAfterClose) {
  struct Case {
    std::string name;
    int opens;
  };
  const Case cases[] = {{kIn, 1},
                        {"in-smpte usb quillbeck 8x8", 0},
                        {kIn + " ", 0},
                        {"In-SMPTE USB Quillbeck", 0},
                        {"", 0}};
  char name[100];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves the port open, so the second also shows that a failed lookup replaces
    // the remembered name with an empty one.
    EXPECT_EQ(kvOpenMidiInput(cstr(c.name)), c.opens);
    kvGetMidiInputName(name, sizeof name);
    EXPECT_EQ(std::string(name), c.opens ? c.name : "");
  }
  ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  EXPECT_EQ(kvCloseMidiInput(), 1);
  kvGetMidiInputName(name, sizeof name);
  EXPECT_EQ(std::string(name), kIn) << "a closed port keeps its name";

  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  // The size counts the terminator: 1 leaves room for nothing else, and 5 gives the four
  // characters "Out-".
  char tiny[1] = {'x'};
  kvGetMidiOutputName(tiny, 1);
  EXPECT_EQ(tiny[0], '\0');
  char five[5];
  kvGetMidiOutputName(five, sizeof five);
  EXPECT_STREQ(five, "Out-");
  EXPECT_EQ(kvOpenMidiOutput(cstr("Nothing")), 0);
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(kvCloseMidiOutput(), 1) << "closing nothing succeeds";
}

TEST_F(PortLibrary, DuplicateNamesOpenTheLowerDevice) {
  // The fixture's source was created first and so has the lower index. The second one sends first,
  // so if it were open its note would be read ahead of the expected one.
  auto second = kvmidi::virt::createSource(kIn);
  openAndStart(4, 128);
  second->send({0x90, 0x40, 0x01});
  deliver({0x90, 0x3C, 0x64});
  EXPECT_EQ(kvInputShortMsg(), 0x643C90u);
  EXPECT_EQ(kvShortDataReady(), 0) << "the second device with the name is not open";
}

TEST_F(PortLibrary, ReopenClosesAndOpensAgain) {
  openAndStart(4, 128);
  EXPECT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  deliver(sysex(10, 1));
  // The port is open again but not started, so this message is lost and the one sent after the
  // restart is read alone.
  EXPECT_EQ(kvInputReady(), 0) << "reopening stops capture";
  kvStartMidiInput(4, 128);
  deliver(sysex(10, 1));
  EXPECT_EQ(readUntilEnd(), sysex(10, 1));
}

TEST_F(PortLibrary, RefusedOpenKeepsTheRequestedName) {
  // The name is found here and the device refuses, so the name is kept. An unknown name leaves it
  // empty instead.
  source_->setFaults({.refuseOpen = true});
  EXPECT_EQ(kvOpenMidiInput(cstr(kIn)), 0);
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_EQ(std::string(name), kIn);
  EXPECT_EQ(kvInputReady(), 0);
}

TEST_F(PortLibrary, CloseRetriesAfterStillPlaying) {
  openAndStart(4, 128);
  // The caller closes once and gets success, so the still-playing answer has to be dealt with
  // inside the close call.
  source_->setFaults({.closeStillPlaying = 1});
  EXPECT_EQ(kvCloseMidiInput(), 1);
  deliver({0x90, 0x3C, 0x64});
  EXPECT_EQ(kvShortDataReady(), 0) << "closed";

  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  sink_->setFaults({.closeStillPlaying = 1});
  EXPECT_EQ(kvCloseMidiOutput(), 1);
  char note[4] = {char(0x90), 0x3C, 0x64, 0};
  EXPECT_EQ(kvOutputMessage(note), 0) << "closed";
}

TEST_F(PortLibrary, RefusedCloseLeavesThePortOpen) {
  openAndStart(4, 128);
  // The fault is used up by one refusal: the second close below succeeds without the faults being
  // reset.
  source_->setFaults({.failClose = 1});
  EXPECT_EQ(kvCloseMidiInput(), 0);
  kvStartMidiInput(4, 128);
  deliver({0x90, 0x3C, 0x64});
  EXPECT_EQ(kvInputShortMsg(), 0x643C90u) << "still open after a refused close";
  EXPECT_EQ(kvCloseMidiInput(), 1) << "the caller may try again";
}

// A refused output close keeps the port open and reachable: it still sends, an open by
// another name retries the close first and fails while it is refused, and a later close
// goes through.
TEST_F(PortLibrary, RefusedOutputCloseLeavesThePortOpen) {
  // Anything that reaches this sink fails the test, which shows that output never moved to the
  // other port.
  auto other = kvmidi::virt::createSink("Other", [](const Bytes&) { ADD_FAILURE(); });
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  char note[4] = {char(0x90), 0x3C, 0x64, 0};
  sink_->setFaults({.failClose = 1});
  EXPECT_EQ(kvCloseMidiOutput(), 0);
  EXPECT_EQ(kvOutputMessage(note), 1) << "still open after a refused close";

  // The first refusal used up the fault, so it is set again for the close that the next open has
  // to make.
  sink_->setFaults({.failClose = 1});
  EXPECT_EQ(kvOpenMidiOutput(cstr("Other")), 0) << "the old port could not be closed";
  char name[80];
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_EQ(std::string(name), kOut);
  Bytes m = sysex(9, 2);
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size()), 1);

  EXPECT_EQ(kvCloseMidiOutput(), 1) << "the caller may try again";
  EXPECT_EQ(kvOutputMessage(note), 0) << "closed";
  const std::vector<Bytes> expected = {{0x90, 0x3C, 0x64}, m};
  EXPECT_EQ(received(), expected);
}

TEST_F(PortLibrary, ReplyIsFollowedByExactlyOneZero) {
  openAndStart(4, 128);
  const Bytes reply = sysex(20, 3);
  deliver(reply);
  for (std::uint8_t expected : reply) {
    ASSERT_EQ(kvInputReady(), 1);
    ASSERT_EQ(kvInputDataByte(), expected);
  }
  // The first 0 is the end mark of the message just read. The second means that no further buffer
  // is waiting, and a read then gives -1.
  EXPECT_EQ(kvInputReady(), 0) << "end of the message";
  EXPECT_EQ(kvInputReady(), 0) << "the next buffer has not come back";
  EXPECT_EQ(kvInputDataByte(), -1);
}

TEST_F(PortLibrary, MessagesInSeparateBuffersAreSeparatedByOneEnd) {
  openAndStart(4, 128);
  deliver(sysex(11, 1));
  deliver(sysex(27, 2));
  EXPECT_EQ(readUntilEnd(), sysex(11, 1));
  EXPECT_EQ(readUntilEnd(), sysex(27, 2));
  EXPECT_EQ(kvInputDataByte(), -1);
}

TEST_F(PortLibrary, LongMessageContinuesInTheNextBuffer) {
  // Buffers of 8 bytes split the 20 bytes into 8, 8 and 4. Each piece ends with its own end mark,
  // so an end mark means the end of a buffer and not of a message.
  openAndStart(4, 8);
  const Bytes m = sysex(20, 5);
  deliver(m);
  EXPECT_EQ(readUntilEnd(), Bytes(m.begin(), m.begin() + 8));
  EXPECT_EQ(readUntilEnd(), Bytes(m.begin() + 8, m.begin() + 16));
  EXPECT_EQ(readUntilEnd(), Bytes(m.begin() + 16, m.end()));
  EXPECT_GE(kvmidi::testing::receivedByteCount(), 20);
}

// Up to 1 MB a System Exclusive message is delivered; a longer one is dropped whole and
// said in the debug output when capture stops, and the next message is read as usual.
TEST_F(PortLibrary, OverlongSystemExclusiveIsDropped) {
  constexpr std::size_t kLimit = 1024 * 1024;
  struct Case {
    std::size_t length;
    int delivered;
    const char* debug;
  };
  for (const Case c : {Case{kLimit, static_cast<int>(kLimit), ""},
                       Case{kLimit + 1, 0,
                            "KvMidi32: dropped 1 System Exclusive message(s) longer than "
                            "1048576 bytes\n"}}) {
    SCOPED_TRACE(c.length);
    kvDebugState(1);
    // 64 buffers of 65535 bytes hold 4194240 bytes, about four times the limit, so the longer
    // message is dropped for its length and not for want of buffers.
    openAndStart(64, 65535);
    // The counter is not reset by a start, so the test compares the difference.
    const int counted = kvmidi::testing::receivedByteCount();
    ::testing::internal::CaptureStderr();
    deliver(sysex(c.length, 1));
    EXPECT_EQ(kvmidi::testing::receivedByteCount() - counted, c.delivered);
    // The report about dropped messages is written here, so stderr must still be captured during
    // the stop.
    kvStopMidiInput();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.debug);
    kvStartMidiInput(4, 128);
    const Bytes next = sysex(20, 5);
    deliver(next);
    EXPECT_EQ(readUntilEnd(), next);
    kvStopMidiInput();
  }
}

TEST_F(PortLibrary, BuffersAreQueuedOnceUntilTheNextStart) {
  struct Case {
    unsigned short asked;
    int usable;
  };
  // A request for 100 buffers gives 64 usable ones, while a request for 4 is met as asked.
  for (const Case c : {Case{4, 4}, Case{100, 64}}) {
    SCOPED_TRACE(c.asked);
    openAndStart(c.asked, 32);
    // The bound is inclusive, so one message more than the usable buffers is sent: 5, then 65.
    // Each takes a whole buffer, although 12 bytes would fit twice into 32. All are sent before
    // any is read, and reading does not queue a buffer again.
    for (int i = 0; i <= c.usable; ++i)
      source_->send(sysex(12, static_cast<std::uint8_t>(i)));
    kvmidi::virt::flush();
    for (int i = 0; i < c.usable; ++i)
      ASSERT_EQ(readUntilEnd(), sysex(12, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(kvInputDataByte(), -1) << "the message after the last buffer is dropped";
    kvStopMidiInput();
    kvStartMidiInput(c.asked, 32);
    deliver(sysex(12, 99));
    EXPECT_EQ(readUntilEnd(), sysex(12, 99)) << "a new start queues fresh buffers";
    kvCloseMidiInput();
  }
}

TEST_F(PortLibrary, StopDiscardsUnreadSystemExclusive) {
  openAndStart(4, 128);
  deliver(sysex(20, 1));
  kvStopMidiInput();
  EXPECT_EQ(kvInputReady(), 0);
  kvStartMidiInput(4, 128);
  // Checked again after a restart, since the discarded bytes must not come back with the new
  // buffers.
  EXPECT_EQ(kvInputReady(), 0);
}

TEST_F(PortLibrary, InvalidMessageLeavesNoBytesAndCaptureGoesOn) {
  openAndStart(4, 128);
  // The broken message still uses up one buffer, which comes back empty, so a reader sees one
  // extra end before the good message.
  source_->sendInvalid(sysex(15, 1));
  deliver(sysex(10, 2));
  EXPECT_EQ(readUntilEnd(), Bytes{}) << "the broken message shows as an end with no bytes";
  EXPECT_EQ(readUntilEnd(), sysex(10, 2));
}

TEST_F(PortLibrary, NothingArrivesBeforeStartOrWhileClosed) {
  kvStartMidiInput(4, 128);  // closed: no effect
  ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  drainShortQueue();
  // Open but not started: short messages and System Exclusive alike are dropped, not kept for the
  // start.
  deliver({0x90, 0x3C, 0x64});
  deliver(sysex(10, 1));
  EXPECT_EQ(kvShortDataReady(), 0);
  EXPECT_EQ(kvInputReady(), 0);
  kvStartMidiInput(4, 128);
  EXPECT_EQ(kvShortDataReady(), 0) << "input before the start is gone";
}

TEST_F(PortLibrary, ShortMessagesSurviveStopCloseAndReopen) {
  openAndStart(4, 128);
  deliver({0xF1, 0x23});
  deliver({0xC2, 0x05});
  deliver({0xFE});
  kvStopMidiInput();
  EXPECT_EQ(kvShortDataReady(), 1);
  kvCloseMidiInput();
  EXPECT_EQ(kvShortDataReady(), 0) << "closed";
  EXPECT_EQ(kvInputShortMsg(), 0u);
  ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  // Bytes that a message lacks read as zero: F1 23 gives 0x23F1 and FE gives 0xFE. A result of 0
  // means that the queue is empty.
  EXPECT_EQ(kvInputShortMsg(), 0x23F1u);
  EXPECT_EQ(kvInputShortMsg(), 0x05C2u);
  EXPECT_EQ(kvInputShortMsg(), 0xFEu);
  EXPECT_EQ(kvInputShortMsg(), 0u);
}

TEST_F(PortLibrary, ShortQueueOverflowReadsAsEmpty) {
  struct Case {
    int sent;
    int readable;
  };
  // The results fit a ring of 1024 slots with no check for full: after 1024 messages the write
  // position meets the read position and the queue looks empty, and one more makes a single
  // message readable.
  for (const Case c : {Case{1023, 1023}, Case{1024, 0}, Case{1025, 1}}) {
    SCOPED_TRACE(c.sent);
    // Short messages need no System Exclusive buffers, so capture starts with none.
    openAndStart(0, 0);
    // The index is split into two seven-bit data bytes: 1000 becomes 0x68 and 0x07.
    for (int i = 0; i < c.sent; ++i)
      source_->send({0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7)});
    kvmidi::virt::flush();
    int n = 0;
    while (kvShortDataReady()) {
      kvInputShortMsg();
      ++n;
    }
    EXPECT_EQ(n, c.readable);
  }
}

TEST_F(PortLibrary, OutputReachesTheDeviceByteForByte) {
  // The status byte decides how many bytes go out: three for 90, two for C3, one for F8. The 0x55
  // in the fourth place must not reach the sink.
  char note[4] = {char(0x90), 0x3C, 0x64, 0x55};
  char program[4] = {char(0xC3), 0x07, 0x00, 0x00};
  char clock[4] = {char(0xF8), 0, 0, 0};
  Bytes longMessage = sysex(27, 9);
  EXPECT_EQ(kvOutputMessage(note), 0) << "no output open";
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(longMessage.data()), 27), 0);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  EXPECT_EQ(kvOutputMessage(note), 1);
  EXPECT_EQ(kvOutputMessage(program), 1);
  EXPECT_EQ(kvOutputMessage(clock), 1);
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(longMessage.data()), 27), 1);
  const Bytes sentCopy = longMessage;
  longMessage.assign(longMessage.size(), 0);  // the caller may reuse its array at once
  const std::vector<Bytes> expected = {{0x90, 0x3C, 0x64}, {0xC3, 0x07}, {0xF8}, sentCopy};
  EXPECT_EQ(received(), expected);
}

TEST_F(PortLibrary, LongMessageReturnsOnlyWhenSent) {
  std::atomic<bool> handled{false};
  // The sink takes 30 ms, so a call that returned once the message was queued would find the flag
  // still false.
  auto slow = kvmidi::virt::createSink("Slow", [&](const Bytes&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    handled = true;
  });
  ASSERT_EQ(kvOpenMidiOutput(cstr("Slow")), 1);
  Bytes m = sysex(11, 1);
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size()), 1);
  EXPECT_TRUE(handled.load());
}

TEST_F(PortLibrary, StalledLongMessageGivesUpWithoutSpinning) {
  // The timeout is a setting of the library and outlasts this test, so a longer one is set again
  // at the end.
  kvmidi::testing::setLongMessageTimeoutMs(200);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  sink_->setFaults({.stallOutput = true});
  Bytes m = sysex(11, 1);
  const auto wall0 = std::chrono::steady_clock::now();
  // std::clock counts processor time, not elapsed time. A wait that polled without pause would use
  // about 200 ms of it, far over the 50 allowed.
  const std::clock_t cpu0 = std::clock();
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size()), 0);
  const double cpuMs = 1000.0 * (std::clock() - cpu0) / CLOCKS_PER_SEC;
  const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - wall0)
                          .count();
  EXPECT_GE(wallMs, 190);
  EXPECT_LT(cpuMs, 50.0) << "the wait blocks; it does not spin";
  sink_->setFaults({});
  // Giving up must leave the port usable: once the stall is lifted, the same message goes through.
  EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size()), 1);
  kvmidi::testing::setLongMessageTimeoutMs(3000);
}

TEST_F(PortLibrary, DiagnosticsShowOnlyWithTheDebugFlag) {
  std::vector<std::pair<std::string, std::string>> boxes;
  kvmidi::setMessageBoxHandler([&](KvWindowHandle, const char* text, const char* caption) {
    boxes.emplace_back(caption, text);
  });
  // Both steps fail, and both boxes are expected below, so the library still tries to add a buffer
  // after it could not prepare its header.
  source_->setFaults({.refusePrepare = true, .refuseAddBuffer = true});
  openAndStart(2, 64);
  EXPECT_TRUE(boxes.empty()) << "debug flag off";
  kvStopMidiInput();
  kvDebugState(1);
  // With one buffer asked for, each failure shows one box, which keeps the expected list short.
  kvStartMidiInput(1, 64);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"KVMIDI32.DLL -- midiInPrepareHeader()", "Unable to allocate or lock memory."},
      {"KVMIDI32.DLL -- midiAddBuffer()", "MidiInHdr has not been prepared."}};
  EXPECT_EQ(boxes, expected);
  boxes.clear();
  kvCloseMidiOutput();
  char note[4] = {char(0x90), 0x3C, 0x64, 0};
  EXPECT_EQ(kvOutputMessage(note), 0);
  EXPECT_TRUE(boxes.empty()) << "sending with no output shows nothing";
}

// Loading Qt costs a process some tens of milliseconds of CPU; the library loads it with its
// dialogs' module, at the first dialog, so a program that shows none never does.
TEST_F(PortLibrary, QtIsNotLoadedWithoutADialog) {
  openAndStart(2, 64);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  deliver(sysex(8, 1));
  EXPECT_EQ(readUntilEnd().size(), 8u);
  kvStopMidiInput();
  // Linux lists the files mapped into the process here, so the check covers whatever ran earlier
  // in the same process, not just this test.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("libQt6"), std::string::npos) << line;
    EXPECT_EQ(line.find("qtdialogs"), std::string::npos) << line;
  }
}

// A reader waiting for a reply sleeps until the transport delivers, instead of waking every
// half millisecond to look; with System Exclusive already waiting it does not sleep at all.
TEST_F(PortLibrary, AwaitInputSleepsUntilAMessageComes) {
  using Clock = std::chrono::steady_clock;
  openAndStart(2, 64);
  auto start = Clock::now();
  kvmidi::awaitInput(40);
  // The bound is 10 ms below the time asked for, to allow for timer differences.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30)) << "nothing came: it sleeps";

  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source_->send(sysex(8, 1));
  });
  // The clock starts after the sender thread, whose 50 ms may already be running, hence the lower
  // bound of 40 ms.
  start = Clock::now();
  kvmidi::awaitInput(10'000);
  const auto waited = Clock::now() - start;
  sender.join();
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "woken by the message, not by the time";
  // The flush makes sure that the whole message is in place, so the next wait finds data already
  // there and must return at once. The message stays unread until after that wait.
  kvmidi::virt::flush();
  start = Clock::now();
  kvmidi::awaitInput(10'000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "data waiting: no sleep";
  EXPECT_EQ(readUntilEnd().size(), 8u);
}

}  // namespace
