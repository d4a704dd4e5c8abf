// The configuration store: the list, the active configuration, their registry keys and what
// reaches the unit.
#include <cctype>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "tests/config/store_fixture.h"

namespace {

using qbtest::ActiveName;
using qbtest::Find;
using qbtest::ListNames;
using qbtest::NothingOpen;
using qbtest::Settings;
using Names = std::vector<std::string>;

// The factory set in the order the registry enumerates it (by name, letter case ignored).
const Names kFactoryEnumerated = {
    "Audio (Europe/Asia)",       "Audio (North America)",       "Audio for Film",
    "Audio/Video (Europe/Asia)", "Audio/Video Broadcast (USA)", "Audio/Video Non-Broadcast (USA)",
};

// A case's description as a test name.
std::string TestName(const char* what) {
  // Each character that is not a letter or digit becomes an underscore, so "with its NUL" gives
  // "with_its_NUL". GoogleTest refuses other characters and duplicate names in a suite, so two
  // descriptions must not differ in punctuation alone.
  std::string name;
  // The cast is needed because isalnum takes an unsigned char value or EOF; a negative char would
  // be undefined behavior.
  for (const char* p = what; *p != '\0'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// SameSettings leaves the names out, so this adds an exact comparison of them: "Studio" and
// "STUDIO" with equal settings are different records here.
bool SameRecord(const ConfigRecord& a, const ConfigRecord& b) {
  return std::strcmp(a.name, b.name) == 0 && SameSettings(a, b);
}

// Adds one helper that fills the key before a load and one that reads a value back from the
// registry, past the list in memory, so that a test can tell a stored change from one made in
// memory only.
class Store : public qbtest::StoreFixture {
 protected:
  // "User Configurations" holding `records`, and nothing else.
  void Seed(const std::vector<ConfigRecord>& records) {
    // The key is created even for no records. That matters: with the key present but empty a load
    // finds no configurations, while with no key at all it writes the factory set.
    HKEY key = CreateConfigs();
    ASSERT_NE(key, HKEY{});
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
    // A failed ASSERT returns from Seed only; the calling test goes on.
    for (const ConfigRecord& r : records)
      ASSERT_EQ(link.WriteConfigurationKey(r), 1);
  }
  // Returns the raw bytes of one value, nine for the user bits. An empty `config` reads from "User
  // Configurations" itself, where the configuration with the empty name keeps its values.
  std::string Byte(const char* config, const char* value) {
    HKEY key = OpenConfigs(config);
    std::string data = Query(key, value).data;
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
    return data;
  }
};

TEST_F(Store, FirstRunWritesTheFactorySetAndReadsItBack) {
  // Starting from 1 makes the later check for 0 prove that the load clears the flag. Other tests
  // below set it for the same reason.
  link.changed = 1;
  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(ListNames(), kFactoryEnumerated);
  EXPECT_EQ(StoredNames(), kFactoryEnumerated);
  // Entries are looked up by name because the two orders differ: "Audio for Film" is row 5 of the
  // table but third in the list.
  for (const ConfigRecord& row : FactoryConfigTable) {
    POSITION pos = Find(row.name);
    ASSERT_NE(pos, nullptr) << row.name;
    EXPECT_TRUE(SameSettings(g_configList.GetAt(pos), row)) << row.name;
  }
  // Nothing was stored as active: the head is, and current holds it unsent.
  EXPECT_EQ(ActiveName(), kFactoryEnumerated[0]);
  EXPECT_TRUE(SameRecord(link.current, g_configList.GetAt(g_configList.GetHeadPosition())));
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(SentSettings(), 0);

  // Every value is REG_BINARY of one byte, "User Bits" of nine.
  HKEY key = OpenConfigs("Audio for Film");
  // A single zero byte has to be written as std::string(1, '\0'), since a string built from the
  // literal "\0" would be empty. The film row thus reads as flywheel 10, start minute 1 and zeros
  // elsewhere.
  const std::pair<const char*, std::string> values[] = {
      {kValFlywheel, "\x0a"},
      {kValFormat, std::string(1, '\0')},
      {kValStartFrames, std::string(1, '\0')},
      {kValStartHours, std::string(1, '\0')},
      {kValStartMinutes, "\x01"},
      {kValStartSeconds, std::string(1, '\0')},
      {kValUserBits, std::string(9, '\0')},
  };
  for (const auto& [name, data] : values) {
    Value v = Query(key, name);
    EXPECT_EQ(v.type, REG_BINARY) << name;
    EXPECT_EQ(v.data, data) << name;
  }
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
}

TEST_F(Store, AnEmptyUserConfigurationsKeyStaysEmpty) {
  Seed({});
  // The file's whole text is compared at the end, since the return values alone would not show a
  // stray write: with nothing active the name is not saved and gives 0, while saving an empty list
  // counts as success and gives 1.
  const std::string before = ReadText(file_);
  link.changed = 1;
  EXPECT_EQ(link.LoadConfigurations(), 1);
  EXPECT_TRUE(g_configList.IsEmpty());
  EXPECT_EQ(g_activeConfig, nullptr);
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(StoredNames(), Names{});
  // The exit writes nothing.
  EXPECT_EQ(link.SaveActiveConfigurationName(), 0);
  EXPECT_EQ(link.SaveAllConfigurations(), 1);
  EXPECT_EQ(ReadText(file_), before);
}

TEST_F(Store, SavedAndAppliedConfigurationsSurviveARestart) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(7);
  link.changed = 1;
  EXPECT_EQ(link.SaveConfigurationAs("Mine"), 1);
  EXPECT_EQ(ListNames().back(), "Mine");
  EXPECT_EQ(ActiveName(), "Mine");
  EXPECT_STREQ(link.current.name, "Mine");
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(SentSettings(), 0) << "saving sends nothing";
  EXPECT_EQ(Byte("Mine", kValUserBits),
            std::string(reinterpret_cast<const char*>(Settings(7).userBits), 9));

  // Applying sends the whole configuration with the active program.
  link.changed = 1;
  EXPECT_EQ(link.ApplyConfiguration(Find("Audio for Film")), 1);
  EXPECT_EQ(ActiveName(), "Audio for Film");
  EXPECT_TRUE(SameRecord(link.current, FactoryConfigTable[5]));
  EXPECT_EQ(link.changed, 0);
  // Reading this count also clears it, so each check covers only what was sent since the previous
  // call. A call whose result is dropped, as in some later tests, discards the earlier sends.
  EXPECT_EQ(SentSettings(), 1);
  EXPECT_TRUE(SameSettings(UnitState().smpte, FactoryConfigTable[5]));
  EXPECT_EQ(UnitState().activeProgram, 2);
  // A null position, which Find gives for an unknown name, is refused with 0.
  EXPECT_EQ(link.ApplyConfiguration(nullptr), 0);

  EXPECT_EQ(link.ApplyConfiguration(Find("Mine")), 1);
  SaveAtExit();
  // Cleared so that the comparison after the load cannot pass on values left over from before it.
  link.current = {};
  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(g_configList.GetCount(), 7u);
  EXPECT_EQ(ActiveName(), "Mine");
  EXPECT_TRUE(SameRecord(link.current, Settings(7, "Mine")));
}

TEST_F(Store, UnusualNamesSurviveARestart) {
  const std::vector<std::string> names = {
      "  spaces around  ", "[brackets] ]",   "\"quoted\" = value",
      ";not a comment",    "B\xC3\xBChne 2", std::string(255, 'x'),
  };
  Seed({});
  ASSERT_EQ(link.LoadConfigurations(), 1);
  // Each name gets its own seed, 30 to 35, so that two names confused in the file would show as
  // wrong settings and not only as a wrong count.
  for (std::size_t i = 0; i < names.size(); ++i) {
    link.current = Settings(static_cast<int>(30 + i));
    link.SaveConfigurationAs(names[i].c_str());
  }
  // Longer names are cut to 255 characters, so this one saves over the last.
  link.current = Settings(40);
  link.SaveConfigurationAs(std::string(300, 'x').c_str());
  EXPECT_EQ(g_configList.GetCount(), names.size());
  SaveAtExit();

  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(ActiveName(), names.back());
  for (std::size_t i = 0; i < names.size(); ++i) {
    POSITION pos = Find(names[i].c_str());
    ASSERT_NE(pos, nullptr) << names[i];
    // The last name was saved twice, first with seed 35 and then, through the cut name, with 40.
    // The others keep 30 + i, so i = 2 expects 32.
    int seed = i + 1 < names.size() ? static_cast<int>(30 + i) : 40;
    EXPECT_TRUE(SameSettings(g_configList.GetAt(pos), Settings(seed))) << names[i];
  }
}

TEST_F(Store, SavingUnderAnExistingNameOverwritesThatEntry) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(3);
  EXPECT_EQ(link.SaveConfigurationAs("Audio for Film"), 1);
  EXPECT_EQ(ListNames(), kFactoryEnumerated) << "no entry added";
  EXPECT_EQ(ActiveName(), "Audio for Film");
  EXPECT_TRUE(
      SameRecord(g_configList.GetAt(Find("Audio for Film")), Settings(3, "Audio for Film")));
  // The key is read as well as the list, since an overwrite has to reach both.
  EXPECT_EQ(Byte("Audio for Film", kValFlywheel), std::string(1, char(Settings(3).flywheel)));
}

TEST_F(Store, NamesDifferingOnlyInCaseShareOneKeyAndTheLastWriteWins) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(1);
  link.SaveConfigurationAs("Studio");
  link.current = Settings(2);
  link.SaveConfigurationAs("STUDIO");
  // The list compares names exactly and so holds 6 + 2 = 8 entries. Registry key names ignore
  // letter case, so both saves land in one key and the file holds 6 + 1 = 7.
  EXPECT_EQ(g_configList.GetCount(), 8u);
  EXPECT_TRUE(SameSettings(g_configList.GetAt(Find("Studio")), Settings(1)));
  EXPECT_TRUE(SameSettings(g_configList.GetAt(Find("STUDIO")), Settings(2)));
  EXPECT_EQ(ActiveName(), "STUDIO");
  EXPECT_EQ(StoredNames().size(), 7u);
  // A third spelling opens the same key, which holds the values of the later save.
  EXPECT_EQ(Byte("studio", kValFlywheel), std::string(1, char(Settings(2).flywheel)));

