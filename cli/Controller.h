// qbctl's commands over the device link and the configuration store, as the window uses
// them: the same discovery, start-up synchronisation, setters, patchbay operations and
// named configurations. Output goes to `out`, what went wrong (and what to do) to `err`.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "device/DeviceLink.h"

namespace qb::cli {

class Controller {
 public:
  Controller(CDeviceLink& link, std::FILE* out, std::FILE* err)
      : link_(link), out_(out), err_(err) {}

  // Runs the command of `line` (its words); returns the exit status.
  int Run(const CommandLine& line);

  // `mtc watch` runs until this turns true (set from a signal handler).
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // The whole help, or one command's; null for a command that does not exist.
  static const char* HelpText(const std::string& command);

 private:
  int Status();
  int Get();
  int Set();
  int Patch();
  int Writer();
  int Mtc();
  int Backup();
  int Restore();
  int Config();

  // Discovery and the start-up synchronisation, then one read of the settings so that a
  // pair that is there but silent is not taken for the unit. Says what to do when it fails.
  bool OpenUnit();
  int Usage(const std::string& problem);
  int Failed(const std::string& problem);
  std::size_t Count() const { return line_.words.size(); }
  const std::string& Word(std::size_t i) const { return line_.words[i]; }
  // Confirms that the unit holds the mirror's settings and active program.
  bool SettingsConfirmed();
  bool ProgramConfirmed(int index);
  // The record's name, no name, or a name field saying that no configuration matches.
  enum NameShown { kName, kNoName, kNoMatch };
  static constexpr int kNoProgram = -2;  // a configuration: no program line
  void PrintSettings(const ConfigRecord& record, int program, NameShown name);
  void PrintGrid(int index);

  CDeviceLink& link_;
  std::FILE* out_;
  std::FILE* err_;
  CommandLine line_;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace qb::cli
