// The port library over a real JACK server, against a separate process that
// plays the unit's ports.
#include <errno.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"
#include "tests/support/process_memory.h"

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

// Every message is sent once: one lost or one too many is a failure.
constexpr auto kWait = 2000ms;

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
    kvmidi::TransportEvent e;
    while (kvmidi::pollTransportEvent(e)) {
    }
  }
  void TearDown() override {
    kvStopMidiInput();
    kvCloseMidiInput();
    kvCloseMidiOutput();
    if (peer_) peer_->writeLine("quit");
    peer_.reset();
  }

  // The next thing the peer received, or nothing.
  std::optional<std::string> peerReceived(std::chrono::milliseconds wait = kWait) {
    return peer_->waitFor("recv", wait);
  }
  // Nothing more arrives at the peer: a duplicate would show here.
  void expectPeerQuiet() {
    const auto extra = peer_->waitFor("recv", 100ms);
    EXPECT_FALSE(extra) << "unexpected: " << *extra;
  }

  // Has the peer send `m` once; what arrives through the library as System Exclusive
  // data within the wait, read until the first message end.
  // `verb`: "send", or "split" for the message in pieces of 64 bytes.
  Bytes peerSendsSysex(const Bytes& m, const std::string& verb = "send") {
    kvStopMidiInput();
    kvStartMidiInput(4, 128);
    Bytes got;
    peer_->writeLine(verb + hex(m));
    EXPECT_TRUE(peer_->waitFor("sent", 5s));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (got.size() < m.size() && std::chrono::steady_clock::now() < deadline) {
      const int b = kvInputDataByte();
      if (b >= 0)
        got.push_back(static_cast<std::uint8_t>(b));
      else
        std::this_thread::sleep_for(200us);
    }
    return got;
  }

  // Has the peer send the short message `m` once; what the library queues, or 0.
  unsigned long peerSendsShort(const Bytes& m) {
    peer_->writeLine("send" + hex(m));
    EXPECT_TRUE(peer_->waitFor("sent", 5s));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (kvShortDataReady()) return kvInputShortMsg();
      std::this_thread::sleep_for(200us);
    }
    return 0;
  }

  // Runs `send` while another thread reads what the peer receives, so that its
  // output pipe never fills; the first `count` lines, or fewer at the wait's end.
  template <typename Send>
  std::vector<std::string> peerReceivesWhile(std::size_t count, Send send) {
    std::vector<std::string> lines;
    std::thread reader([&] {
      while (lines.size() < count) {
        auto line = peer_->waitFor("recv", kWait);
        if (!line) return;
        lines.push_back(*line);
      }
    });
    send();
    reader.join();
    return lines;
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

TEST_F(JackPortLibrary, OutputArrivesByteForByte) {
  for (const Bytes& m : {sysex(11, 1), sysex(27, 2), sysex(600, 3), sysex(4000, 4)}) {
    Bytes copy = m;
    ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()), 1);
    EXPECT_EQ(peerReceived(), "recv" + hex(m)) << m.size() << " bytes";
  }
  char note[4] = {char(0x90), 0x3C, 0x64, 0};
  char mtc[4] = {char(0xF1), 0x23, 0, 0};
  ASSERT_EQ(kvOutputMessage(note), 1);
  EXPECT_EQ(peerReceived(), "recv 90 3C 64");
  ASSERT_EQ(kvOutputMessage(mtc), 1);
  EXPECT_EQ(peerReceived(), "recv F1 23");
  expectPeerQuiet();
}

