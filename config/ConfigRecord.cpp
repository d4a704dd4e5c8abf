/*
 * Builds the factory tables at compile time and compares, copies, displays and range-checks a
 * record's settings. RepairSettings holds the ranges; SettingsInRange and OutOfRangeText run it on
 * a copy and look at the repairs it lists, leaving the caller's record alone. The display
 * functions repair nothing and print what they are given. No function here keeps state between
 * calls.
 */
#include "config/ConfigRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

template <std::size_t N>
constexpr ConfigRecord Factory(const char (&name)[N], SmpteFormat format) {
  // N counts the literal's NUL, so a name of 255 characters still fits.
  static_assert(N <= kConfigNameSize);
  ConfigRecord record{};
  for (std::size_t i = 0; i < N; ++i)
    record.name[i] = name[i];
  record.flywheel = 10;
  record.format = format;
  record.startHours = 0;
  record.startMinutes = 1;
  record.startSeconds = 0;
  record.startFrames = 0;
  return record;
}

enum class Routing { OneToOne, Input8ToAll, AllToOutput8, Input1ToAll, AllToOutput1, AllToAll };

// Sets one byte for each crossing, with inputs as rows: OneToOne gives bytes 0, 9, 18 up to 63,
// Input8ToAll gives 56 to 63, and AllToOutput8 gives 7, 15 up to 63.
constexpr PatchbayProgram Default(Routing routing) {
  PatchbayProgram program{};
  for (int input = 0; input < 8; ++input) {
    for (int output = 0; output < 8; ++output) {
      bool routed = false;
      switch (routing) {
        case Routing::OneToOne:
          routed = input == output;
          break;
        case Routing::Input8ToAll:
          routed = input == 7;
          break;
        case Routing::AllToOutput8:
          routed = output == 7;
          break;
        case Routing::Input1ToAll:
          routed = input == 0;
          break;
        case Routing::AllToOutput1:
          routed = output == 0;
          break;
        case Routing::AllToAll:
          routed = true;
          break;
      }
      program[CrossingIndex(input, output)] = routed ? 1 : 0;
    }
  }
  return program;
}

}  // namespace

// With constinit the tables are ready before any dynamic initialization, so other static objects
// may read them while they are constructed.
constinit const char FormatNameTable[kFormatCount][kFormatNameSize] = {"24", "25", "30 drop frame",
                                                                       "30", "29.97"};

// The order matters beyond display: row 0 supplies the fallback values when no factory name
// matches, so its settings must stay within the ranges.
constinit const ConfigRecord FactoryConfigTable[kFactoryConfigCount] = {
    Factory("Audio (North America)", Fps30),
    Factory("Audio (Europe/Asia)", Fps25),
    Factory("Audio/Video Non-Broadcast (USA)", Fps30),
    Factory("Audio/Video Broadcast (USA)", Fps30DropFrame),
    Factory("Audio/Video (Europe/Asia)", Fps25),
    Factory("Audio for Film", Fps24),
};

constinit const PatchbayProgram DefaultPatchbayTable[kPatchbayProgramCount] = {
    Default(Routing::OneToOne),    Default(Routing::Input8ToAll),  Default(Routing::AllToOutput8),
    Default(Routing::Input1ToAll), Default(Routing::AllToOutput1), Default(Routing::AllToAll),
    Default(Routing::AllToAll),    Default(Routing::AllToAll),
};

void SetConfigName(ConfigRecord& record, const char* text) {
  // Clearing first leaves an empty name for null text and keeps the last byte NUL, which strncpy
  // would not write. For the same reason text must not point into record.name.
  std::memset(record.name, 0, sizeof record.name);
  if (text != nullptr) std::strncpy(record.name, text, sizeof record.name - 1);
}

std::string FlywheelText(const ConfigRecord& record) {
  if (record.flywheel == 0) return "JAM";
  return std::to_string(record.flywheel);
}

std::string StartTimeText(const ConfigRecord& record) {
  char text[32];
  // The precision is a minimum, so an unrepaired 255 prints three digits; even four of those fit
  // the buffer.
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d:%.2d", record.startHours, record.startMinutes,
                record.startSeconds, record.startFrames);
  return text;
}

std::string UserBitsText(const ConfigRecord& record) {
  const std::uint8_t* u = record.userBits;
  char text[40];
  // An out-of-range digit such as 7F takes two places, and eight of them with their colons still
  // fit.
  std::snprintf(text, sizeof text, "%1X:%1X:%1X:%1X:%1X:%1X:%1X:%1X", u[7], u[6], u[5], u[4], u[3],
                u[2], u[1], u[0]);
  return text;
}

const char* FormatName(int format) {
  if (format < 0 || format >= kFormatCount) return "Unknown";
  return FormatNameTable[format];
}

bool SameSettings(const ConfigRecord& a, const ConfigRecord& b) {
  // Compared field by field to leave the name out; a new setting must be added here, in
  // CopySettings and in RepairSettings.
  return a.flywheel == b.flywheel && a.format == b.format && a.startHours == b.startHours &&
         a.startMinutes == b.startMinutes && a.startSeconds == b.startSeconds &&
         a.startFrames == b.startFrames &&
         std::memcmp(a.userBits, b.userBits, sizeof a.userBits) == 0 &&
         a.userBitsExtra == b.userBitsExtra;
}

