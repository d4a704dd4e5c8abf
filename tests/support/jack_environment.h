// One private JACK server for a whole test program: register JackEnvironment once, and
// each test asks SharedJackServer() for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/jack_server.h"

namespace qbtest {

// The private servers' period. Instrumented clients take far longer per cycle, and a
// synchronous server waits only so many periods for them before it moves on without
// their data.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kJackTestPeriod = 1024;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kJackTestPeriod = 256;
#elif defined(QB_JACK_TEST_PERIOD)
inline constexpr int kJackTestPeriod = QB_JACK_TEST_PERIOD;  // a test program's own
#else
inline constexpr int kJackTestPeriod = 64;
#endif

inline std::unique_ptr<JackServer>& SharedJackServerSlot() {
  static std::unique_ptr<JackServer> server;
  return server;
}

// The program's server; null before the environment is set up.
inline JackServer* SharedJackServer() {
  return SharedJackServerSlot().get();
}

class JackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SharedJackServerSlot() = std::make_unique<JackServer>(kJackTestPeriod); }
  void TearDown() override { SharedJackServerSlot().reset(); }
};

// For a test's SetUp: ASSERT_TRUE(JackReady()) << JackProblem();
inline bool JackReady() {
  return SharedJackServer() != nullptr && SharedJackServer()->ok();
}
inline std::string JackProblem() {
  return SharedJackServer() ? SharedJackServer()->error() : "no JACK server";
}

}  // namespace qbtest
