// The folder the last backup was written to or restored from, kept under the application key
// as the string value "Backup Folder", so that the next file dialog opens there.
#pragma once

#include <string>

#include "config/AppKeyChain.h"

namespace qb::store {

inline constexpr const char kValBackupFolder[] = "Backup Folder";

// The folder, or empty when none is kept (or the value is unreadable).
std::string ReadBackupFolder(CAppKeyChain& keys);
// 1 when written and saved.
[[nodiscard]] int WriteBackupFolder(CAppKeyChain& keys, const std::string& folder);

}  // namespace qb::store
