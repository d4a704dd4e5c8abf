// A private X display with a real window manager: Xvfb on a display number it picks itself,
// and openbox on it. Both are this object's children, ended by their process ids.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace qbtest {

class WmSession {
 public:
  WmSession();
  ~WmSession();
  WmSession(const WmSession&) = delete;
  WmSession& operator=(const WmSession&) = delete;

  // Empty when both run; else why not, for the test's skip message.
  const std::string& failure() const { return failure_; }
  // ":N".
  const std::string& display() const { return display_; }

  // Runs a shell command on this display; its standard output, trailing newline removed.
  // Nothing when it failed.
  bool run(const std::string& command, std::string* output = nullptr) const;

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> wm_;
  std::string display_;
  std::string failure_;
};

}  // namespace qbtest
