// The library opens its JACK clients without changing the process environment: a setenv
// or unsetenv there races a getenv on any other thread of the host program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "tests/support/jack_environment.h"

namespace {

// Changes of the environment made while armed. The program's own setenv, unsetenv,
// putenv and clearenv stand in for the C library's, so the library's calls come here.
std::atomic<bool> g_armed{false};
std::atomic<int> g_changes{0};

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void count() {
  if (g_armed.load()) g_changes.fetch_add(1);
}

}  // namespace

extern "C" {
int setenv(const char* name, const char* value, int overwrite) noexcept {
  count();
  static const auto f = real<int (*)(const char*, const char*, int)>("setenv");
  return f(name, value, overwrite);
}
int unsetenv(const char* name) noexcept {
  count();
  static const auto f = real<int (*)(const char*)>("unsetenv");
  return f(name);
}
int putenv(char* text) noexcept {
  count();
  static const auto f = real<int (*)(char*)>("putenv");
  return f(text);
}
int clearenv() noexcept {
  count();
  static const auto f = real<int (*)()>("clearenv");
  return f();
}
}

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qbtest::JackEnvironment);

class JackClientEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qbtest::JackReady()) << qbtest::JackProblem();
    // Nothing asked for by the user: the library once set PIPEWIRE_LATENCY itself then.
    ::unsetenv("PIPEWIRE_LATENCY");
    ::setenv("KVMIDI_API", "jack", 1);
    g_changes = 0;
    g_armed = true;
  }
  void TearDown() override { g_armed = false; }
};

// The process's client, opened for the lookups; the probe's client opens the same way.
TEST_F(JackClientEnvironment, OpeningTheClientLeavesTheEnvironmentAlone) {
  ASSERT_TRUE(kvmidi::transportAvailable());
  (void)kvmidi::inputDeviceCount();
  g_armed = false;
  EXPECT_EQ(g_changes.load(), 0) << "the environment was changed while the JACK client opened";
  EXPECT_EQ(std::getenv("PIPEWIRE_LATENCY"), nullptr);
}

}  // namespace
