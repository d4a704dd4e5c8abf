// The configuration store's members of CDeviceLink: the configuration list, the active
// configuration and their keys below "User Configurations".
#include <cstring>
#include <memory>
#include <string>

#include "config/RegistryNames.h"
#include "config/RemoteApp.h"
#include "device/DeviceLink.h"

namespace {

// A record's name as a string; safe on a name field without terminator.
std::string NameOf(const ConfigRecord& record) {
  return std::string(record.name, strnlen(record.name, sizeof record.name));
}

bool SameName(const ConfigRecord& a, const ConfigRecord& b) {
  return std::strncmp(a.name, b.name, sizeof a.name) == 0;
}

// The factory row of that exact name, or null.
const ConfigRecord* FactoryRow(const ConfigRecord& record) {
  for (const ConfigRecord& row : FactoryConfigTable) {
    if (SameName(row, record)) return &row;
  }
  return nullptr;
}

void WriteByte(HKEY key, const char* name, std::uint8_t value) {
  QbRegSetValue(key, name, REG_BINARY, &value, 1);
}

void ReadByte(HKEY key, const char* name, std::uint8_t& value) {
  std::uint32_t size = 1;
  QbRegQueryValue(key, name, nullptr, &value, &size);
}

// Opens (or with `create`, creates) "User Configurations" below the application key. On
// failure the key chain is closed again and the result is 0.
HKEY OpenUserConfigurations(bool create) {
  HKEY app{};
  theApp.OpenAppKey(&app);
  HKEY key{};
  RegStatus status = create ? QbRegCreateKey(app, kUserConfigurationsKey, KEY_ALL_ACCESS, &key)
                            : QbRegOpenKey(app, kUserConfigurationsKey, KEY_READ, &key);
  if (status != kRegOk) {
    theApp.CloseAppKey();
    return HKEY{};
  }
  return key;
}

// Closes "User Configurations" and the key chain. False when the settings file could not be
// saved, so what was written is lost.
bool CloseUserConfigurations(HKEY key) {
  QbRegCloseKey(key);
  return theApp.CloseAppKey() != 0;
}

}  // namespace

int CDeviceLink::LoadConfigurations() {
  if (!ReadUserConfigurations()) {
    WriteFactoryConfigurations();
    if (!ReadUserConfigurations()) return 0;
  }
  LoadActiveConfiguration();
  return 1;
}

int CDeviceLink::ReadUserConfigurations() {
  HKEY key = OpenUserConfigurations(false);
  if (key == HKEY{}) return 0;
  std::uint32_t count = 0;
  if (QbRegQueryInfoKey(key, &count, nullptr) != kRegOk) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[kConfigNameSize] = {};
    std::uint32_t size = sizeof name;
    if (QbRegEnumKey(key, i, name, &size) != kRegOk) continue;
    auto record = std::make_unique<ConfigRecord>();
    ReadConfigurationKey(key, name, *record);
    g_configList.AddTail(std::move(record));
  }
  CloseUserConfigurations(key);
  return 1;
}

int CDeviceLink::ReadConfigurationKey(HKEY userConfigurations, const char* name,
                                      ConfigRecord& record) {
  // Without the subkey every read fails and the fields keep what they held.
  HKEY key{};
  QbRegOpenKey(userConfigurations, name, KEY_READ, &key);
  ReadByte(key, kValFormat, record.format);
  ReadByte(key, kValFlywheel, record.flywheel);
  ReadByte(key, kValStartHours, record.startHours);
  ReadByte(key, kValStartMinutes, record.startMinutes);
  ReadByte(key, kValStartSeconds, record.startSeconds);
  ReadByte(key, kValStartFrames, record.startFrames);
  // userBits and userBitsExtra are one nine-byte block.
  std::uint32_t size = kUserBitsBlockSize;
  QbRegQueryValue(key, kValUserBits, nullptr, record.userBits, &size);
  SetConfigName(record, name);
  if (key == HKEY{}) return 0;
  QbRegCloseKey(key);
  return 1;
}

int CDeviceLink::LoadActiveConfiguration() {
  g_activeConfig = nullptr;
  changed = 0;
  if (g_configList.IsEmpty()) return 0;
  HKEY key = OpenUserConfigurations(false);
  if (key == HKEY{}) return 0;
  // At most 255 characters; a terminating NUL may come with them.
  char name[kConfigNameSize] = {};
  std::uint32_t size = kConfigNameSize;
  if (QbRegQueryValue(key, kActiveConfigurationName, nullptr, name, &size) != kRegOk ||
      (size == kConfigNameSize && name[kConfigNameSize - 1] != '\0')) {
    name[0] = '\0';
  }
  name[size < kConfigNameSize ? size : kConfigNameSize - 1] = '\0';
  CloseUserConfigurations(key);

  POSITION active = g_configList.GetHeadPosition();
  for (POSITION pos = active; pos != nullptr;) {
    POSITION at = pos;
    if (std::strncmp(g_configList.GetNext(pos).name, name, kConfigNameSize) == 0) {
      active = at;
      break;
    }
  }
  g_activeConfig = active;
  current = g_configList.GetAt(active);
  return 1;
}

int CDeviceLink::WriteFactoryConfigurations() {
  int result = 1;
  for (const ConfigRecord& row : FactoryConfigTable) {
    if (!WriteConfigurationKey(row)) result = 0;
  }
  return result;
}

