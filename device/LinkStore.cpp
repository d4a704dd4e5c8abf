// The configuration store's members of CDeviceLink: the configuration list and its active
// entry against the mirror's current settings. The registry side is config/ConfigStore.
#include <cerrno>
#include <cstring>
#include <string>

#include "config/ConfigStore.h"
#include "config/RegistryNames.h"
#include "config/RemoteApp.h"
#include "device/DeviceLink.h"

namespace {

bool SameName(const ConfigRecord& a, const ConfigRecord& b) {
  return std::strncmp(a.name, b.name, sizeof a.name) == 0;
}

}  // namespace

int CDeviceLink::LoadConfigurations() {
  if (!ReadUserConfigurations()) {
    (void)WriteFactoryConfigurations();  // the read below tells whether it worked
    if (!ReadUserConfigurations()) return 0;
  }
  (void)LoadActiveConfiguration();  // an empty list leaves nothing active, as it should
  return 1;
}

int CDeviceLink::ReadUserConfigurations() {
  return qb::store::ReadUserConfigurations(theApp, g_configList);
}

int CDeviceLink::ReadConfigurationKey(HKEY userConfigurations, const char* name,
                                      ConfigRecord& record) {
  return qb::store::ReadConfigurationKey(userConfigurations, name, record);
}

int CDeviceLink::WriteFactoryConfigurations() {
  return qb::store::WriteFactoryConfigurations(theApp);
}

int CDeviceLink::WriteConfigurationKey(const ConfigRecord& record) {
  return qb::store::WriteConfigurationKey(theApp, record);
}

int CDeviceLink::DeleteConfigurationKey(const char* name) {
  return qb::store::DeleteConfigurationKey(theApp, name);
}

int CDeviceLink::LoadActiveConfiguration() {
  g_activeConfig = nullptr;
  changed = 0;
  if (g_configList.IsEmpty()) return 0;
  std::string name;
  if (!qb::store::ReadActiveConfigurationName(theApp, name)) return 0;

  POSITION active = g_configList.GetHeadPosition();
  for (POSITION pos = active; pos != nullptr;) {
    POSITION at = pos;
    if (std::strncmp(g_configList.GetNext(pos).name, name.c_str(), kConfigNameSize) == 0) {
      active = at;
      break;
    }
  }
  g_activeConfig = active;
  current = g_configList.GetAt(active);
  return 1;
}

int CDeviceLink::MatchCurrentConfiguration() {
  // Several configurations may hold the same settings: the one stored as active keeps its
  // place while the unit holds its settings, so that every view names the same one.
  if (g_activeConfig != nullptr && SameSettings(g_configList.GetAt(g_activeConfig), current)) {
    SetConfigName(current, g_configList.GetAt(g_activeConfig).name);
    return 1;
  }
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

int CDeviceLink::PutBackSettings(const Session& held) {
  current = held.current;
  changed = held.changed;
  g_activeConfig = held.active;
  return SendSettings(current, currentProgram);
}

int CDeviceLink::SaveConfigurationAs(const char* name) {
  m_saveFailure = {};
  if (name == nullptr) return 0;
  // Settings a unit reported out of its ranges are not stored: the file would hold what the
  // store takes for damage, and the unit would be sent it back.
  if (!SettingsInRange(current)) return 0;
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
  // The list holds the configuration whatever the write did; one not written is written again
  // at exit. A failed write is kept for the caller to tell.
  const int written = WriteConfigurationKey(entry);
  if (written) g_configList.MarkStored(target);
  NoteSaveResult(written);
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
  m_saveFailure = {};
  if (position == nullptr) return 0;
  const ConfigRecord& entry = g_configList.GetAt(position);
  if (FindFactoryConfig(entry.name) != nullptr) return 0;
  // Keep the entry when its key could not be deleted: it would come back at the next start.
  if (const int deleted = DeleteConfigurationKey(qb::store::NameOf(entry).c_str()); !deleted) {
    NoteSaveResult(deleted);
    return 0;
  }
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
  m_saveFailure = {};
  if (position == nullptr) return 0;
  ConfigRecord& entry = g_configList.GetAt(position);
  const ConfigRecord* row = FindFactoryConfig(entry.name);
  if (row == nullptr) return 0;
  CopySettings(entry, *row);
  if (position == g_activeConfig) {
    current = entry;
    changed = 0;
    SendSettings(current, currentProgram);
  }
  // The entry is restored whatever the write did; one not written is written again at exit.
  // A failed write is kept for the caller to tell.
  const int written = WriteConfigurationKey(entry);
  if (written) g_configList.MarkStored(position);
  NoteSaveResult(written);
  return 1;
}

int CDeviceLink::SaveActiveConfigurationName() {
  if (g_configList.IsEmpty()) return 0;
  // The name's characters without a terminator; empty when nothing is active.
  return qb::store::WriteActiveConfigurationName(
      theApp, g_activeConfig != nullptr ? qb::store::NameOf(current) : std::string());
}

int CDeviceLink::SaveAllConfigurations() {
  return qb::store::WriteChangedConfigurations(theApp, g_configList);
}

void CDeviceLink::NoteSaveResult(int written) {
  if (written) {
    m_saveFailure = {};
    return;
  }
  const qb::store::StoreFailure failure = qb::store::LastStoreFailure();
  // Without a reason from the file (a name the registry refused), the write was still lost.
  m_saveFailure = {failure.file, failure.error != 0 ? failure.error : EINVAL};
}

void CDeviceLink::FreeConfigurationList() {
  g_configList.RemoveAll();
  g_activeConfig = nullptr;
}
