// The settings file against what others may do to it: links planted beside it, a folder or a
// file the user may not write, leftovers of crashed saves, and files too big for a slow parse.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "config/registry/RegistryFile.h"
#include "tests/config/registry/registry_fixture.h"

namespace {

namespace fs = std::filesystem;

using FileSafety = RegistryFixture;

// Runs `body` as a user without root's power over files: in a child process with the ids of
// "nobody" when the tests run as root, else right here. The test fails with the child.
void AsUnprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged part failed, " << status;
}

TEST_F(FileSafety, ALinkPlantedAtTheOldTemporaryNameIsNotWrittenThrough) {
  const std::string victim = dir_ + "/victim";
  WriteText(victim, "precious");
  fs::create_symlink(victim, file_ + ".tmp");
  fs::create_symlink(victim, file_ + ".bak.tmp");
  HKEY app = CreateApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(file_ + ".tmp"));
  EXPECT_NE(ReadText(file_).find("\"V\"=hex:01"), std::string::npos);
}

TEST_F(FileSafety, ALinkPlantedAtTheLockIsNotFollowed) {
  const std::string elsewhere = dir_ + "/elsewhere";
  fs::create_symlink(elsewhere, file_ + ".lock");
  testing::internal::CaptureStderr();
  // Without its lock the file is only read: there is nothing to read yet, and nothing can be
  // created.
  HKEY app{};
  EXPECT_EQ(QbRegCreateKey(HKEY_CURRENT_USER, kAppPath, KEY_ALL_ACCESS, &app), kRegAccessDenied);
  EXPECT_TRUE(QbRegStoreReadOnly());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(elsewhere)) << "the lock was created through the link";
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(FileSafety, TemporariesOfCrashedSavesAreRemovedAtTheNextSave) {
  HKEY app = CreateApp();
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  const std::string name = fs::path(file_).filename().string();
  for (const char* left : {".tmp.Ab3dE9", ".bak.tmp.zz99QQ"})
    WriteText(file_ + left, "half a save");
  // Not of this file's saves, or not a file: stays.
  const std::string kept[] = {".tmp.toolong7", ".tmp.abc", ".tmpx.Ab3dE9", ".old"};
  for (const std::string& other : kept)
    WriteText(file_ + other, "mine");
  ASSERT_TRUE(fs::create_directory(file_ + ".tmp.Folder"));

  app = OpenApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_FALSE(fs::exists(file_ + ".tmp.Ab3dE9"));
  EXPECT_FALSE(fs::exists(file_ + ".bak.tmp.zz99QQ"));
  for (const std::string& other : kept)
    EXPECT_EQ(ReadText(file_ + other), "mine") << other;
  EXPECT_TRUE(fs::is_directory(file_ + ".tmp.Folder"));
}

// A folder or a file the user may not write: the file is read all the same, every change is
// refused, nothing is written, and the user is told once.
struct ReadOnlyCase {
  const char* what;
  bool folder;  // the folder is read only, else only the file
};

