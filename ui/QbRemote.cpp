// QbRemote: the command line, the display check, the demo unit and the main window's run.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/DisplayCheck.h"
#include "emulator/VirtualUnit.h"
#include "ui/Globals.h"

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "ui/AppShell.h"
#include "ui/DialogBase.h"
#include "ui/ExitSignals.h"
#include "ui/ReadOnlyNotice.h"
#include "ui/Strings.h"

namespace {

// A display that is named but cannot be reached ends the program with a plain message
// instead of an abort.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s: %s\n", qbtext::kProgramName, qPrintable(message));
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s: cannot open a window on this display.\n", qbtext::kProgramName);
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kvmidi::requestShortPipeWireQuantum();  // before any thread starts
  const CommandLine line = ParseCommandLine(argc, argv);
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s: %s\n\n%s", qbtext::kProgramName, line.error.c_str(),
                 UsageText().c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (line.unitPresent) return UnitPresent(line) ? 0 : 1;

  // A backup for the demo unit is checked before anything starts.
  qb::emu::UnitState demoState{};
  if (!line.demoFile.empty()) {
    std::string problem;
    if (!qb::emu::LoadBackupState(line.demoFile, demoState, problem)) {
      std::fprintf(stderr, "%s: %s; the demo was not started\n", qbtext::kProgramName,
                   problem.c_str());
      return 2;
    }
  }

  if (!qb::DisplayNamed()) {
    std::fprintf(stderr,
                 "%s: no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Run it in a "
                 "desktop session (QT_QPA_PLATFORM=offscreen draws nowhere).\n",
                 qbtext::kProgramName);
    return 1;
  }

  const QtMessageHandler previous = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName(qbtext::kProgramName);
  QApplication::setApplicationVersion(QBREMOTE_VERSION);
  QApplication::setWindowIcon(AppIcon());
  QApplication::setQuitOnLastWindowClosed(false);
  // From here a termination signal ends the program the orderly way, saving what an exit saves.
  const CExitSignals exitSignals;
  // A settings file that cannot be changed is said once, over the main window.
  const CReadOnlyNotice readOnlyNotice;

  // The demo unit answers on in-process virtual ports under the unit's own names.
  std::unique_ptr<qb::emu::VirtualUnit> demoUnit;
  if (line.demo) demoUnit = qb::emu::StartDemoUnit(line.demoFile.empty() ? nullptr : &demoState);

  g_deviceLink.SetChosenPorts(line.input, line.output);
  const int result = InitInstance();

  if (demoUnit) {
    // The ports go before the unit behind them; the link then has nothing left to close.
    g_deviceLink.CloseDevice();
  }
  return result;
}