  // Each save wrote its key at once, so the exit writes neither again; after a restart one
  // entry remains, under the key's first spelling and with the settings written last.
  SaveAtExit();
  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(g_configList.GetCount(), 7u);
  ASSERT_NE(Find("Studio"), nullptr);
  EXPECT_TRUE(SameSettings(g_configList.GetAt(Find("Studio")), Settings(2)));
}

TEST_F(Store, AnEmptyNameIsKeptInUserConfigurationsItselfAndGoneAfterARestart) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(5);
  EXPECT_EQ(link.SaveConfigurationAs(""), 1);
  // The list grows to seven while the enumerated keys stay at six: the values lie directly in
  // "User Configurations" and not in a key of their own. A load goes by those keys, so it does not
  // bring this entry back.
  EXPECT_EQ(g_configList.GetCount(), 7u);
  EXPECT_EQ(ActiveName(), "");
  EXPECT_EQ(StoredNames(), kFactoryEnumerated);
  EXPECT_EQ(Byte("", kValFlywheel), std::string(1, char(Settings(5).flywheel)));

  SaveAtExit();
  HKEY key = OpenConfigs();
  Value active = Query(key, kActiveConfigurationName);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  EXPECT_EQ(active.type, REG_SZ);
  EXPECT_EQ(active.data, "") << "written empty, without a NUL, and read back as written";

  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(ListNames(), kFactoryEnumerated);
  // The stored active name is empty and matches no loaded entry, so the head becomes active.
  EXPECT_EQ(ActiveName(), kFactoryEnumerated[0]);

  // Deleting it removes the entry and leaves every other configuration's key alone.
  link.SaveConfigurationAs("");
  // With an empty name the configuration's key is "User Configurations" itself, so removing it the
  // way a named one is removed would take the whole set along.
  EXPECT_EQ(link.DeleteConfiguration(Find("")), 1);
  EXPECT_EQ(ListNames(), kFactoryEnumerated);
  EXPECT_EQ(StoredNames(), kFactoryEnumerated);
}

