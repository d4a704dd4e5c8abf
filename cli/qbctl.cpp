// qbctl: the unit from the command line, over the window's device link, port discovery and
// configuration store.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Controller.h"
#include "cli/Globals.h"
#include "cli/TrafficTrace.h"
#include "config/registry/Registry.h"
#include "emulator/VirtualUnit.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
  g_stop.store(true);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  kvmidi::requestShortPipeWireQuantum();  // before any thread starts
  using namespace qb::cli;
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.error.empty()) {
    std::fprintf(stderr, "qbctl: %s (qbctl --help)\n", line.error.c_str());
    return kExitUsage;
  }
  if (line.version) {
    std::printf("qbctl %s\n", QBREMOTE_VERSION);
    return kExitOk;
  }
  if (line.words.empty() && line.help) {
    std::fputs(Controller::HelpText(""), stdout);
    return kExitOk;
  }
  // The settings store speaks as qbctl; a read-only file is said when a change is refused,
  // not at every run that only reads.
  QbRegSetDiagnostics("qbctl", false);
  // The library's diagnostics are for its developers, never on a user's terminal.
  kvmidi::setMessageBoxHandler([](KvWindowHandle, const char*, const char*) {});

  // The demo unit answers on in-process virtual ports under the unit's own names, holding a
  // backup when one is given; a file that is refused starts nothing.
  std::unique_ptr<qb::emu::VirtualUnit> demoUnit;
  if (!line.demoFile.empty()) {
    qb::emu::UnitState state{};
    std::string problem;
    if (!qb::emu::LoadBackupState(line.demoFile, state, problem)) {
      std::fprintf(stderr, "qbctl: %s; the demo was not started\n", problem.c_str());
      return kExitUsage;
    }
    demoUnit = qb::emu::StartDemoUnit(&state);
  } else if (line.demo) {
    demoUnit = qb::emu::StartDemoUnit();
  }
  if (!line.words.empty() && line.words[0] == "mtc") CatchStopSignals();

  Controller controller(g_deviceLink, stdout, stderr);
  controller.SetStopFlag(&g_stop);
  std::optional<TrafficTrace> trace;
  if (line.trace) trace.emplace(stderr);
  const int result = controller.Run(line);
  std::fflush(stdout);
  // The ports go before the unit behind them.
  g_deviceLink.CloseDevice();
  trace.reset();
  return result;
}
