// The settings store's text file: the key tree in memory, the registry export format it is
// kept in, and the crash-safe file writes. Used by registry.cpp; the rest of the program goes
// through registry.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Every section of the file lies at or below this key.
inline constexpr std::string_view kRegFileRoot =
    "HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";
inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

inline constexpr std::size_t kRegMaxKeyNameLength = 255;
inline constexpr std::size_t kRegMaxValueNameLength = 16383;
inline constexpr std::size_t kRegMaxKeyDepth = 512;  // levels below the application key

// Key and value names compare without regard to ASCII letter case.
int RegCompareNames(std::string_view a, std::string_view b);
struct RegNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return RegCompareNames(a, b) < 0;
  }
};

// A key name (one level) is 1..255 bytes without backslash or control characters: the file
// keeps one key per line and separates levels with backslashes.
bool RegIsValidKeyName(std::string_view name);
// A value name (empty for the default value) has no control characters.
bool RegIsValidValueName(std::string_view name);

struct RegValue {
  std::string name;  // as first written; lookups ignore case
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct RegNode {
  std::string name;              // as first created; lookups ignore case
  std::vector<RegValue> values;  // in the order they were first set
  std::map<std::string, std::shared_ptr<RegNode>, RegNameLess> subkeys;
  bool deleted = false;  // removed from the tree while a handle still held it

  RegValue* FindValue(std::string_view valueName);
  RegNode* FindSubkey(std::string_view keyName);
  // Returns the subkey, creating it when missing.
  RegNode* AddSubkey(std::string_view keyName);
};

// Marks a node and everything below it deleted.
void RegMarkDeleted(RegNode& node);

struct RegFileIssue {
  int line = 0;  // 1-based; the first line of a value continued over several lines
  std::string reason;
};

struct RegFileContent {
  std::shared_ptr<RegNode> app;      // the application key; null when the file holds none
  std::vector<RegFileIssue> issues;  // lines that were skipped
};

// Reads text in the export format. Never fails: what cannot be read is skipped and listed.
RegFileContent RegParseFile(std::string_view text);

// Writes the application key and everything below it in the export format; `app` may be null.
std::string RegFormatFile(const RegNode* app);

// Reads a whole file. Returns 0, or the errno value (ENOENT when there is no file).
int RegReadWholeFile(const std::string& path, std::string* content);

// Replaces `path` by `content` so that a crash at any instant leaves the old file or the new
// one, whole: temporary file in the same folder, flushed, renamed over, folder flushed.
// Returns 0 or the errno value of the step that failed.
int RegWriteFileAtomically(const std::string& path, std::string_view content);

// Creates the folders leading to `path` where missing. Returns 0 or an errno value.
int RegCreateParentFolders(const std::string& path);
