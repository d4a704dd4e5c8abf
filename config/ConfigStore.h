// The configuration store's registry side: the named configurations below
// "User Configurations" in the application's key, one key each, and the active one's name.
// Every function is one registry access: it opens the application's key chain first and
// closes it before returning. 1 for success, 0 for failure or refusal; a write that the
// settings file could not save is a failure.
//
// Another program may change the file between two accesses. So every change is made on the
// keys it touches within one access, from what the file holds then, never from a list read
// earlier: a save writes its one key, a delete deletes its one key, an apply checks and reads
// its key and writes the active name, and the exit writes only the entries this program
// changed and could not write at once. A delete and a save of the same name: the later
// access wins (a save after the delete brings the configuration back with its settings; a
// delete after the save removes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "config/AppKeyChain.h"
#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "config/registry/Registry.h"

namespace qb::store {

// One value of a configuration's key: REG_BINARY of `size` bytes at `offset` in the record.
struct ConfigValue {
  const char* name;
  std::size_t offset;
  std::uint32_t size;
};

// The values of a configuration's key in the order they are stored; reading and writing
// both go by it.
extern const ConfigValue kConfigValues[7];

// Opens "User Configurations" below the application key, creating it with `create`. On
// failure the key chain is closed again and the result is HKEY{}.
[[nodiscard]] HKEY OpenUserConfigurations(CAppKeyChain& keys, bool create);
// Closes the key and the chain; false when the settings file could not be saved.
[[nodiscard]] bool CloseUserConfigurations(CAppKeyChain& keys, HKEY key);

// One locked read-change-write of "User Configurations" (created when missing): `change`
// runs with the key open, the settings file locked and freshly read, so what it reads is what
// it changes and no other program's access comes between; its changes are saved when the
// step ends. 1 when `change` returned true and the file was saved.
[[nodiscard]] int ChangeUserConfigurations(CAppKeyChain& keys,
                                           const std::function<bool(HKEY configs)>& change);

// Appends every configuration found to `list`, in the registry's order, each noted as stored
// unless its key lacked values or held some that had to be repaired: what this program filled
// in is a change of its own. 0 when "User Configurations" does not exist.
[[nodiscard]] int ReadUserConfigurations(CAppKeyChain& keys, CConfigList& list);
// Reads the key `name` below an open "User Configurations" into `record` and names it so.
// Values that cannot be read leave their fields as they were; values outside the ranges the
// unit takes are damage: those fields get the built-in values, with a warning on stderr.
// 0 when there is no such key.
int ReadConfigurationKey(HKEY userConfigurations, const char* name, ConfigRecord& record);
// Writes the record's settings under its name (an empty name is "User Configurations"
// itself). 0 when the key was refused or the file not saved.
[[nodiscard]] int WriteConfigurationKey(CAppKeyChain& keys, const ConfigRecord& record);
// Writes the entries of the list that hold a change not stored (CConfigList::
// HasUnstoredChange) and notes them stored once saved; the others are left as the file holds
// them, so one that another program deleted or changed since it was read stays so.
// The factory set. Each in one access, all or nothing saved.
[[nodiscard]] int WriteChangedConfigurations(CAppKeyChain& keys, CConfigList& list);
[[nodiscard]] int WriteFactoryConfigurations(CAppKeyChain& keys);
// Deletes the key `name` with everything below it. A key already gone is no failure; the
// empty name deletes nothing.
[[nodiscard]] int DeleteConfigurationKey(CAppKeyChain& keys, const char* name);

// The active configuration's name as stored; empty when none is stored or it is not a
// name of at most 255 characters; `stored` tells whether a value was read at all. 0 when
// "User Configurations" cannot be opened.
[[nodiscard]] int ReadActiveConfigurationName(CAppKeyChain& keys, std::string& name,
                                              bool* stored = nullptr);
// Stores the name's characters, without a terminator, as "Active Configuration Name".
[[nodiscard]] int WriteActiveConfigurationName(CAppKeyChain& keys, const std::string& name);
// Makes the configuration `name` the active one in one step: reads its settings as stored now
// into `record` and stores the name as "Active Configuration Name". When no such key is
// stored (another program deleted it) nothing is written, `found` is false and 0 is returned.
[[nodiscard]] int ActivateConfiguration(CAppKeyChain& keys, const std::string& name,
                                        ConfigRecord& record, bool& found);

// Why the last access could not open or change the settings file: the file in use, the errno
// value (0 when that access reported none, as for a name the file refused) and the reason in
// words, an errno text or that the file is read only. Kept until the next access begins.
struct StoreFailure {
  std::string file;
  int error = 0;
  std::string reason;
};
StoreFailure LastStoreFailure();

// A record's name as a string; safe on a name field without terminator.
std::string NameOf(const ConfigRecord& record);

// The settings file in use; "" when no location can be found.
std::string StoreFile();

}  // namespace qb::store
