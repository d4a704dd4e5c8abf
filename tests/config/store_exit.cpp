// Child process that ends the way the program does: its static objects are destroyed after
// main returns, the device mirror first. The settings file comes from QBREMOTE_REGISTRY.
//
//   store_exit load         loads the configurations and returns
//   store_exit apply NAME   also applies NAME and adds the entry "Unsaved" to the list only
//   store_exit delete NAME  also deletes NAME, as the Delete command does
//   store_exit save NAME    also saves SaverSettings(0, 0) as NAME, as Save As does
#include <cstring>
#include <memory>

#include "tests/config/store_saver.h"
#include "ui/Globals.h"

namespace {

POSITION FindEntry(const char* name) {
  for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    if (std::strcmp(g_configList.GetNext(pos).name, name) == 0) return at;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  g_deviceLink.LoadConfigurations();
  if (argc != 3) return 0;
  if (std::strcmp(argv[1], "apply") == 0) {
    g_deviceLink.ApplyConfiguration(FindEntry(argv[2]));
    auto unsaved = std::make_unique<ConfigRecord>();
    SetConfigName(*unsaved, "Unsaved");
    g_configList.AddTail(std::move(unsaved));
  } else if (std::strcmp(argv[1], "delete") == 0) {
    if (!g_deviceLink.DeleteConfiguration(FindEntry(argv[2]))) return 2;
  } else if (std::strcmp(argv[1], "save") == 0) {
    g_deviceLink.current = SaverSettings(0, 0);
    g_deviceLink.SaveConfigurationAs(argv[2]);
    if (g_deviceLink.LastSaveFailure().error != 0) return 2;
  }
  return 0;
}