// The largest message the server's MIDI buffer carries goes out whole; anything
// longer is refused at once, and nothing of it reaches the peer.
TEST_F(JackPortLibrary, LargestMessageIsCarriedAndLongerOnesAreRefused) {
  const std::size_t largest = kvmidi::largestLongMessage();
  ASSERT_GT(largest, 16000u) << "a JACK MIDI buffer holds well over 16 KB";
  struct Case {
    std::size_t length;
    int result;
  };
  for (const Case c : {Case{largest - 1, 1}, Case{largest, 1}, Case{largest + 1, 0}, Case{70000, 0},
                       Case{largest, 1}}) {
    Bytes m = sysex(c.length, static_cast<std::uint8_t>(c.length));
    Bytes copy = m;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()), c.result)
        << c.length << " bytes";
    if (c.result == 1) {
      EXPECT_EQ(peerReceived(5s), "recv" + hex(m)) << c.length << " bytes";
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms) << "refused at once";
    }
  }
  expectPeerQuiet();
}

// A burst: every call waits until its message is in the port buffer, none is
// dropped, and the peer sees them all in order, byte for byte.
TEST_F(JackPortLibrary, BurstArrivesWholeAndInOrder) {
  constexpr int kCount = 1000;
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    Bytes m = sysex(28, static_cast<std::uint8_t>(i));
    m[1] = static_cast<std::uint8_t>(i >> 7);
    m[2] = static_cast<std::uint8_t>(i & 0x7F);
    expected.push_back("recv" + hex(m));
  }
  for (int i = 0; i < kCount; ++i)
    expected.push_back("recv" + hex({0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40}));
  int longSent = 0, shortSent = 0;
  const auto lines = peerReceivesWhile(expected.size(), [&] {
    for (int i = 0; i < kCount; ++i) {
      Bytes m = sysex(28, static_cast<std::uint8_t>(i));
      m[1] = static_cast<std::uint8_t>(i >> 7);
      m[2] = static_cast<std::uint8_t>(i & 0x7F);
      longSent += kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size());
    }
    char note[4] = {char(0x90), 0, 0x40, 0};
    for (int i = 0; i < kCount; ++i) {
      note[1] = static_cast<char>(i & 0x7F);
      shortSent += kvOutputMessage(note);
    }
  });
  EXPECT_EQ(longSent, kCount);
  EXPECT_EQ(shortSent, kCount);
  for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i)
    ASSERT_EQ(lines[i], expected[i]) << "message " << i;
  EXPECT_EQ(lines.size(), expected.size());
  expectPeerQuiet();
}

// The first message after an open is never lost: the open waits until the
// connection carries data.
TEST_F(JackPortLibrary, FirstMessageAfterOpenArrives) {
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(kvCloseMidiOutput(), 1);
    ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
    Bytes m = sysex(11, static_cast<std::uint8_t>(round));
    Bytes copy = m;
    ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()), 1);
    EXPECT_EQ(peerReceived(), "recv" + hex(m)) << "round " << round;
  }
  expectPeerQuiet();
}

TEST_F(JackPortLibrary, InputArrivesByteForByte) {
  const Bytes reply = sysex(27, 7);
  EXPECT_EQ(peerSendsSysex(reply), reply);
  EXPECT_EQ(kvInputReady(), 0) << "one end after the message";
  // A message longer than one buffer continues in the next ones.
  const Bytes big = sysex(300, 9);
  EXPECT_EQ(peerSendsSysex(big), big);
  // Split over several events by the sender, it is put together again.
  EXPECT_EQ(peerSendsSysex(big, "split"), big);
  EXPECT_EQ(kvInputReady(), 0) << "one end after the message";
  const Bytes twoPieces = sysex(100, 11);
  EXPECT_EQ(peerSendsSysex(twoPieces, "split"), twoPieces);
  kvStopMidiInput();

  kvStartMidiInput(4, 128);
  EXPECT_EQ(peerSendsShort({0xF1, 0x23}), 0x23F1u);
  EXPECT_EQ(peerSendsShort({0x90, 0x3C, 0x64}), 0x643C90u);
  EXPECT_EQ(peerSendsShort({0xFE}), 0xFEu);
  kvStopMidiInput();
}

