// Several processes on one settings file: killed in the middle of saving, and saving at the
// same time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "config/registry/RegistryFile.h"
#include "tests/config/registry/registry_fixture.h"
#include "tests/config/registry/registry_helper.h"

// Starts copies of the helper program against the fixture's settings file and checks what they
// leave on disk. The first test kills a saver at random moments, run after run, and compares the
// file with the save numbers the helper printed; the second lets two writers run together and
// counts the values of both. The helpers find the file through an environment variable and report
// through a pipe, so the variable must be set before Spawn, and a child must be waited for before
// the file is checked.
extern char** environ;

namespace {

// A helper process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// O_CLOEXEC closes both pipe ends in the new program, while the duplicate on standard output stays
// open. Once the parent closes its own write end, the child's exit gives the reader an end of
// file. On failure pid stays -1, which callers must check before kill, since kill(-1, ...) signals
// every process the caller may signal.
Child Spawn(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  std::string program = QB_REGISTRY_HELPER;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  child.out = pipeFds[0];
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, n);
  ::close(fd);
  return text;
}

// Reads up to and including the first newline (or to the end).
std::string ReadLine(int fd) {
  // Reading one byte at a time leaves whatever follows the newline in the pipe for the later
  // ReadAll, so the descriptor stays open.
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1) {
    text.push_back(c);
    if (c == '\n') break;
  }
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Joins four bytes, lowest first: 01 02 00 00 gives 0x201, or 513. Data of another length, such as
// the text "missing" from Query, becomes 0xFFFFFFFF.
std::uint32_t AsInt(const std::string& data) {
  if (data.size() != 4) return ~0u;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(data[i]);
  return v;
}

class RegistryProcessTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    ::setenv("QBREMOTE_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QBREMOTE_REGISTRY");
    RegistryFixture::TearDown();
  }
};

TEST_F(RegistryProcessTest, KilledWhileSavingLeavesAWholeFileWithEverySave) {
  std::mt19937 rng(std::random_device{}());
  long lastReported = -1;
  long unreported = 0;  // each run may finish one save more than it reports
  int runsThatSaved = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int run = 0; run < 40 && std::chrono::steady_clock::now() < deadline; ++run) {
    Child child = Spawn({"saver"});
    ASSERT_GT(child.pid, 0);
    // Once the saver is under way, kill it at a random instant.
    std::string output = ReadLine(child.out);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
    ::kill(child.pid, SIGKILL);
    int status = Wait(child.pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself, status " << status;
    output += ReadAll(child.out);
    // Only text up to the last newline counts, as the kill may cut a number short: from "5\n6\n7"
    // this takes 6.
    std::size_t end = output.rfind('\n');
    // A saver killed between saving and printing leaves a save that was not reported. After a
    // report of 7 the file may hold 7 or 8; if the next run prints nothing, the limit grows to 9.
    ++unreported;
    if (end != std::string::npos) {
      std::size_t start = output.rfind('\n', end - 1);
      start = start == std::string::npos ? 0 : start + 1;
      lastReported = std::stol(output.substr(start, end - start));
      unreported = 1;
      ++runsThatSaved;
    }
    if (lastReported < 0) continue;

    SCOPED_TRACE("run " + std::to_string(run) + ", last reported save " +
                 std::to_string(lastReported));
    std::string text = ReadText(file_);
    ASSERT_TRUE(RegParseFile(text).issues.empty()) << text;
    HKEY key{};
    ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, (std::string(kAppPath) + "\\" + kSaverKey).c_str(),
                           KEY_READ, &key),
              kRegOk);
    std::uint32_t counter = AsInt(Query(key, "Counter"));
    std::string pad = Query(key, "Pad");
    std::vector<std::uint32_t> slots(kSaverSlots);
    for (std::uint32_t i = 0; i < kSaverSlots; ++i) {
      slots[i] = AsInt(Query(key, SaverSlotName(i).c_str()));
    }
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);

    // The file is whole save `counter`: every value as that save left it.
    ASSERT_GE(counter, static_cast<std::uint32_t>(lastReported));
    ASSERT_LE(counter, static_cast<std::uint32_t>(lastReported + unreported));
    EXPECT_EQ(pad, SaverPad(counter));
    // The last kSaverSlots saves must still be in their slots: with 8 slots and counter 10, for
    // example, this checks 3 to 10. With fewer saves than slots it starts at 0, which keeps the
    // unsigned subtraction from wrapping.
    for (std::uint32_t i = counter >= kSaverSlots ? counter - kSaverSlots + 1 : 0; i <= counter;
         ++i) {
      EXPECT_EQ(slots[i % kSaverSlots], i);
    }
  }
  EXPECT_GT(runsThatSaved, 5) << "too few runs got as far as a save";
  EXPECT_GT(lastReported, 20);
}

TEST_F(RegistryProcessTest, TwoProcessesSavingAtOnceKeepBothWrites) {
  constexpr int kCount = 40;
  Child a = Spawn({"writer", "A", std::to_string(kCount)});
  // Both writers start before either is waited for, so their saves can overlap. One that saved
  // from a stale copy of the file would drop values of the other, and the counts below would fall
  // short of 40.
  Child b = Spawn({"writer", "B", std::to_string(kCount)});
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  ReadAll(a.out);
  ReadAll(b.out);
  EXPECT_EQ(Wait(a.pid), 0);
  EXPECT_EQ(Wait(b.pid), 0);

  for (const char* tag : {"A", "B"}) {
    HKEY key{};
    std::string path = std::string(kAppPath) + "\\" + kWritersKey + "\\" + tag;
    ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, path.c_str(), KEY_READ, &key), kRegOk);
    std::uint32_t values = 0;
    EXPECT_EQ(QbRegQueryInfoKey(key, nullptr, &values), kRegOk);
    EXPECT_EQ(values, static_cast<std::uint32_t>(kCount)) << tag;
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(AsInt(Query(key, (tag + std::to_string(i)).c_str())),
                static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  }
}

}  // namespace
