// Makes this process's file writes fail beyond a few bytes, as a full disk or a used-up quota
// would, for root as well: the saves of a test fail while everything can still be read.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace qbtest {

class FileSizeLimit {
 public:
  // Writes that would take a file past `bytes` fail with EFBIG (SIGXFSZ is ignored meanwhile).
  explicit FileSizeLimit(rlim_t bytes = 1) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace qbtest
