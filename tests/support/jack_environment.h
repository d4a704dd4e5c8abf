// One private JACK server for a whole test program: register JackEnvironment once, and
// each test asks SharedJackServer() for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/jack_server.h"

namespace qbtest {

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
  void SetUp() override { SharedJackServerSlot() = std::make_unique<JackServer>(64); }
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
