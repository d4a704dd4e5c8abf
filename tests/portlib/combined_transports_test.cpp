// Two transports in one pair of device lists: the library over two virtual transports
// standing in for JACK and the ALSA sequencer.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

using kvmidi::virt::Bytes;

// The open calls take a plain char*, so the const is cast away here. The pointer lives as long as
// the string, which for a literal argument is until the end of the calling expression.
char* cstr(const std::string& s) {
  return const_cast<char*>(s.c_str());
}

// Walks the device numbers from 0 and builds one "name @transport" string for each, so a test can
// compare the whole combined list, order included. A device whose name query does not return 0 is
// left out.
std::vector<std::string> inputs() {
  std::vector<std::string> names;
  for (unsigned i = 0; i < kvmidi::inputDeviceCount(); ++i) {
    char name[kvmidi::kDeviceNameMax + 1];
    if (kvmidi::inputProductName(static_cast<int>(i), name) == 0)
      names.push_back(std::string(name) + " @" + kvmidi::inputDeviceTransport(static_cast<int>(i)));
  }
  return names;
}

// The same walk over the outputs. It starts at 0, so the mapper, which is device -1, does not
// appear.
std::vector<std::string> outputs() {
  std::vector<std::string> names;
  for (unsigned i = 0; i < kvmidi::outputDeviceCount(); ++i) {
    char name[kvmidi::kDeviceNameMax + 1];
    if (kvmidi::outputProductName(static_cast<int>(i), name) == 0)
      names.push_back(std::string(name) + " @" +
                      kvmidi::outputDeviceTransport(static_cast<int>(i)));
  }
  return names;
}

class CombinedTransports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activateTwoTransports(); }
  void TearDown() override {
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }
  // Hands over what one transport's sinks have received and empties the slot, so each call sees
  // only messages that came since the last one. The flush comes before the lock because the sink
  // callbacks take the same mutex.
  std::vector<Bytes> takeReceived(int transport) {
    kvmidi::virt::flush();
    std::lock_guard lock(mutex_);
    auto got = std::move(received_[transport]);
    received_[transport].clear();
    return got;
  }
  // The transport number also picks the slot in received_, which is how a test tells where a
  // message came out. The callback holds this, so a sink must not outlive its test.
  std::shared_ptr<kvmidi::virt::Sink> sink(const std::string& name, int transport) {
    return kvmidi::virt::createSink(
        name,
        [this, transport](const Bytes& m) {
          std::lock_guard lock(mutex_);
          received_[transport].push_back(m);
        },
        transport);
  }
  std::mutex mutex_;
  std::vector<Bytes> received_[2];
};

// The first transport's devices come first whatever the order they appeared in; each keeps
// its transport; device numbers are positions in the combined list and move up when a
// device of the first transport leaves.
TEST_F(CombinedTransports, ListsTheFirstTransportThenTheSecond) {
  // Created as B1, A1, B2, A2, so a list in order of appearance would differ from the expected
  // one.
  auto b1 = kvmidi::virt::createSource("B1", 1);
  auto a1 = kvmidi::virt::createSource("A1", 0);
  auto b2 = kvmidi::virt::createSource("B2", 1);
  auto a2 = kvmidi::virt::createSource("A2", 0);
  auto sb = sink("SB", 1);
  auto sa = sink("SA", 0);
  EXPECT_EQ(inputs(), (std::vector<std::string>{"A1 @virtual 0", "A2 @virtual 0", "B1 @virtual 1",
                                                "B2 @virtual 1"}));
  EXPECT_EQ(outputs(), (std::vector<std::string>{"SA @virtual 0", "SB @virtual 1"}));
  // Four inputs have the numbers 0 to 3, so 4 is the first number past the end.
  EXPECT_EQ(kvmidi::inputDeviceTransport(4), nullptr);
  EXPECT_EQ(kvmidi::inputDeviceTransport(-1), nullptr);
  EXPECT_STREQ(kvmidi::outputDeviceTransport(-1), "virtual 0") << "the mapper is the first output";

  // Releasing the source takes A1 off the list: B1 moves from number 2 to 1.
  a1.reset();
  EXPECT_EQ(inputs(),
            (std::vector<std::string>{"A2 @virtual 0", "B1 @virtual 1", "B2 @virtual 1"}));
  char name[kvmidi::kDeviceNameMax + 1];
  ASSERT_EQ(kvmidi::inputProductName(1, name), 0u);
  EXPECT_STREQ(name, "B1");
}

// Opening by name reaches the device on its own transport, both ways; a name both
// transports carry opens the first transport's device.
TEST_F(CombinedTransports, EachDeviceIsOpenedOnItsOwnTransport) {
  auto onlyB = kvmidi::virt::createSource("In B", 1);
  auto outB = sink("Out B", 1);
  auto sharedA = sink("Shared", 0);
  auto sharedB = sink("Shared", 1);

  ASSERT_EQ(kvOpenMidiInput(cstr("In B")), 1);
  ASSERT_EQ(kvOpenMidiOutput(cstr("Out B")), 1);
  kvStartMidiInput(4, 64);
  const Bytes request{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(const_cast<std::uint8_t*>(request.data())),
                                request.size()),
            1);
  EXPECT_EQ(takeReceived(1), std::vector<Bytes>{request});
  EXPECT_TRUE(takeReceived(0).empty());

  const Bytes reply{0xF0, 0x01, 0x02, 0xF7};
  onlyB->send(reply);
  // Without the flush the read loop could find nothing ready yet and stop short of the whole
  // reply.
  kvmidi::virt::flush();
  Bytes got;
  while (kvInputReady())
    got.push_back(static_cast<std::uint8_t>(kvInputDataByte()));
  EXPECT_EQ(got, reply);
  kvStopMidiInput();

  // Out B is still open, so this also moves the output port from one transport to the other with
  // no close between.
  ASSERT_EQ(kvOpenMidiOutput(cstr("Shared")), 1);
  ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(const_cast<std::uint8_t*>(request.data())),
                                request.size()),
            1);
  EXPECT_EQ(takeReceived(0), std::vector<Bytes>{request});
  EXPECT_TRUE(takeReceived(1).empty());
}

}  // namespace
