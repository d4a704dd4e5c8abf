// Runs a UnitEngine for a transport: the transport's thread hands each received message
// to post(), which only pushes it into a lock-free ring and wakes the unit; the engine
// runs on the unit's side. In Manual timing it moves only when advanceTo() is called (tests
// with a fake clock); in RealTime timing a thread of the runner's own follows the steady
// clock, sleeping until the next quarter frame or delayed reply is due.
#pragma once

#include <semaphore.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/SpscRing.h"
#include "emulator/UnitEngine.h"

namespace qb::emu {

class UnitRunner {
 public:
  enum class Timing { Manual, RealTime };
  // Sees each received message on the unit's side, just before the engine handles it.
  using ReceiveFn = std::function<void(const Bytes& message, std::uint64_t nowUs)>;

  UnitRunner(Timing timing, OutputFn output, ReceiveFn onReceive = {});
  ~UnitRunner();

  UnitRunner(const UnitRunner&) = delete;
  UnitRunner& operator=(const UnitRunner&) = delete;

  // RealTime timing: starts the unit's thread (once). Messages posted before it are kept.
  void start();
  // Ends the unit's thread; nothing is handled or sent after it returns. post() stays
  // safe to call until the runner is destroyed.
  void stop();

  // The transport's thread only: one complete received message.
  void post(const Bytes& message);

  // Manual timing: handles the messages received so far at the unit's present time, then
  // moves its clock to `nowUs` (never back) and sends what is due by then.
  void advanceTo(std::uint64_t nowUs);
  // The unit's clock, in microseconds since the runner was made. Safe anywhere, the
  // engine's output function included.
  std::uint64_t nowUs() const { return clockUs(); }

  // Runs `f` on the engine under the unit's lock, to script it or read its state.
  template <class F>
  auto with(F&& f) {
    struct Wake {
      UnitRunner* runner;
      ~Wake() { runner->wake(); }  // the script may have moved a due time
    } wake{this};
    std::lock_guard<std::mutex> lock(mutex_);
    return f(engine_);
  }

  // Messages lost because the inbox was full.
  int droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t clockUs() const;
  void handleInbox();  // caller holds mutex_
  void wake();
  void run();

  const Timing timing_;
  const std::chrono::steady_clock::time_point epoch_;
  mutable std::mutex mutex_;  // the engine's lock; never taken by the transport's thread
  std::atomic<std::uint64_t> manualNowUs_{0};  // written under mutex_
  std::atomic<bool> stopping_{false};
  sem_t wake_;  // posted by the transport's thread; a timed wait on the monotonic clock
  SpscRing<Bytes, 256> inbox_;
  std::atomic<int> dropped_{0};
  ReceiveFn onReceive_;
  UnitEngine engine_;
  std::thread thread_;
};

}  // namespace qb::emu
