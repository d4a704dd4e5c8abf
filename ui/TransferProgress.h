// The progress of a backup or a restore: a window with what is under way, a bar of its steps
// and Cancel, kept alive while the link waits for the unit. The link's waits go through this
// clock, which lets the event loop run now and then, so the program never freezes.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>

#include "device/ReadClock.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class CTransferProgress final : public qb::ReadClock {
 public:
  // Shows at once over `owner`, modal to the whole program: nothing else may use the unit
  // meanwhile. `steps` is the bar's length.
  CTransferProgress(qb::ReadClock& base, QWidget* owner, const QString& caption, int steps);
  ~CTransferProgress() override;

  CTransferProgress(const CTransferProgress&) = delete;
  CTransferProgress& operator=(const CTransferProgress&) = delete;

  // `done` steps are finished; `text` says what comes next. Lets the event loop run; false
  // once cancelled.
  bool Step(int done, const QString& text);
  // Cancel, Esc or the close box: the work stops at its next step.
  bool Cancelled() const { return cancelled_; }

  std::uint64_t nowMs() override { return base_.nowMs(); }
  void pause() override;

  // How often the waits let the event loop run.
  static constexpr std::uint64_t kPumpIntervalMs = 30;

 private:
  void Pump();
  void Cancel();

  qb::ReadClock& base_;
  std::uint64_t lastPumpMs_;
  bool cancelled_ = false;
  QPointer<QDialog> window_;
  QLabel* text_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
