// Keeps the program alive while it reads the unit at start: the reads' clock pumps the
// event loop now and then, and once the reads have taken longer than a moment a small
// window says what is being read and offers to skip the rest. The window belongs to the
// window that started the reads, stays above it, and takes all input while it is up.
#pragma once

#include <QPointer>
#include <cstdint>

#include "device/ReadClock.h"

class CDeviceLink;
class QDialog;
class QLabel;
class QWidget;

class CSyncProgress final : public qb::ReadClock {
 public:
  // `base` keeps the time and does the waiting. The window, owned by `owner`, shows once
  // `delayMs` of its time have passed since construction.
  CSyncProgress(qb::ReadClock& base, QWidget* owner, std::uint64_t delayMs = 500);
  ~CSyncProgress() override;

  CSyncProgress(const CSyncProgress&) = delete;
  CSyncProgress& operator=(const CSyncProgress&) = delete;

  // The device link's progress callback; `context` is a CSyncProgress.
  static bool OnStep(void* context, int step);

  // Once skipped, the read under way ends at its next look at the clock, as if its time
  // were up, instead of waiting out its deadline.
  std::uint64_t nowMs() override { return base_.nowMs() + (skipped_ ? kSkippedLeapMs : 0); }
  void pause() override;

  bool Skipped() const { return skipped_; }
  bool WasShown() const { return shown_; }

  // How often the waiting reads let the event loop run.
  static constexpr std::uint64_t kPumpIntervalMs = 30;
  // Far beyond any read's deadline.
  static constexpr std::uint64_t kSkippedLeapMs = 3'600'000;

 private:
  void Pump();
  void ShowWindow();
  void UpdateText();

  qb::ReadClock& base_;
  QPointer<QWidget> owner_;
  const std::uint64_t startMs_;
  const std::uint64_t delayMs_;
  std::uint64_t lastPumpMs_;
  int step_ = 0;
  bool skipped_ = false;
  bool shown_ = false;
  QPointer<QDialog> window_;
  QLabel* text_ = nullptr;
};
