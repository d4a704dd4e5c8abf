// Keeps the program alive while it reads the unit at start: the reads' clock pumps the
// event loop now and then, and once the reads have taken longer than a moment a small
// window says what is being read and offers to skip the rest.
#pragma once

#include <cstdint>
#include <memory>

#include "device/ReadClock.h"

class CDeviceLink;
class QDialog;
class QLabel;

class CSyncProgress final : public qb::ReadClock {
 public:
  // `base` keeps the time and does the waiting. The window shows once `delayMs` of its
  // time have passed since construction.
  explicit CSyncProgress(qb::ReadClock& base, std::uint64_t delayMs = 500);
  ~CSyncProgress() override;

  CSyncProgress(const CSyncProgress&) = delete;
  CSyncProgress& operator=(const CSyncProgress&) = delete;

  // The device link's progress callback; `context` is a CSyncProgress.
  static bool OnStep(void* context, int step);

  std::uint64_t nowMs() override { return base_.nowMs(); }
  void pause() override;

  bool Skipped() const { return skipped_; }
  bool WasShown() const { return shown_; }

  // How often the waiting reads let the event loop run.
  static constexpr std::uint64_t kPumpIntervalMs = 30;

 private:
  void Pump();
  void ShowWindow();
  void UpdateText();

  qb::ReadClock& base_;
  const std::uint64_t startMs_;
  const std::uint64_t delayMs_;
  std::uint64_t lastPumpMs_;
  int step_ = 0;
  bool skipped_ = false;
  bool shown_ = false;
  std::unique_ptr<QDialog> window_;
  QLabel* text_ = nullptr;
};