// A System Exclusive message that never ends is put together only up to 1 MB, then
// dropped whole and said in the debug output; memory stays bounded, and the message
// after it arrives as usual.
TEST_F(JackPortLibrary, UnterminatedSystemExclusiveIsDroppedWithBoundedMemory) {
  kvDebugState(1);
  kvStartMidiInput(4, 128);
  const long before = qbtest::privateResidentKb();
  ::testing::internal::CaptureStderr();
  peer_->writeLine("stream 16777216");
  const bool streamed = peer_->waitFor("streamed", 60s).has_value();
  const long after = qbtest::privateResidentKb();
  const Bytes reply = sysex(27, 7);
  const Bytes got = peerSendsSysex(reply);  // stops capture: the drop is reported
  const std::string debug = ::testing::internal::GetCapturedStderr();
  kvDebugState(0);
  ASSERT_TRUE(streamed);
  std::printf("private memory: %ld kB before, %ld kB after 16 MB without F7\n", before, after);
  if (qbtest::kPrivateMemoryTells) {
    EXPECT_LT(after - before, 4096) << before << " kB before, " << after << " kB after";
  }
  EXPECT_EQ(got, reply);
  EXPECT_NE(debug.find("dropped 1 System Exclusive message(s) longer than 1048576 bytes"),
            std::string::npos)
      << debug;
}

TEST_F(JackPortLibrary, NoPortsOnceThePeerIsGone) {
  peer_->writeLine("quit");
  peer_->stop(SIGTERM);
  peer_.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(kvOpenMidiInput(cstr(kIn)), 0);
  EXPECT_EQ(kvOpenMidiOutput(cstr(kOut)), 0);
}

// The peer killed and a new one started under the same names: the open ports are no longer
// connected to anything, and the library says so for as long as they stay open; opened
// again, they are.
TEST_F(JackPortLibrary, ConnectionsGoneWithTheirDeviceAreSaidEvenWhenItsNameIsBack) {
  EXPECT_EQ(kvmidi::openPortsConnected(), 1);
  peer_->stop(SIGKILL);
  peer_ = std::make_unique<qbtest::ChildProcess>(std::vector<std::string>{MIDI_PEER_PATH});
  ASSERT_TRUE(peer_->waitFor("ready", 10s)) << "the peer did not start";
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (kvmidi::openPortsConnected() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kvmidi::openPortsConnected(), 0);
  EXPECT_GE(kvmidi::findOutputDevice(kOut.c_str()), 0) << "the name is back";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(kvmidi::openPortsConnected(), 0) << "never connected again by itself";
  ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  EXPECT_EQ(kvmidi::openPortsConnected(), 1);
  kvCloseMidiInput();
  kvCloseMidiOutput();
  EXPECT_EQ(kvmidi::openPortsConnected(), -1) << "nothing open";
}

// JACK as a patchbay tool sees it.
class Observer {
 public:
  Observer() {
    jack_status_t status{};
    client_ = jack_client_open("observer", JackNoStartServer, &status);
    // Active, so that it follows the graph as a patchbay does.
    if (client_ != nullptr) jack_activate(client_);
  }
  ~Observer() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ok() const { return client_ != nullptr; }
  std::vector<std::string> ports(const std::string& pattern) {
    std::vector<std::string> names;
    const char** found = jack_get_ports(client_, pattern.c_str(), nullptr, 0);
    if (found == nullptr) return names;
    for (const char** p = found; *p != nullptr; ++p)
      names.emplace_back(*p);
    jack_free(found);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The ports as this client sees them once the graph has settled. jackd changes every
  // client's view before a port call returns; PipeWire's JACK library tells the others
  // a moment later, so there the view is awaited, for a second at most.
  std::vector<std::string> portsSettled(const std::string& pattern,
                                        const std::vector<std::string>& expected) {
    const bool await = qbtest::SharedJackServer()->external();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::string> names = ports(pattern);
    while (await && names != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      names = ports(pattern);
    }
    return names;
  }
  // A MIDI port of the observer's own, as another program's device.
  bool addPort(const std::string& name, bool output) {
    return jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                              output ? JackPortIsOutput : JackPortIsInput, 0) != nullptr;
  }
  int connections(const std::string& port) {
    return jack_port_connected(jack_port_by_name(client_, port.c_str()));
  }
  bool clientExists(const std::string& name) {
    char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
    if (uuid == nullptr) return false;
    jack_free(uuid);
    return true;
  }

