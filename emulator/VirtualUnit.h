// The emulated unit on the port library's in-process virtual backend: a Source that the
// library sees as the unit's input port and a Sink that it sees as the unit's output port,
// with a UnitEngine between them.
//
// The transport's delivery thread only pushes received messages into a lock-free ring and
// wakes the unit; the engine runs on the unit's side: in Manual timing on the thread that
// calls advanceTo(), in RealTime timing on a thread of the unit's own.
#pragma once

#include <semaphore.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <virtual_midi.h>

#include "MessageRing.h"
#include "UnitEngine.h"

namespace qb::emu {

inline constexpr const char* kUsbInputName = "In-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kUsbOutputName = "Out-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kSlashSInputName = "In-SMPTE Quillbeck 8x8/S";
inline constexpr const char* kSlashSOutputName = "Out-SMPTE Quillbeck 8x8/S";

class VirtualUnit {
 public:
  // Manual: time moves only by advanceTo(), and received messages are handled there
  // (tests with a fake clock). RealTime: the unit's own thread follows the steady clock.
  enum class Timing { Manual, RealTime };

  // Call kvmidi::virt::activate() before the library opens a port.
  explicit VirtualUnit(Timing timing = Timing::Manual, std::string inputName = kUsbInputName,
                       std::string outputName = kUsbOutputName);
  ~VirtualUnit();

  VirtualUnit(const VirtualUnit&) = delete;
  VirtualUnit& operator=(const VirtualUnit&) = delete;

  // Manual timing: handles the messages received so far at the unit's present time, then
  // moves its clock to `nowUs` (never back) and sends what is due by then.
  void advanceTo(std::uint64_t nowUs);
  // The unit's clock, in microseconds.
  std::uint64_t nowUs() const;

  // Runs `f` on the engine under the unit's lock, to script it or read its state.
  template <class F>
  auto with(F&& f) {
    struct Wake {
      VirtualUnit* unit;
      ~Wake() { unit->wakeUnitThread(); }  // the script may have moved a due time
    } wake{this};
    std::lock_guard<std::mutex> lock(mutex_);
    return f(engine_);
  }

  kvmidi::virt::Source& source() { return *source_; }
  kvmidi::virt::Sink& sink() { return *sink_; }
  // Messages lost because the inbox was full.
  int droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t clockUs() const;                       // caller holds mutex_
  void handleInbox();                                  // caller holds mutex_
  void onMessage(const kvmidi::virt::Bytes& message);  // on the delivery thread
  void wakeUnitThread();
  void run();

  const Timing timing_;
  const std::chrono::steady_clock::time_point epoch_;
  mutable std::mutex mutex_;  // the engine's lock; never taken by the delivery thread
  std::uint64_t manualNowUs_ = 0;
  std::atomic<bool> stopping_{false};
  sem_t wake_;  // posted by the delivery thread; a timed wait on the monotonic clock
  MessageRing<256> inbox_;
  std::atomic<int> dropped_{0};
  std::shared_ptr<kvmidi::virt::Source> source_;
  UnitEngine engine_;
  std::shared_ptr<kvmidi::virt::Sink> sink_;
  std::thread thread_;
};

}  // namespace qb::emu
