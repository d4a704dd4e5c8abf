// The settings file's parser on any text: it never fails, and what it reads survives a
// write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/registry/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RegFileContent first = RegParseFile(text);
  const std::string written = RegFormatFile(first.app.get());
  const RegFileContent second = RegParseFile(written);
  // What the program writes it reads back whole and the same.
  if (!second.issues.empty()) std::abort();
  if (RegFormatFile(second.app.get()) != written) std::abort();
  return 0;
}
