// The program's start: its command line, and the run of the main window.
#pragma once

#include <string>

#include "device/ReadClock.h"

struct CommandLine {
  bool help = false;
  bool version = false;
  bool demo = false;
  std::string demoFile;  // --demo FILE.syx: the demo unit holds that backup
  bool unitPresent = false;
  std::string input;  // --input and --output: the port pair for this run; both or neither
  std::string output;
  std::string error;  // set when the command line cannot be used
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// The text of --help.
std::string UsageText();
// The text of --version.
std::string VersionText();

// 1 when the unit's ports are there (either variant's pair, or the pair the line chose).
int UnitPresent(const CommandLine& line);

// The application object's start: runs the main window until it ends. Returns 0.
int InitInstance(qb::ReadClock* readClock = nullptr);