// What "Active Configuration Name" holds at start, and the entry that becomes active.
struct ActiveCase {
  const char* what;
  // When false, the value is not written at all and `stored` is ignored; that is a different case
  // from a value that is present but empty.
  bool present;
  // A std::string because the data may contain a NUL and is written with exactly its own size.
  std::string stored;
  std::string active;
};

// 255 characters is the longest name the store keeps; the cases below sit at this limit and one
// past it.
const std::string kLongName(255, 'L');

class ActiveAtStart : public Store, public ::testing::WithParamInterface<ActiveCase> {};

TEST_P(ActiveAtStart, StoredNameElseTheHead) {
  const ActiveCase& c = GetParam();
  // "Alpha" sorts first and is therefore the head. No case stores that name, so falling back to
  // the head can never pass for finding the stored one.
  Seed({Settings(1, "Alpha"), Settings(2, "Beta"), Settings(3, "Gamma"),
        Settings(4, kLongName.c_str())});
  if (c.present) {
    HKEY key = CreateConfigs();
    // The size does not count a terminator, so a NUL reaches the registry only where the case
    // itself supplies one.
    EXPECT_EQ(QbRegSetValue(key, kActiveConfigurationName, REG_SZ, c.stored.data(),
                            static_cast<std::uint32_t>(c.stored.size())),
              kRegOk);
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  }
  link.changed = 1;
  ASSERT_EQ(link.LoadConfigurations(), 1);
  EXPECT_EQ(ActiveName(), c.active);
  EXPECT_TRUE(SameRecord(link.current, g_configList.GetAt(g_activeConfig)));
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(SentSettings(), 0);
}