void CopySettings(ConfigRecord& to, const ConfigRecord& from) {
  to.flywheel = from.flywheel;
  to.format = from.format;
  to.startHours = from.startHours;
  to.startMinutes = from.startMinutes;
  to.startSeconds = from.startSeconds;
  to.startFrames = from.startFrames;
  std::memcpy(to.userBits, from.userBits, sizeof to.userBits);
  to.userBitsExtra = from.userBitsExtra;
}

const ConfigRecord* FindFactoryConfig(const char* name) {
  for (const ConfigRecord& row : FactoryConfigTable) {
    // Letter case counts here, unlike in StoredSpelling: "audio for film" finds no row.
    if (std::strncmp(row.name, name, sizeof row.name) == 0) return &row;
  }
  return nullptr;
}

int MaxFrameNumber(int format) {
  // Frames count from 0, so the highest number is one below the frame count: 25 frames end at 24.
  switch (format) {
    case Fps25:
      return 24;
    case Fps30DropFrame:
    case Fps30:
    case Fps2997:
      return 29;
    default:
      return 23;
  }
}

// Only `value` is tested, not the fallback, so `defaults` must be in range itself; its frame
// number is the exception and is lowered to fit.
std::vector<FieldRepair> RepairSettings(ConfigRecord& record, const ConfigRecord& defaults) {
  std::vector<FieldRepair> repairs;
  const auto check = [&](const char* field, std::uint8_t& value, std::uint8_t fallback, int max) {
    // The fields are unsigned, so an upper limit is enough.
    if (value <= max) return;
    repairs.push_back({field, value, fallback});
    value = fallback;
  };
  check("flywheel", record.flywheel, defaults.flywheel, 120);
  // This must come before the frame check, which uses the repaired format. With format 7 replaced
  // by 3, frame 27 is kept, since the limit is 29; the unrepaired 7 would have given a limit of
  // 23.
  check("format", record.format, defaults.format, kFormatCount - 1);
  check("startHours", record.startHours, defaults.startHours, 23);
  check("startMinutes", record.startMinutes, defaults.startMinutes, 59);
  check("startSeconds", record.startSeconds, defaults.startSeconds, 59);
  // The default's frame number may itself be too high for this record's format.
  check(
      "startFrames", record.startFrames,
      static_cast<std::uint8_t>(std::min<int>(defaults.startFrames, MaxFrameNumber(record.format))),
      MaxFrameNumber(record.format));
  // Each bad digit adds its own entry under the same field name, so the list can hold "userBits"
  // up to eight times.
  for (int i = 0; i < kUserBitsCount; ++i)
    check("userBits", record.userBits[i], defaults.userBits[i], 0x0F);
  check("userBitsExtra", record.userBitsExtra, defaults.userBitsExtra, 0x7F);
  return repairs;
}

bool SettingsInRange(const ConfigRecord& record) {
  // The repairs go to this copy; whether any were needed is the answer, so the choice of defaults
  // does not affect it.
  ConfigRecord copy = record;
  return RepairSettings(copy, FactoryConfigTable[0]).empty();
}

std::string OutOfRangeText(const ConfigRecord& record, int programIndex) {
  ConfigRecord copy = record;
  // The repairs only tell which fields are out of range; the values printed come from the
  // untouched record.
  const std::vector<FieldRepair> repairs = RepairSettings(copy, FactoryConfigTable[0]);
  const auto named = [&](const char* field) {
    return std::any_of(repairs.begin(), repairs.end(),
                       [&](const FieldRepair& r) { return std::strcmp(r.field, field) == 0; });
  };
  std::vector<std::string> parts;
  char text[64];
  if (named("flywheel")) parts.push_back("flywheel " + std::to_string(record.flywheel));
  if (named("format")) parts.push_back("format " + std::to_string(record.format));
  // One bad part shows the whole time, so 99:00:00:00 is reported in full because of its hours.
  if (named("startHours") || named("startMinutes") || named("startSeconds") ||
      named("startFrames")) {
    std::snprintf(text, sizeof text, "start time %02d:%02d:%02d:%02d", record.startHours,
                  record.startMinutes, record.startSeconds, record.startFrames);
    parts.push_back(text);
  }
  std::string bits;
  // Runs from the highest digit down, matching the order of UserBitsText, and lists just the bad
  // ones: 1F in userBits[7] and 20 in userBits[0] give "1F 20".
  for (int i = kUserBitsCount - 1; i >= 0; --i) {
    // This repeats the digit limit of RepairSettings, so the two must change together.
    if (record.userBits[i] <= 0x0F) continue;
    std::snprintf(text, sizeof text, "%s%02X", bits.empty() ? "" : " ", record.userBits[i]);
    bits += text;
  }
  if (!bits.empty()) parts.push_back("user bits " + bits);
  if (named("userBitsExtra")) {
    std::snprintf(text, sizeof text, "user bits extra byte %02X", record.userBitsExtra);
    parts.push_back(text);
  }
  // The index counts from 0 and the text from 1: index 8 reads "program 9", while -1 adds nothing.
  if (programIndex < -1 || programIndex >= kPatchbayProgramCount)
    parts.push_back("program " + std::to_string(programIndex + 1));
  std::string joined;
  for (const std::string& part : parts)
    joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}
