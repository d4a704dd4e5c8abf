#include "VirtualUnit.h"

#include <ctime>

namespace qb::emu {

VirtualUnit::VirtualUnit(Timing timing, std::string inputName, std::string outputName)
    : timing_(timing),
      epoch_(std::chrono::steady_clock::now()),
      source_(kvmidi::virt::createSource(inputName)),
      engine_([this](const Bytes& message) { source_->send(message); }) {
  sem_init(&wake_, 0, 0);
  sink_ = kvmidi::virt::createSink(
      outputName, [this](const kvmidi::virt::Bytes& message) { onMessage(message); });
  if (timing_ == Timing::RealTime) thread_ = std::thread([this] { run(); });
}

VirtualUnit::~VirtualUnit() {
  stopping_.store(true, std::memory_order_release);
  wakeUnitThread();
  if (thread_.joinable()) thread_.join();
  // Unregister the sink, then wait out a delivery that may still be calling onMessage.
  sink_.reset();
  kvmidi::virt::flush();
  sem_destroy(&wake_);
}

void VirtualUnit::onMessage(const kvmidi::virt::Bytes& message) {
  if (!inbox_.push(message)) dropped_.fetch_add(1, std::memory_order_relaxed);
  wakeUnitThread();
}

void VirtualUnit::wakeUnitThread() {
  if (timing_ == Timing::RealTime) sem_post(&wake_);
}

std::uint64_t VirtualUnit::clockUs() const {
  if (timing_ == Timing::Manual) return manualNowUs_;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - epoch_)
                                        .count());
}

std::uint64_t VirtualUnit::nowUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clockUs();
}

void VirtualUnit::handleInbox() {
  Bytes message;
  while (inbox_.pop(message))
    engine_.receive(message, clockUs());
}

// What arrived since the last call is handled at the unit's time before the move, as if
// the unit had answered at once.
void VirtualUnit::advanceTo(std::uint64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  handleInbox();
  if (timing_ == Timing::Manual && nowUs > manualNowUs_) manualNowUs_ = nowUs;
  engine_.advance(clockUs());
}

// Sleeps until the next quarter frame or delayed reply is due, or until a message
// arrives. A POSIX semaphore: posting it is safe from the delivery thread, and its timed
// wait keeps to the monotonic clock (std::counting_semaphore's timed wait in libstdc++ 12
// oversleeps by tens of milliseconds, too coarse for quarter frames).
void VirtualUnit::run() {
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
    sem_clockwait(&wake_, CLOCK_MONOTONIC, &until);
  }
}

}  // namespace qb::emu
