#include "ui/AppShell.h"

#include <cstring>

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "device/DeviceLink.h"
#include "ui/Globals.h"

#include "ui/RemoteDlg.h"
#include "ui/Strings.h"

#ifndef QBREMOTE_VERSION
#define QBREMOTE_VERSION "0"
#endif

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      line.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      line.version = true;
    } else if (std::strcmp(arg, "--demo") == 0) {
      line.demo = true;
    } else if (std::strcmp(arg, "--unit-present") == 0) {
      line.unitPresent = true;
    } else if (std::strcmp(arg, "--input") == 0 || std::strcmp(arg, "--output") == 0) {
      std::string& name = arg[2] == 'i' ? line.input : line.output;
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        line.error = std::string("option '") + arg + "' needs a port name";
        break;
      }
      name = argv[++i];
    } else {
      line.error = std::string("unknown option '") + arg + "'";
      break;
    }
  }
  if (line.error.empty() && line.input.empty() != line.output.empty())
    line.error = "--input and --output choose the pair together: give both";
  return line;
}

std::string UsageText() {
  return std::string("Usage: ") + qbtext::kProgramName +
         " [--demo] [--input NAME --output NAME]\n"
         "Remote control for the Quillbeck 8x8/s MIDI interface: SMPTE settings, timecode\n"
         "writer and named configurations.\n"
         "\n"
         "  --demo          run against an emulated unit inside the program; nothing is\n"
         "                  sent to any MIDI port\n"
         "  --input NAME    with --output, the MIDI ports to use for this run instead of\n"
         "  --output NAME   finding the unit (names as Hardware > Choose Ports lists them)\n"
         "  --unit-present  exit with status 0 when the unit is found as at start (its\n"
         "                  ports' names, or its answer), 1 when not, without a window\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this help and exit\n"
         "\n"
         "KVMIDI_API (jack, alsa, virtual) chooses the MIDI transport; QBREMOTE_REGISTRY\n"
         "names the settings file.\n";
}

std::string VersionText() {
  return std::string(qbtext::kProgramName) + " " + QBREMOTE_VERSION + "\n";
}

int UnitPresent(const CommandLine& line) {
  if (!line.input.empty())
    return InputPortExists(line.input.c_str()) && OutputPortExists(line.output.c_str());
  if (FindUnitPorts().found()) return 1;
  // As the program finds it: by its answer, the remembered pair's output asked first.
  qb::store::RememberedPorts remembered;
  (void)qb::store::ReadRememberedPorts(theApp, remembered);  // none: no output goes first
  return ProbeUnitPorts(remembered.output).found() ? 1 : 0;
}

int InitInstance(qb::ReadClock* readClock) {
  CRemoteDlg dlg(g_deviceLink, g_configList, readClock);
  dlg.DoModal();
  return 0;
}
