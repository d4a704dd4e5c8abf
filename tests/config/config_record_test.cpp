/*
 * Checks the configuration record from its byte layout up to the texts made from it. The layout,
 * format and table tests fix values that the later tests build on: most start from a zeroed record
 * or a factory row and change single fields. The range tests spoil a record that is otherwise
 * valid, so that an outcome can be traced to the field that caused it. RepairSettings replaces bad
 * values and reports them, while OutOfRangeText only describes them.
 */
#include "config/ConfigRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

ConfigRecord Zeroed() {
  ConfigRecord r{};
  return r;
}

TEST(ConfigRecord, IsAPlainRecordOfBytesInFieldOrder) {
  // 256 bytes of name, six single-byte settings, eight user-bit bytes and the extra byte add up to
  // 271, so there is no padding anywhere.
  EXPECT_EQ(sizeof(ConfigRecord), 271u);
  EXPECT_EQ(offsetof(ConfigRecord, flywheel), 256u);
  EXPECT_EQ(offsetof(ConfigRecord, format), 257u);
  EXPECT_EQ(offsetof(ConfigRecord, startHours), 258u);
  EXPECT_EQ(offsetof(ConfigRecord, startMinutes), 259u);
  EXPECT_EQ(offsetof(ConfigRecord, startSeconds), 260u);
  EXPECT_EQ(offsetof(ConfigRecord, startFrames), 261u);
  EXPECT_EQ(offsetof(ConfigRecord, userBits), 262u);
  EXPECT_EQ(offsetof(ConfigRecord, userBitsExtra), 270u);
}

TEST(ConfigRecord, CopiesWholeByValue) {
  ConfigRecord a = FactoryConfigTable[3];
  a.userBits[5] = 7;
  a.userBitsExtra = 0x42;
  ConfigRecord b = a;
  // Comparing raw memory also covers the bytes behind the name's NUL, and is sound only because
  // the record has no padding.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(ConfigRecord, NameOf255CharactersFitsWithItsNulAsLastByte) {
  ConfigRecord r = Zeroed();
  // Filling the name with x first means that the NUL found at index 255 must have been written by
  // SetConfigName.
  std::memset(r.name, 'x', sizeof r.name);
  const std::string name(255, 'n');
  SetConfigName(r, name.c_str());
  EXPECT_EQ(std::string(r.name), name);
  EXPECT_EQ(r.name[255], '\0');
  const std::string longer(300, 'm');
  SetConfigName(r, longer.c_str());
  EXPECT_EQ(std::strlen(r.name), 255u);
}

// The format numbers double as indices into FormatNameTable, so changing the order of one means
// changing the other.
TEST(SmpteFormat, ValuesAndNames) {
  EXPECT_EQ(Fps24, 0);
  EXPECT_EQ(Fps25, 1);
  EXPECT_EQ(Fps30DropFrame, 2);
  EXPECT_EQ(Fps30, 3);
  EXPECT_EQ(Fps2997, 4);
  EXPECT_STREQ(FormatNameTable[0], "24");
  EXPECT_STREQ(FormatNameTable[1], "25");
  EXPECT_STREQ(FormatNameTable[2], "30 drop frame");
  EXPECT_STREQ(FormatNameTable[3], "30");
  EXPECT_STREQ(FormatNameTable[4], "29.97");
  // The names lie in the table itself, 25 bytes each; a table of pointers would have another size.
  EXPECT_EQ(sizeof FormatNameTable, 5u * 25u);
  // NUL-padded entries.
  for (int f = 0; f < kFormatCount; ++f) {
    for (std::size_t i = std::strlen(FormatNameTable[f]); i < 25; ++i) {
      EXPECT_EQ(FormatNameTable[f][i], '\0');
    }
  }
  EXPECT_STREQ(FormatName(2), "30 drop frame");
  // Numbers just outside 0 to 4 must give a text rather than index the table.
  EXPECT_STREQ(FormatName(5), "Unknown");
  EXPECT_STREQ(FormatName(-1), "Unknown");
}

