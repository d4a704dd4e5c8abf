/*
 * Judges a proposed configuration name and looks for a listed one that would share its key. The
 * two checks are independent: CheckConfigName never looks at the list, and StoredSpelling does not
 * validate, so a new name needs both.
 */
#include "config/ConfigName.h"

#include <algorithm>
#include <cstring>

#include "common/Utf8.h"
#include "config/ConfigList.h"
#include "config/ConfigRecord.h"

namespace qb {
namespace {

// Bytes outside a to z stay as they are, so accented UTF-8 letters match only in the same case.
char FoldAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

ConfigName CheckConfigName(std::string_view text) {
  ConfigName result;
  result.name.assign(text.substr(0, Utf8CutLength(text, kConfigNameSize - 1)));
  const auto control = [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  };
  // The whole text is tested, not the cut copy, and the first problem found wins.
  if (text.empty())
    result.problem = ConfigNameProblem::Empty;
  else if (!IsUtf8(text))
    result.problem = ConfigNameProblem::NotUtf8;
  else if (text.find('\\') != std::string_view::npos)
    result.problem = ConfigNameProblem::Backslash;
  else if (std::any_of(text.begin(), text.end(), control))
    result.problem = ConfigNameProblem::Control;
  return result;
}

const char* ConfigNameProblemText(ConfigNameProblem problem) {
  switch (problem) {
    case ConfigNameProblem::None:
      return "";
    case ConfigNameProblem::Empty:
      return "it is empty";
    case ConfigNameProblem::Backslash:
      return "it holds a backslash, which the settings file would take apart";
    case ConfigNameProblem::NotUtf8:
      return "it is not UTF-8 text";
    case ConfigNameProblem::Control:
      return "it holds a tab, a line break or another control character";
  }
  return "";
}

std::string StoredSpelling(std::string_view name) {
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    const ConfigRecord& entry = g_configList.GetNext(pos);
    const std::string_view other(entry.name, strnlen(entry.name, sizeof entry.name));
    // The sizes must match first, because std::equal reads as many bytes of name as other has.
    if (other.size() == name.size() &&
        std::equal(other.begin(), other.end(), name.begin(),
                   [](char x, char y) { return FoldAscii(x) == FoldAscii(y); }))
      return std::string(other);
  }
  return {};
}

}  // namespace qb
