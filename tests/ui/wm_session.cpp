#include "tests/ui/wm_session.h"

#include <signal.h>

#include <cstdio>
#include <thread>

namespace qbtest {

using namespace std::chrono_literals;

namespace {

// The program's full path on PATH; empty when it is not there.
std::string OnPath(const char* program) {
  FILE* pipe = ::popen((std::string("command -v ") + program + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  (void)::pclose(pipe);
  std::string path = read ? line : "";
  while (!path.empty() && path.back() == '\n')
    path.pop_back();
  return path.empty() || path.front() != '/' ? std::string() : path;
}

}  // namespace

WmSession::WmSession() {
  for (const char* program : {"Xvfb", "openbox", "xprop", "xdotool", "xwininfo"}) {
    if (OnPath(program).empty()) {
      failure_ = std::string(program) + " is not installed (scripts/deps.sh installs it)";
      return;
    }
  }
  // Xvfb picks a free display number and writes it on the descriptor given: its stdout.
  xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      OnPath("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  const std::optional<std::string> number = xvfb_->readLine(15s);
  if (!xvfb_->running() || !number || number->empty()) {
    failure_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + *number;
  wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{OnPath("openbox"), "--sm-disable"},
                                       std::map<std::string, std::string>{{"DISPLAY", display_}});
  // The window manager is ready once it names its check window on the root.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'")) {
    if (std::chrono::steady_clock::now() > deadline) {
      failure_ = "openbox did not start on " + display_;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

WmSession::~WmSession() {
  // The window manager before its display.
  if (wm_) (void)wm_->stop(SIGTERM, 5s);
  if (xvfb_) (void)xvfb_->stop(SIGTERM, 5s);
}

bool WmSession::run(const std::string& command, std::string* output) const {
  FILE* pipe = ::popen(("DISPLAY=" + display_ + " " + command).c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, n);
  const int status = ::pclose(pipe);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (output) *output = text;
  return status == 0;
}

}  // namespace qbtest
