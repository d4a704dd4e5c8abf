// A private JACK server for one test run: the dummy driver, realtime scheduling
// (without it when the system refuses it, said on stderr), synchronous mode, its
// own server name, ended by its PID.
//
// Synchronous mode: a client that misses its cycle (a loaded machine does not
// always wake a realtime thread in time) delays the cycle instead of having the
// server hand its last buffer to the peer again, which would duplicate or drop
// MIDI. The tests count every lost or duplicated message as a failure.
#pragma once

#include <sys/types.h>

#include <string>

namespace qbtest {

// With QBTEST_JACK_SERVER=external in the environment no server is started: the
// tests use the one libjack finds (PipeWire's, under pw-jack), which must answer.
class JackServer {
 public:
  // Starts `jackd -n <name> -R -S -d dummy -r 48000 -p <period>` under a name no
  // running server has, waits until it answers and points JACK_DEFAULT_SERVER at
  // it. When jackd cannot start in realtime mode, starts it with --no-realtime.
  // Without `synchronous`, an ordinary server (no -S), as users run it.
  explicit JackServer(int period = 64, bool synchronous = true);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ok() const { return ready_; }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  bool realtime() const { return realtime_; }
  // The server is not ours (QBTEST_JACK_SERVER=external): it cannot be stopped.
  bool external() const { return external_; }

  // Ends the server now, as a crash or a user would (SIGKILL, or SIGTERM), while
  // clients may still be connected. The destructor then has nothing left to do.
  void stop(int signal);

 private:
  void start(const std::string& name, int period, bool realtime);
  bool claim(int slot);
  void release();

  std::string name_;
  std::string error_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool realtime_ = false;
  bool external_ = false;
  bool synchronous_ = true;
  int lock_ = -1;  // the claimed name's lock file
};

}  // namespace qbtest
