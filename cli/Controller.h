// qbctl's commands over the device link and the configuration store, as the window uses
// them: the same discovery, start-up synchronisation, setters, patchbay operations and
// named configurations. Output goes to `out`, what went wrong (and what to do) to `err`.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"
#include "device/BackupFile.h"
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
  // The commands' names, in the table's order.
  static std::vector<std::string> CommandNames();

 private:
  // A command's words checked and its values parsed: what to do, or why the words are bad.
  struct Checked {
    template <class Act>
    Checked(Act act) : act(std::move(act)) {}
    std::function<int()> act;  // empty when the words are bad
    std::string problem;       // bad usage, said as it is to be printed
  };
  static Checked Bad(std::string problem) {
    Checked bad(std::function<int()>{});
    bad.problem = std::move(problem);
    return bad;
  }
  // What the dispatcher opens between checking a command's words and acting on them.
  enum class Opens {
    Nothing,    // the command opens what it needs itself
    Unit,       // the unit
    NamedUnit,  // the configurations, then the unit: its settings are named after one
  };
  // One row a command: help, dispatch and the bash completion's list all go by this table.
  struct Command {
    const char* name;
    const char* help;
    Checked (Controller::*check)();
    Opens opens;
  };
  static const Command kCommands[];
  static const Command* FindCommand(const std::string& name);

  Checked Status();
  Checked Get();
  Checked Set();
  Checked Patch();
  Checked Writer();
  Checked Mtc();
  Checked Backup();
  Checked Restore();
  Checked Config();
  int ShowStatus();
  int WatchMtc();
  // Why the open pair is gone ("unit lost", "JACK server stopped"), or null while it is there.
  // Takes the transport's events; looks at the device lists when `look` is set.
  const char* PairGone(const std::string& input, const std::string& output, bool look);
  // Waits until the pair is there again and opens it; false when stopped first.
  bool AwaitPair(const std::string& input, const std::string& output);
  int WriteBackup(const std::string& path);
  int SendBackup(const std::string& path, const UnitBackup& backup);
  int ListConfigurations();
  int SaveConfiguration(std::string name);
  // show, apply, delete or restore-factory of the configuration `name`.
  int ChangeConfiguration(const std::string& what, const std::string& name);
  // A confirmed read of program `index`; says so when the unit did not send it.
  bool ReadProgram(int index, PatchbayProgram& program);
  // Sends the program, confirms it and shows it.
  int SendProgram(int index, const PatchbayProgram& program);
  // The settings store's file and reason, after `what` failed.
  int StoreFailed(const std::string& what);

  // Discovery and the start-up synchronisation, then one read of the settings so that a
  // pair that is there but silent is not taken for the unit. Says what to do when it fails.
  bool OpenUnit();
  int Usage(const std::string& problem);
  int Failed(const std::string& problem);
  std::size_t Count() const { return line_.words.size(); }
  const std::string& Word(std::size_t i) const { return line_.words[i]; }
  // Confirms that the unit holds the mirror's settings and active program.
  bool SettingsConfirmed();
  bool NoteActiveConfiguration();
  static std::string OutOfRangeProblem(const std::string& values);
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
