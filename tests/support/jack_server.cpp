#include "tests/support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace qbtest {
namespace {

void silent(const char*) {}

bool answers(const std::string& name) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open(
      "qbtest-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  if (c == nullptr) return false;
  jack_client_close(c);
  return true;
}

}  // namespace

// jackd keeps a registry of at most eight servers and reclaims a dead
// server's entry only for a server of the same name, so names come from a
// small fixed set: a server killed uncleanly never blocks later runs.
constexpr int kNameSlots = 8;

JackServer::JackServer(int period, bool synchronous) : synchronous_(synchronous) {
  jack_set_error_function(&silent);
  if (const char* mode = std::getenv("QBTEST_JACK_SERVER");
      mode != nullptr && std::string(mode) == "external") {
    external_ = true;
    jack_status_t status{};
    jack_client_t* c = jack_client_open("qbtest-probe", JackNoStartServer, &status);
    ready_ = c != nullptr;
    if (c != nullptr) {
      name_ = "external";
      jack_client_close(c);
    }
    if (!ready_) error_ = "QBTEST_JACK_SERVER=external, but no JACK server answers";
    return;
  }
  for (int slot = 0; slot < kNameSlots && !ready_; ++slot) {
    const std::string name = "qbtest-" + std::to_string(slot);
    // A name is claimed with a lock held for the server's life, so test programs
    // running side by side (ctest -j, other checkouts) never race for it. The
    // kernel drops the lock when its holder dies.
    if (!claim(slot)) continue;
    if (answers(name)) {  // a live server of a run that does not lock
      release();
      continue;
    }
    start(name, period, true);
    // Another run may have taken the name meanwhile: then its server answers, and the
    // next name is tried; otherwise jackd refused realtime scheduling.
    if (!ready_ && pid_ < 0 && error_.rfind("jackd exited", 0) == 0 && !answers(name)) {
      std::fprintf(stderr, "JackServer %s: realtime refused (%s), starting with --no-realtime\n",
                   name.c_str(), error_.c_str());
      start(name, period, false);
    }
  }
  if (!ready_) release();
  if (ready_)
    std::fprintf(stderr, "JackServer %s: %s\n", name_.c_str(),
                 realtime_ ? "realtime (-R)" : "no realtime (--no-realtime)");
  if (!ready_ && error_.empty()) error_ = "no free JACK server name";
}

bool JackServer::claim(int slot) {
  const std::string path = "/tmp/qbtest-jack-" + std::to_string(slot) + ".lock";
  lock_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (lock_ < 0) return false;
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    release();
    return false;
  }
  return true;
}

void JackServer::release() {
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

void JackServer::start(const std::string& name, int period, bool realtime) {
  const std::string p = std::to_string(period);
  pid_ = fork();
  if (pid_ == 0) {
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setpgid(0, 0);
    // A test program that crashes must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The server's chatter would drown the test output.
    if (!std::getenv("QBTEST_JACK_VERBOSE")) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    const char* mode = realtime ? "-R" : "--no-realtime";
    if (synchronous_)
      execlp("jackd", "jackd", "-n", name.c_str(), mode, "-S", "-d", "dummy", "-r", "48000", "-p",
             p.c_str(), static_cast<char*>(nullptr));
    else
      execlp("jackd", "jackd", "-n", name.c_str(), mode, "-d", "dummy", "-r", "48000", "-p",
             p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "jackd exited at start (status " + std::to_string(status) + ")";
      return;
    }
    if (answers(name)) {
      // The server that answers must be ours: a jackd refused the name exits.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "jackd exited at start (status " + std::to_string(status) + ")";
        return;
      }
      name_ = name;
      setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
      ready_ = true;
      realtime_ = realtime;
      error_.clear();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "jackd did not answer within 15 s";
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void JackServer::stop(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

JackServer::~JackServer() {
  stop(SIGTERM);
  release();
}

}  // namespace qbtest
