// The writer's start time and user bits dialogs.
#pragma once

#include <QSpinBox>
#include <cstdint>

#include "config/ConfigRecord.h"
#include "device/DeviceLink.h"

#include "ui/DialogBase.h"

class QLineEdit;

// A two-digit number field with its up and down arrows. Whatever digits are typed are
// taken; the number is brought into range and shown with two digits when the field is left.
class CTwoDigitSpin final : public QSpinBox {
 public:
  explicit CTwoDigitSpin(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return lineEdit(); }

 protected:
  QValidator::State validate(QString& text, int& pos) const override;
  int valueFromText(const QString& text) const override;
  QString textFromValue(int value) const override;
};

class CStartTimeDlg final : public CQbDialog {
 public:
  enum : int { IDC_HOURS = 1104, IDC_MINUTES = 1106, IDC_SECONDS = 1108, IDC_FRAMES = 1110 };

  explicit CStartTimeDlg(CDeviceLink& link, QWidget* parent = nullptr);

  // The field's value as last taken.
  int Value(int field) const { return m_values[field]; }

 private:
  void OnOK();
  void TakeField(int field);

  CDeviceLink& m_link;
  int m_values[4] = {};  // hours, minutes, seconds, frames
  int m_nFormat = 0;
  CTwoDigitSpin* m_pFields[4] = {};
  bool m_bChanged[4] = {};  // the text changed since the field was last taken
};

class CUserBitsDlg final : public CQbDialog {
 public:
  enum : int { IDC_DIGIT_0 = 1112 };  // 1112 + i shows user-bit digit i

  explicit CUserBitsDlg(CDeviceLink& link, QWidget* parent = nullptr);

  // A user-bit digit from the first character of `text`; 0 for anything but a hexadecimal
  // digit, the empty text included.
  static std::uint8_t DigitValue(const QString& text);

 private:
  void OnOK();
  void TakeField(int digit);

  CDeviceLink& m_link;
  std::uint8_t m_userBits[kUserBitsBlockSize] = {};
  QLineEdit* m_pDigits[kUserBitsCount] = {};
  bool m_bChanged[kUserBitsCount] = {};  // the text changed since the digit was last taken
};
