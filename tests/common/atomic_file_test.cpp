// The crash-safe file writer: whole files, replacement, and failures that leave the old
// file and no temporary behind.
#include "common/AtomicFile.h"
#include "tests/support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qb_atomic_file_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
    file_ = (dir_ / "target.txt").string();
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  static std::string Read(const std::string& path) { return qbtest::ReadTextFile(path); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(AtomicFile, WritesAWholeNewFileAndLeavesNoTemporary) {
  std::string content(100'000, 'x');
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
  ASSERT_EQ(chmod(file_.c_str(), 0600), 0);

  qb::AtomicFileOptions keep;
  keep.keepMode = true;
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "new", keep).ok());
  EXPECT_EQ(Read(file_), "new");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Without keepMode the new file gets the given mode (under the umask).
  qb::AtomicFileOptions fresh;
  fresh.mode = 0640;
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "newer", fresh).ok());
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u & ~mask);
  EXPECT_EQ(Read(file_), "newer");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, TheTemporaryNameFollowsTheSuffix) {
  // A folder where the temporary would go stops the write before the target is touched.
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  ASSERT_TRUE(fs::create_directory(file_ + ".tmp.7"));
  qb::AtomicFileOptions options;
  options.tempSuffix = ".tmp.7";
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new", options);
  EXPECT_EQ(result.error, EISDIR);
  EXPECT_EQ(result.failedPath, file_ + ".tmp.7");
  EXPECT_FALSE(result.replaced);
  EXPECT_EQ(result.text(), file_ + ".tmp.7: " + std::strerror(EISDIR));
  EXPECT_EQ(Read(file_), "old");
  // The default suffix is free, so the same write goes through with it.
  EXPECT_TRUE(qb::WriteFileAtomically(file_, "new").ok());
  EXPECT_EQ(Read(file_), "new");
}

TEST_F(AtomicFile, AReadOnlyFolderLeavesTheOldFileIntact) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new");
  EXPECT_EQ(result.error, EACCES);
  EXPECT_EQ(result.failedPath, file_ + ".tmp");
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
  EXPECT_EQ(result.failedPath, file_);
  EXPECT_FALSE(result.replaced);
  EXPECT_TRUE(fs::is_directory(file_ + "/inside"));
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST_F(AtomicFile, AFullDiskLeavesTheOldFileIntact) {
  // /dev/full takes the open and fails every write with ENOSPC; a symbolic link lets it
  // stand in for the temporary.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(qb::WriteFileAtomically(file_, "old").ok());
  fs::create_symlink("/dev/full", file_ + ".tmp");
  const qb::AtomicFileResult result = qb::WriteFileAtomically(file_, "new");
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_EQ(result.failedPath, file_ + ".tmp");
  EXPECT_EQ(Read(file_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.txt"});
}

TEST(FolderOf, Paths) {
  EXPECT_EQ(qb::FolderOf("a/b/c.txt"), "a/b");
  EXPECT_EQ(qb::FolderOf("/c.txt"), "/");
  EXPECT_EQ(qb::FolderOf("c.txt"), ".");
  EXPECT_EQ(qb::FolderOf("/x/c.txt"), "/x");
}

}  // namespace
