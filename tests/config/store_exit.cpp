// Child process that ends the way the program does: its static objects are destroyed after
// main returns, the device mirror first. The settings file comes from QBREMOTE_REGISTRY.
//
//   store_exit load         loads the configurations and returns
//   store_exit apply NAME   also applies NAME and adds the entry "Unsaved" to the list only
#include <cstring>
#include <memory>

#include "ui/Globals.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  g_deviceLink.LoadConfigurations();
  if (std::strcmp(argv[1], "apply") == 0 && argc == 3) {
    for (POSITION pos = g_configList.GetHeadPosition(); pos != nullptr;) {
      POSITION at = pos;
      if (std::strcmp(g_configList.GetNext(pos).name, argv[2]) == 0) {
        g_deviceLink.ApplyConfiguration(at);
      }
    }
    auto unsaved = std::make_unique<ConfigRecord>();
    SetConfigName(*unsaved, "Unsaved");
    g_configList.AddTail(std::move(unsaved));
  }
  return 0;
}
