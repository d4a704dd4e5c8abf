#include "ui/PatchbayDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

// The clock of the read at open. A silent unit keeps it waiting up to some seconds: the
// windows keep being drawn meanwhile, under a busy cursor, but take no input, so that
// nothing else can start while the read runs.
class CBusyReadClock final : public qb::ReadClock {
 public:
  explicit CBusyReadClock(qb::ReadClock& base) : base_(base), lastPumpMs_(base.nowMs()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~CBusyReadClock() override { QApplication::restoreOverrideCursor(); }
  std::uint64_t nowMs() override { return base_.nowMs(); }
  void pause() override {
    base_.pause();
    if (base_.nowMs() - lastPumpMs_ < kPumpIntervalMs) return;
    lastPumpMs_ = base_.nowMs();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  static constexpr std::uint64_t kPumpIntervalMs = 30;
  qb::ReadClock& base_;
  std::uint64_t lastPumpMs_;
};

}  // namespace

// ---- CProgramSpin

CProgramSpin::CProgramSpin(QWidget* parent) : QSpinBox(parent) {
  setRange(1, kPatchbayProgramCount);
  setAlignment(Qt::AlignCenter);
  setKeyboardTracking(false);  // a typed number counts when the field is left
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  lineEdit()->setMaxLength(1);
  // A wheel passing over the field must not switch the unit's program live: the wheel
  // neither focuses the field nor turns it until it has the focus.
  setFocusPolicy(Qt::StrongFocus);
}

void CProgramSpin::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();  // to the window beneath, as if the field were not there
    return;
  }
  QSpinBox::wheelEvent(event);
}

QValidator::State CProgramSpin::validate(QString& text, int&) const {
  if (text.size() > 1) return QValidator::Invalid;
  for (QChar c : text) {
    if (c < '0' || c > '9') return QValidator::Invalid;
  }
  return QValidator::Acceptable;  // 0, 9 and the empty field are limited when taken
}

int CProgramSpin::valueFromText(const QString& text) const {
  int value = 0;
  for (QChar c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c.unicode() - '0');
  }
  return std::clamp(value, minimum(), maximum());
}

QString CProgramSpin::textFromValue(int value) const {
  return QString::number(value);
}

// ---- CPatchbayDlg

