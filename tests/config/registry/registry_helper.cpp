// Child process for the registry's multi-process tests. The settings file comes from
// QBREMOTE_REGISTRY.
//
//   registry_helper saver          saves forever, printing each completed save's number
//   registry_helper writer TAG N   saves N values named TAG0..TAG(N-1), one access each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/AppKeyChain.h"
#include "tests/config/registry/registry_helper.h"

namespace {

// A failed value or save ends the helper with a status the test reports.
bool SetInt(HKEY key, const char* name, std::uint32_t v) {
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return QbRegSetValue(key, name, REG_BINARY, bytes, 4) == kRegOk;
}

int Saver() {
  CAppKeyChain chain;
  HKEY app{};
  HKEY key{};
  std::uint32_t next = 0;
  (void)chain.OpenAppKey(&app);  // without it there is no counter yet
  if (QbRegOpenKey(app, kSaverKey, KEY_READ, &key) == kRegOk) {
    std::uint8_t bytes[4];
    std::uint32_t size = 4;
    if (QbRegQueryValue(key, "Counter", nullptr, bytes, &size) == kRegOk && size == 4) {
      next = (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24) + 1;
    }
    (void)QbRegCloseKey(key);  // a read has nothing to save
  }
  (void)chain.CloseAppKey();
  for (std::uint32_t i = next;; ++i) {
    if (!chain.OpenAppKey(&app)) return 2;
    if (QbRegCreateKey(app, kSaverKey, KEY_ALL_ACCESS, &key) != kRegOk) return 3;
    std::string pad = SaverPad(i);
    if (!SetInt(key, "Counter", i) || !SetInt(key, SaverSlotName(i).c_str(), i) ||
        QbRegSetValue(key, "Pad", REG_BINARY, pad.data(), static_cast<std::uint32_t>(pad.size())) !=
            kRegOk) {
      return 5;
    }
    (void)QbRegCloseKey(key);  // the chain's close below reports the save
    if (!chain.CloseAppKey()) return 4;
    std::printf("%u\n", i);
    std::fflush(stdout);
  }
}

int Writer(const char* tag, int count) {
  CAppKeyChain chain;
  std::string path = std::string(kWritersKey) + "\\" + tag;
  for (int i = 0; i < count; ++i) {
    HKEY app{};
    HKEY key{};
    if (!chain.OpenAppKey(&app)) return 2;
    if (QbRegCreateKey(app, path.c_str(), KEY_ALL_ACCESS, &key) != kRegOk) return 3;
    if (!SetInt(key, (tag + std::to_string(i)).c_str(), static_cast<std::uint32_t>(i))) return 5;
    (void)QbRegCloseKey(key);  // the chain's close below reports the save
    if (!chain.CloseAppKey()) return 4;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "saver") == 0) return Saver();
  if (argc == 4 && std::strcmp(argv[1], "writer") == 0) return Writer(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s saver | writer TAG COUNT\n", argv[0]);
  return 1;
}
