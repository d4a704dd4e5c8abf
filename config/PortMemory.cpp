#include "config/PortMemory.h"

#include <cstdint>

namespace qb::store {

namespace {

// A device name is at most 79 characters (what the port library stores); longer values
// are someone else's and are not used.
constexpr std::uint32_t kNameSize = 80;

std::string ReadName(HKEY key, const char* value) {
  char text[kNameSize] = {};
  std::uint32_t size = kNameSize;
  std::uint32_t type = 0;
  if (QbRegQueryValue(key, value, &type, text, &size) != kRegOk || type != REG_SZ) return {};
  if (size == kNameSize && text[kNameSize - 1] != '\0') return {};
  text[size < kNameSize ? size : kNameSize - 1] = '\0';
  return text;
}

}  // namespace

int ReadRememberedPorts(CAppKeyChain& keys, RememberedPorts& ports) {
  ports = {};
  HKEY app{};
  if (!keys.OpenAppKey(&app)) {
    (void)keys.CloseAppKey();  // nothing was read
    return 0;
  }
  ports.input = ReadName(app, kValUnitInputPort);
  ports.output = ReadName(app, kValUnitOutputPort);
  (void)keys.CloseAppKey();  // a read changes nothing to save
  return 1;
}

int WriteRememberedPorts(CAppKeyChain& keys, const RememberedPorts& ports) {
  HKEY app{};
  if (!keys.OpenAppKey(&app)) {
    (void)keys.CloseAppKey();
    return 0;
  }
  const bool written = QbRegSetValue(app, kValUnitInputPort, REG_SZ, ports.input.data(),
                                     static_cast<std::uint32_t>(ports.input.size())) == kRegOk &&
                       QbRegSetValue(app, kValUnitOutputPort, REG_SZ, ports.output.data(),
                                     static_cast<std::uint32_t>(ports.output.size())) == kRegOk;
  const bool saved = keys.CloseAppKey() != 0;
  return written && saved ? 1 : 0;
}

}  // namespace qb::store
