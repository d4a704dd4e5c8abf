// A CDeviceLink with both ports open on an emulated unit over the virtual backend, and a
// fake read clock that moves the unit's time along with its own.
#pragma once

#include <gtest/gtest.h>

#include <KvMidi32.h>
#include <virtual_midi.h>

#include <cstdint>
#include <string>

#include "DeviceLink.h"
#include "VirtualUnit.h"

namespace qbtest {

inline char* Name(const char* name) {
  return const_cast<char*>(name);
}

// Each pause is one millisecond. It first lets the unit handle what it received and send
// what is due, then waits until the transport has delivered it, so a test of a silent
// unit over many 250 ms deadlines takes no real time.
class FakeReadClock final : public qb::ReadClock {
 public:
  explicit FakeReadClock(qb::emu::VirtualUnit& unit) : unit_(unit) {}
  std::uint64_t nowMs() override { return now_; }
  void pause() override {
    ++now_;
    ++pauses_;
    unit_.advanceTo(now_ * 1000);
    kvmidi::virt::flush();
  }
  std::uint64_t pauses() const { return pauses_; }

 private:
  qb::emu::VirtualUnit& unit_;
  std::uint64_t now_ = 0;
  std::uint64_t pauses_ = 0;
};

class UnitFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    link.inputOpen = kvOpenMidiInput(Name(qb::emu::kUsbInputName));
    link.outputOpen = kvOpenMidiOutput(Name(qb::emu::kUsbOutputName));
    ASSERT_EQ(link.inputOpen, 1);
    ASSERT_EQ(link.outputOpen, 1);
    link.inputPortName = qb::emu::kUsbInputName;
    link.outputPortName = qb::emu::kUsbOutputName;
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
