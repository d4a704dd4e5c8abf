// Product names as the transports report their ports.
#include <gtest/gtest.h>

#include "portlib/platform/Backend.h"

namespace {

using kvmidi::sys::productNameFromAlsa;
using kvmidi::sys::productNameFromJack;

TEST(TransportNames, JackDropsTheClientPart) {
  EXPECT_EQ(productNameFromJack("qbunit:In-SMPTE USB Quillbeck 8x8"), "In-SMPTE USB Quillbeck 8x8");
  EXPECT_EQ(productNameFromJack("a2j:Port: with colon"), "Port: with colon");
  EXPECT_EQ(productNameFromJack("noclient"), "noclient");
  EXPECT_EQ(productNameFromJack("c:" + std::string(40, 'x')), std::string(31, 'x'));
}

TEST(TransportNames, AlsaDropsClientPrefixAndNumbers) {
  EXPECT_EQ(productNameFromAlsa("qbunit:In-SMPTE USB Quillbeck 8x8 128:0"),
            "In-SMPTE USB Quillbeck 8x8");
  EXPECT_EQ(productNameFromAlsa("Midi Through:Midi Through Port-0 14:0"), "Midi Through Port-0");
  EXPECT_EQ(productNameFromAlsa("client:port 1:x"), "port 1:x") << "not a number pair";
  EXPECT_EQ(productNameFromAlsa("c:" + std::string(40, 'y') + " 20:1"), std::string(31, 'y'));
}

// The whole name shown beside the device name: the client stays, the address numbers go.
TEST(TransportNames, AlsaPortNameKeepsTheClient) {
  const struct {
    const char* full;
    const char* shown;
  } cases[] = {
      {"qbunit:In-SMPTE USB Quillbeck 8x8 128:0", "qbunit:In-SMPTE USB Quillbeck 8x8"},
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
      {"client:port 1:x", "client:port 1:x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kvmidi::sys::portNameFromAlsa(c.full), c.shown) << c.full;
}

}  // namespace
