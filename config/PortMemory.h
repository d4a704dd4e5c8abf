// The unit's port pair that worked last time, kept under the application key as two string
// values ("Unit Input Port", "Unit Output Port"): the device names the port library opens
// by. Discovery asks that output first when the built-in names are not there.
#pragma once

#include <string>

#include "config/AppKeyChain.h"

namespace qb::store {

inline constexpr const char kValUnitInputPort[] = "Unit Input Port";
inline constexpr const char kValUnitOutputPort[] = "Unit Output Port";

struct RememberedPorts {
  std::string input;
  std::string output;
  bool empty() const { return input.empty() || output.empty(); }
};

// Reads both values; a missing or unreadable one is left empty. 0 when the application key
// cannot be opened.
int ReadRememberedPorts(CAppKeyChain& keys, RememberedPorts& ports);
// Writes both values; 1 when both are written and saved.
[[nodiscard]] int WriteRememberedPorts(CAppKeyChain& keys, const RememberedPorts& ports);

}  // namespace qb::store