// One trailing NUL is not part of the name, and the rest must equal an entry exactly, letter case
// included. Size alone decides nothing at the limit: 255 characters and a NUL make 256 bytes and
// are found, while 256 letters are also 256 bytes but must not be cut to 255 and matched. "Beta\0"
// needs its explicit length 5, or the string would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveAtStart,
    ::testing::Values(ActiveCase{"missing", false, "", "Alpha"},
                      ActiveCase{"stored", true, "Gamma", "Gamma"},
                      ActiveCase{"with its NUL", true, std::string("Beta\0", 5), "Beta"},
                      ActiveCase{"empty", true, "", "Alpha"},
                      ActiveCase{"of no entry", true, "Delta", "Alpha"},
                      ActiveCase{"other letter case", true, "gamma", "Alpha"},
                      ActiveCase{"255 characters", true, kLongName, kLongName},
                      ActiveCase{"255 characters and a NUL", true, kLongName + '\0', kLongName},
                      ActiveCase{"longer than a name", true, kLongName + 'L', "Alpha"}),
    [](const auto& info) { return TestName(info.param.what); });

// The unit's settings against a list of factory rows in a given order.
struct MatchCase {
  const char* what;
  std::vector<int> rows;  // FactoryConfigTable rows, in list order
  ConfigRecord unit;
  const char* matched;  // null: no match
};

// Gives a factory row's settings under a name that no entry has, so a match cannot come from the
// name and the renaming shows. `extra` becomes the ninth user-bits byte.
ConfigRecord Row(int row, int extra = 0) {
  ConfigRecord r = FactoryConfigTable[row];
  r.userBitsExtra = static_cast<std::uint8_t>(extra);
  SetConfigName(r, "Loaded Name");
  return r;
}

