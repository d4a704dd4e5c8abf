// The settings store's text file: the key tree in memory, the registry export format it is
// kept in, and the crash-safe file writes. Used by Registry.cpp; the rest of the program goes
// through Registry.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A key name (one level) is 1..255 bytes without backslash or control characters: the file
// keeps one key per line and separates levels with backslashes.
bool RegIsValidKeyName(std::string_view name);
// A value name (empty for the default value) has no control characters.
bool RegIsValidValueName(std::string_view name);

struct RegValue {
  std::string name;  // as first written; lookups ignore case. Never renamed once stored.
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// Hashing and equality of names with letter case ignored, for the nodes' indexes.
struct RegNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct RegNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && RegCompareNames(a, b) == 0;
  }
};

// One key: its values in the order they were first set and its subkeys, each found by name
// in constant time whatever their number.
class RegNode {
 public:
  RegNode() = default;
  explicit RegNode(std::string_view keyName) : name(keyName) {}
  RegNode(const RegNode&) = delete;
  RegNode& operator=(const RegNode&) = delete;

  std::string name;      // as first created; lookups ignore case
  bool deleted = false;  // removed from the tree while a handle still held it

  RegValue* FindValue(std::string_view valueName);
  // The value of that name, appended empty (type 0, no data) when missing.
  RegValue& SetValue(std::string_view valueName);
  // False when there was no such value.
  bool RemoveValue(std::string_view valueName);
  const std::list<RegValue>& Values() const { return values_; }
  std::size_t ValueCount() const { return values_.size(); }

  RegNode* FindSubkey(std::string_view keyName);
  std::shared_ptr<RegNode> FindSubkeyShared(std::string_view keyName);
  // Returns the subkey, creating it when missing.
  RegNode* AddSubkey(std::string_view keyName);
  // Puts `node` below this one under its own name, replacing a subkey of that name.
  void AttachSubkey(std::shared_ptr<RegNode> node);
  // Takes the subkey out of the tree; null when there was none.
  std::shared_ptr<RegNode> RemoveSubkey(std::string_view keyName);
  std::size_t SubkeyCount() const { return subkeys_.size(); }
  // The subkeys in name order, letter case ignored. Sorted when first asked for after a
  // change, so enumerating them one by one costs nothing more.
  const std::vector<RegNode*>& SortedSubkeys() const;

 private:
  std::list<RegValue> values_;  // a list: removing one keeps the others where they are
  std::unordered_map<std::string_view, std::list<RegValue>::iterator, RegNameHash, RegNameEqual>
      valueIndex_;  // keys view the names in values_
  std::unordered_map<std::string, std::shared_ptr<RegNode>, RegNameHash, RegNameEqual> subkeys_;
  mutable std::vector<RegNode*> sorted_;
  mutable bool sortedValid_ = true;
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
  bool foreign = false;              // UTF-16LE or "REGEDIT4": not the form written here
};

// Reads text in the export format. Never fails: what cannot be read is skipped and listed.
// Also reads the platform editor's exports: UTF-16LE with a byte-order mark, whose string
// data given as bytes is UTF-16LE as well, and the older "REGEDIT4" form in the Western
// code page (Windows-1252) unless it is UTF-8 already. All text comes out as UTF-8.
RegFileContent RegParseFile(std::string_view text);

// Writes the application key and everything below it in the export format; `app` may be null.
std::string RegFormatFile(const RegNode* app);

// Reads a whole file. Returns 0, or the errno value (ENOENT when there is no file).
int RegReadWholeFile(const std::string& path, std::string* content);

// Replaces `path` by `content` so that a crash at any instant leaves the old file or the new
// one, whole: temporary file in the same folder (a fresh name, created exclusively, never
// through a symbolic link), flushed, renamed over, folder flushed.
// Returns 0 or the errno value of the step that failed.
int RegWriteFileAtomically(const std::string& path, std::string_view content);

// Creates the folders leading to `path` where missing. Returns 0 or an errno value.
int RegCreateParentFolders(const std::string& path);

// The folder of `path`.
std::string RegFolderOf(const std::string& path);

// Removes what crashed saves of `path` and of its backup left behind: their temporary files,
// `<path>.tmp.XXXXXX` and `<path>.bak.tmp.XXXXXX`. Only for the holder of the file's lock.
void RegRemoveStaleTemporaries(const std::string& path);
