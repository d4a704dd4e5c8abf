// A busy child process per core, for tests and benchmarks that must hold on a loaded machine.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace qbtest {

class CpuLoad {
 public:
  explicit CpuLoad(unsigned processes = std::thread::hardware_concurrency()) {
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Ends with the test, even one that is killed or hangs and is ended from outside.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        // Only arithmetic here: the parent's threads and locks are not ours to touch.
        volatile unsigned long spin = 0;
        for (;;)
          spin = spin + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~CpuLoad() {
    for (const pid_t pid : children_)
      kill(pid, SIGKILL);
    for (const pid_t pid : children_)
      waitpid(pid, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

}  // namespace qbtest