TEST(FactoryConfigTable, SixRowsInOrder) {
  const struct {
    const char* name;
    int format;
  } rows[] = {{"Audio (North America)", 3},           {"Audio (Europe/Asia)", 1},
              {"Audio/Video Non-Broadcast (USA)", 3}, {"Audio/Video Broadcast (USA)", 2},
              {"Audio/Video (Europe/Asia)", 1},       {"Audio for Film", 0}};
  // The bound is the table's own count, so a factory row added there needs a row here too, or the
  // loop reads past the end of rows.
  for (int i = 0; i < kFactoryConfigCount; ++i) {
    const ConfigRecord& r = FactoryConfigTable[i];
    SCOPED_TRACE(i);
    EXPECT_STREQ(r.name, rows[i].name);
    EXPECT_EQ(r.format, rows[i].format);
    EXPECT_EQ(r.flywheel, 10);
    EXPECT_EQ(r.startHours, 0);
    EXPECT_EQ(r.startMinutes, 1);
    EXPECT_EQ(r.startSeconds, 0);
    EXPECT_EQ(r.startFrames, 0);
    for (int u = 0; u < kUserBitsCount; ++u)
      EXPECT_EQ(r.userBits[u], 0);
    EXPECT_EQ(r.userBitsExtra, 0);
  }
}

// Adds up the crossing bytes, which gives the number of connections as long as each byte is 0 or
// 1.
int RoutedCount(const PatchbayProgram& p) {
  int n = 0;
  for (auto b : p)
    n += b;
  return n;
}

TEST(DefaultPatchbayTable, EightPrograms) {
  const PatchbayProgram* t = DefaultPatchbayTable;
  for (int input = 0; input < 8; ++input) {
    for (int output = 0; output < 8; ++output) {
      // Going by input and output here and by plain index further down ties the two together:
      // input 7 fills 56 to 63, and output 7 lies at 7, 15 and so on to 63. That fits input * 8 +
      // output, so crossing (2, 2) is at 18.
      const int i = CrossingIndex(input, output);
      EXPECT_EQ(t[0][i], input == output ? 1 : 0);
      EXPECT_EQ(t[1][i], input == 7 ? 1 : 0);
      EXPECT_EQ(t[2][i], output == 7 ? 1 : 0);
      EXPECT_EQ(t[3][i], input == 0 ? 1 : 0);
      EXPECT_EQ(t[4][i], output == 0 ? 1 : 0);
    }
  }
  EXPECT_EQ(RoutedCount(t[0]), 8);
  // The last three programs connect every input to every output, 8 * 8 = 64.
  for (int p = 5; p < 8; ++p)
    EXPECT_EQ(RoutedCount(t[p]), 64);
  // Program 1: input 3 to output 3 only.
  for (int output = 0; output < 8; ++output)
    EXPECT_EQ(t[0][CrossingIndex(2, output)], output == 2);
  // Program 2: indices 56..63.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(t[1][i], i >= 56 ? 1 : 0);
  // Program 3: 7, 15, .., 63. Program 5: 0, 8, .., 56.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(t[2][i], i % 8 == 7 ? 1 : 0);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(t[4][i], i % 8 == 0 ? 1 : 0);
}

TEST(DisplayForms, Flywheel) {
  ConfigRecord r = Zeroed();
  // A flywheel of zero is shown as a word, not as a number.
  EXPECT_EQ(FlywheelText(r), "JAM");
  r.flywheel = 10;
  EXPECT_EQ(FlywheelText(r), "10");
  r.flywheel = 120;
  EXPECT_EQ(FlywheelText(r), "120");
}

TEST(DisplayForms, StartTime) {
  EXPECT_EQ(StartTimeText(FactoryConfigTable[0]), "00:01:00:00");
  ConfigRecord r = Zeroed();
  r.startHours = 23;
  r.startMinutes = 59;
  r.startSeconds = 5;
  r.startFrames = 29;
  EXPECT_EQ(StartTimeText(r), "23:59:05:29");
}

