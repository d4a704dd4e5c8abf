// The crash-safe file writer: whole files, replacement, and failures that leave the old
// file and no temporary behind.
#include "common/AtomicFile.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder of its own, a target path inside it, and helpers to read a file
// back and list the folder. A test runs the writer against the target, then checks the result's
// fields, the content that ended up on disk, and the folder's names, where a leftover temporary
// would show up as an extra entry.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart the folders of tests that run at the same time
    // in separate processes.
    dir_ = fs::temp_directory_path() /
           ("qb_atomic_file_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // create_directories returns false for a folder that already exists, so one left by an earlier
    // run with the same process id would fail the assertion below.
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
    file_ = (dir_ / "target.txt").string();
  }
  void TearDown() override {
    // Removing entries needs write permission on the folder, which a test may have taken away.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  static std::string Read(const std::string& path) { return qbtest::ReadTextFile(path); }
  // Lists the top level only, so what lies inside a subfolder does not appear.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no set order; sorting makes the list comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(AtomicFile, WritesAWholeNewFileAndLeavesNoTemporary) {
  std::string content(100'000, 'x');
  // The explicit length keeps the embedded NUL, where a plain literal would end at once and add
  // nothing. The 100,004 bytes then match only if the writer goes by length.
  content += std::string("\0end", 4);
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, content);
  EXPECT_TRUE(result.ok()) << result.text();
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(result.text(), "");
  EXPECT_EQ(Read(file_), content);
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, ReplacesAnOldFileAndOptionallyKeepsItsMode) {
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old and longer").ok());
  // chmod ignores the umask, so the old file has exactly this mode before it is replaced.
  ASSERT_EQ(chmod(file_.c_str(), 0600), 0);

  qb::AtomicFileOptions keep;
  keep.keepMode = true;
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "new", keep).ok());
  EXPECT_EQ(Read(file_), "new");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Without keepMode the new file gets the given mode (under the umask).
  qb::AtomicFileOptions fresh;
  fresh.mode = 0640;
  // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
  // mode follows from it: 0640 stays 0640 under 022 but becomes 0600 under 077.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "newer", fresh).ok());
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask);
  EXPECT_EQ(Read(file_), "newer");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

