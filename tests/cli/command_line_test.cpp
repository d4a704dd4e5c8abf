/*
 * Feeds argument lists and single words to the command line parsers and compares what comes back,
 * without a device or a file. ParseCommandLine is given a whole list and returns one record
 * holding the plain words, the flags, the port names and an error text, which is empty on success.
 * The value parsers each take one word, some with the format or an extra byte it depends on.
 * Refusals are kept in tables, so a new one is usually a new row.
 */
#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace {

using namespace qb::cli;

TEST(CommandLine, OptionsStandAnywhereAndPortsGoTogether) {
  const CommandLine a = ParseCommandLine({"get", "--json", "--input", "in", "--output=out"});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.words, std::vector<std::string>{"get"});
  EXPECT_TRUE(a.json);
  EXPECT_EQ(a.input, "in");
  EXPECT_EQ(a.output, "out");

  EXPECT_TRUE(ParseCommandLine({"mtc", "watch", "--start-writer"}).startWriter);
  EXPECT_TRUE(ParseCommandLine({"--trace", "status"}).trace);
  EXPECT_FALSE(a.trace);

  // The first "--" ends the options and is itself dropped, so the "--json" behind it becomes a
  // third word and leaves the flag unset.
  const CommandLine dashed = ParseCommandLine({"config", "save", "--", "--json"});
  EXPECT_EQ(dashed.words, (std::vector<std::string>{"config", "save", "--json"}));
  EXPECT_FALSE(dashed.json);

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  const Bad bad[] = {
      {{"get", "--input", "in"}, "--input and --output go together: name both ports"},
      {{"get", "--output"}, "--output needs a port name"},
      {{"get", "--input="}, "--input needs a port name"},
      {{"get", "--frobnicate"}, "unknown option --frobnicate"},
      {{"--demo", "--input", "a", "--output", "b", "get"},
       "--demo and --input/--output exclude each other"},
  };
  // The last word labels a failing row, so a row needs at least one argument.
  for (const Bad& b : bad)
    EXPECT_EQ(ParseCommandLine(b.args).error, b.error) << b.args.back();
}

// --demo alone, or with the backup file the demo unit starts from: --demo=FILE, or the next
// word when it ends in .syx (no command does), never a word after "--".
TEST(CommandLine, DemoTakesABackupFileOrNone) {
  // The third row shows that the suffix is matched in either case while the name keeps its
  // spelling. With "=" the suffix doesn't matter, hence show.bin. In the fifth row the word after
  // --demo is "restore", so show.syx stays that command's argument.
  const struct {
    std::vector<std::string> args;
    std::string demoFile;
    std::vector<std::string> words;
  } cases[] = {
      {{"--demo", "get"}, "", {"get"}},
      {{"--demo", "show.syx", "get"}, "show.syx", {"get"}},
      {{"get", "--demo", "A Show.SYX"}, "A Show.SYX", {"get"}},
      {{"--demo=show.bin", "get"}, "show.bin", {"get"}},
      {{"--demo", "restore", "show.syx"}, "", {"restore", "show.syx"}},
      {{"restore", "--", "--demo", "show.syx"}, "", {"restore", "--demo", "show.syx"}},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, "") << c.args[1];
    EXPECT_EQ(line.demoFile, c.demoFile) << c.args[1];
    EXPECT_EQ(line.words, c.words) << c.args[1];
  }
  EXPECT_TRUE(ParseCommandLine({"--demo", "get"}).demo);
  // An empty value after "=" is an error, not a demo without a file.
  EXPECT_EQ(ParseCommandLine({"--demo=", "get"}).error, "--demo needs a backup file name, or none");
  EXPECT_EQ(ParseCommandLine({"--demo", "a.syx", "--input", "a", "--output", "b", "get"}).error,
            "--demo and --input/--output exclude each other");
}

// Both spellings of a value, options before, between and after the words, "--" ending them,
// and the refusals in the words they always had; whole names only, no clusters.
TEST(CommandLine, SpellingsAndRefusalsOfTheOptionParser) {
  // A value may hold a space or start with a dash: --output takes the next word as it stands, so
  // "-out-" is not tried as an option.
  const CommandLine a =
      ParseCommandLine({"--input=in 1", "config", "--json", "save", "--output", "-out-", "x"});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.words, (std::vector<std::string>{"config", "save", "x"}));
  EXPECT_EQ(a.input, "in 1");
  EXPECT_EQ(a.output, "-out-");
  EXPECT_TRUE(a.json);

  const CommandLine twice = ParseCommandLine({"get", "--demo"});
  EXPECT_TRUE(ParseCommandLine({"get", "--demo"}).demo) << "a second parse starts afresh";
  EXPECT_TRUE(twice.demo);

  // A lone "-" is a plain word even before "--"; after it, option spellings and an empty argument
  // are kept too.
  const CommandLine words = ParseCommandLine({"config", "save", "-", "--", "-h", "--demo", ""});
  EXPECT_EQ(words.error, "");
  EXPECT_EQ(words.words, (std::vector<std::string>{"config", "save", "-", "-h", "--demo", ""}));
  EXPECT_FALSE(words.help);
  EXPECT_FALSE(words.demo);

  const CommandLine help = ParseCommandLine({"patch", "-h"});
  EXPECT_TRUE(help.help);
  EXPECT_EQ(help.words, std::vector<std::string>{"patch"});

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  // An unknown option is quoted whole, value included, and is reported ahead of the missing
  // partner port: "--inp=x" with "--output=y" names --inp=x. A prefix such as --dem is not
  // completed, and a flag given a value, as in --json=yes, counts as unknown.
  const Bad bad[] = {
      {{"get", "--input"}, "--input needs a port name"},
      {{"get", "--output=", "--input", "x"}, "--output needs a port name"},
      {{"get", "--dem"}, "unknown option --dem"},
      {{"get", "--inp=x", "--output=y"}, "unknown option --inp=x"},
      {{"get", "--json=yes"}, "unknown option --json=yes"},
      {{"get", "-x"}, "unknown option -x"},
      {{"get", "-hx"}, "unknown option -hx"},
      {{"--colour", "get"}, "unknown option --colour"},
      {{"--output", "o", "get"}, "--input and --output go together: name both ports"},
      {{"get", "--input=a", "--demo", "--output=b"},
       "--demo and --input/--output exclude each other"},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(ParseCommandLine(b.args).error, b.error) << b.args[1];
}

