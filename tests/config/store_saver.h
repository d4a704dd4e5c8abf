// What the saver process stores, shared with the test that checks it.
#pragma once

#include <string>

#include "config/ConfigRecord.h"

// The value the saver's count mode adds to, a 32-bit count in "User Configurations".
inline constexpr char kCounterValue[] = "Counter";

// Save `index` of run `run`: its name and its settings.
inline std::string SaverName(int run, int index) {
  return "Run " + std::to_string(run) + " save " + std::to_string(index);
}

inline ConfigRecord SaverSettings(int run, int index) {
  ConfigRecord r{};
  int seed = run * 1000 + index;
  r.flywheel = static_cast<std::uint8_t>(seed % 121);
  r.format = static_cast<std::uint8_t>(seed % 5);
  r.startHours = static_cast<std::uint8_t>(seed % 24);
  r.startMinutes = static_cast<std::uint8_t>(seed / 24 % 60);
  r.startSeconds = static_cast<std::uint8_t>(run % 60);
  r.startFrames = static_cast<std::uint8_t>(index % 24);
  for (int i = 0; i < kUserBitsCount; ++i)
    r.userBits[i] = static_cast<std::uint8_t>((seed >> (i % 4 * 4)) & 0xF);
  r.userBitsExtra = static_cast<std::uint8_t>(seed % 0x80);  // a data byte
  return r;
}