class Match : public Store, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(Match, FirstEqualEntryNamesTheSettings) {
  const MatchCase& c = GetParam();
  for (int row : c.rows)
    g_configList.AddTail(std::make_unique<ConfigRecord>(FactoryConfigTable[row]));
  // Both start values are needed: a match must leave the flag as it was, and a failed match must
  // set it to 1, which a start at 1 alone would not show.
  for (int changed : {0, 1}) {
    // In a list with entries the head starts as active, so a failed match has to clear it.
    g_activeConfig = g_configList.GetHeadPosition();
    link.current = c.unit;
    link.changed = changed;
    if (c.matched != nullptr) {
      EXPECT_EQ(link.MatchCurrentConfiguration(), 1);
      EXPECT_EQ(ActiveName(), c.matched);
      EXPECT_STREQ(link.current.name, c.matched);
      EXPECT_EQ(link.changed, changed);
    } else {
      EXPECT_EQ(link.MatchCurrentConfiguration(), 0);
      EXPECT_EQ(g_activeConfig, nullptr);
      EXPECT_STREQ(link.current.name, "Current Harware Configuration");
      EXPECT_EQ(link.changed, 1);
    }
    // Either way only the name in `current` changes; the settings read from the unit stay.
    EXPECT_TRUE(SameSettings(link.current, c.unit));
  }
  EXPECT_EQ(SentSettings(), 0);
}

// Rows 1 and 4 hold equal settings, so list order decides. Row(4) against rows 0 to 5 stops at row
// 1, "Audio (Europe/Asia)", while Row(1) against 5, 4, 1 stops at row 4, "Audio/Video
// (Europe/Asia)". The film settings with an extra byte of 1 equal no row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Match,
    ::testing::Values(
        MatchCase{"equal rows, first wins", {0, 1, 2, 3, 4, 5}, Row(4), "Audio (Europe/Asia)"},
        MatchCase{"equal rows, other order", {5, 4, 1}, Row(1), "Audio/Video (Europe/Asia)"},
        MatchCase{"film", {0, 1, 2, 3, 4, 5}, Row(5), "Audio for Film"},
        MatchCase{"ninth user-bits byte differs", {0, 1, 2, 3, 4, 5}, Row(5, 1), nullptr},
        MatchCase{"empty list", {}, Row(0), nullptr}),
    [](const auto& info) { return TestName(info.param.what); });