 private:
  jack_client_t* client_ = nullptr;
};

// Takes events until `want` of them have come or the wait is over.
std::vector<kvmidi::TransportEvent> takeEvents(std::size_t want, std::chrono::milliseconds wait) {
  std::vector<kvmidi::TransportEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (events.size() < want && std::chrono::steady_clock::now() < deadline) {
    kvmidi::TransportEvent e;
    if (kvmidi::pollTransportEvent(e))
      events.push_back(e);
    else
      std::this_thread::sleep_for(5ms);
  }
  return events;
}

bool hasEvent(const std::vector<kvmidi::TransportEvent>& events, kvmidi::TransportEventKind kind,
              bool input, const std::string& name) {
  return std::any_of(events.begin(), events.end(), [&](const kvmidi::TransportEvent& e) {
    return e.kind == kind && e.input == input && name == e.name;
  });
}

// One client, named after the program, carries both ports; closing the last port
// closes it, and a lookup on its own leaves no client behind.
TEST_F(JackPortLibrary, OneClientNamedAfterTheProgram) {
  Observer observer;
  ASSERT_TRUE(observer.ok());
  const std::string self = program_invocation_short_name;
  EXPECT_EQ(observer.ports("^" + self + ":"),
            (std::vector<std::string>{self + ":in", self + ":out"}));
  EXPECT_TRUE(observer.ports("^KvMidi32").empty());
  EXPECT_EQ(observer.connections(self + ":in"), 1);
  EXPECT_EQ(observer.connections(self + ":out"), 1);

  ASSERT_EQ(kvCloseMidiInput(), 1);
  EXPECT_EQ(observer.portsSettled("^" + self + ":", {self + ":out"}),
            std::vector<std::string>{self + ":out"});
  ASSERT_EQ(kvCloseMidiOutput(), 1);
  EXPECT_TRUE(observer.portsSettled("^" + self + ":", {}).empty());
  // PipeWire's JACK library goes on naming a client that has closed: only jackd can tell.
  if (qbtest::SharedJackServer()->external()) return;
  EXPECT_FALSE(observer.clientExists(self)) << "closed with the last port";

  EXPECT_EQ(kvOpenMidiInput(cstr("No such device")), 0);
  EXPECT_TRUE(observer.clientExists(self)) << "the lookup's client";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(observer.clientExists(self)) << "a lookup's client lingers";
}

TEST_F(JackPortLibrary, ReportsDevicesComingAndGoing) {
  using Kind = kvmidi::TransportEventKind;
  auto other = std::make_unique<qbtest::ChildProcess>(
      std::vector<std::string>{MIDI_PEER_PATH, "--source", "Other source", "--sink", "Other sink"});
  ASSERT_TRUE(other->waitFor("ready", 10s));
  const auto appeared = takeEvents(2, 2s);
  EXPECT_TRUE(hasEvent(appeared, Kind::DeviceAppeared, true, "Other source"));
  EXPECT_TRUE(hasEvent(appeared, Kind::DeviceAppeared, false, "Other sink"));
  other->writeLine("quit");
  other->stop(SIGTERM);
  const auto vanished = takeEvents(2, 2s);
  EXPECT_TRUE(hasEvent(vanished, Kind::DeviceVanished, true, "Other source"));
  EXPECT_TRUE(hasEvent(vanished, Kind::DeviceVanished, false, "Other sink"));
  EXPECT_EQ(kvmidi::droppedTransportEvents(), 0u);
}

