#include "emulator/UnitState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qb::emu {

namespace {

constexpr const char* kHeader = "qbunit state 1";

std::string Hex(const std::uint8_t* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Reads whitespace-separated two-digit hex bytes; false on anything else.
bool ParseHex(std::istringstream& words, std::vector<std::uint8_t>& bytes) {
  std::string word;
  while (words >> word) {
    const int high = word.size() == 2 ? HexDigit(word[0]) : -1;
    const int low = word.size() == 2 ? HexDigit(word[1]) : -1;
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Runs a message through the unit's reply recogniser: accepted only if it is complete.
template <class Recogniser>
bool Recognised(Recogniser& recogniser, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != static_cast<std::size_t>(Recogniser::kLength)) return false;
  bool complete = false;
  for (std::uint8_t b : bytes)
    complete = recogniser.Feed(b);
  return complete;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

UnitState StateOf(const UnitEngine& engine) {
  UnitState state;
  state.settings = engine.settings;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    state.programs[i] = engine.programs[i];
  return state;
}

void ApplyState(const UnitState& state, UnitEngine& engine) {
  engine.settings = state.settings;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    engine.programs[i] = state.programs[i];
}

StateLoad LoadUnitState(const std::string& path, UnitState& state, std::string& error) {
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
    std::vector<std::uint8_t> bytes;
    if (!ParseHex(words, bytes)) return damaged("bad hex byte");
    if (kind == "settings") {
      SettingsReplyRecogniser recogniser;
      if (!Recognised(recogniser, bytes)) return damaged("bad settings message");
      int program = -1;
      DecodeSettingsData(recogniser.Reply(), read.settings.smpte, program);
      if (program >= kPatchbayProgramCount) return damaged("bad program number");
      read.settings.activeProgram = program;
      haveSettings = true;
    } else if (kind == "patchbay") {
      const int program = bytes.size() > 10 ? bytes[10] - 1 : -1;
      if (program < 0 || program >= kPatchbayProgramCount) return damaged("bad program number");
      PatchbayReplyRecogniser recogniser(program);
      if (!Recognised(recogniser, bytes)) return damaged("bad patchbay message");
      DecodePatchbayData(recogniser.Reply(), read.programs[program]);
      havePrograms[program] = true;
    } else {
      return damaged("unknown entry \"" + kind + "\"");
    }
  }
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
  text += "settings " + Hex(settings.data(), settings.size()) + "\n";
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    const PatchbayDataMessage program = BuildPatchbayData(state.programs[i], i);
    text += "patchbay " + Hex(program.data(), program.size()) + "\n";
  }

  const std::string temp = path + ".tmp." + std::to_string(getpid());
  const auto fail = [&](const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(temp);
  if (!WriteAll(fd, text) || fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    unlink(temp.c_str());
    errno = saved;
    return fail(temp);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return fail(temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return fail(path);
  }
  // The rename itself lasts only once the directory is on disk.
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace qb::emu
