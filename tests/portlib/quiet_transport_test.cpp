// With no MIDI system at all (no JACK server, and here no ALSA sequencer either), opening
// a port fails by its result alone: libjack's, alsa-lib's and RtMidi's complaints reach
// stderr only with the library's debug flag on. Each case runs in a fresh process, since
// the transport is chosen once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "portlib/include/kvmidi/KvMidi32.h"

namespace {

// Opens the unit's ports with no server to be found; exits with the two results.
[[noreturn]] void openWithoutServer(bool debug) {
  const std::string server = "qb-no-server-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  unsetenv("KVMIDI_API");
  unsetenv("KVMIDI_DEBUG");
  if (debug) kvDebugState(1);
  const int in = kvOpenMidiInput(const_cast<char*>("In-SMPTE USB Quillbeck 8x8"));
  const int out = kvOpenMidiOutput(const_cast<char*>("Out-SMPTE USB Quillbeck 8x8"));
  std::exit(in * 2 + out);
}

class QuietTransport : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuietTransport, FailedOpenPrintsNothing) {
  EXPECT_EXIT(openWithoutServer(false), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(QuietTransport, DebugFlagShowsTheDiagnostics) {
  EXPECT_EXIT(openWithoutServer(true), ::testing::ExitedWithCode(0), "KvMidi32: libjack: ");
}

// The debug output says why no JACK device is listed: libjack's status in words.
TEST_F(QuietTransport, DebugFlagShowsWhyTheServerWasNotReached) {
  EXPECT_EXIT(openWithoutServer(true), ::testing::ExitedWithCode(0),
              "KvMidi32: no JACK client: [^\n]*server not found");
}

}  // namespace
