// The traffic lines' meanings, from literal bytes: the unit's messages in both directions,
// MIDI's own, and System Exclusive that is broken, malformed or another maker's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Hex.h"
#include "device/TrafficLine.h"

namespace {

// One message as hex text, its direction, and the exact wording expected. Direction matters
// because an incoming message that is not a reply the link takes gets a remark saying so.
struct Case {
  const char* hex;
  bool outgoing;
  const char* meaning;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Bad hex is therefore
// reported with its text, and the test goes on with whatever was parsed.
std::vector<qb::Byte> Bytes(const char* hex) {
  std::vector<qb::Byte> bytes;
  EXPECT_TRUE(qb::ParseHex(hex, bytes)) << hex;
  return bytes;
}

TEST(TrafficLine, DescribesEachMessageFromItsBytes) {
  // Values are worked out by hand from the bytes. 17 3B 3B 1D is 23:59:59:29. Patchbay data holds
  // four crossings in each of 16 bytes, 64 in all: 01, 02, 04 and 08 set one each and 0F sets
  // four, which makes 8. In F1 77 the piece is 7 and its value 7 is binary 0111: the lowest bit is
  // the high part of the hours, 1, and the next two, 11, mean 30 fps. F1 72 has 0010, so hours 0
  // and rate 01, 25 fps.
  const Case cases[] = {
      {"F0 00 01 05 7F 00 00 04 00 42 F7", true, "Settings request"},
      {"F0 00 01 05 7F 00 00 04 00 41 03 F7", true, "Patchbay request, program 3"},
      {"F0 7E 7F 06 01 F7", true, "Identity request"},
      {"F0 7E 00 04 04 00 F7", true, "Writer stop"},
      {"F0 00 01 05 00 03 00 01 01 02 03 04 F7", true, "Writer start: 25 fps, from 01:02:03:04"},
      {"F0 00 01 05 7F 00 00 04 00 02 01 00 00 00 03 01 02 03 04 05 06 07 08 00 0A 03 F7", true,
       "Settings data: 30 fps, start 01:00:00:00, user bits 12345678, flywheel 10, program 3"},
      {"F0 00 01 05 7F 00 00 04 00 02 17 3B 3B 1D 02 00 00 00 00 00 00 00 00 00 78 08 F7", false,
       "Settings data: 30 drop frame fps, start 23:59:59:29, user bits 00000000, flywheel 120, "
       "program 8"},
      {"F0 00 01 05 7F 00 00 04 00 01 03 01 00 00 00 02 00 00 00 04 00 00 00 08 00 00 0F F7", false,
       "Patchbay data, program 3, 8 of 64 crossings set"},
      {"F0 7E 7F 06 02 00 01 05 00 00 03 00 01 00 02 00 F7", false, "Identity reply, version 1.2"},
      // A received request: no reply the link takes, but named as the unit would take it.
      {"F0 00 01 05 7F 00 00 04 00 42 F7", false, "Settings request (not a reply the link takes)"},
      // Crossing bytes above 0F: the unit takes it as patchbay data, the link as no reply.
      {"F0 00 01 05 7F 00 00 04 00 01 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F7", false,
       "Patchbay data, program 3, 0 of 64 crossings set (not a reply the link takes)"},
      // Identity reply of another family member: not the unit.
      {"F0 7E 7F 06 02 00 01 05 00 00 05 00 01 00 02 00 F7", false,
       "Universal non-real-time System Exclusive, 17 bytes"},
      // One byte short of a settings request.
      {"F0 00 01 05 7F 00 00 04 00 F7", true,
       "Unknown System Exclusive of the unit's maker, 10 bytes"},
      {"F0 41 10 42 12 40 00 7F 00 41 F7", false, "System Exclusive of maker 41, 11 bytes"},
      {"F0 00 20 33 01 F7", false, "System Exclusive of maker 00 20 33, 6 bytes"},
      {"F0 7F 7F 01 01 00 00 00 00 F7", false, "Universal real-time System Exclusive, 10 bytes"},
      {"F0 00 01 05 7F 00 00 04 00 42", true, "Malformed System Exclusive, 10 bytes"},
      {"F0 00 01 05 7F 90 00 04 00 42 F7", true, "Malformed System Exclusive, 11 bytes"},
      {"F1 00", false, "Quarter frame 0: frames low 0"},
      {"F1 5A", false, "Quarter frame 5: minutes high A"},
      {"F1 72", false, "Quarter frame 7: hours high 0, 25 fps"},
      {"F1 77", false, "Quarter frame 7: hours high 1, 30 fps"},
      {"F1", false, "Quarter frame without its data byte"},
      {"90 3C 64", true, "Note on, channel 1"},
      {"BF 07 7F", false, "Control change, channel 16"},
      {"C2 05", false, "Program change, channel 3"},
      {"F8", false, "Timing clock"},
      {"FE", false, "Active sensing"},
      {"F7", false, "End of System Exclusive without its start"},
      {"F4", false, "Undefined status F4"},
      {"3C 64", false, "Data bytes without a status"},
  };
  for (const Case& c : cases) {
    const std::vector<qb::Byte> bytes = Bytes(c.hex);
    // The size is passed twice, as the number of bytes kept and as the length of the whole
    // message; here nothing was cut, so they are equal.
    EXPECT_EQ(qb::DescribeMessage(bytes.data(), bytes.size(), bytes.size(), c.outgoing), c.meaning)
        << c.hex;
  }
}

// The same valid request is used throughout, so any change in wording comes from the broken flag
// or from the stated length, not from the bytes.
TEST(TrafficLine, BrokenAndCutMessagesAreNotTakenForTheUnits) {
  const std::vector<qb::Byte> request = Bytes("F0 00 01 05 7F 00 00 04 00 42 F7");
  // The last argument marks the message as broken and outweighs the bytes, which would otherwise
  // read as a settings request.
  EXPECT_EQ(qb::DescribeMessage(request.data(), request.size(), request.size(), false, true),
            "Broken System Exclusive, 11 bytes");
  // Only the start kept of a long message: its kind is not guessed from it.
  EXPECT_EQ(qb::DescribeMessage(request.data(), request.size(), 300, false),
            "Unknown System Exclusive of the unit's maker, 300 bytes");
  // A null pointer is accepted together with a length of zero.
  EXPECT_EQ(qb::DescribeMessage(nullptr, 0, 0, true), "Empty message");
}

TEST(TrafficLine, LineShowsTimeDirectionBytesAndMeaning) {
  const std::vector<qb::Byte> request = Bytes("F0 7E 7F 06 01 F7");
  // The time goes in as nanoseconds and comes out as milliseconds with three decimals, cut off
  // rather than rounded: 1,234,567,890 ns is 1234.56789 ms and shows as 1234.567, not 1234.568.
  const qb::TrafficLine line =
      qb::MakeTrafficLine(1'234'567'890, true, request.data(), request.size(), request.size());
  EXPECT_EQ(line.time, "1234.567");
  EXPECT_EQ(line.direction, "to unit");
  EXPECT_EQ(line.bytes, "F0 7E 7F 06 01 F7");
  // Compared with its spaces, so a change to the column widths or the order of the columns fails
  // here.
  EXPECT_EQ(line.Text(), "  1234.567 ms  to unit    F0 7E 7F 06 01 F7  Identity request");
  // Only 3 of 300 bytes were kept, so the byte column ends in an ellipsis. The 5,000 ns also check
  // that a time below one millisecond keeps its leading zeros.
  const qb::TrafficLine cut = qb::MakeTrafficLine(5'000, false, request.data(), 3, 300);
  EXPECT_EQ(cut.time, "0.005");
  EXPECT_EQ(cut.direction, "from unit");
  EXPECT_EQ(cut.bytes, "F0 7E 7F \u2026");
  // Checks the singular wording, the case a plain plural would get wrong.
  EXPECT_EQ(qb::DroppedText(1),
            "1 message not listed: they came faster than the list could take them");
}

}  // namespace