CPatchbayDlg::CPatchbayDlg(CDeviceLink& link, QWidget* parent) : CQbDialog(parent), m_link(link) {
  setWindowTitle(Text(qbtext::kPatchbayCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* top = new QHBoxLayout;
  top->addStretch(2);
  auto* caption = new QLabel(Text(qbtext::kPatchbayProgramLabel), this);
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  top->addWidget(caption);
  m_pProgram = new CProgramSpin(this);
  m_pProgram->setObjectName(QString::number(IDC_PROGRAM));
  caption->setBuddy(m_pProgram);
  top->addWidget(m_pProgram);
  top->addStretch(3);
  layout->addLayout(top);
  layout->addSpacing(8);

  // Inputs are the columns, outputs the rows; every box of a column carries its input's
  // caption, and a screen reader hears the crossing.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(14);
  for (int output = 1; output <= 8; ++output) {
    grid->addWidget(new QLabel(Text(qbtext::kPatchbayOutput).arg(output), this), output - 1, 0);
  }
  for (int input = 1; input <= 8; ++input) {
    for (int output = 1; output <= 8; ++output) {
      const int index = CrossingIndex(input - 1, output - 1);
      auto* box = new QCheckBox(Text(qbtext::kPatchbayInput).arg(input), this);
      box->setObjectName(QString::number(CrossingId(input, output)));
      box->setAccessibleName(Text(qbtext::kPatchbayCrossing).arg(input).arg(output));
      // Toggled, not clicked: a screen reader's toggle action counts as a click.
      connect(box, &QCheckBox::toggled, this,
              [this, index](bool checked) { OnCrossing(index, checked); });
      grid->addWidget(box, output - 1, input);
      m_pBoxes[index] = box;
    }
  }
  layout->addLayout(grid);
  layout->addSpacing(8);
  m_pUnitGone = new QLabel(Text(qbtext::kPatchbayUnitGone), this);
  m_pUnitGone->setObjectName("unitGone");
  m_pUnitGone->setWordWrap(true);
  m_pUnitGone->setVisible(false);
  layout->addWidget(m_pUnitGone);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(3);
  auto* restore = new QPushButton(Text(qbtext::kPatchbayRestore), this);
  restore->setObjectName(QString::number(IDC_RESTORE));
  restore->setAutoDefault(false);
  connect(restore, &QPushButton::clicked, this, &CPatchbayDlg::OnRestoreDefault);
  buttons->addWidget(restore);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(Text(qbtext::kCancel), this);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &CPatchbayDlg::reject);
  buttons->addWidget(cancel);
  auto* ok = new QPushButton(Text(qbtext::kOk), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CQbDialog::accept);
  buttons->addWidget(ok);
  layout->addLayout(buttons);

  // The tab order: OK, Cancel, the boxes column by column, the program number, Restore.
  setTabOrder(ok, cancel);
  QWidget* previous = cancel;
  for (QCheckBox* box : m_pBoxes) {
    setTabOrder(previous, box);
    previous = box;
  }
  setTabOrder(previous, m_pProgram);
  setTabOrder(m_pProgram, restore);
  ok->setFocus();

  // Typed and taken when the field is left, or stepped with the arrows.
  connect(m_pProgram, &QSpinBox::valueChanged, this, &CPatchbayDlg::OnProgramNumber);
}

int CPatchbayDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CPatchbayDlg::OnInitDialog() {
  int program = 0;
  int ok;
  {
    // A confirmed read: up to some seconds while the unit does not answer.
    qb::ReadClock& base = m_link.GetReadClock();
    CBusyReadClock busy(base);
    m_link.SetReadClock(busy);
    ok = m_link.ReadCurrentPatchbayProgram(program);
    m_link.SetReadClock(base);
  }
  // A program the unit reports outside 1..8 (00: none known) counts as a failed read; it
  // would index past the programs.
  m_nProgram = ok && program >= 0 && program < kPatchbayProgramCount ? program : 0;
  m_nOriginalProgram = m_nProgram;
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    if (!m_link.GetPatchbayProgram(i, Working(i)))
      std::fill_n(Working(i), kPatchbaySize, std::uint8_t{0});
  }
  m_backup = m_working;
  {
    const QSignalBlocker block(m_pProgram);
    m_pProgram->setValue(m_nProgram + 1);
  }
  ShowProgramMatrix();
}

void CPatchbayDlg::ShowUnitGone() {
  m_pUnitGone->setAccessibleName(m_pUnitGone->text());
  m_pUnitGone->setVisible(true);
}

void CPatchbayDlg::ShowProgramMatrix() {
  m_bShowing = true;
  const std::uint8_t* program = Working(m_nProgram);
  for (int index = 0; index < kPatchbaySize; ++index)
    m_pBoxes[index]->setChecked(program[index] != 0);
  m_bShowing = false;
}

void CPatchbayDlg::OnCrossing(int index, bool checked) {
  if (m_bShowing || m_nProgram < 0) return;
  Working(m_nProgram)[index] = checked ? 1 : 0;
  m_link.SetPatchbayProgram(m_nProgram, Working(m_nProgram));  // the whole program, at once
}

void CPatchbayDlg::OnProgramNumber(int number) {
  if (m_nProgram < 0) return;  // not yet opened
  number = std::clamp(number, 1, kPatchbayProgramCount);
  if (number - 1 == m_nProgram) return;
  m_nProgram = number - 1;
  ShowProgramMatrix();
  m_link.SelectPatchbayProgram(m_nProgram);
}

void CPatchbayDlg::OnRestoreDefault() {
  if (m_nProgram < 0) return;
  CDeviceLink::GetDefaultPatchbayProgram(m_nProgram, Working(m_nProgram));
  m_link.SetPatchbayProgram(m_nProgram, Working(m_nProgram));
  ShowProgramMatrix();
}

void CPatchbayDlg::reject() {
  if (m_nOriginalProgram < 0) {  // never opened: there is nothing to put back
    CQbDialog::reject();
    return;
  }
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    m_link.SetPatchbayProgram(i, m_backup.data() + kPatchbaySize * i);
  m_link.SelectPatchbayProgram(m_nOriginalProgram);
  CQbDialog::reject();
}