TEST(CommandLine, FormatsAndFlywheelTakeTheWindowsValuesOnly) {
  EXPECT_EQ(ParseFormat("24"), Fps24);
  EXPECT_EQ(ParseFormat("25"), Fps25);
  EXPECT_EQ(ParseFormat("29.97"), Fps2997);
  EXPECT_EQ(ParseFormat("30df"), Fps30DropFrame);
  EXPECT_EQ(ParseFormat("30"), Fps30);
  // The match is exact: letter case and a trailing blank count, and "29" does not stand for 29.97.
  for (const char* bad : {"", "26", "29", "30DF", "25 ", "1"})
    EXPECT_FALSE(ParseFormat(bad)) << bad;
  // Ties the two directions together: a format added below kFormatCount needs a word from
  // FormatWord that ParseFormat takes back.
  for (int format = 0; format < kFormatCount; ++format)
    EXPECT_EQ(ParseFormat(FormatWord(format)), format) << "the word shown is the word taken";

  EXPECT_EQ(ParseFlywheel("0"), 0);
  EXPECT_EQ(ParseFlywheel("jam"), 0);
  EXPECT_EQ(ParseFlywheel("120"), 120);
  // 121 is one past the top of the range. The ten-digit number exceeds a 32-bit int, so it must be
  // refused rather than wrapped into range.
  for (const char* bad : {"", "121", "-1", "1.5", "12a", "9999999999"})
    EXPECT_FALSE(ParseFlywheel(bad)) << bad;
}

TEST(CommandLine, StartTimeFramesFollowTheFormat) {
  struct Case {
    const char* text;
    int format;
    bool ok;
  };
  // The last frame depends on the format: frame 24 is refused at Fps24, where 23 is the last, but
  // accepted at Fps25. A time has exactly four fields of one or two digits, so "001" is refused
  // although its value would fit.
  const Case cases[] = {
      {"23:59:59:29", Fps30, true},   {"23:59:59:23", Fps24, true},
      {"00:00:00:24", Fps24, false},  {"00:00:00:24", Fps25, true},
      {"00:00:00:25", Fps25, false},  {"00:00:00:29", Fps2997, true},
      {"24:00:00:00", Fps30, false},  {"00:60:00:00", Fps30, false},
      {"00:00:60:00", Fps30, false},  {"1:2:3:4", Fps30, true},
      {"01:02:03", Fps30, false},     {"01:02:03:04:05", Fps30, false},
      {"001:02:03:04", Fps30, false}, {"aa:00:00:00", Fps30, false},
      {"::::", Fps30, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseStartTime(c.text, c.format).has_value(), c.ok) << c.text;
  EXPECT_EQ(ParseStartTime("1:2:3:4", Fps30), (std::array<int, 4>{1, 2, 3, 4}));
}

TEST(CommandLine, UserBitsAreWrittenDigitEightFirstAndKeepTheExtraByte) {
  // The text runs from digit eight down to digit one, the array the other way: the final F lands
  // at index 0 and the leading 8 at index 7. The second argument is passed through as the ninth
  // byte.
  const auto bits = ParseUserBits("8:7:6:5:4:3:2:F", 0x55);
  ASSERT_TRUE(bits);
  EXPECT_EQ(*bits, (std::array<std::uint8_t, 9>{0xF, 2, 3, 4, 5, 6, 7, 8, 0x55}));
  ConfigRecord record{};
  // Only the eight digits are copied, since the extra byte has no place in the text.
  std::copy_n(bits->begin(), 8, record.userBits);
  EXPECT_EQ(UserBitsText(record), "8:7:6:5:4:3:2:F") << "shown as written";
  // In turn: seven digits, nine digits, a letter beyond F, a two-character digit and an empty last
  // one.
  for (const char* bad : {"0:0:0:0:0:0:0", "0:0:0:0:0:0:0:0:0", "0:0:0:0:0:0:0:G",
                          "0:0:0:0:0:0:0:10", "0:0:0:0:0:0:0:"})
    EXPECT_FALSE(ParseUserBits(bad, 0)) << bad;
}

TEST(CommandLine, NumbersOneToEightAndOnOff) {
  // The user counts from one and the result from zero, so "1" gives 0 and "8" gives 7.
  EXPECT_EQ(ParseOneToEight("1"), 0);
  EXPECT_EQ(ParseOneToEight("8"), 7);
  for (const char* bad : {"0", "9", "", "x", "-1"})
    EXPECT_FALSE(ParseOneToEight(bad)) << bad;
  EXPECT_EQ(ParseOnOff("on"), true);
  EXPECT_EQ(ParseOnOff("off"), false);
  EXPECT_FALSE(ParseOnOff("yes"));
}

}  // namespace
