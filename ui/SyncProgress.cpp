#include "ui/SyncProgress.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogBase.h"
#include "ui/Strings.h"

namespace {

// Closing the window or pressing Esc skips, as the button does. Modal for the whole
// program: the reads run the event loop, and no other window may start work inside them.
class ProgressWindow final : public QDialog {
 public:
  ProgressWindow(QWidget* owner, bool* skipped) : QDialog(owner), skipped_(skipped) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
  }
  void reject() override { *skipped_ = true; }

 private:
  bool* skipped_;
};

}  // namespace

CSyncProgress::CSyncProgress(qb::ReadClock& base, QWidget* owner, std::uint64_t delayMs)
    : base_(base),
      owner_(owner),
      startMs_(base.nowMs()),
      delayMs_(delayMs),
      lastPumpMs_(startMs_) {}

CSyncProgress::~CSyncProgress() {
  delete window_.data();  // null when it never showed, or went with its owner
}

bool CSyncProgress::OnStep(void* context, int step) {
  auto* self = static_cast<CSyncProgress*>(context);
  self->step_ = step;
  self->UpdateText();
  self->Pump();
  return !self->skipped_;
}

void CSyncProgress::pause() {
  base_.pause();
  if (base_.nowMs() - lastPumpMs_ >= kPumpIntervalMs) Pump();
}

void CSyncProgress::Pump() {
  lastPumpMs_ = base_.nowMs();
  if (!shown_ && lastPumpMs_ - startMs_ >= delayMs_) ShowWindow();
  QCoreApplication::processEvents();
}

void CSyncProgress::ShowWindow() {
  shown_ = true;
  window_ = new ProgressWindow(owner_.data(), &skipped_);
  window_->setObjectName("syncProgress");
  window_->setWindowTitle(QString::fromUtf8(qbtext::kSyncCaption));
  window_->setWindowIcon(AppIcon());
  auto* layout = new QVBoxLayout(window_);
  text_ = new QLabel(window_);
  text_->setObjectName("syncText");
  text_->setMinimumWidth(text_->fontMetrics().horizontalAdvance(QString(40, QChar('x'))));
  layout->addWidget(text_);
  auto* bar = new QProgressBar(window_);
  bar->setRange(0, 0);  // busy: how long a read takes is not known
  bar->setTextVisible(false);
  layout->addWidget(bar);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* skip = new QPushButton(QString::fromUtf8(qbtext::kSyncSkip), window_);
  skip->setObjectName("syncSkip");
  skip->setDefault(true);  // Enter skips; Space too, as the button has the focus
  QObject::connect(skip, &QPushButton::clicked, [this] { skipped_ = true; });
  row->addWidget(skip);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  UpdateText();
  window_->show();
  window_->activateWindow();
  skip->setFocus();
}

void CSyncProgress::UpdateText() {
  if (window_ == nullptr) return;  // not shown yet, or gone with its owner
  text_->setText(step_ == 0 ? QString::fromUtf8(qbtext::kSyncSettings)
                            : QString::fromUtf8(qbtext::kSyncProgram).arg(step_));
}
