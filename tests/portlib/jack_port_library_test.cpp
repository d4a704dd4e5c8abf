// The port library over a real JACK server, against a separate process that
// plays the unit's ports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kIn = "In-SMPTE USB Quillbeck 8x8";
const std::string kOut = "Out-SMPTE USB Quillbeck 8x8";

char* cstr(const std::string& s) {
  return const_cast<char*>(s.c_str());
}

std::string hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (auto v : b) {
    std::snprintf(buf, sizeof buf, " %02X", v);
    out += buf;
  }
  return out;
}

Bytes sysex(std::size_t length, std::uint8_t seed) {
  Bytes b(length);
  b.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < length; ++i)
    b[i] = static_cast<std::uint8_t>((seed + 3 * i) & 0x7F);
  b.back() = 0xF7;
  return b;
}

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

// JACK without realtime scheduling drops a cycle's MIDI now and then (an xrun), most
// often in instrumented builds. A message that does not arrive is sent again, a few
// times at most; what arrives must be the message, byte for byte.
constexpr int kAttempts = 4;
constexpr auto kWait = 1500ms;

class JackPortLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    peer_ = std::make_unique<qbtest::ChildProcess>(std::vector<std::string>{MIDI_PEER_PATH});
    ASSERT_TRUE(peer_->waitFor("ready", 10s)) << "the peer did not start";
    ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
    ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
    while (kvShortDataReady())
      kvInputShortMsg();
  }
  void TearDown() override {
    kvCloseMidiInput();
    kvCloseMidiOutput();
    if (peer_) peer_->writeLine("quit");
    peer_.reset();
  }

  // Sends through the library (`send`) until the peer reports what it received; that
  // line, or nothing.
  template <typename Send>
  std::optional<std::string> sendToPeer(Send send) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      send();
      if (auto line = peer_->waitFor("recv", kWait)) return line;
    }
    return std::nullopt;
  }

  // Has the peer send `m` until it arrives through the library as System Exclusive
  // data, each attempt in a fresh capture; what arrived.
  Bytes peerSendsSysex(const Bytes& m) {
    Bytes got;
    for (int attempt = 0; attempt < kAttempts && got.size() < m.size(); ++attempt) {
      kvStopMidiInput();
      kvStartMidiInput(4, 128);
      got.clear();
      peer_->writeLine("send" + hex(m));
      EXPECT_TRUE(peer_->waitFor("sent", 5s));
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      while (got.size() < m.size() && std::chrono::steady_clock::now() < deadline) {
        const int b = kvInputDataByte();
        if (b >= 0)
          got.push_back(static_cast<std::uint8_t>(b));
        else
          std::this_thread::sleep_for(200us);
      }
    }
    return got;
  }

  // Has the peer send the short message `m` until the library queues one; that one.
  unsigned long peerSendsShort(const Bytes& m) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      peer_->writeLine("send" + hex(m));
      EXPECT_TRUE(peer_->waitFor("sent", 5s));
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      while (std::chrono::steady_clock::now() < deadline) {
        if (kvShortDataReady()) return kvInputShortMsg();
        std::this_thread::sleep_for(200us);
      }
    }
    return 0;
  }

  std::unique_ptr<qbtest::ChildProcess> peer_;
};

TEST_F(JackPortLibrary, ChoosesJackAndFindsTheUnitPorts) {
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  EXPECT_EQ(std::string(name), kIn);
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_EQ(std::string(name), kOut);
}

#ifdef __SANITIZE_THREAD__
// Under ThreadSanitizer the sending process is slow enough to miss JACK cycles,
// and the server drops what a late client wrote; keep the long message short.
constexpr std::size_t kLongMessage = 200;
#else
constexpr std::size_t kLongMessage = 600;
#endif

TEST_F(JackPortLibrary, OutputArrivesByteForByte) {
  for (const Bytes& m : {sysex(11, 1), sysex(27, 2), sysex(kLongMessage, 3)}) {
    Bytes copy = m;
    EXPECT_EQ(sendToPeer([&] {
                ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()),
                          1);
              }),
              "recv" + hex(m));
  }
  char note[4] = {char(0x90), 0x3C, 0x64, 0};
  char mtc[4] = {char(0xF1), 0x23, 0, 0};
  EXPECT_EQ(sendToPeer([&] { ASSERT_EQ(kvOutputMessage(note), 1); }), "recv 90 3C 64");
  EXPECT_EQ(sendToPeer([&] { ASSERT_EQ(kvOutputMessage(mtc), 1); }), "recv F1 23");
}

TEST_F(JackPortLibrary, InputArrivesByteForByte) {
  const Bytes reply = sysex(27, 7);
  EXPECT_EQ(peerSendsSysex(reply), reply);
  EXPECT_EQ(kvInputReady(), 0) << "one end after the message";
  // A message longer than one buffer continues in the next ones.
  const Bytes big = sysex(300, 9);
  EXPECT_EQ(peerSendsSysex(big), big);
  kvStopMidiInput();

  kvStartMidiInput(4, 128);
  EXPECT_EQ(peerSendsShort({0xF1, 0x23}), 0x23F1u);
  EXPECT_EQ(peerSendsShort({0x90, 0x3C, 0x64}), 0x643C90u);
  EXPECT_EQ(peerSendsShort({0xFE}), 0xFEu);
  kvStopMidiInput();
}

TEST_F(JackPortLibrary, NoPortsOnceThePeerIsGone) {
  peer_->writeLine("quit");
  peer_->stop(SIGTERM);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(kvOpenMidiInput(cstr(kIn)), 0);
  EXPECT_EQ(kvOpenMidiOutput(cstr(kOut)), 0);
}

}  // namespace
