// Bytes as hexadecimal text and back: two digits per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

enum class HexCase { Upper, Lower };

// The value of one hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends exactly two digits.
inline void AppendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Upper) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// "F0 7E 7F": upper case, one space between bytes, none before the first or after the last.
inline std::string FormatHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    AppendHexByte(text, bytes[i]);
  }
  return text;
}

// Reads words of exactly two hex digits (either case) separated by white space, as
// FormatHex writes them; anything else fails and leaves `bytes` as it was.
[[nodiscard]] inline bool ParseHex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::vector<std::uint8_t> read;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isSpace(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !isSpace(text[end]))
      ++end;
    if (end - i != 2) return false;
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    read.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i = end;
  }
  bytes.insert(bytes.end(), read.begin(), read.end());
  return true;
}

}  // namespace qb
