// CDeviceLink's construction and getters.
#include "device/DeviceLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises CDeviceLink without calling OpenDevice, so no port or unit takes part. The tests write
// the public fields directly and read them back through the getters, which pins down how values
// travel from the stored record and port names to a caller's variables and buffers. A new object
// starts with zeroed programs and record, and with -1 as the program number, since 0 is a valid
// program index.
TEST(DeviceLink, FreshObject) {
  CDeviceLink link;
  EXPECT_EQ(link.IsChanged(), 0);
  EXPECT_EQ(link.IsInputOpen(), 0);
  EXPECT_EQ(link.IsOutputOpen(), 0);
  EXPECT_EQ(link.currentProgram, -1);
  EXPECT_EQ(link.inputPortName, nullptr);
  EXPECT_EQ(link.outputPortName, nullptr);
  for (const PatchbayProgram& p : link.programs) {
    for (auto b : p)
      EXPECT_EQ(b, 0);
  }
  ConfigRecord zero{};
  EXPECT_EQ(std::memcmp(&link.current, &zero, sizeof zero), 0);
}

// Frame numbers count from zero, so a maximum of 23 stands for 24 frames. Formats outside 0 to 4
// fall back to 23: both 5 and -1 do.
TEST(DeviceLink, MaxFrameNumber) {
  const int expected[][2] = {{0, 23}, {1, 24}, {2, 29}, {3, 29}, {4, 29}, {5, 23}, {-1, 23}};
  for (auto [format, max] : expected)
    EXPECT_EQ(CDeviceLink::MaxFrameNumber(format), max) << format;
}

TEST(DeviceLink, GettersHandOutFieldsZeroExtended) {
  CDeviceLink link;
  link.current = FactoryConfigTable[3];
  link.current.startHours = 12;
  link.current.startSeconds = 45;
  // 200 is above 127, so a getter that sign-extended the byte would return -56. It also shows that
  // the getter does no range check.
  link.current.startFrames = 200;
  for (int i = 0; i < 8; ++i)
    link.current.userBits[i] = static_cast<std::uint8_t>(i + 1);
  link.current.userBitsExtra = 0xEE;
  int v = -1;
  EXPECT_EQ(link.GetFormat(v), 1);
  // The 2 comes from FactoryConfigTable[3], as do the minutes and the name checked below; the
  // fields set above replace the rest.
  EXPECT_EQ(v, 2);
  link.GetStartHours(v);
  EXPECT_EQ(v, 12);
  link.GetStartMinutes(v);
  EXPECT_EQ(v, 1);
  link.GetStartSeconds(v);
  EXPECT_EQ(v, 45);
  link.GetStartFrames(v);
  EXPECT_EQ(v, 200);
  std::uint8_t bits[9] = {};
  EXPECT_EQ(link.GetUserBits(bits), 1);
  // The ninth byte is userBitsExtra, placed after the eight userBits.
  const std::uint8_t expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  EXPECT_EQ(std::memcmp(bits, expected, 9), 0);
  ConfigRecord copy{};
  EXPECT_EQ(link.GetCurrentConfig(copy), 1);
  EXPECT_EQ(std::memcmp(&copy, &link.current, sizeof copy), 0);
  EXPECT_STREQ(copy.name, "Audio/Video Broadcast (USA)");
}

TEST(DeviceLink, PortNameGettersCopyLikeStrncpy) {
  static const char kName[] = "In-SMPTE USB Quillbeck 8x8";  // 26 characters
  CDeviceLink link;
  link.inputPortName = kName;
  link.outputPortName = kName;

  char buffer[100];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(link.GetInputPortName(buffer, 80), 1);
  EXPECT_STREQ(buffer, kName);
  for (int i = 26; i < 80; ++i)
    EXPECT_EQ(buffer[i], '\0') << i;
  EXPECT_EQ(buffer[80], 'x');  // nothing past the limit

  // As long as the limit: no terminator.
  std::memset(buffer, 'x', sizeof buffer);
  link.GetOutputPortName(buffer, 26);
  EXPECT_EQ(std::string(buffer, 26), kName);
  EXPECT_EQ(buffer[26], 'x');

  std::memset(buffer, 'x', sizeof buffer);
  // With a limit of 5 the copy stops after "In-SM", and the sixth character is still the filler.
  link.GetOutputPortName(buffer, 5);
  EXPECT_EQ(std::string(buffer, 6), "In-SMx");
}

}  // namespace
