// Child process for the store's process tests. The settings file comes from
// QBREMOTE_REGISTRY.
//
//   store_saver RUN      loads the configurations, then saves new ones until it is killed,
//                        printing each completed save's number
//   store_saver count N  says "ready", waits for a line on its input, then adds one to the
//                        value "Counter" of "User Configurations" N times, each a locked
//                        read-change-write, and prints "done"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ConfigStore.h"
#include "config/RemoteApp.h"
#include "device/DeviceLink.h"
#include "tests/config/store_saver.h"

namespace {

int Count(int times) {
  // Both counters start together on the test's word, so that their steps interleave.
  std::printf("ready\n");
  std::fflush(stdout);
  char go[8];
  if (std::fgets(go, sizeof go, stdin) == nullptr) return 4;
  for (int i = 0; i < times; ++i) {
    const int changed = qb::store::ChangeUserConfigurations(theApp, [](HKEY configs) {
      std::uint32_t count = 0;
      std::uint32_t size = sizeof count;
      (void)QbRegQueryValue(configs, kCounterValue, nullptr, &count, &size);  // none yet: 0
      ++count;
      return QbRegSetValue(configs, kCounterValue, REG_BINARY, &count, sizeof count) == kRegOk;
    });
    if (!changed) return 3;
  }
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "count") == 0) return Count(std::atoi(argv[2]));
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
