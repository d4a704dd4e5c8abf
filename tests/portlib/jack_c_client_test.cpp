// A C client with no Qt of its own uses the library's dialogs over a private JACK
// server, against the peer process: the library starts its own user-interface
// thread, the setup dialog blocks the client until it ends, and the monitor updates
// itself while the client only polls. A stand-in user (dialog_robot, preloaded into
// the client) answers the dialogs and reports what they show.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/jack_environment.h"

namespace {

using namespace std::chrono_literals;

const std::string kIn = "In-SMPTE USB Quillbeck 8x8";
const std::string kOut = "Out-SMPTE USB Quillbeck 8x8";

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

// A System Exclusive message of `length` bytes, every data byte `fill`, as hex.
std::string hexSysex(int length, const char* fill = "44") {
  std::string out = " F0";
  for (int i = 1; i + 1 < length; ++i)
    out += std::string(" ") + fill;
  return out + " F7";
}

// The shared libraries a program asks the loader for.
std::set<std::string> neededLibraries(const std::string& program) {
  std::set<std::string> needed;
  FILE* p = popen(("readelf -d " + program).c_str(), "r");
  if (p == nullptr) return needed;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string s = line;
    const auto open = s.find("Shared library: [");
    if (open == std::string::npos) continue;
    const auto from = open + 17;
    needed.insert(s.substr(from, s.find(']', from) - from));
  }
  pclose(p);
  return needed;
}

// The client's environment: a stand-in user preloaded, offscreen widgets, JACK.
// Under AddressSanitizer: the runner's options with `extra` added.
std::string asanOptions(const std::string& extra) {
  const char* runner = std::getenv("ASAN_OPTIONS");
  return (runner != nullptr && runner[0] != '\0' ? std::string(runner) + ":" : "") + extra;
}

// The client's environment. Under AddressSanitizer the preloaded stand-in comes before
// the sanitizer's runtime, and what Qt's own thread pools leave at exit is not ours to
// judge (qt_exit.lsan lists only allocations made inside Qt's core library).
std::map<std::string, std::string> clientEnvironment() {
  return {{"LD_PRELOAD", ROBOT_PATH},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"KVMIDI_API", "jack"},
          {"KV_ROBOT_INPUT", kIn},
          {"KV_ROBOT_OUTPUT", kOut},
          {"ASAN_OPTIONS", asanOptions("verify_asan_link_order=0")},
          {"LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") + QT_EXIT_LSAN}};
}

// The peer is a test tool: its own leaks at exit are not looked for here.
std::map<std::string, std::string> peerEnvironment() {
  return {{"ASAN_OPTIONS", asanOptions("detect_leaks=0")}};
}

// Lets the peer close its JACK client itself: a killed one leaves its ports behind for a
// moment, and the next test would find them first.
void endPeer(qbtest::ChildProcess& peer) {
  peer.writeLine("quit");
  EXPECT_EQ(peer.stop(0), 0) << "the peer did not end by itself";
}

// Under ThreadSanitizer the client's Qt, uninstrumented, hands work to its own thread
// pools (image conversion, runnables) under futex-based locks the sanitizer cannot see,
// and every run reports those hand-overs inside Qt. The monitor's path from the
// transport thread to the widgets runs under ThreadSanitizer in DialogWidgets instead.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "Qt's thread pools are opaque to ThreadSanitizer"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(JackCClient, LinksOnlyThePortLibrary) {
  for (const std::string& lib : neededLibraries(C_CLIENT_PATH)) {
    if (lib.rfind("libasan", 0) == 0 || lib.rfind("libtsan", 0) == 0 ||
        lib.rfind("libubsan", 0) == 0)
      continue;
    EXPECT_TRUE(lib == "libKvMidi32.so.1" || lib == "libc.so.6") << lib;
  }
  EXPECT_EQ(neededLibraries(C_CLIENT_PATH).count("libKvMidi32.so.1"), 1u);
}

