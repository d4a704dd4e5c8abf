// Bytes as hex text and back.
#include "common/Hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// FormatHex puts spaces between bytes only, so five bytes give 14 characters and none give an
// empty string. AppendHexByte adds just the two digits, leaving any separator to its caller.
TEST(Hex, FormatsUpperCaseSpaceSeparated) {
  EXPECT_EQ(qb::FormatHex(Bytes{0xF0, 0x00, 0x0A, 0x7F, 0xF7}), "F0 00 0A 7F F7");
  EXPECT_EQ(qb::FormatHex(Bytes{0x05}), "05");
  EXPECT_EQ(qb::FormatHex(Bytes{}), "");
  std::string lower;
  qb::AppendHexByte(lower, 0xAB, qb::HexCase::Lower);
  qb::AppendHexByte(lower, 0x0C, qb::HexCase::Lower);
  EXPECT_EQ(lower, "ab0c");
}

TEST(Hex, EveryByteRoundTrips) {
  Bytes all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<std::uint8_t>(b));
  Bytes back;
  ASSERT_TRUE(qb::ParseHex(qb::FormatHex(all), back));
  EXPECT_EQ(back, all);
}

// One input, whether it must parse, and the bytes it must append.
struct ParseCase {
  const char* text;
  bool ok;
  Bytes bytes;
};

// Blank text is valid and yields no bytes. "F0 7" fails only at its second word, so it also shows
// that the F0 already read is not left behind.
TEST(Hex, ParsesTwoDigitWordsOnly) {
  const ParseCase cases[] = {
      {"", true, {}},
      {"  \t ", true, {}},
      {"f0 7E\t00  F7\r", true, {0xF0, 0x7E, 0x00, 0xF7}},
      {" 0a", true, {0x0A}},
      {"F", false, {}},
      {"F00", false, {}},
      {"0x10", false, {}},
      {"G0", false, {}},
      {"F0 7", false, {}},
      {"F0,00", false, {}},
      {"-1", false, {}},
  };
  for (const ParseCase& c : cases) {
    // The starting byte tells appending from overwriting.
    Bytes bytes = {0x99};
    EXPECT_EQ(qb::ParseHex(c.text, bytes), c.ok) << '"' << c.text << '"';
    Bytes expected = {0x99};  // appended to; untouched on failure
    if (c.ok) expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(bytes, expected) << '"' << c.text << '"';
  }
}

TEST(Hex, DigitValues) {
  EXPECT_EQ(qb::HexDigitValue('0'), 0);
  EXPECT_EQ(qb::HexDigitValue('9'), 9);
  EXPECT_EQ(qb::HexDigitValue('a'), 10);
  EXPECT_EQ(qb::HexDigitValue('F'), 15);
  // These include the direct neighbours of the digit ranges, such as '/' and ':' around 0 to 9,
  // where an off-by-one bound would show.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
    EXPECT_EQ(qb::HexDigitValue(c), -1) << static_cast<int>(c);
}

}  // namespace
