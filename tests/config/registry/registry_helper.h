// What the helper process writes, shared with the tests that check it.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char kSaverKey[] = "Saver";
inline constexpr const char kWritersKey[] = "Writers";
inline constexpr std::uint32_t kSaverSlots = 40;

// Save i also sets slot i % kSaverSlots to i, and "Pad" to a block that depends on i, so a
// file mixing two saves shows.
inline std::string SaverSlotName(std::uint32_t i) {
  return "Slot " + std::to_string(i % kSaverSlots);
}

inline std::string SaverPad(std::uint32_t i) {
  std::string pad(3000, '\0');
  for (std::size_t k = 0; k < pad.size(); ++k)
    pad[k] = static_cast<char>((i * 7 + k) & 0xff);
  return pad;
}