// Events name a device as the lists do: whole, and told apart by client from a port of
// the same name, also once it has gone.
TEST_F(JackPortLibrary, EventsNameDevicesAsTheListsDo) {
  using Kind = kvmidi::TransportEventKind;
  const std::string longSink = "Quillbeck 8x8 MIDI interface [24] SMPTE (playback) of a long name";
  auto other = std::make_unique<qbtest::ChildProcess>(
      std::vector<std::string>{MIDI_PEER_PATH, "--source", kIn, "--sink", longSink});
  ASSERT_TRUE(other->waitFor("ready", 10s));
  const auto appeared = takeEvents(2, 2s);
  ASSERT_EQ(appeared.size(), 2u);
  const kvmidi::TransportEvent& source = appeared[0].input ? appeared[0] : appeared[1];
  const std::string sourceName = source.name;
  EXPECT_EQ(source.kind, Kind::DeviceAppeared);
  EXPECT_EQ(sourceName.find(':'), sourceName.size() - kIn.size() - 1) << sourceName;
  EXPECT_EQ(sourceName.substr(0, 6), "qbpeer") << "told apart by its client";
  EXPECT_TRUE(hasEvent(appeared, Kind::DeviceAppeared, false, longSink));
  std::vector<std::string> inputs;
  for (unsigned i = 0; i < kvmidi::inputDeviceCount(); ++i) {
    char name[kvmidi::kDeviceNameMax + 1];
    if (kvmidi::inputProductName(static_cast<int>(i), name) == 0) inputs.emplace_back(name);
  }
  EXPECT_EQ(std::count(inputs.begin(), inputs.end(), sourceName), 1)
      << "the event's name is a device name";
  other->writeLine("quit");
  other->stop(SIGTERM);
  const auto vanished = takeEvents(2, 2s);
  EXPECT_TRUE(hasEvent(vanished, Kind::DeviceVanished, true, sourceName));
  EXPECT_TRUE(hasEvent(vanished, Kind::DeviceVanished, false, longSink));
}

// The server goes away while both ports are open: the process lives on, the stop
// is reported, every call fails at once, the ports close, and once a server runs
// again the library works as before.
// Within a scope one listing serves every lookup; the first after it is fresh.
TEST_F(JackPortLibrary, AScopeListsTheDevicesOnceAndTheListingAfterItIsFresh) {
  Observer observer;
  ASSERT_TRUE(observer.ok());
  const unsigned before = kvmidi::inputDeviceCount();
  {
    kvmidi::DeviceListScope lists;
    EXPECT_EQ(kvmidi::inputDeviceCount(), before);
    ASSERT_TRUE(observer.addPort("scope-late", true));
    ASSERT_EQ(observer.portsSettled("observer:scope-late", {"observer:scope-late"}),
              std::vector<std::string>{"observer:scope-late"});
    EXPECT_EQ(kvmidi::inputDeviceCount(), before);
    EXPECT_EQ(kvmidi::findInputDevice("scope-late"), -5);
    EXPECT_EQ(kvOpenMidiInput(cstr(kIn)), 1) << "opens by the scope's listing";
  }
  EXPECT_EQ(kvmidi::inputDeviceCount(), before + 1);
  EXPECT_GE(kvmidi::findInputDevice("scope-late"), 0);
}

