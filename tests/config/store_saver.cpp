// Child process for the store's crash test: loads the configurations, then saves new ones
// until it is killed, printing each completed save's number. The settings file comes from
// QBREMOTE_REGISTRY.
//
//   store_saver RUN
#include <cstdio>
#include <cstdlib>

#include "device/DeviceLink.h"
#include "tests/config/store_saver.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  int run = std::atoi(argv[1]);
  CDeviceLink link;
  if (!link.LoadConfigurations()) return 2;
  for (int i = 0;; ++i) {
    link.current = SaverSettings(run, i);
    link.SaveConfigurationAs(SaverName(run, i).c_str());
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
}
