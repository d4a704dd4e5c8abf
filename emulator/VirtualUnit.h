// The emulated unit on the port library's in-process virtual backend: a Source that the
// library sees as the unit's input port and a Sink that it sees as the unit's output port,
// with a UnitEngine between them.
//
// The transport's delivery thread only hands received messages to a UnitRunner; the engine
// runs on the unit's side: in Manual timing on the thread that calls advanceTo(), in
// RealTime timing on a thread of the unit's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include "device/Protocol.h"
#include "emulator/UnitRunner.h"
#include "emulator/UnitState.h"

namespace qb::emu {

class VirtualUnit {
 public:
  // Manual: time moves only by advanceTo(), and received messages are handled there
  // (tests with a fake clock). RealTime: the unit's own thread follows the steady clock.
  using Timing = UnitRunner::Timing;

  // Call kvmidi::virt::activate() before the library opens a port. `onReceive` sees every
  // message the unit receives, on the unit's side, just before the engine handles it.
  explicit VirtualUnit(Timing timing = Timing::Manual,
                       std::string inputName = qb::kUsbInputPortName,
                       std::string outputName = qb::kUsbOutputPortName,
                       UnitRunner::ReceiveFn onReceive = {});
  ~VirtualUnit();

  VirtualUnit(const VirtualUnit&) = delete;
  VirtualUnit& operator=(const VirtualUnit&) = delete;

  // Manual timing: handles the messages received so far at the unit's present time, then
  // moves its clock to `nowUs` (never back) and sends what is due by then.
  void advanceTo(std::uint64_t nowUs) { runner_.advanceTo(nowUs); }
  // The unit's clock, in microseconds.
  std::uint64_t nowUs() const { return runner_.nowUs(); }

  // Runs `f` on the engine under the unit's lock, to script it or read its state.
  template <class F>
  auto with(F&& f) {
    return runner_.with(std::forward<F>(f));
  }

  kvmidi::virt::Source& source() { return *source_; }
  kvmidi::virt::Sink& sink() { return *sink_; }
  // Messages lost because the inbox was full.
  int droppedMessages() const { return runner_.droppedMessages(); }

 private:
  std::shared_ptr<kvmidi::virt::Source> source_;
  UnitRunner runner_;
  std::shared_ptr<kvmidi::virt::Sink> sink_;
};

// The demo mode's unit (--demo), for the window and qbctl alike: activates the library's
// virtual backend and answers in real time on the unit's own port names, set to the first
// factory configuration, or holding `state` (a backup's, see LoadBackupState) when given.
// The ports opened on it are to be closed before it goes.
std::unique_ptr<VirtualUnit> StartDemoUnit(const UnitState* state = nullptr);

}  // namespace qb::emu
