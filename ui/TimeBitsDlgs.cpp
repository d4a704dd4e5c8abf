/*
 * Two dialogs that edit values held by the device link: the SMPTE start time and the user bits.
 * Each constructor reads the values into the dialog's own array and builds one field per value;
 * TakeField later turns a field's text into a valid number and writes it back in standard form.
 * OnOK takes the fields with changes still pending, then sets the values on the link and closes.
 * Cancel rejects the dialog without a set call, so edits stay in the dialog until OK.
 */
#include "ui/TimeBitsDlgs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

// OK and Cancel, right-aligned, OK the default.
QHBoxLayout* OkCancel(CQbDialog* dialog, const std::function<void()>& onOk) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = new QPushButton(Text(qbtext::kOk), dialog);
  ok->setObjectName("1");
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, onOk);
  row->addWidget(ok);
  auto* cancel = new QPushButton(Text(qbtext::kCancel), dialog);
  cancel->setObjectName("2");
  // Without auto-default, Cancel does not become the default button when it gets the focus.
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &CQbDialog::reject);
  row->addWidget(cancel);
  return row;
}

}  // namespace

// ---- CTwoDigitSpin

CTwoDigitSpin::CTwoDigitSpin(QWidget* parent) : QSpinBox(parent) {
  setAlignment(Qt::AlignRight);
  // Typing alone does not emit valueChanged; the text is read when editing ends or interpretText
  // is called.
  setKeyboardTracking(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State CTwoDigitSpin::validate(QString& text, int&) const {
  if (text.size() > 2) return QValidator::Invalid;
  for (QChar c : text) {
    if (c < '0' || c > '9') return QValidator::Invalid;
  }
  return QValidator::Acceptable;  // out of range is clamped, empty is 0
}

// Empty text gives 0, and a number past the range moves to the nearest end: "75" in the minutes
// field (0 to 59) gives 59.
int CTwoDigitSpin::valueFromText(const QString& text) const {
  int value = 0;
  for (QChar c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c.unicode() - '0');
  }
  return std::clamp(value, minimum(), maximum());
}

QString CTwoDigitSpin::textFromValue(int value) const {
  return QString::asprintf("%02d", value);
}

// ---- CStartTimeDlg

CStartTimeDlg::CStartTimeDlg(CDeviceLink& link, QWidget* parent) : CQbDialog(parent), m_link(link) {
  setWindowTitle(Text(qbtext::kStartTimeDlgCaption));
  m_link.GetStartHours(m_values[0]);
  m_link.GetStartMinutes(m_values[1]);
  m_link.GetStartSeconds(m_values[2]);
  m_link.GetStartFrames(m_values[3]);
  m_link.GetFormat(m_nFormat);
  const int ids[4] = {IDC_HOURS, IDC_MINUTES, IDC_SECONDS, IDC_FRAMES};
  // The last frame number depends on the format, so the format must be read first. The arrays here
  // share one order: hours, minutes, seconds, frames.
  const int maxima[4] = {23, 59, 59, CDeviceLink::MaxFrameNumber(m_nFormat)};

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* grid = new QGridLayout;
  for (int field = 0; field < 4; ++field) {
    auto* label = new QLabel(Text(qbtext::kStartTimeLabels[field]), this);
    grid->addWidget(label, field, 0, Qt::AlignRight);
    auto* spin = new CTwoDigitSpin(this);
    spin->setObjectName(QString::number(ids[field]));
    spin->setRange(0, maxima[field]);
    // The spin box needs a number inside its range even if the unit's is not: with 75 minutes it
    // holds 59, while the text set next still reads 75.
    spin->setValue(std::clamp(m_values[field], 0, maxima[field]));
    // What the unit holds is shown as it is, in range or not, until the field is edited.
    spin->Edit()->setText(QString::asprintf("%02d", m_values[field]));
    spin->setMinimumWidth(spin->fontMetrics().horizontalAdvance("0000") + 40);
    label->setBuddy(spin);
    connect(spin, &QAbstractSpinBox::editingFinished, this, [this, field] { TakeField(field); });
    // The arrows and a screen reader change the value or the text without editing it, and
    // OK may be pressed without the field being left first.
    const auto changed = [this, field] { m_bChanged[field] = true; };
    // Connected after the first value and text are set, so filling the field does not mark it as
    // changed.
    connect(spin, &QSpinBox::valueChanged, this, changed);
    connect(spin->Edit(), &QLineEdit::textChanged, this, changed);
    grid->addWidget(spin, field, 1);
    m_pFields[field] = spin;
  }
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  layout->addSpacing(8);
  layout->addLayout(OkCancel(this, [this] { OnOK(); }));
  m_pFields[0]->setFocus();
}

void CStartTimeDlg::TakeField(int field) {
  CTwoDigitSpin* spin = m_pFields[field];
  // The value can lag behind the text, so the text is read first.
  spin->interpretText();
  m_values[field] = spin->value();
  spin->Edit()->setText(QString::asprintf("%02d", m_values[field]));
  // Cleared last, because the calls above can emit the signals that set it.
  m_bChanged[field] = false;
}

void CStartTimeDlg::OnOK() {
  // Take what each field shows, also one still being typed in when Enter was pressed.
  for (int field = 0; field < 4; ++field) {
    // isModified() reports edits by the user; the flag covers changes made by other means. With
    // neither, the number in m_values is left alone here, even out of range.
    if (m_pFields[field]->Edit()->isModified() || m_bChanged[field]) TakeField(field);
  }
  m_link.SetStartHours(m_values[0]);
  m_link.SetStartMinutes(m_values[1]);
  m_link.SetStartSeconds(m_values[2]);
  m_link.SetStartFrames(m_values[3]);
  EndDialog(IDOK);
}

// ---- CUserBitsDlg

CUserBitsDlg::CUserBitsDlg(CDeviceLink& link, QWidget* parent) : CQbDialog(parent), m_link(link) {
  setWindowTitle(Text(qbtext::kUserBitsDlgCaption));
  m_link.GetUserBits(m_userBits);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* row = new QHBoxLayout;
  row->addStretch();
  // Digit 7 leftmost, digit 0 rightmost, as the main window shows them.
  for (int digit = kUserBitsCount - 1; digit >= 0; --digit) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(IDC_DIGIT_0 + digit));
    edit->setMaxLength(1);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("WW") + 12);
    edit->setText(QString::asprintf("%1X", m_userBits[digit]));
    connect(edit, &QLineEdit::editingFinished, this, [this, digit] { TakeField(digit); });
    // A screen reader sets the text without editing it, and may press OK without leaving.
    connect(edit, &QLineEdit::textChanged, this, [this, digit] { m_bChanged[digit] = true; });
    row->addWidget(edit);
    // Indexed by digit, not by place in the row: m_pDigits[0] is the rightmost field.
    m_pDigits[digit] = edit;
    if (digit > 0) row->addWidget(new QLabel(Text(qbtext::kUserBitsSeparator), this));
  }
  row->addStretch();
  layout->addLayout(row);
  layout->addSpacing(8);
  layout->addLayout(OkCancel(this, [this] { OnOK(); }));
  m_pDigits[kUserBitsCount - 1]->setFocus();
}

// Reads the first character as a hexadecimal digit in either case, so "b" gives 11 (1 + 10). Empty
// text and other characters give 0.
std::uint8_t CUserBitsDlg::DigitValue(const QString& text) {
  if (text.isEmpty()) return 0;
  const char16_t c = text.at(0).unicode();
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

void CUserBitsDlg::TakeField(int digit) {
  m_userBits[digit] = DigitValue(m_pDigits[digit]->text());
  // Shows what was understood: "b" becomes "B", and "g" becomes "0".
  m_pDigits[digit]->setText(QString::asprintf("%1X", m_userBits[digit]));
  m_bChanged[digit] = false;
}

void CUserBitsDlg::OnOK() {
  for (int digit = 0; digit < kUserBitsCount; ++digit) {
    if (m_pDigits[digit]->isModified() || m_bChanged[digit]) TakeField(digit);
  }
  m_link.SetUserBits(m_userBits);  // the ninth byte goes back as it was read
  EndDialog(IDOK);
}