TEST(DisplayForms, UserBitsRightmostFirstDigit) {
  ConfigRecord r = Zeroed();
  EXPECT_EQ(UserBitsText(r), "0:0:0:0:0:0:0:0");
  for (int i = 0; i < 8; ++i)
    r.userBits[i] = static_cast<std::uint8_t>(i + 1);
  // The text runs from userBits[7] down to userBits[0], so the first array element is the
  // rightmost digit.
  EXPECT_EQ(UserBitsText(r), "8:7:6:5:4:3:2:1");
  r.userBits[7] = 0xF;
  r.userBits[0] = 0xA;
  EXPECT_EQ(UserBitsText(r), "F:7:6:5:4:3:2:A");
}

TEST(SameSettings, AllNineUserBitBytesCountButNotTheName) {
  ConfigRecord a = FactoryConfigTable[0];
  ConfigRecord b = a;
  SetConfigName(b, "other");
  EXPECT_TRUE(SameSettings(a, b));
  b.userBitsExtra = 1;
  EXPECT_FALSE(SameSettings(a, b));
  // Puts the extra byte back, so that the flywheel is the only setting that differs in the last
  // check.
  b = a;
  b.flywheel = 0;
  EXPECT_FALSE(SameSettings(a, b));
}

// Every value the unit takes stays; every other one gets the default's, and is named.
TEST(RepairSettings, FieldsOutsideTheUnitsRangesTakeTheDefaults) {
  ConfigRecord defaults = Zeroed();
  defaults.format = Fps25;
  defaults.flywheel = 10;
  // Each setting is at the top of its range. The spoiled values below mostly lie one above these,
  // so both sides of a limit are tested.
  ConfigRecord highest = defaults;
  highest.flywheel = 120;
  highest.format = Fps2997;
  highest.startHours = 23;
  highest.startMinutes = 59;
  highest.startSeconds = 59;
  highest.startFrames = 29;
  for (auto& digit : highest.userBits)
    digit = 0x0F;
  highest.userBitsExtra = 0x7F;
  ConfigRecord kept = highest;
  // An empty list means that nothing was repaired; the next check makes sure that nothing was
  // changed silently either.
  EXPECT_TRUE(RepairSettings(kept, defaults).empty());
  EXPECT_TRUE(SameSettings(kept, highest));

  const struct {
    const char* field;
    // Changes the highest valid record so that exactly one field needs repair.
    void (*spoil)(ConfigRecord&);
    int found;
    int replacement;
  } cases[] = {
      {"flywheel", [](ConfigRecord& r) { r.flywheel = 121; }, 121, 10},
      {"format",
       [](ConfigRecord& r) {
         r.format = 5;
         // Format 5 is repaired to Fps25, which has no frame 29. Without this line the frames
         // would be a second repair, and the row expects one.
         r.startFrames = 0;
       },
       5, Fps25},
      {"startHours", [](ConfigRecord& r) { r.startHours = 24; }, 24, 0},
      {"startMinutes", [](ConfigRecord& r) { r.startMinutes = 60; }, 60, 0},
      {"startSeconds", [](ConfigRecord& r) { r.startSeconds = 0x80; }, 0x80, 0},
      {"startFrames", [](ConfigRecord& r) { r.startFrames = 30; }, 30, 0},
      {"startFrames",
       [](ConfigRecord& r) {
         r.format = Fps25;
         // Frame 25 would pass at the record's former format, but at 25 frames a second the last
         // one is 24.
         r.startFrames = 25;
       },
       25, 0},
      {"userBits", [](ConfigRecord& r) { r.userBits[4] = 0x10; }, 0x10, 0},
      {"userBitsExtra", [](ConfigRecord& r) { r.userBitsExtra = 0x90; }, 0x90, 0},
  };
  for (const auto& c : cases) {
    ConfigRecord r = highest;
    c.spoil(r);
    const std::vector<FieldRepair> repairs = RepairSettings(r, defaults);
    // Must stop here on a wrong count, as the lines below read the first entry.
    ASSERT_EQ(repairs.size(), 1u) << c.field << " " << c.found;
    EXPECT_STREQ(repairs[0].field, c.field);
    EXPECT_EQ(repairs[0].found, c.found) << c.field;
    EXPECT_EQ(repairs[0].replacement, c.replacement) << c.field;
  }

  // A bad format is repaired first, and the frames are then held to the repaired format.
  ConfigRecord both = highest;
  // Format 9 becomes Fps25, and frame 29, valid until then, becomes 0. Checking the frames before
  // the format would miss the second repair.
  both.format = 9;
  both.startFrames = 29;
  const std::vector<FieldRepair> repairs = RepairSettings(both, defaults);
  ASSERT_EQ(repairs.size(), 2u);
  EXPECT_EQ(both.format, Fps25);
  EXPECT_EQ(both.startFrames, 0);
}

