// libjack loaded at run time: KVMIDI_API chooses the library, and a library that cannot
// serve makes JACK unavailable without harm.
#include "common/JackLibrary.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/jack_environment.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

class JackLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem(); }
};

// On jackd (the private server): the usual library serves, whether asked for or not.
TEST_F(JackLibrary, JackdServesThroughTheUsualLibrary) {
  if (qbtest::SharedJackServer()->external()) GTEST_SKIP() << "no jackd of our own";
  for (const char* api : {"jack", "jack-jackd"}) {
    SCOPED_TRACE(api);
    ::setenv("KVMIDI_API", api, 1);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("jack_library_test", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr) << "status 0x" << std::hex << status;
    EXPECT_FALSE(qb::jack::UsingPipeWire()) << qb::jack::LoadedLibraryPath();
    EXPECT_NE(jack_get_client_name(client), nullptr);
    EXPECT_EQ(jack_client_close(client), 0);
  }
}

// PipeWire's library asked for where no PipeWire daemon runs: loaded beside jackd's (which
// served a client of this process before), it finds no server and says so; and asked for
// anything, the process finds no PipeWire to fall back on.
TEST_F(JackLibrary, PipeWireWithoutItsDaemonIsNoServer) {
  const bool ownJackd = !qbtest::SharedJackServer()->external();
  jack_status_t status{};
  if (ownJackd) {
    ::setenv("KVMIDI_API", "jack", 1);
    jack_client_t* client = jack_client_open("jack_library_test", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(jack_client_close(client), 0);
  }
  const auto empty =
      std::filesystem::temp_directory_path() / ("qb-no-pipewire-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  EXPECT_FALSE(qb::jack::PipeWireDaemonRunning());
  ::setenv("KVMIDI_API", "jack-pipewire", 1);
  EXPECT_EQ(jack_client_open("jack_library_test", JackNoStartServer, &status), nullptr);
  EXPECT_NE(status & JackFailure, 0);
  EXPECT_GT(jack_client_name_size(), 0);  // what needs no server is still answered
  ::setenv("KVMIDI_API", "jack", 1);
  jack_client_t* client = jack_client_open("jack_library_test", JackNoStartServer, &status);
  EXPECT_EQ(client != nullptr, ownJackd);  // jackd serves again where it runs
  if (ownJackd) {
    EXPECT_FALSE(qb::jack::UsingPipeWire());
  }
  if (client != nullptr) {
    EXPECT_EQ(jack_client_close(client), 0);
  }
  std::filesystem::remove_all(empty);
}

}  // namespace
