// A CDeviceLink on an emulated unit, a settings file of its own in a fresh folder, an empty
// configuration list, and checks that nothing is left open.
#pragma once

#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigList.h"
#include "config/RegistryNames.h"
#include "config/RemoteApp.h"
#include "config/registry/Registry.h"
#include "tests/device/unit_fixture.h"
#include "tests/support/text_file.h"

namespace qbtest {

inline constexpr const char kUserConfigsPath[] =
    "Software\\Vorlane\\Quillbeck8x8RC\\User Configurations";

// Reads the application object's key chain handles, which are protected.
struct ChainHandles : CAppKeyChain {
  static bool AllClosed(const CAppKeyChain& chain) {
    for (HKEY CAppKeyChain::*link : {&ChainHandles::m_hKeyUser, &ChainHandles::m_hKeySoftware,
                                     &ChainHandles::m_hKeyMaker, &ChainHandles::m_hKeyApp}) {
      if (chain.*link != HKEY{}) return false;
    }
    return true;
  }
};

inline ::testing::AssertionResult NothingOpen() {
  if (QbRegOpenKeyCount() != 0) {
    return ::testing::AssertionFailure() << QbRegOpenKeyCount() << " key handles left open";
  }
  if (!ChainHandles::AllClosed(theApp)) {
    return ::testing::AssertionFailure() << "the key chain was left open";
  }
  return ::testing::AssertionSuccess();
}

// A record with every setting derived from `seed`, the ninth user-bits byte included.
inline ConfigRecord Settings(int seed, const char* name = "") {
  ConfigRecord r{};
  SetConfigName(r, name);
  r.flywheel = static_cast<std::uint8_t>(seed % 121);
  r.format = static_cast<std::uint8_t>(seed % 5);
  r.startHours = static_cast<std::uint8_t>(seed % 24);
  r.startMinutes = static_cast<std::uint8_t>((seed * 7) % 60);
  r.startSeconds = static_cast<std::uint8_t>((seed * 11) % 60);
  r.startFrames = static_cast<std::uint8_t>(seed % 24);
  for (int i = 0; i < kUserBitsCount; ++i)
    r.userBits[i] = static_cast<std::uint8_t>((seed + i) % 16);
  r.userBitsExtra = static_cast<std::uint8_t>(seed * 3 % 0x80);  // a data byte
  return r;
}

inline std::vector<std::string> ListNames() {
  std::vector<std::string> names;
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;)
    names.emplace_back(g_configList.GetNext(pos).name);
  return names;
}

// The entry of that exact name, or null.
inline POSITION Find(const char* name) {
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    if (std::strcmp(g_configList.GetNext(pos).name, name) == 0) return at;
  }
  return nullptr;
}

inline std::string ActiveName() {
  return g_activeConfig != nullptr ? g_configList.GetAt(g_activeConfig).name : "(none)";
}

class StoreFixture : public UnitFixture {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "qbstore.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/Quillbeck8x8RC.reg";
    ASSERT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);
    CDeviceLink::FreeConfigurationList();
    link.currentProgram = 2;
  }

  void TearDown() override {
    EXPECT_TRUE(NothingOpen());
    CDeviceLink::FreeConfigurationList();
    EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
    std::filesystem::remove_all(dir_);
    UnitFixture::TearDown();
  }

  // Settings messages the unit has taken since the last call.
  int SentSettings() {
    kvmidi::virt::flush();
    unit.advanceTo(unitNowUs_ += 1000);
    int applied = unit.with([](qb::emu::UnitEngine& e) { return e.settingsApplied; });
    int fresh = applied - seenSettings_;
    seenSettings_ = applied;
    return fresh;
  }
  qb::emu::UnitSettings UnitState() {
    return unit.with([](qb::emu::UnitEngine& e) { return e.settings; });
  }

  // The program's exit: the active name, then the changes not yet written, then an empty list.
  void SaveAtExit() {
    EXPECT_EQ(link.SaveActiveConfigurationName(), 1);
    EXPECT_EQ(link.SaveAllConfigurations(), 1);
    CDeviceLink::FreeConfigurationList();
  }

  // Opens "User Configurations" (or a key below it) directly.
  static HKEY OpenConfigs(const std::string& below = "", std::uint32_t access = KEY_READ) {
    std::string path = kUserConfigsPath;
    if (!below.empty()) path += "\\" + below;
    HKEY key{};
    EXPECT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, path.c_str(), access, &key), kRegOk);
    return key;
  }
  static HKEY CreateConfigs() {
    HKEY key{};
    EXPECT_EQ(QbRegCreateKey(HKEY_CURRENT_USER, kUserConfigsPath, KEY_ALL_ACCESS, &key), kRegOk);
    return key;
  }

  // The subkey names of "User Configurations"; "(no key)" when it is missing.
  static std::vector<std::string> StoredNames() {
    HKEY key = OpenConfigs();
    if (key == HKEY{}) return {"(no key)"};
    std::vector<std::string> names;
    char name[256];
    std::uint32_t size = sizeof name;
    for (std::uint32_t i = 0; QbRegEnumKey(key, i, name, &size) == kRegOk; ++i, size = sizeof name)
      names.emplace_back(name);
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
    return names;
  }

  // The value's type and data; type 0 when it cannot be read.
  struct Value {
    std::uint32_t type = 0;
    std::string data;
  };
  static Value Query(HKEY key, const char* name) {
    Value v;
    std::uint32_t size = 0;
    if (QbRegQueryValue(key, name, &v.type, nullptr, &size) != kRegOk) return {};
    v.data.resize(size);
    if (QbRegQueryValue(key, name, &v.type, v.data.data(), &size) != kRegOk) return {};
    return v;
  }

  static std::string ReadText(const std::string& path) { return qbtest::ReadTextFile(path); }
  static void WriteText(const std::string& path, const std::string& text) {
    qbtest::WriteTextFile(path, text);
  }

  std::string dir_;
  std::string file_;

 private:
  std::uint64_t unitNowUs_ = 0;
  int seenSettings_ = 0;
};

}  // namespace qbtest
