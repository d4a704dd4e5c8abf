// A settings file of its own in a fresh folder for each test, and a check that every test
// leaves no key handle open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/registry/Registry.h"
#include "tests/support/text_file.h"

// Gives each test a fresh temporary folder and points the registry store at a file in it, which
// does not exist until something writes it. SetUp must run before the test's registry calls;
// TearDown checks that no handle is left open, clears the store path and deletes the folder. The
// open, create and query helpers work on that store in between.
inline constexpr const char kAppPath[] = "Software\\Vorlane\\Quillbeck8x8RC";
inline constexpr const char kFileHeader[] = "Windows Registry Editor Version 5.00\n\n";
inline constexpr const char kRoot[] = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbreg.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the six X in place, so pattern now holds the real folder name.
    dir_ = pattern;
    file_ = dir_ + "/Quillbeck8x8RC.reg";
    ASSERT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);
  }

  void TearDown() override {
    EXPECT_EQ(QbRegOpenKeyCount(), 0u) << "a key handle was left open";
    EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
    std::filesystem::remove_all(dir_);
  }

  static std::string ReadText(const std::string& path) { return qbtest::ReadTextFile(path); }

  static void WriteText(const std::string& path, const std::string& text) {
    qbtest::WriteTextFile(path, text);
  }

  HKEY OpenApp(std::uint32_t access = KEY_ALL_ACCESS) {
    HKEY key{};
    EXPECT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, kAppPath, access, &key), kRegOk);
    return key;
  }

  HKEY CreateApp() {
    HKEY key{};
    EXPECT_EQ(QbRegCreateKey(HKEY_CURRENT_USER, kAppPath, KEY_ALL_ACCESS, &key), kRegOk);
    return key;
  }

  // The value's data, or "missing" when it cannot be read.
  static std::string Query(HKEY key, const char* name, std::uint32_t* type = nullptr) {
    std::uint32_t size = 0;
    // The first call, without a buffer, asks for the length alone; the second fills a string of
    // that size. A value holding the text "missing" looks the same as a failed read.
    if (QbRegQueryValue(key, name, type, nullptr, &size) != kRegOk) return "missing";
    std::string data(size, '\0');
    if (QbRegQueryValue(key, name, type, data.data(), &size) != kRegOk) return "missing";
    return data;
  }

  std::string dir_;
  std::string file_;
};
