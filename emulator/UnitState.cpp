/*
 * Moves the unit's settings and patchbay programs between a live engine, a parsed backup and a
 * text file of hex messages. Saving builds the device's own messages from a state; loading sends
 * each line back through the matching reply recogniser and decoder, so both directions share one
 * format. A load fills a local state and hands it over only after the whole file has passed.
 */
#include "emulator/UnitState.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Hex.h"

namespace qb::emu {

namespace {

constexpr const char* kHeader = "qbunit state 1";

// Runs a message through the unit's reply recogniser: accepted only if it is complete.
template <class Recogniser>
bool Recognised(Recogniser& recogniser, const std::vector<std::uint8_t>& bytes) {
  // The length is checked first because the loop keeps only the answer to the last byte fed: the
  // message must be complete exactly at its end.
  if (bytes.size() != static_cast<std::size_t>(Recogniser::kLength)) return false;
  bool complete = false;
  for (std::uint8_t b : bytes)
    complete = recogniser.Feed(b);
  return complete;
}

}  // namespace

// Returns a full copy, so a caller can take it under the unit's lock and write it to disk after
// letting go.
UnitState StateOf(const UnitEngine& engine) {
  UnitState state;
  state.settings = engine.settings;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    state.programs[i] = engine.programs[i];
  return state;
}

// Touches only the settings and programs. Identity, faults and the counts of applied messages stay
// as they were, so applying a state does not look like a change that needs saving.
void ApplyState(const UnitState& state, UnitEngine& engine) {
  engine.settings = state.settings;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    engine.programs[i] = state.programs[i];
}

UnitState StateOfBackup(const UnitBackup& backup) {
  UnitState state{};
  int program = -1;
  // The program number is stored as decoded, with no range check here, which is why the backup
  // must already have been accepted.
  DecodeSettingsData(backup.settings, state.settings.smpte, program);
  state.settings.activeProgram = program;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    DecodePatchbayData(backup.programs[i], state.programs[i]);
  return state;
}

bool LoadBackupState(const std::string& path, UnitState& state, std::string& problem) {
  const BackupLoad load = LoadBackupFile(path);
  if (load.unreadable) {
    problem = "cannot read " + path + ": " + load.problem;
    return false;
  }
  if (!load.ok()) {
    problem = path + " is refused: " + load.problem;
    return false;
  }
  state = StateOfBackup(load.backup);
  return true;
}

StateLoad LoadUnitState(const std::string& path, UnitState& state, std::string& error) {
  // Only ENOENT counts as missing. Another failure, such as a folder that may not be searched,
  // goes on to the open and ends as Damaged, so the caller does not start afresh and later save
  // over a file it could not see.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return StateLoad::Missing;
  std::ifstream file(path);
  if (!file) {
    error = path + ": cannot be read";
    return StateLoad::Damaged;
  }
  UnitState read{};
  bool haveSettings = false;
  bool havePrograms[kPatchbayProgramCount] = {};
  std::string line;
  int lineNumber = 0;
  // Captures the line number by reference, so each message names the line reached at that moment;
  // the checks after the loop name the last line read.
  const auto damaged = [&](const std::string& why) {
    error = path + ":" + std::to_string(lineNumber) + ": " + why;
    return StateLoad::Damaged;
  };
  while (std::getline(file, line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      if (line != kHeader) return damaged("not a qbunit state file");
      continue;
    }
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;  // blank line
    std::string rest;
    std::getline(words, rest);
    std::vector<std::uint8_t> bytes;
    if (!ParseHex(rest, bytes)) return damaged("bad hex byte");
    // A byte of 80 or more inside would make a reply the program cannot read.
    if (!IsWellFormedSysEx(bytes.data(), bytes.size()))
      return damaged("not one whole System Exclusive message");
    if (kind == "settings") {
      SettingsReplyRecogniser recogniser;
      if (!Recognised(recogniser, bytes)) return damaged("bad settings message");
      int program = -1;
      DecodeSettingsData(recogniser.Reply(), read.settings.smpte, program);
      // Program numbers count from 0 here, so with eight programs 7 is the highest accepted. A
      // negative number passes and is kept.
      if (program >= kPatchbayProgramCount) return damaged("bad program number");
      read.settings.activeProgram = program;
      haveSettings = true;
    } else if (kind == "patchbay") {
      // The message counts programs from 1: byte 01 gives index 0 and 08 gives 7. A byte of 00 and
      // a message too short to hold the number both give -1, refused before the index is used.
      const int program =
          bytes.size() > kProgramNumberPosition ? bytes[kProgramNumberPosition] - 1 : -1;
      if (program < 0 || program >= kPatchbayProgramCount) return damaged("bad program number");
      PatchbayReplyRecogniser recogniser(program);
      if (!Recognised(recogniser, bytes)) return damaged("bad patchbay message");
      DecodePatchbayData(recogniser.Reply(), read.programs[program]);
      // A second line for the same program replaces the first; lines may come in any order after
      // the header.
      havePrograms[program] = true;
    } else {
      return damaged("unknown entry \"" + kind + "\"");
    }
  }
  // With no line read the header check never ran, so an empty file is caught here.
  if (lineNumber == 0) return damaged("empty file");
  if (!haveSettings) return damaged("no settings");
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    if (!havePrograms[i]) return damaged("no patchbay program " + std::to_string(i + 1));
  state = read;
  return StateLoad::Loaded;
}

bool SaveUnitState(const std::string& path, const UnitState& state, std::string& error) {
  std::string text = std::string(kHeader) + "\n";
  const SettingsDataMessage settings =
      BuildSettingsData(state.settings.smpte, state.settings.activeProgram);
  text += "settings " + FormatHex(settings) + "\n";
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    const PatchbayDataMessage program = BuildPatchbayData(state.programs[i], i);
    text += "patchbay " + FormatHex(program) + "\n";
  }

  // The process id in the temporary name keeps two units on one file from sharing it.
  AtomicFileOptions options;
  options.tempSuffix = ".tmp." + std::to_string(getpid());
  options.mode = 0644;
  const AtomicFileResult written = WriteFileAtomically(path, text, options);
  // Once the new file is in place a failed flush of its folder is not reported: the
  // state is saved as far as any reader can tell.
  if (!written.ok() && !written.replaced) {
    error = written.text();
    return false;
  }
  return true;
}

}  // namespace qb::emu