TEST(JackCClient, RunsTheSetupDialogAndTheMonitorOverJack) {
  SKIP_UNDER_TSAN();
  ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  qbtest::ChildProcess peer({MIDI_PEER_PATH}, peerEnvironment());
  ASSERT_TRUE(peer.waitFor("ready", 10s)) << "the peer did not start";
  qbtest::ChildProcess client({C_CLIENT_PATH}, clientEnvironment());
  ASSERT_TRUE(client.waitFor("ready", 10s));

  // Nothing chosen yet: the warning, then the user's choice; the call returns after it.
  client.writeLine("dialog");
  const auto warning = client.waitFor("robot warning", 20s);
  ASSERT_TRUE(warning) << "no warning box";
  EXPECT_EQ(*warning, "robot warning |No MIDI input or output drivers|currently selected.");
  EXPECT_TRUE(client.waitFor("robot picked", 10s));
  EXPECT_EQ(client.waitFor("input ", 10s).value_or(""), "input " + kIn);
  EXPECT_EQ(client.waitFor("output ", 10s).value_or(""), "output " + kOut);

  // The output was opened again, on the chosen port.
  client.writeLine("send 12");
  EXPECT_EQ(client.waitFor("sent", 10s).value_or(""), "sent 1");
  EXPECT_EQ(peer.waitFor("recv", 5s).value_or(""), "recv" + hexSysex(12, "33"));

  // The stand-in user may see the monitor before the client says it is back.
  client.writeLine("monitor");
  EXPECT_EQ(client.waitFor("robot monitor", 10s).value_or(""), "robot monitor 0 bytes received");
  peer.writeLine("send" + hexSysex(20));
  ASSERT_TRUE(peer.waitFor("sent", 5s));
  peer.writeLine("send" + hexSysex(6));
  ASSERT_TRUE(peer.waitFor("sent", 5s));
  // The client only polls; the monitor shows each total as it arrives.
  std::string shown;
  while (shown != "robot monitor 26 bytes received") {
    const auto line = client.waitFor("robot monitor", 10s);
    ASSERT_TRUE(line) << "the monitor stopped at: " << shown;
    shown = *line;
    ASSERT_TRUE(shown == "robot monitor 20 bytes received" ||
                shown == "robot monitor 26 bytes received")
        << shown;
  }

  client.writeLine("quit");
  EXPECT_TRUE(client.waitFor("bye", 10s));
  // It ends by itself, its user-interface thread with it: no signal, status 0.
  EXPECT_EQ(client.stop(0), 0) << "the client did not end cleanly";
  endPeer(peer);
}

}  // namespace

namespace {

// A client that returns from main with the monitor still up, its ports open and input
// captured: the library's user-interface thread ends with the process, which exits with
// status 0 rather than crashing in its exit handlers.
TEST(JackCClient, ExitingWithTheMonitorOpenEndsCleanly) {
  SKIP_UNDER_TSAN();
  ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  qbtest::ChildProcess peer({MIDI_PEER_PATH}, peerEnvironment());
  ASSERT_TRUE(peer.waitFor("ready", 10s)) << "the peer did not start";
  qbtest::ChildProcess client({C_CLIENT_PATH}, clientEnvironment());
  ASSERT_TRUE(client.waitFor("ready", 10s));
  client.writeLine("dialog");
  ASSERT_TRUE(client.waitFor("output ", 20s));
  client.writeLine("monitor");
  ASSERT_TRUE(client.waitFor("robot monitor 0 bytes received", 10s));
  peer.writeLine("send" + hexSysex(9));
  ASSERT_TRUE(peer.waitFor("sent", 5s));
  const auto shown = client.waitFor("robot monitor 9 bytes received", 10s);
  if (!shown) {  // what the client read meanwhile, if anything
    client.writeLine("exit");
    while (auto line = client.readLine(2s))
      ADD_FAILURE() << "the client said: " << *line;
  }
  ASSERT_TRUE(shown);
  client.writeLine("exit");
  EXPECT_TRUE(client.waitFor("bye", 10s));
  EXPECT_EQ(client.stop(0), 0) << "the client did not end cleanly";
  endPeer(peer);
}

}  // namespace

namespace {

// With no display the dialog cannot be shown: the ports are opened again as they were,
// the monitor stays away, and the library never starts Qt.
TEST(JackCClient, WithoutADisplayThePortsReopenAsTheyWere) {
  ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
  qbtest::ChildProcess peer({MIDI_PEER_PATH}, peerEnvironment());
  ASSERT_TRUE(peer.waitFor("ready", 10s)) << "the peer did not start";
  auto env = clientEnvironment();
  env["QT_QPA_PLATFORM"] = "";
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  qbtest::ChildProcess client({C_CLIENT_PATH}, env);
  ASSERT_TRUE(client.waitFor("ready", 10s));
  client.writeLine("open-input " + kIn);
  client.writeLine("open-output " + kOut);
  client.writeLine("dialog");
  client.writeLine("send 12");
  std::vector<std::string> lines;
  // Every line up to and including the first that starts with `prefix`.
  auto readUntil = [&](const std::string& prefix) {
    while (auto line = client.readLine(10s)) {
      lines.push_back(*line);
      if (line->rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(readUntil("sent "));
  EXPECT_EQ(peer.waitFor("recv", 5s).value_or(""), "recv" + hexSysex(12, "33"));
  client.writeLine("monitor");
  ASSERT_TRUE(readUntil("monitor"));
  peer.writeLine("send" + hexSysex(20));
  ASSERT_TRUE(peer.waitFor("sent", 5s));
  ASSERT_TRUE(readUntil("read "));
  client.writeLine("quit");
  ASSERT_TRUE(readUntil("bye"));
  const std::vector<std::string> expected = {"opened 1",       "opened 1", "input " + kIn,
                                             "output " + kOut, "sent 1",   "monitor",
                                             "read 20",        "bye"};
  EXPECT_EQ(lines, expected) << "no line of the stand-in user: Qt never started";
  EXPECT_EQ(client.stop(0), 0);
  endPeer(peer);
}

}  // namespace
