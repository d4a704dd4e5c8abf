#include "emulator/UnitRunner.h"

#include <ctime>

namespace qb::emu {

UnitRunner::UnitRunner(Timing timing, OutputFn output, ReceiveFn onReceive)
    : timing_(timing),
      epoch_(std::chrono::steady_clock::now()),
      onReceive_(std::move(onReceive)),
      engine_(std::move(output)) {
  sem_init(&wake_, 0, 0);
}

UnitRunner::~UnitRunner() {
  stop();
  sem_destroy(&wake_);
}

void UnitRunner::start() {
  if (timing_ == Timing::RealTime && !thread_.joinable() &&
      !stopping_.load(std::memory_order_acquire))
    thread_ = std::thread([this] { run(); });
}

void UnitRunner::stop() {
  stopping_.store(true, std::memory_order_release);
  wake();
  if (thread_.joinable()) thread_.join();
}

void UnitRunner::post(const Bytes& message) {
  if (!inbox_.push(message)) dropped_.fetch_add(1, std::memory_order_relaxed);
  wake();
}

void UnitRunner::wake() {
  if (timing_ == Timing::RealTime) sem_post(&wake_);
}

std::uint64_t UnitRunner::clockUs() const {
  if (timing_ == Timing::Manual) return manualNowUs_.load(std::memory_order_relaxed);
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - epoch_)
                                        .count());
}

void UnitRunner::handleInbox() {
  Bytes message;
  while (inbox_.pop(message)) {
    const std::uint64_t now = clockUs();
    if (onReceive_) onReceive_(message, now);
    engine_.receive(message, now);
  }
}

// What arrived since the last call is handled at the unit's time before the move, as if
// the unit had answered at once.
void UnitRunner::advanceTo(std::uint64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  handleInbox();
  if (timing_ == Timing::Manual && nowUs > manualNowUs_.load(std::memory_order_relaxed))
    manualNowUs_.store(nowUs, std::memory_order_relaxed);
  engine_.advance(clockUs());
}

// Sleeps until the next quarter frame or delayed reply is due, or until a message
// arrives. A POSIX semaphore: posting it is safe from the transport's thread, and its
// timed wait keeps to the monotonic clock (std::counting_semaphore's timed wait in
// libstdc++ 12 oversleeps by tens of milliseconds, too coarse for quarter frames).
void UnitRunner::run() {
  constexpr std::chrono::milliseconds kIdleWait(100);
  while (!stopping_.load(std::memory_order_acquire)) {
    std::chrono::steady_clock::time_point wakeAt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handleInbox();
      engine_.advance(clockUs());
      const std::optional<std::uint64_t> due = engine_.nextDueUs();
      wakeAt = due ? epoch_ + std::chrono::microseconds(*due)
                   : std::chrono::steady_clock::now() + kIdleWait;
    }
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt.time_since_epoch()).count();
    const timespec until{static_cast<std::time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    // Woken, timed out or interrupted: each case goes round the loop again.
    (void)sem_clockwait(&wake_, CLOCK_MONOTONIC, &until);
  }
}

}  // namespace qb::emu
