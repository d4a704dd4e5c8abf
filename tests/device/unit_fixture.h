// A CDeviceLink with both ports open on an emulated unit over the virtual backend, and a
// fake read clock that moves the unit's time along with its own.
#pragma once

#include <gtest/gtest.h>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <cstdint>
#include <string>

#include "device/DeviceLink.h"
#include "emulator/VirtualUnit.h"
#include "tests/support/fake_read_clock.h"

namespace qbtest {

inline char* Name(const char* name) {
  return const_cast<char*>(name);
}

class UnitFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    link.inputOpen = kvOpenMidiInput(Name(qb::kUsbInputPortName));
    link.outputOpen = kvOpenMidiOutput(Name(qb::kUsbOutputPortName));
    ASSERT_EQ(link.inputOpen, 1);
    ASSERT_EQ(link.outputOpen, 1);
    link.inputPortName = qb::kUsbInputPortName;
    link.outputPortName = qb::kUsbOutputPortName;
    link.SetReadClock(clock);
  }

  void TearDown() override {
    kvStopMidiInput();
    while (kvShortDataReady())
      kvInputShortMsg();
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }

  qb::emu::VirtualUnit unit;
  FakeReadClock clock{unit};
  CDeviceLink link;
};

}  // namespace qbtest
