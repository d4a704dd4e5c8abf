#include "VirtualUnit.h"

namespace qb::emu {

VirtualUnit::VirtualUnit(Timing timing, std::string inputName, std::string outputName)
    : timing_(timing),
      epoch_(std::chrono::steady_clock::now()),
      source_(kvmidi::virt::createSource(inputName)),
      engine_([this](const Bytes& message) { source_->send(message); }) {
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
}

void VirtualUnit::onMessage(const kvmidi::virt::Bytes& message) {
  if (!inbox_.push(message)) dropped_.fetch_add(1, std::memory_order_relaxed);
  wakeUnitThread();
}

void VirtualUnit::wakeUnitThread() {
  if (timing_ == Timing::RealTime) wake_.release();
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
// arrives; the semaphore makes the wait block instead of poll.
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
    (void)wake_.try_acquire_until(wakeAt);
  }
}

}  // namespace qb::emu