TEST(CopySettings, LeavesTheNameAlone) {
  ConfigRecord to = Zeroed();
  SetConfigName(to, "mine");
  ConfigRecord from = FactoryConfigTable[5];
  // The factory rows hold 0 in this byte, as the zeroed target does, so only another value shows
  // that it is copied.
  from.userBitsExtra = 9;
  CopySettings(to, from);
  EXPECT_STREQ(to.name, "mine");
  EXPECT_TRUE(SameSettings(to, from));
}

}  // namespace

// What a unit reported out of range, in the words the window and qbctl say it with.
TEST(OutOfRangeText, NamesEachValueTheUnitCannotHold) {
  // Its start time of 00:01:00:00 is where the minute in the expected texts below comes from.
  const ConfigRecord good = FactoryConfigTable[0];
  const struct {
    const char* what;
    void (*spoil)(ConfigRecord&);
    // Counted from 0, while the text counts from 1: 7 is the last valid program and 8 is reported
    // as "program 9". With -1 the text says nothing about a program.
    int program;
    const char* expected;
  } cases[] = {
      {"all in range", [](ConfigRecord&) {}, 7, ""},
      {"no program known", [](ConfigRecord&) {}, -1, ""},
      {"flywheel", [](ConfigRecord& r) { r.flywheel = 127; }, 0, "flywheel 127"},
      {"frames beyond the format's",
       [](ConfigRecord& r) {
         r.format = Fps25;
         r.startFrames = 25;
       },
       0, "start time 00:01:00:25"},
      {"user bits and the extra byte",
       [](ConfigRecord& r) {
         // Only the digits out of range are listed, in display order, so the one from index 7
         // comes before the one from index 0.
         r.userBits[7] = 0x10;
         r.userBits[0] = 0x7F;
         r.userBitsExtra = 0x80;
       },
       0, "user bits 10 7F, user bits extra byte 80"},
      {"program 9", [](ConfigRecord&) {}, 8, "program 9"},
      {"everything",
       [](ConfigRecord& r) {
         r.flywheel = 127;
         r.format = 7;
         r.startHours = r.startMinutes = r.startSeconds = r.startFrames = 99;
         r.userBits[0] = 0x7F;
       },
       8, "flywheel 127, format 7, start time 99:99:99:99, user bits 7F, program 9"},
  };
  for (const auto& c : cases) {
    ConfigRecord record = good;
    c.spoil(record);
    EXPECT_EQ(OutOfRangeText(record, c.program), c.expected) << c.what;
    // SettingsInRange sees the record but not the program. It must therefore be true where the
    // text is empty or starts with "program", and false in the last row, where the program comes
    // after faulty settings.
    EXPECT_EQ(SettingsInRange(record),
              std::string(c.expected).rfind("program", 0) == 0 || std::string(c.expected).empty())
        << c.what;
  }
}
