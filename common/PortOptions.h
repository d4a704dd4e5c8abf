// The port options both programs take (--input NAME --output NAME, --demo), and the words
// they refuse a combination with, so that QbRemote and qbctl say the same.
#pragma once

#include <string>
#include <string_view>

namespace qb {

inline std::string PortOptionNeedsName(std::string_view option) {
  return std::string(option) + " needs a port name";
}

// The problem with the options given together, or empty.
inline std::string CheckPortOptions(bool demo, const std::string& input,
                                    const std::string& output) {
  if (input.empty() != output.empty()) return "--input and --output go together: name both ports";
  if (demo && !input.empty()) return "--demo and --input/--output exclude each other";
  return {};
}

}  // namespace qb
