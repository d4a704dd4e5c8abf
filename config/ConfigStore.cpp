#include "config/ConfigStore.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config/RegistryNames.h"

namespace qb::store {

const ConfigValue kConfigValues[7] = {
    {kValFlywheel, offsetof(ConfigRecord, flywheel), 1},
    {kValFormat, offsetof(ConfigRecord, format), 1},
    {kValStartFrames, offsetof(ConfigRecord, startFrames), 1},
    {kValStartHours, offsetof(ConfigRecord, startHours), 1},
    {kValStartMinutes, offsetof(ConfigRecord, startMinutes), 1},
    {kValStartSeconds, offsetof(ConfigRecord, startSeconds), 1},
    // userBits and userBitsExtra are one nine-byte block.
    {kValUserBits, offsetof(ConfigRecord, userBits), kUserBitsBlockSize},
};

namespace {

std::uint8_t* Field(ConfigRecord& record, const ConfigValue& value) {
  return reinterpret_cast<std::uint8_t*>(&record) + value.offset;
}

const std::uint8_t* Field(const ConfigRecord& record, const ConfigValue& value) {
  return reinterpret_cast<const std::uint8_t*>(&record) + value.offset;
}

// Writes the record's values below the open "User Configurations"; false when the key was
// refused.
bool PutConfigurationKey(HKEY configs, const ConfigRecord& record) {
  // A name the registry refuses gives no key, and nothing is written anywhere else.
  HKEY key{};
  if (QbRegCreateKey(configs, NameOf(record).c_str(), KEY_ALL_ACCESS, &key) != kRegOk) return false;
  bool written = true;
  for (const ConfigValue& value : kConfigValues) {
    if (QbRegSetValue(key, value.name, REG_BINARY, Field(record, value), value.size) != kRegOk)
      written = false;
  }
  (void)QbRegCloseKey(key);  // the transaction's end, not this handle's, saves the file
  return written;
}

// Writes each record that `records` hands to its callback, all in one access.
template <class Records>
int WriteConfigurations(CAppKeyChain& keys, const Records& records) {
  return ChangeUserConfigurations(keys, [&](HKEY configs) {
    bool written = true;
    records([&](const ConfigRecord& record) {
      if (!PutConfigurationKey(configs, record)) written = false;
    });
    return written;
  });
}

// The value a field of the record is stored in.
const char* ValueNameOf(const char* field) {
  static const struct {
    const char* field;
    const char* value;
  } names[] = {{"flywheel", kValFlywheel},         {"format", kValFormat},
               {"startHours", kValStartHours},     {"startMinutes", kValStartMinutes},
               {"startSeconds", kValStartSeconds}, {"startFrames", kValStartFrames},
               {"userBits", kValUserBits},         {"userBitsExtra", kValUserBits}};
  for (const auto& n : names)
    if (std::strcmp(n.field, field) == 0) return n.value;
  return field;
}

// A hand-edited file may hold values the unit cannot take; sent as they are they would make
// malformed messages. Each such field takes the built-in value (the factory configuration of
// that name, else the first one), with a warning. Whether any field was repaired.
bool RepairFromFile(ConfigRecord& record, const char* name) {
  const ConfigRecord* defaults = FindFactoryConfig(name);
  if (defaults == nullptr) defaults = &FactoryConfigTable[0];
  const std::vector<FieldRepair> repairs = RepairSettings(record, *defaults);
  for (const FieldRepair& repair : repairs) {
    std::fprintf(stderr, "%s: %s: configuration \"%s\": \"%s\" holds %d, out of range; using %d\n",
                 QbRegProgramName(), StoreFile().c_str(), name, ValueNameOf(repair.field),
                 repair.found, repair.replacement);
  }
  return !repairs.empty();
}

// ReadConfigurationKey, telling also whether the record differs from what the key holds: a
// value missing, of another size, or repaired.
int ReadKey(HKEY userConfigurations, const char* name, ConfigRecord& record, bool& differs) {
  // Without the subkey every read fails and the fields keep what they held.
  HKEY key{};
  (void)QbRegOpenKey(userConfigurations, name, KEY_READ, &key);
  differs = false;
  for (const ConfigValue& value : kConfigValues) {
    std::uint32_t size = value.size;
    if (QbRegQueryValue(key, value.name, nullptr, Field(record, value), &size) != kRegOk ||
        size != value.size)
      differs = true;
  }
  if (RepairFromFile(record, name)) differs = true;
  SetConfigName(record, name);
  if (key == HKEY{}) return 0;
  (void)QbRegCloseKey(key);
  return 1;
}

}  // namespace

std::string NameOf(const ConfigRecord& record) {
  return std::string(record.name, strnlen(record.name, sizeof record.name));
}

std::string StoreFile() {
  return QbRegStoreFile();
}

StoreFailure LastStoreFailure() {
  const RegFailure failure = QbRegLastFailure();
  StoreFailure result{failure.file.empty() ? StoreFile() : failure.file, failure.error, {}};
  // A read-only file refuses a change before any write: said so, with the system's reason.
  if (QbRegStoreReadOnly())
    result.reason = failure.error != 0
                        ? std::string("it is read only: ") + std::strerror(failure.error)
                        : "it is read only";
  else if (failure.error != 0)
    result.reason = std::strerror(failure.error);
  return result;
}

HKEY OpenUserConfigurations(CAppKeyChain& keys, bool create) {
  HKEY app{};
  if (!keys.OpenAppKey(&app)) {
    (void)keys.CloseAppKey();  // nothing was written
    return HKEY{};
  }
  HKEY key{};
  const RegStatus status = create
                               ? QbRegCreateKey(app, kUserConfigurationsKey, KEY_ALL_ACCESS, &key)
                               : QbRegOpenKey(app, kUserConfigurationsKey, KEY_READ, &key);
  if (status != kRegOk) {
    (void)keys.CloseAppKey();  // nothing was written
    return HKEY{};
  }
  return key;
}

bool CloseUserConfigurations(CAppKeyChain& keys, HKEY key) {
  (void)QbRegCloseKey(key);  // the chain's last close reports the save
  return keys.CloseAppKey() != 0;
}

int ChangeUserConfigurations(CAppKeyChain& keys, const std::function<bool(HKEY configs)>& change) {
  HKEY configs = OpenUserConfigurations(keys, true);
  if (configs == HKEY{}) return 0;
  // Every handle of the step stays open until here: the file stays locked throughout.
  const bool changed = change(configs);
  const bool saved = CloseUserConfigurations(keys, configs);
  return changed && saved ? 1 : 0;
}

int ReadUserConfigurations(CAppKeyChain& keys, CConfigList& list) {
  HKEY key = OpenUserConfigurations(keys, false);
  if (key == HKEY{}) return 0;
  std::uint32_t count = 0;
  if (QbRegQueryInfoKey(key, &count, nullptr) != kRegOk) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[kConfigNameSize] = {};
    std::uint32_t size = sizeof name;
    if (QbRegEnumKey(key, i, name, &size) != kRegOk) continue;
    auto record = std::make_unique<ConfigRecord>();
    bool differs = false;
    (void)ReadKey(key, name, *record, differs);  // the name was just listed
    const POSITION pos = list.AddTail(std::move(record));
    // A key read whole is stored as the entry holds it; one completed or repaired here is a
    // change of this program's, written at exit.
    if (!differs) list.MarkStored(pos);
  }
  (void)CloseUserConfigurations(keys, key);  // a read changes nothing to save
  return 1;
}

