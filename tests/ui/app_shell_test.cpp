// QbRemote's command line: the spellings qbctl takes, and the same words for the same faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/AppShell.h"

namespace {

// Parse puts a program name in front of the arguments, as main would receive them, and hands them
// to ParseCommandLine. The tests then read the returned CommandLine, whose error is empty when the
// arguments are accepted and otherwise holds the exact message.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "QbRemote");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(AppShell, PortOptionsTakeBothSpellings) {
  // Joined, separate and mixed spellings, the last with the output first: order must not matter.
  for (const auto& args : {std::vector<const char*>{"--input=In A", "--output=Out B"},
                           std::vector<const char*>{"--input", "In A", "--output", "Out B"},
                           std::vector<const char*>{"--output=Out B", "--input", "In A"}}) {
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.error, "") << args.front();
    EXPECT_EQ(line.input, "In A") << args.front();
    EXPECT_EQ(line.output, "Out B") << args.front();
  }
  const CommandLine flags = Parse({"--demo", "--unit-present", "--version", "-h"});
  EXPECT_TRUE(flags.demo && flags.unitPresent && flags.version && flags.help) << flags.error;
}

TEST(AppShell, DemoTakesABackupFileOrNone) {
  // No file is not an error here, whereas "--demo=" with nothing after the sign is refused below.
  EXPECT_EQ(Parse({"--demo"}).demoFile, "");
  for (const auto& args :
       {std::vector<const char*>{"--demo", "show.syx"}, std::vector<const char*>{"--demo=show.syx"},
        std::vector<const char*>{"show.syx", "--demo"}}) {
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.error, "") << args.front();
    EXPECT_TRUE(line.demo) << args.front();
    EXPECT_EQ(line.demoFile, "show.syx") << args.front();
  }
  // The first file is taken, so the message names the second. A lone show.syx is refused too: a
  // bare file name counts only with --demo, which may come after it.
  EXPECT_EQ(Parse({"--demo", "a.syx", "b.syx"}).error, "unexpected argument b.syx");
  EXPECT_EQ(Parse({"--demo="}).error, "--demo needs a backup file name, or none");
  EXPECT_EQ(Parse({"show.syx"}).error, "unexpected argument show.syx");
}

TEST(AppShell, RefusesWhatQbctlRefusesInItsWords) {
  // A lone --output reports its missing name, not the missing --input: the pair rule shows only
  // once the option has a value.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--input", "In A"}, "--input and --output go together: name both ports"},
      {{"--output"}, "--output needs a port name"},
      {{"--input="}, "--input needs a port name"},
      {{"--demo", "--input=a", "--output=b"}, "--demo and --input/--output exclude each other"},
      {{"--colour"}, "unknown option --colour"},
      {{"stray"}, "unexpected argument stray"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parse(c.args).error, c.error) << c.args.front();
}

}  // namespace