int CDeviceLink::WriteConfigurationKey(const ConfigRecord& record) {
  HKEY configs = OpenUserConfigurations(true);
  if (configs == HKEY{}) return 0;
  // An empty name is "User Configurations" itself. A name the registry refuses gives no key,
  // and nothing is written anywhere else.
  HKEY key{};
  QbRegCreateKey(configs, NameOf(record).c_str(), KEY_ALL_ACCESS, &key);
  bool written = key != HKEY{};
  if (written) {
    WriteByte(key, kValFlywheel, record.flywheel);
    WriteByte(key, kValFormat, record.format);
    WriteByte(key, kValStartFrames, record.startFrames);
    WriteByte(key, kValStartHours, record.startHours);
    WriteByte(key, kValStartMinutes, record.startMinutes);
    WriteByte(key, kValStartSeconds, record.startSeconds);
    QbRegSetValue(key, kValUserBits, REG_BINARY, record.userBits, kUserBitsBlockSize);
    QbRegCloseKey(key);
  }
  bool saved = CloseUserConfigurations(configs);
  return written && saved ? 1 : 0;
}

int CDeviceLink::DeleteConfigurationKey(const char* name) {
  HKEY configs = OpenUserConfigurations(true);
  if (configs == HKEY{}) return 0;
  // A key that is already gone is no failure. The empty name, whose values lie in
  // "User Configurations" itself, deletes nothing: never the other configurations with it.
  QbRegDeleteTree(configs, name);
  return CloseUserConfigurations(configs) ? 1 : 0;
}

int CDeviceLink::MatchCurrentConfiguration() {
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    const ConfigRecord& entry = g_configList.GetNext(pos);
    if (SameSettings(entry, current)) {
      SetConfigName(current, entry.name);
      g_activeConfig = at;
      return 1;
    }
  }
  changed = 1;
  g_activeConfig = nullptr;
  SetConfigName(current, kHardwareConfigurationName);
  return 0;
}

int CDeviceLink::SaveConfigurationAs(const char* name) {
  if (name == nullptr) return 0;
  ConfigRecord named{};
  SetConfigName(named, name);
  POSITION target = nullptr;
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    if (SameName(g_configList.GetNext(pos), named)) {
      target = at;
      break;
    }
  }
  if (target == nullptr) target = g_configList.AddTail();
  ConfigRecord& entry = g_configList.GetAt(target);
  SetConfigName(entry, named.name);
  SetConfigName(current, named.name);
  CopySettings(entry, current);
  // The list holds the configuration whatever the write did; it is written again at exit.
  WriteConfigurationKey(entry);
  changed = 0;
  g_activeConfig = target;
  return 1;
}

int CDeviceLink::ApplyConfiguration(POSITION position) {
  if (position == nullptr) return 0;
  current = g_configList.GetAt(position);
  g_activeConfig = position;
  changed = 0;
  SendSettings(current, currentProgram);
  return 1;
}

int CDeviceLink::DeleteConfiguration(POSITION position) {
  if (position == nullptr) return 0;
  const ConfigRecord& entry = g_configList.GetAt(position);
  if (FactoryRow(entry) != nullptr) return 0;
  // Keep the entry when its key could not be deleted: it would come back at the next start.
  if (!DeleteConfigurationKey(NameOf(entry).c_str())) return 0;
  bool wasActive = position == g_activeConfig;
  g_configList.RemoveAt(position);
  if (wasActive) {
    g_activeConfig = g_configList.GetHeadPosition();
    changed = 0;
    if (g_activeConfig != nullptr) {
      current = g_configList.GetAt(g_activeConfig);
      SendSettings(current, currentProgram);
    }
  }
  return 1;
}

int CDeviceLink::RestoreFactoryConfiguration(POSITION position) {
  if (position == nullptr) return 0;
  ConfigRecord& entry = g_configList.GetAt(position);
  const ConfigRecord* row = FactoryRow(entry);
  if (row == nullptr) return 0;
  CopySettings(entry, *row);
  if (position == g_activeConfig) {
    current = entry;
    changed = 0;
    SendSettings(current, currentProgram);
  }
  // The entry is restored whatever the write did; it is written again at exit.
  WriteConfigurationKey(entry);
  return 1;
}

int CDeviceLink::SaveActiveConfigurationName() {
  if (g_configList.IsEmpty()) return 0;
  HKEY key = OpenUserConfigurations(true);
  if (key == HKEY{}) return 0;
  // The name's characters without a terminator; empty when nothing is active.
  std::string name = g_activeConfig != nullptr ? NameOf(current) : std::string();
  bool written = QbRegSetValue(key, kActiveConfigurationName, REG_SZ, name.data(),
                               static_cast<std::uint32_t>(name.size())) == kRegOk;
  bool saved = CloseUserConfigurations(key);
  return written && saved ? 1 : 0;
}

int CDeviceLink::SaveAllConfigurations() {
  int result = 1;
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    if (!WriteConfigurationKey(g_configList.GetNext(pos))) result = 0;
  }
  return result;
}

void CDeviceLink::FreeConfigurationList() {
  g_configList.RemoveAll();
  g_activeConfig = nullptr;
}