class ReadOnlySettings : public RegistryFixture,
                         public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlySettings, AreReadAndNeverChanged) {
  HKEY app = CreateApp();
  HKEY sub{};
  ASSERT_EQ(QbRegCreateKey(app, "Sub", KEY_ALL_ACCESS, &sub), kRegOk);
  EXPECT_EQ(QbRegSetValue(sub, "V", REG_BINARY, "\x07", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(sub), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  ASSERT_TRUE(fs::remove(file_ + ".lock"));
  const std::string before = ReadText(file_);

  if (GetParam().folder) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  } else {
    fs::permissions(dir_, fs::perms::all);
  }
  fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  AsUnprivileged([&] {
    testing::internal::CaptureStderr();
    for (int access = 0; access < 3; ++access) {
      SCOPED_TRACE("access " + std::to_string(access));
      HKEY key{};
      ASSERT_EQ(QbRegCreateKey(HKEY_CURRENT_USER, kAppPath, KEY_ALL_ACCESS, &key), kRegOk);
      EXPECT_TRUE(QbRegStoreReadOnly());
      HKEY opened{};
      ASSERT_EQ(QbRegOpenKey(key, "Sub", KEY_ALL_ACCESS, &opened), kRegOk);
      EXPECT_EQ(Query(opened, "V"), "\x07");
      EXPECT_EQ(QbRegSetValue(opened, "V", REG_BINARY, "\x07", 1), kRegOk) << "no change";
      EXPECT_EQ(QbRegSetValue(opened, "V", REG_BINARY, "\x08", 1), kRegAccessDenied);
      EXPECT_EQ(QbRegSetValue(opened, "W", REG_BINARY, "\x08", 1), kRegAccessDenied);
      HKEY created{};
      EXPECT_EQ(QbRegCreateKey(key, "New", KEY_ALL_ACCESS, &created), kRegAccessDenied);
      EXPECT_EQ(QbRegDeleteTree(key, "Sub"), kRegAccessDenied);
      // Why, for the user: the file and the system's reason.
      EXPECT_EQ(QbRegLastFailure().error, EACCES);
      EXPECT_EQ(QbRegLastFailure().file, file_);
      EXPECT_EQ(Query(opened, "V"), "\x07");
      EXPECT_EQ(QbRegCloseKey(opened), kRegOk);
      EXPECT_EQ(QbRegCloseKey(key), kRegOk);
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("read only"), warnings.rfind("read only")) << warnings;
    EXPECT_NE(warnings.find(file_), std::string::npos) << warnings;
  });

  EXPECT_EQ(ReadText(file_), before);
  if (GetParam().folder) {
    EXPECT_FALSE(fs::exists(file_ + ".lock"));
  }
  fs::permissions(dir_, fs::perms::owner_all);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);

  // Writable again, it takes changes again.
  app = OpenApp();
  EXPECT_FALSE(QbRegStoreReadOnly());
  EXPECT_EQ(QbRegSetValue(app, "W", REG_BINARY, "\x08", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_EQ(QbRegLastFailure().error, 0) << "a failure outlived the access after it";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlySettings,
                         ::testing::Values(ReadOnlyCase{"Folder", true},
                                           ReadOnlyCase{"File", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The time to parse `text`, best of three.
// The processor time of this thread: tests running side by side (ctest -j) take the
// processor away now and then, which wall time would count.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ParseSeconds(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double start = ThreadSeconds();
    const RegFileContent content = RegParseFile(text);
    const double took = ThreadSeconds() - start;
    EXPECT_TRUE(content.app && content.issues.empty());
    best = std::min(best, took);
  }
  return best;
}

// Files of n values in one key, n keys below one key, and n values set and removed again.
std::string ManyValues(int n) {
  std::string text = std::string(kFileHeader) + kRoot + "\\K]\n";
  for (int i = 0; i < n; ++i)
    text += "\"Value " + std::to_string(i) + "\"=hex:01,02\n";
  return text;
}

std::string ManyKeys(int n) {
  std::string text = kFileHeader;
  for (int i = n; i > 0; --i)  // out of order, as a hand edit might leave them
    text += std::string(kRoot) + "\\K\\Key " + std::to_string(i) + "]\n\"V\"=hex:01\n\n";
  return text;
}

std::string ManyRemovals(int n) {
  std::string text = std::string(kFileHeader) + kRoot + "\\K]\n";
  for (int i = 0; i < n; ++i)
    text += "\"Value " + std::to_string(i) + "\"=hex:01\n";
  for (int i = 0; i < n; ++i)
    text += "\"Value " + std::to_string(i) + "\"=-\n";
  return text;
}

TEST(RegistryParseTime, GrowsInProportionToTheFile) {
  // Sixteen times the lines take about sixteen times as long, up to about five times more
  // as the caches fill and a busy machine preempts the longer parse (78 times seen under
  // load); a search per line would take 256 times as long.
  const struct {
    const char* what;
    std::string (*make)(int);
  } shapes[] = {{"values", ManyValues}, {"keys", ManyKeys}, {"removals", ManyRemovals}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const double small = ParseSeconds(shape.make(5'000));
    const double large = ParseSeconds(shape.make(80'000));
    EXPECT_LT(large, 128 * small + 0.01) << small << " s, then " << large << " s";
  }
}

// Each subkey by its index costs the same, however far down the list it is.
TEST_F(FileSafety, EnumeratingManyKeysTakesTimeInProportion) {
  auto enumerate = [&](int n) {
    WriteText(file_, ManyKeys(n));
    HKEY key{};
    EXPECT_EQ(
        QbRegOpenKey(HKEY_CURRENT_USER, (std::string(kAppPath) + "\\K").c_str(), KEY_READ, &key),
        kRegOk);
    char name[256];
    std::uint32_t first = sizeof name;
    EXPECT_EQ(QbRegEnumKey(key, 0, name, &first), kRegOk);  // puts them in order, once
    const double start = ThreadSeconds();
    std::uint32_t count = 0;
    for (std::uint32_t size = sizeof name; QbRegEnumKey(key, count, name, &size) == kRegOk;
         size = sizeof name) {
      ++count;
    }
    const double took = ThreadSeconds() - start;
    EXPECT_EQ(count, static_cast<std::uint32_t>(n));
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
    return took;
  };
  const double small = enumerate(5'000);
  const double large = enumerate(80'000);
  EXPECT_LT(large, 128 * small + 0.01) << small << " s, then " << large << " s";
}

}  // namespace
