// The remembered port pair in the settings file: written, read back after a reload, and
// values that are not device names left out.
#include <gtest/gtest.h>

#include <string>

#include "config/PortMemory.h"
#include "tests/config/store_fixture.h"

namespace {

using qb::store::ReadRememberedPorts;
using qb::store::RememberedPorts;
using qb::store::WriteRememberedPorts;

constexpr const char kAppPath[] = "Software\\Vorlane\\Quillbeck8x8RC";

class PortMemory : public qbtest::StoreFixture {
 protected:
  static void SetValue(const char* name, std::uint32_t type, const std::string& data) {
    HKEY app{};
    ASSERT_EQ(QbRegCreateKey(HKEY_CURRENT_USER, kAppPath, KEY_ALL_ACCESS, &app), kRegOk);
    EXPECT_EQ(QbRegSetValue(app, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
              kRegOk);
    EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  }
};

TEST_F(PortMemory, APairWrittenIsReadBackAfterAReload) {
  RememberedPorts ports;
  EXPECT_EQ(ReadRememberedPorts(theApp, ports), 1);
  EXPECT_TRUE(ports.empty()) << "nothing remembered on the first run";

  const RememberedPorts written{"Quillbeck 8x8 MIDI 1 (capture)", "Quillbeck 8x8 MIDI 1"};
  ASSERT_EQ(WriteRememberedPorts(theApp, written), 1);
  ASSERT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);  // as the next run reads it
  EXPECT_EQ(ReadRememberedPorts(theApp, ports), 1);
  EXPECT_EQ(ports.input, written.input);
  EXPECT_EQ(ports.output, written.output);
  EXPECT_TRUE(qbtest::NothingOpen());
}

// A value of another type, or longer than any device name, is not a port name.
TEST_F(PortMemory, ValuesThatAreNoDeviceNamesAreLeftOut) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"a device name", REG_SZ, "Out B", "Out B"},
      {"binary", REG_BINARY, "Out B", ""},
      {"79 characters", REG_SZ, std::string(79, 'x'), std::string(79, 'x')},
      {"80 characters", REG_SZ, std::string(80, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetValue(qb::store::kValUnitInputPort, REG_SZ, "In A");
    SetValue(qb::store::kValUnitOutputPort, c.type, c.data);
    RememberedPorts ports;
    EXPECT_EQ(ReadRememberedPorts(theApp, ports), 1);
    EXPECT_EQ(ports.input, "In A");
    EXPECT_EQ(ports.output, c.expected);
  }
}

}  // namespace
