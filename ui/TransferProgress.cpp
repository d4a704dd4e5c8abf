/*
 * Keeps a modal progress window responsive while the work itself holds up the event loop. The work
 * calls Step() between its parts and pause() while it waits; both can run the event loop through
 * Pump(), which is how a click on Cancel gets in. Cancelling sets a flag and changes the text, and
 * the work learns of it from Step()'s result.
 */
#include "ui/TransferProgress.h"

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

// Esc and the close box cancel, as the button does.
class ProgressWindow final : public QDialog {
 public:
  ProgressWindow(QWidget* owner, std::function<void()> cancel)
      : QDialog(owner), cancel_(std::move(cancel)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
  }
  // Leaves out QDialog::reject(), so the window stays up until the work has stopped and
  // CTransferProgress deletes it.
  void reject() override { cancel_(); }

 private:
  std::function<void()> cancel_;
};

}  // namespace

CTransferProgress::CTransferProgress(qb::ReadClock& base, QWidget* owner, const QString& caption,
                                     int steps)
    : base_(base), lastPumpMs_(base.nowMs()) {
  window_ = new ProgressWindow(owner, [this] { Cancel(); });
  window_->setObjectName("transferProgress");
  window_->setWindowTitle(caption);
  window_->setWindowIcon(AppIcon());
  auto* layout = new QVBoxLayout(window_);
  text_ = new QLabel(window_);
  text_->setObjectName("transferText");
  text_->setMinimumWidth(text_->fontMetrics().horizontalAdvance(QString(44, QChar('x'))));
  layout->addWidget(text_);
  bar_ = new QProgressBar(window_);
  bar_->setObjectName("transferBar");
  bar_->setRange(0, steps);
  bar_->setValue(0);
  bar_->setFormat(QStringLiteral("%v / %m"));
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel_ = new QPushButton(QString::fromUtf8(qbtext::kCancel), window_);
  cancel_->setObjectName("transferCancel");
  cancel_->setDefault(true);  // Enter and Space cancel too
  QObject::connect(cancel_, &QPushButton::clicked, [this] { Cancel(); });
  row->addWidget(cancel_);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  window_->show();
  window_->activateWindow();
  cancel_->setFocus();
}

CTransferProgress::~CTransferProgress() {
  delete window_.data();  // null when it went with its owner
}

void CTransferProgress::Cancel() {
  if (cancelled_ || window_ == nullptr) return;
  cancelled_ = true;
  text_->setText(QString::fromUtf8(qbtext::kCancelling));
  cancel_->setEnabled(false);
}

bool CTransferProgress::Step(int done, const QString& text) {
  // The label and the bar die with the window, so window_ is tested first. The result is read
  // after Pump(), so a cancel made during this call counts.
  if (window_ != nullptr) {
    bar_->setValue(done);
    if (!cancelled_) text_->setText(text);
  }
  Pump();
  return !cancelled_;
}

void CTransferProgress::pause() {
  base_.pause();
  // With the last pump at 1000 ms, a wait ending at 1020 skips the event loop and one ending at
  // 1030 runs it.
  if (base_.nowMs() - lastPumpMs_ >= kPumpIntervalMs) Pump();
}

void CTransferProgress::Pump() {
  lastPumpMs_ = base_.nowMs();
  QCoreApplication::processEvents();
}
