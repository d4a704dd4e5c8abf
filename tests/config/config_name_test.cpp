// The configuration-name rules shared by the save dialog and qbctl.
#include <gtest/gtest.h>

#include <string>

#include "config/ConfigList.h"
#include "config/ConfigName.h"
#include "config/ConfigRecord.h"

namespace {

using qb::CheckConfigName;
using qb::ConfigNameProblem;

TEST(ConfigName, EachRuleAndTheCutBeforeAWholeCharacter) {
  // With the two-byte character added this is 256 bytes, one more than a name can hold. A plain
  // cut at 255 would keep a lone C3, so the cut goes back to 254.
  const std::string long254(254, 'x');
  struct Case {
    std::string text;
    ConfigNameProblem problem;
    std::string stored;
  };
  // The NotUtf8 rows cover a byte that UTF-8 never uses, an overlong form of a slash, and a
  // sequence that ends before its third byte.
  const Case cases[] = {
      {"Late Show", ConfigNameProblem::None, "Late Show"},
      {"Caf\xC3\xA9 \xE2\x80\x94 Act 2", ConfigNameProblem::None, "Caf\xC3\xA9 \xE2\x80\x94 Act 2"},
      {"", ConfigNameProblem::Empty, ""},
      {"Show\\Act 1", ConfigNameProblem::Backslash, "Show\\Act 1"},
      {"Bad\xFFName", ConfigNameProblem::NotUtf8, "Bad\xFFName"},
      {"Over\xC0\xAFlong", ConfigNameProblem::NotUtf8, "Over\xC0\xAFlong"},
      {"Cut \xE2\x80", ConfigNameProblem::NotUtf8, "Cut \xE2\x80"},
      {"Tab\there", ConfigNameProblem::Control, "Tab\there"},
      {"Line\nbreak", ConfigNameProblem::Control, "Line\nbreak"},
      {"Del\x7F", ConfigNameProblem::Control, "Del\x7F"},
      // 254 bytes and a two-byte character: the character does not fit and goes whole.
      {long254 + "\xC3\xA9", ConfigNameProblem::None, long254},
      {std::string(300, 'y'), ConfigNameProblem::None, std::string(255, 'y')},
  };
  for (const Case& c : cases) {
    const qb::ConfigName checked = CheckConfigName(c.text);
    EXPECT_EQ(checked.problem, c.problem) << c.text;
    // Only an accepted text has its stored name compared. A refused one must instead come with a
    // message that isn't empty.
    if (c.problem == ConfigNameProblem::None) {
      EXPECT_EQ(checked.name, c.stored) << c.text;
    } else {
      EXPECT_STRNE(qb::ConfigNameProblemText(checked.problem), "") << c.text;
    }
  }
}

// The list is a global that other tests can see, so it is emptied both before and after.
TEST(ConfigName, TheStoredSpellingOfACaseTwin) {
  g_configList.RemoveAll();
  ConfigRecord& late = g_configList.GetAt(g_configList.AddTail());
  SetConfigName(late, "Late Show");
  ConfigRecord& cafe = g_configList.GetAt(g_configList.AddTail());
  SetConfigName(cafe, "Caf\xC3\xA9");
  EXPECT_EQ(qb::StoredSpelling("late show"), "Late Show");
  EXPECT_EQ(qb::StoredSpelling("LATE SHOW"), "Late Show");
  EXPECT_EQ(qb::StoredSpelling("Late Show"), "Late Show");
  // The whole name must match; a stored name that is merely the beginning of the text gives an
  // empty result.
  EXPECT_EQ(qb::StoredSpelling("Late Shows"), "");
  // Only ASCII letters fold, as the settings file compares key names.
  EXPECT_EQ(qb::StoredSpelling("CAF\xC3\xA9"), "Caf\xC3\xA9");
  // C3 89 is the capital of C3 A9, but these bytes aren't ASCII and so compare as different.
  EXPECT_EQ(qb::StoredSpelling("Caf\xC3\x89"), "");
  g_configList.RemoveAll();
}

}  // namespace
