#include "config/FolderMemory.h"

#include <cstdint>
#include <vector>

namespace qb::store {

namespace {

// A path is at most PATH_MAX (4096) bytes with its terminator; a longer value is not a path.
constexpr std::uint32_t kPathSize = 4096;

}  // namespace

std::string ReadBackupFolder(CAppKeyChain& keys) {
  HKEY app{};
  if (!keys.OpenAppKey(&app)) {
    (void)keys.CloseAppKey();  // nothing was read
    return {};
  }
  std::vector<char> text(kPathSize, '\0');
  std::uint32_t size = kPathSize;
  std::uint32_t type = 0;
  const bool read = QbRegQueryValue(app, kValBackupFolder, &type, text.data(), &size) == kRegOk &&
                    type == REG_SZ && size <= kPathSize;
  (void)keys.CloseAppKey();  // a read changes nothing to save
  if (!read) return {};
  std::string folder(text.data(), size);
  folder.resize(folder.find('\0') == std::string::npos ? folder.size() : folder.find('\0'));
  return folder;
}

int WriteBackupFolder(CAppKeyChain& keys, const std::string& folder) {
  HKEY app{};
  if (!keys.OpenAppKey(&app)) {
    (void)keys.CloseAppKey();
    return 0;
  }
  const bool written = QbRegSetValue(app, kValBackupFolder, REG_SZ, folder.data(),
                                     static_cast<std::uint32_t>(folder.size())) == kRegOk;
  const bool saved = keys.CloseAppKey() != 0;
  return written && saved ? 1 : 0;
}

}  // namespace qb::store