int ReadConfigurationKey(HKEY userConfigurations, const char* name, ConfigRecord& record) {
  bool differs = false;
  return ReadKey(userConfigurations, name, record, differs);
}

int WriteConfigurationKey(CAppKeyChain& keys, const ConfigRecord& record) {
  return WriteConfigurations(keys, [&](auto&& put) { put(record); });
}

int WriteChangedConfigurations(CAppKeyChain& keys, CConfigList& list) {
  // Only this program's own changes: an entry as it was read is not written back, which would
  // bring back a configuration another program deleted since, or undo its save.
  std::vector<POSITION> written;
  const int saved = WriteConfigurations(keys, [&](auto&& put) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
      const POSITION at = pos;
      const ConfigRecord& record = list.GetNext(pos);
      if (!list.HasUnstoredChange(at)) continue;
      put(record);
      written.push_back(at);
    }
  });
  if (saved) {
    for (POSITION pos : written)
      list.MarkStored(pos);
  }
  return saved;
}

int WriteFactoryConfigurations(CAppKeyChain& keys) {
  return WriteConfigurations(keys, [&](auto&& put) {
    for (const ConfigRecord& row : FactoryConfigTable)
      put(row);
  });
}

int DeleteConfigurationKey(CAppKeyChain& keys, const char* name) {
  return ChangeUserConfigurations(keys, [&](HKEY configs) {
    // A key that is already gone is no failure; a refused delete is. The empty name, whose
    // values lie in "User Configurations" itself, deletes nothing: never the other
    // configurations with it.
    const RegStatus status = QbRegDeleteTree(configs, name);
    return status == kRegOk || status == kRegNotFound || status == kRegInvalidName;
  });
}

int ReadActiveConfigurationName(CAppKeyChain& keys, std::string& name, bool* stored) {
  name.clear();
  if (stored != nullptr) *stored = false;
  HKEY key = OpenUserConfigurations(keys, false);
  if (key == HKEY{}) return 0;
  // At most 255 characters; a terminating NUL may come with them.
  char text[kConfigNameSize] = {};
  std::uint32_t size = kConfigNameSize;
  if (QbRegQueryValue(key, kActiveConfigurationName, nullptr, text, &size) == kRegOk &&
      !(size == kConfigNameSize && text[kConfigNameSize - 1] != '\0')) {
    text[size < kConfigNameSize ? size : kConfigNameSize - 1] = '\0';
    name = text;
    if (stored != nullptr) *stored = true;
  }
  (void)CloseUserConfigurations(keys, key);  // a read changes nothing to save
  return 1;
}

namespace {

bool PutActiveName(HKEY configs, const std::string& name) {
  return QbRegSetValue(configs, kActiveConfigurationName, REG_SZ, name.data(),
                       static_cast<std::uint32_t>(name.size())) == kRegOk;
}

}  // namespace

int WriteActiveConfigurationName(CAppKeyChain& keys, const std::string& name) {
  return ChangeUserConfigurations(keys, [&](HKEY configs) { return PutActiveName(configs, name); });
}

int ActivateConfiguration(CAppKeyChain& keys, const std::string& name, ConfigRecord& record,
                          bool& found) {
  found = false;
  return ChangeUserConfigurations(keys, [&](HKEY configs) {
    found = ReadConfigurationKey(configs, name.c_str(), record) != 0;
    return found && PutActiveName(configs, name);
  });
}

}  // namespace qb::store
