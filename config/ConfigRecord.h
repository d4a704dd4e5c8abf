// The configuration record, the patchbay program and the built-in tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// Frame formats: the values of ConfigRecord::format.
enum SmpteFormat : std::uint8_t {
  Fps24 = 0,
  Fps25 = 1,
  Fps30DropFrame = 2,
  Fps30 = 3,
  Fps2997 = 4,
};

inline constexpr int kFormatCount = 5;
inline constexpr int kConfigNameSize = 256;  // at most 255 characters and a NUL
inline constexpr int kUserBitsCount = 8;
inline constexpr int kUserBitsBlockSize = 9;  // userBits[0..7] and userBitsExtra

// One named set of SMPTE settings; a plain record of bytes, copied whole by value.
struct ConfigRecord {
  char name[kConfigNameSize];
  std::uint8_t flywheel;  // 0 = jam sync, else 1..120
  std::uint8_t format;    // a SmpteFormat value
  std::uint8_t startHours;
  std::uint8_t startMinutes;
  std::uint8_t startSeconds;
  std::uint8_t startFrames;
  std::uint8_t userBits[kUserBitsCount];  // one hexadecimal digit each; [0] is shown rightmost
  std::uint8_t userBitsExtra;             // travels with the user bits; no dialog edits it
};

static_assert(std::is_trivially_copyable_v<ConfigRecord>);
static_assert(std::is_standard_layout_v<ConfigRecord>);
static_assert(sizeof(ConfigRecord) == kConfigNameSize + 6 + kUserBitsBlockSize);
// userBits and userBitsExtra form one nine-byte block.
static_assert(offsetof(ConfigRecord, userBitsExtra) ==
              offsetof(ConfigRecord, userBits) + kUserBitsCount);

// One 8 x 8 routing matrix: byte input * 8 + output (both from 0) is 1 when routed.
inline constexpr int kPatchbaySize = 64;
inline constexpr int kPatchbayProgramCount = 8;
using PatchbayProgram = std::array<std::uint8_t, kPatchbaySize>;

inline constexpr int CrossingIndex(int input, int output) {
  return input * 8 + output;
}

// The display names of the formats, five entries of 25 characters, NUL-padded.
inline constexpr int kFormatNameSize = 25;
extern const char FormatNameTable[kFormatCount][kFormatNameSize];

// The six factory configurations, in their fixed order.
inline constexpr int kFactoryConfigCount = 6;
extern const ConfigRecord FactoryConfigTable[kFactoryConfigCount];

// The eight default patchbay programs, program 1 first.
extern const PatchbayProgram DefaultPatchbayTable[kPatchbayProgramCount];

// Sets `name` from `text`, cut to 255 characters; the rest of the field is zeroed.
void SetConfigName(ConfigRecord& record, const char* text);

// Display forms shared by the main window and the configuration list.
std::string FlywheelText(const ConfigRecord& record);   // "JAM" or "%d"
std::string StartTimeText(const ConfigRecord& record);  // "HH:MM:SS:FF", two digits each
std::string UserBitsText(const ConfigRecord& record);   // userBits[7] first: "8:7:6:5:4:3:2:1"

// The display name of a format value. FormatNameTable is indexed directly for 0..4;
// any other value (only a hand-edited registry gives one) shows as "Unknown".
const char* FormatName(int format);

// The factory configuration of exactly that name (at most 255 characters compared), or null.
const ConfigRecord* FindFactoryConfig(const char* name);

// The highest frame number of a format: 24 for format 1; 29 for formats 2, 3 and 4; 23 for
// format 0 and any other value.
int MaxFrameNumber(int format);

// The settings the unit takes: flywheel 0..120, format 0..4, start time within a day with
// frames below the format's frame count, user-bit digits 0..F and the extra byte 0..7F.
// Sets every field outside its range to `defaults`' value and names each one, in the order
// the fields are stored.
struct FieldRepair {
  const char* field;  // the field's name in ConfigRecord
  int found;
  int replacement;
};
std::vector<FieldRepair> RepairSettings(ConfigRecord& record, const ConfigRecord& defaults);

// Whether every settings field is within the unit's range (RepairSettings would keep it).
bool SettingsInRange(const ConfigRecord& record);
// The settings a unit reported outside its ranges, in words for a message: "flywheel 127,
// format 7, start time 99:99:99:99, user bits 7F, program 9"; empty when all are in range.
// `programIndex` is the active patchbay program, -1 for none; 0..7 are the unit's.
std::string OutOfRangeText(const ConfigRecord& record, int programIndex);

// Copies every field but `name`.
void CopySettings(ConfigRecord& to, const ConfigRecord& from);

// Equality of the settings (every field but `name`), the nine user-bit bytes included.
bool SameSettings(const ConfigRecord& a, const ConfigRecord& b);
