// A private JACK server for one test run: the dummy driver, no realtime, its
// own server name, ended by its PID.
#pragma once

#include <sys/types.h>

#include <string>

namespace qbtest {

class JackServer {
 public:
  // Starts `jackd -n <name> --no-realtime -d dummy -r 48000 -p <period>`
  // under a name no running server has, waits until it answers and points
  // JACK_DEFAULT_SERVER at it.
  explicit JackServer(int period = 64);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ok() const { return ready_; }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

 private:
  void start(const std::string& name, int period);

  std::string name_;
  std::string error_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace qbtest
