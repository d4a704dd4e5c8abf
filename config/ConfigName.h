// The rules every configuration name follows, in the window and in qbctl alike. The settings
// file keeps each configuration as a key: a backslash there separates levels, and key names
// ignore ASCII letter case, so "late show" and "Late Show" would be one key.
#pragma once

#include <string>
#include <string_view>

namespace qb {

enum class ConfigNameProblem {
  None,
  Empty,
  Backslash,  // "Show\Act 1" would come back as "Show"
  NotUtf8,    // every text is kept as UTF-8
  Control,    // a tab, a line break or another control character
};

struct ConfigName {
  std::string name;  // as it would be stored: at most 255 bytes, cut before a whole character
  ConfigNameProblem problem = ConfigNameProblem::None;
  bool ok() const { return problem == ConfigNameProblem::None; }
};

// Checks `text` as a configuration name and cuts it to what the record holds.
ConfigName CheckConfigName(std::string_view text);

// What is wrong with such a name, in a few words ("it holds a backslash").
const char* ConfigNameProblemText(ConfigNameProblem problem);

// The stored configuration whose key `name` would be: the same name with ASCII letter case
// ignored, in its stored spelling (which may equal `name`); empty when there is none.
std::string StoredSpelling(std::string_view name);

}  // namespace qb