TEST(JackServerStop, CallsFailCleanlyAndTheLibraryRecovers) {
  ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  if (qbtest::SharedJackServer()->external()) GTEST_SKIP() << "the server is not ours to stop";
  const std::string shared = qbtest::SharedJackServer()->name();
  {
    qbtest::JackServer own(qbtest::kJackTestPeriod);  // the default server while it lives
    ASSERT_TRUE(own.ok()) << own.error();
    qbtest::ChildProcess peer({MIDI_PEER_PATH});
    ASSERT_TRUE(peer.waitFor("ready", 10s));
    ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
    ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
    kvStartMidiInput(4, 128);
    kvmidi::TransportEvent e;
    while (kvmidi::pollTransportEvent(e)) {
    }

    own.stop(SIGKILL);
    const auto events = takeEvents(1, 3s);
    ASSERT_EQ(events.size(), 1u) << "the stop is reported";
    EXPECT_EQ(events[0].kind, kvmidi::TransportEventKind::ServerStopped);

    Bytes m = sysex(27, 1);
    char note[4] = {char(0x90), 0x3C, 0x64, 0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(m.data()), m.size()), 0);
    EXPECT_EQ(kvOutputMessage(note), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "no waiting on a dead server";
    EXPECT_EQ(kvInputDataByte(), -1);
    kvStopMidiInput();
    EXPECT_EQ(kvCloseMidiInput(), 1);
    EXPECT_EQ(kvCloseMidiOutput(), 1);
    EXPECT_EQ(kvOpenMidiOutput(cstr(kOut)), 0) << "no server, no device";
    peer.stop(SIGKILL);
  }
  setenv("JACK_DEFAULT_SERVER", shared.c_str(), 1);
  qbtest::ChildProcess peer({MIDI_PEER_PATH});
  ASSERT_TRUE(peer.waitFor("ready", 10s));
  ASSERT_EQ(kvOpenMidiInput(cstr(kIn)), 1);
  ASSERT_EQ(kvOpenMidiOutput(cstr(kOut)), 1);
  Bytes m = sysex(27, 2);
  Bytes copy = m;
  ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(copy.data()), copy.size()), 1);
  EXPECT_EQ(peer.waitFor("recv", kWait), "recv" + hex(m));
  kvCloseMidiInput();
  kvCloseMidiOutput();
  peer.writeLine("quit");
}

}  // namespace

namespace {

// The device probe on its own ports: a request asked of every output at once, and of one
// output alone, reaches the peer exactly once each; an answer is credited to the input it
// came on; and the probe's ports are never listed as devices nor announced as arrivals.
TEST_F(JackPortLibrary, ProbeAsksEachOutputOnceAndKnowsTheAnsweringInput) {
  std::vector<std::string> inputs, outputs;
  {
    kvmidi::DeviceProbe probe;
    inputs = probe.inputNames();
    outputs = probe.outputNames();
    const auto out = std::find(outputs.begin(), outputs.end(), kOut);
    const auto in = std::find(inputs.begin(), inputs.end(), kIn);
    ASSERT_NE(out, outputs.end());
    ASSERT_NE(in, inputs.end());
    EXPECT_EQ(probe.capturingInputs(), inputs.size());
    {
      // A second probe beside the first lists the same devices: none of the first's ports.
      kvmidi::DeviceProbe beside;
      EXPECT_EQ(beside.inputNames(), inputs);
      EXPECT_EQ(beside.outputNames(), outputs);
    }
    const Bytes request{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::vector<std::size_t> every(outputs.size());
    for (std::size_t i = 0; i < every.size(); ++i)
      every[i] = i;
    const auto position = static_cast<std::size_t>(out - outputs.begin());
    for (const auto& asked : {every, std::vector<std::size_t>{position}, every}) {
      SCOPED_TRACE(asked.size() == 1 ? "alone" : "every output");
      EXPECT_EQ(probe.sendToAll(asked, request.data(), request.size()), asked.size());
      const auto got = peerReceived();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, "recv" + hex(request));
      expectPeerQuiet();
    }
    const Bytes answer = sysex(15, 9);
    peer_->writeLine("send" + hex(answer));
    ASSERT_TRUE(peer_->waitFor("sent", 5s));
    std::size_t from = SIZE_MAX;
    std::vector<std::uint8_t> message;
    ASSERT_TRUE(probe.take(from, message, std::chrono::steady_clock::now() + kWait));
    EXPECT_EQ(from, static_cast<std::size_t>(in - inputs.begin()));
    EXPECT_EQ(message, answer);
  }
  // Nothing came or went but the probe's own ports, which are no devices.
  std::this_thread::sleep_for(300ms);
  kvmidi::TransportEvent e;
  while (kvmidi::pollTransportEvent(e))
    ADD_FAILURE() << "transport event for \"" << e.name << "\"";
}

}  // namespace
