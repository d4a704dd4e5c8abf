#include "ui/AppShell.h"

#include <cstring>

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
    } else {
      line.error = std::string("unknown option '") + arg + "'";
      break;
    }
  }
  return line;
}

std::string UsageText() {
  return std::string("Usage: ") + qbtext::kProgramName +
         " [--demo]\n"
         "Remote control for the Quillbeck 8x8/s MIDI interface: SMPTE settings, timecode\n"
         "writer and named configurations.\n"
         "\n"
         "  --demo          run against an emulated unit inside the program; nothing is\n"
         "                  sent to any MIDI port\n"
         "  --unit-present  exit with status 0 when the unit's MIDI ports are there, 1 when\n"
         "                  not, without opening a window\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this help and exit\n"
         "\n"
         "KVMIDI_API (jack, alsa, virtual) chooses the MIDI transport; QBREMOTE_REGISTRY\n"
         "names the settings file.\n";
}

std::string VersionText() {
  return std::string(qbtext::kProgramName) + " " + QBREMOTE_VERSION + "\n";
}

int UnitPresent() {
  return FindUnitPorts().found() ? 1 : 0;
}

int InitInstance(qb::ReadClock* readClock) {
  CRemoteDlg dlg(g_deviceLink, g_configList, readClock);
  dlg.DoModal();
  return 0;
}
