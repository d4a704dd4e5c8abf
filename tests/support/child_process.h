// A child process with pipes on its standard input and output, for tests that
// talk to a separate program line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbtest {

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv`; `env` entries are added to the environment.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool writeLine(const std::string& line);
  // The next line of the child's output, or nothing once `timeout` has passed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout);

  // Sends `signal` and waits for the exit; SIGKILL after `grace`. The exit
  // status as from waitpid, or -1.
  int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // our end of the child's stdin
  int out_ = -1;  // our end of the child's stdout
  std::string buffered_;
};

}  // namespace qbtest
