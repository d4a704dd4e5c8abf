// A read clock for tests against an emulated unit on the virtual backend: each pause is
// one millisecond of the unit's time. It first lets the unit handle what it received and
// send what is due, then waits until the transport has delivered it, so a test of a silent
// unit over many 250 ms deadlines takes no real time.
#pragma once

#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <cstdint>

#include "device/ReadClock.h"
#include "emulator/VirtualUnit.h"

namespace qbtest {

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

}  // namespace qbtest
