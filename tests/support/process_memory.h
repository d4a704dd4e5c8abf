// A process's private memory, as the kernel counts it: the anonymous pages resident
// (heap and the like), from /proc/<pid>/status.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace qbtest {

// Under the sanitizers private memory tells nothing of the program's own: AddressSanitizer
// keeps freed memory in quarantine, ThreadSanitizer adds shadow pages for what is touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPrivateMemoryTells = false;
#else
inline constexpr bool kPrivateMemoryTells = true;
#endif

// RssAnon of `pid` (0: this process) in kB, or -1 when it cannot be read.
inline long privateResidentKb(pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                : "/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = -1;
  while (status >> key) {
    if (key == "RssAnon:") {
      status >> kb;
      return kb;
    }
    std::getline(status, key);
  }
  return -1;
}

}  // namespace qbtest