// Values a hand-edited file may hold that the unit cannot take (sent as they are, they would
// make malformed messages) are damage: the built-in values replace them, with a warning.
TEST_F(Store, OutOfRangeValuesFromTheFileTakeTheBuiltInValues) {
  ConfigRecord user = Settings(5, "User");
  // Both records are stored intact first and then one byte in each is overwritten, so the other
  // values show that only the damaged one is replaced.
  Seed({FactoryConfigTable[2], user});
  HKEY key = OpenConfigs(FactoryConfigTable[2].name, KEY_ALL_ACCESS);
  EXPECT_EQ(QbRegSetValue(key, "Format", REG_BINARY, "\x07", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  key = OpenConfigs("User", KEY_ALL_ACCESS);
  EXPECT_EQ(QbRegSetValue(key, "Flywheel", REG_BINARY, "\x90", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);

  testing::internal::CaptureStderr();
  ASSERT_EQ(link.LoadConfigurations(), 1);
  const std::string warnings = testing::internal::GetCapturedStderr();
  const ConfigRecord& factory = g_configList.GetAt(Find(FactoryConfigTable[2].name));
  // A factory configuration takes the replacement from its own row, so it equals that row again.
  EXPECT_TRUE(SameRecord(factory, FactoryConfigTable[2]));
  ConfigRecord expected = user;
  // A configuration outside the table has no row of its own and takes the damaged value from row
  // 0.
  expected.flywheel = FactoryConfigTable[0].flywheel;
  EXPECT_TRUE(SameRecord(g_configList.GetAt(Find("User")), expected));
  EXPECT_NE(warnings.find("\"Format\" holds 7"), std::string::npos) << warnings;
  // The warning gives the byte in decimal, 0x90 being 144, and names the configuration it was
  // found in.
  EXPECT_NE(warnings.find("\"User\": \"Flywheel\" holds 144"), std::string::npos) << warnings;
}

TEST_F(Store, FactoryConfigurationsCannotBeDeleted) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  const std::string before = ReadText(file_);
  for (const ConfigRecord& row : FactoryConfigTable) {
    SCOPED_TRACE(row.name);
    // The check for open keys runs after each refusal, so a path that opens a key and then refuses
    // without closing it is caught at the row concerned.
    EXPECT_EQ(link.DeleteConfiguration(Find(row.name)), 0);
    EXPECT_TRUE(NothingOpen());
  }
  EXPECT_EQ(ListNames(), kFactoryEnumerated);
  EXPECT_EQ(ReadText(file_), before);
  EXPECT_EQ(link.DeleteConfiguration(nullptr), 0);
}

TEST_F(Store, DeletingTheActiveConfigurationActivatesAndSendsTheHead) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(9);
  // Saving makes "Gone" the active configuration, so the deletion below hits the active one.
  link.SaveConfigurationAs("Gone");
  link.changed = 1;
  EXPECT_EQ(link.DeleteConfiguration(Find("Gone")), 1);
  EXPECT_EQ(ListNames(), kFactoryEnumerated);
  EXPECT_EQ(StoredNames(), kFactoryEnumerated);
  EXPECT_EQ(ActiveName(), kFactoryEnumerated[0]);
  // The head is table row 1, although row 0 comes first in the table.
  EXPECT_TRUE(SameRecord(link.current, FactoryConfigTable[1]));
  EXPECT_EQ(link.changed, 0);
  // Unlike a save, this changes what is current, so the unit has to be sent the new settings.
  EXPECT_EQ(SentSettings(), 1);
  EXPECT_TRUE(SameSettings(UnitState().smpte, FactoryConfigTable[1]));
  EXPECT_EQ(UnitState().activeProgram, 2);
}

TEST_F(Store, DeletingAnInactiveConfigurationKeepsTheCurrentOne) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(10);
  link.SaveConfigurationAs("Other");
  link.current = Settings(11);
  // Saved second, so "Kept" is active and "Other" is not.
  link.SaveConfigurationAs("Kept");
  link.SetFlywheel(0);  // an unsaved edit
  // Drops what the edit itself sent, so that the count of 0 below speaks of the deletion alone.
  SentSettings();
  ConfigRecord edited = link.current;
  EXPECT_EQ(link.DeleteConfiguration(Find("Other")), 1);
  EXPECT_EQ(Find("Other"), nullptr);
  EXPECT_EQ(ActiveName(), "Kept");
  EXPECT_TRUE(SameRecord(link.current, edited));
  EXPECT_EQ(link.changed, 1);
  EXPECT_EQ(SentSettings(), 0);
}

TEST_F(Store, DeletingTheLastEntryLeavesNothingActive) {
  Seed({});
  ASSERT_EQ(link.LoadConfigurations(), 1);
  link.current = Settings(4);
  link.SaveConfigurationAs("Only");
  link.changed = 1;
  EXPECT_EQ(link.DeleteConfiguration(Find("Only")), 1);
  EXPECT_TRUE(g_configList.IsEmpty());
  EXPECT_EQ(g_activeConfig, nullptr);
  // With no head to fall back to, `current` keeps the deleted entry's name and settings, and
  // nothing is sent.
  EXPECT_TRUE(SameRecord(link.current, Settings(4, "Only")));
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(SentSettings(), 0);
  EXPECT_EQ(StoredNames(), Names{});
}