// A temporary's name: the target's path, the suffix, a dot and six random letters or digits.
bool IsTemporaryOf(const std::string& name, const std::string& prefix) {
  // The length is checked first so that stepping back from the end below stays inside the string.
  // The 1 is for the dot, and rfind from position 0 matches only at the start of the name.
  if (name.size() != prefix.size() + 1 + qb::kTempUniqueLength || name.rfind(prefix + ".", 0) != 0)
    return false;
  // The cast matters because isalnum is undefined for a negative char.
  return std::all_of(name.end() - qb::kTempUniqueLength, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TEST_F(AtomicFile, TheTemporaryIsAFreshNameAfterTheSuffix) {
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  qb::AtomicFileOptions options;
  options.tempSuffix = ".tmp.7";
  qb::AtomicFileResult result;
  {
    // The inner block ends the limit's lifetime before the checks run, and result is declared
    // outside so that it outlives the block.
    qbtest::FileSizeLimit limit;  // the write fails, and tells the temporary's name
    result = qb::WriteFileAtomically(file_, "new", options);
  }
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_TRUE(IsTemporaryOf(result.failedPath, file_ + ".tmp.7")) << result.failedPath;
  EXPECT_FALSE(result.replaced);
  // On failure the text joins the path and the system's message; on success it is empty, as the
  // first test checks.
  EXPECT_EQ(result.text(), result.failedPath + ": " + std::strerror(EFBIG));
  EXPECT_EQ(Read(file_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, NothingPlantedWhereTheTemporaryMightGoIsFollowedOrOverwritten) {
  // Links and a folder at the names a fixed-name writer would use: none of them may be
  // written through, replaced or removed.
  const std::string victim = (dir_ / "victim.txt").string();
  ASSERT_TRUE(qb::WriteFileAtomically(victim, "precious").ok());
  // Both links lead to the same victim, so a write through either one would change its content.
  fs::create_symlink(victim, file_ + ".tmp");
  fs::create_symlink(victim, file_ + ".tmp.lnk");
  ASSERT_TRUE(fs::create_directory(file_ + ".tmp.dir"));
  for (int i = 0; i < 20; ++i) {
    const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new " + std::to_string(i));
    ASSERT_TRUE(result.ok()) << result.text();
  }
  EXPECT_EQ(Read(file_), "new 19");
  EXPECT_EQ(Read(victim), "precious");
  // is_symlink looks at the link itself, so a regular file renamed over it would fail here.
  EXPECT_TRUE(fs::is_symlink(file_ + ".tmp"));
  EXPECT_TRUE(fs::is_directory(file_ + ".tmp.dir"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"target.txt", "target.txt.tmp", "target.txt.tmp.dir",
                                               "target.txt.tmp.lnk", "victim.txt"}));
}

TEST_F(AtomicFile, WritersAtOnceNeverShareATemporary) {
  // Each writer has a temporary of its own, so the target is always one writer's whole text.
  const std::string a(200'000, 'a');
  const std::string b(300'000, 'b');
  // Both threads count into this, hence the atomic.
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 30; ++i) {
      if (!qb::WriteFileAtomically(file_, text).ok()) ++failures;
    }
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  for (int i = 0; i < 200; ++i) {
    const std::string seen = Read(file_);
    // Empty is accepted because a read may come before either writer has put the first target in
    // place. After the joins below it no longer is.
    ASSERT_TRUE(seen.empty() || seen == a || seen == b) << "a mixed file of " << seen.size();
  }
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const std::string last = Read(file_);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, AReadOnlyFolderLeavesTheOldFileIntact) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  // Read and execute still let the folder be listed and the target opened, but no entry can be
  // created. The failure therefore comes at the temporary, and failedPath names that.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new");
  EXPECT_EQ(result.error, EACCES);
  EXPECT_TRUE(IsTemporaryOf(result.failedPath, file_ + ".tmp")) << result.failedPath;
  EXPECT_FALSE(result.replaced);
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(Read(file_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, AFailedRenameRemovesTheTemporary) {
  // The target is a non-empty folder: the temporary is written, the rename fails.
  ASSERT_TRUE(fs::create_directories(file_ + "/inside"));
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new");
  EXPECT_NE(result.error, 0);
  // A failed rename is reported against the target, unlike a failed create or write, which names
  // the temporary.
  EXPECT_EQ(result.failedPath, file_);
  EXPECT_FALSE(result.replaced);
  EXPECT_TRUE(fs::is_directory(file_ + "/inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, AWriteThatFailsHalfwayLeavesTheOldFileIntact) {
  // The temporary takes the first bytes, then the file size limit stops it, as a full disk
  // would.
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  qb::AtomicFileResult result;
  {
    // Only 1000 of the 5000 bytes fit, so the write fails with a partial temporary on disk, which
    // must be removed while the target keeps its old text.
    qbtest::FileSizeLimit limit(1000);
    result = qb::WriteFileAtomically(file_, std::string(5000, 'n'));
  }
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_TRUE(IsTemporaryOf(result.failedPath, file_ + ".tmp")) << result.failedPath;
  EXPECT_EQ(Read(file_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

// The folder is what precedes the last slash, with two special cases: a file directly under the
// root keeps the slash, and a bare name gives the current folder.
TEST(FolderOf, Paths) {
  EXPECT_EQ(qb::FolderOf("a/b/c.txt"), "a/b");
  EXPECT_EQ(qb::FolderOf("/c.txt"), "/");
  EXPECT_EQ(qb::FolderOf("c.txt"), ".");
  EXPECT_EQ(qb::FolderOf("/x/c.txt"), "/x");
}

}  // namespace
