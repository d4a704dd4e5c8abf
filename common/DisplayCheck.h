// Whether a Qt program may start its widgets: without a named platform or display Qt
// cannot find one and aborts, so callers check first.
#pragma once

#include <cstdlib>

namespace qb {

// True when QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY is set and not empty. Whether the
// display named can be reached is not checked here.
inline bool DisplayNamed() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace qb