TEST_F(Store, RestoreGivesAFactoryConfigurationItsBuiltInSettingsBack) {
  ASSERT_EQ(link.LoadConfigurations(), 1);
  const ConfigRecord& northAmerica = FactoryConfigTable[0];
  const ConfigRecord& film = FactoryConfigTable[5];
  // These saves give both factory entries settings other than their built-in ones; otherwise a
  // restore would have no visible effect.
  link.current = Settings(12);
  link.SaveConfigurationAs(film.name);
  link.current = Settings(8);
  link.SaveConfigurationAs(northAmerica.name);
  link.current = Settings(13);
  link.SaveConfigurationAs("User");
  // Needed because the last save left "User" active. The format edit after it sets the changed
  // flag, which restoring an inactive entry must leave at 1 and restoring the active one must
  // clear.
  ASSERT_EQ(link.ApplyConfiguration(Find(northAmerica.name)), 1);
  link.SetFormat(0);
  SentSettings();

  // A user configuration has no built-in settings.
  const std::string before = ReadText(file_);
  EXPECT_EQ(link.RestoreFactoryConfiguration(Find("User")), 0);
  EXPECT_TRUE(SameRecord(g_configList.GetAt(Find("User")), Settings(13, "User")));
  EXPECT_EQ(ReadText(file_), before);
  EXPECT_EQ(link.RestoreFactoryConfiguration(nullptr), 0);

  // An inactive one: the entry and its key only.
  EXPECT_EQ(link.RestoreFactoryConfiguration(Find(film.name)), 1);
  EXPECT_TRUE(SameRecord(g_configList.GetAt(Find(film.name)), film));
  EXPECT_EQ(Byte(film.name, kValFlywheel), "\x0a");
  EXPECT_EQ(SentSettings(), 0);
  EXPECT_EQ(link.changed, 1);

  // The active one: also current, sent, and no longer changed.
  EXPECT_EQ(link.RestoreFactoryConfiguration(Find(northAmerica.name)), 1);
  EXPECT_TRUE(SameRecord(g_configList.GetAt(Find(northAmerica.name)), northAmerica));
  EXPECT_TRUE(SameRecord(link.current, northAmerica));
  EXPECT_EQ(link.changed, 0);
  EXPECT_EQ(SentSettings(), 1);
  EXPECT_TRUE(SameSettings(UnitState().smpte, northAmerica));
  EXPECT_EQ(Byte(northAmerica.name, kValFlywheel), "\x0a");
}

// Applying from the command line is one step on the file: the configuration as stored now,
// not as the list read earlier holds it, and none that is gone meanwhile.
TEST_F(Store, ActivatingReadsTheKeyAsStoredNowAndNamesItInOneStep) {
  Seed({Settings(1, "Mine"), Settings(2, "Other")});
  HKEY configs = CreateConfigs();
  // The length 5 stores the name without a NUL.
  ASSERT_EQ(QbRegSetValue(configs, kActiveConfigurationName, REG_SZ, "Other", 5), kRegOk);
  EXPECT_EQ(QbRegCloseKey(configs), kRegOk);
  ASSERT_EQ(link.LoadConfigurations(), 1);
  // Another program saves "Mine" anew and deletes "Other" after the list was read.
  ASSERT_EQ(link.WriteConfigurationKey(Settings(3, "Mine")), 1);
  ASSERT_EQ(link.DeleteConfigurationKey("Other"), 1);

  struct Case {
    const char* name;
    int result;
    bool found;
    std::string activeAfter;
  };
  // The order matters. The failed case runs first and must leave the stored active name at
  // "Other"; after "Mine" succeeds that name is replaced.
  for (const Case& c : {Case{"Other", 0, false, "Other"}, Case{"Mine", 1, true, "Mine"}}) {
    SCOPED_TRACE(c.name);
    // The record starts as the outdated list copy, so ending with Settings(3) shows that it was
    // filled from the key.
    ConfigRecord record = g_configList.GetAt(Find(c.name));
    // Preset to the opposite of the expected value, so the call has to set it in both cases.
    bool found = !c.found;
    EXPECT_EQ(qb::store::ActivateConfiguration(theApp, c.name, record, found), c.result);
    EXPECT_EQ(found, c.found);
    EXPECT_TRUE(NothingOpen());
    std::string active;
    ASSERT_EQ(qb::store::ReadActiveConfigurationName(theApp, active), 1);
    EXPECT_EQ(active, c.activeAfter);
    if (c.found) {
      EXPECT_TRUE(SameRecord(record, Settings(3, "Mine")));
    }
  }
  EXPECT_EQ(StoredNames(), Names{"Mine"}) << "the deleted one is not made again";
}

}  // namespace
