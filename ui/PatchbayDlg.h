// The patchbay window: edits the unit's eight patchbay programs and chooses the active one,
// live. Every click on a crossing sends the shown program, every change of the program
// number selects that program on the unit; OK keeps what was sent, Cancel sends back the
// state of the moment the window opened.
#pragma once

#include <QSpinBox>
#include <array>
#include <cstdint>

#include "config/ConfigRecord.h"
#include "device/DeviceLink.h"

#include "ui/DialogBase.h"

class QCheckBox;
class QLabel;

// The program number, 1 to 8, with its arrows. One digit may be typed; it is taken when the
// field is left: no digit gives 1, and the number is limited to 1..8.
class CProgramSpin final : public QSpinBox {
 public:
  explicit CProgramSpin(QWidget* parent = nullptr);
  QLineEdit* Edit() const { return lineEdit(); }

 protected:
  QValidator::State validate(QString& text, int& pos) const override;
  int valueFromText(const QString& text) const override;
  QString textFromValue(int value) const override;
  void wheelEvent(QWheelEvent* event) override;
};

class CPatchbayDlg final : public CQbDialog {
 public:
  // The program number's field is the edit and its arrows in one control.
  enum : int { IDC_RESTORE = 1006, IDC_PROGRAM = 1017, IDC_CROSSING_FIRST = 1032 };

  // The box of input n and output m (both 1..8): 1032 + 8 (n - 1) + (m - 1), so that the
  // ID minus 1032 is the crossing's byte in the program.
  static constexpr int CrossingId(int input, int output) {
    return IDC_CROSSING_FIRST + CrossingIndex(input - 1, output - 1);
  }

  explicit CPatchbayDlg(CDeviceLink& link, QWidget* parent = nullptr);

  int DoModal();
  // Asks the unit for its active program and takes the eight programs from the device link.
  void OnInitDialog();
  // Cancel, Esc and the close box: all eight programs as they were at open go back to the
  // unit, in order, then the program active at open is selected again.
  void reject() override;

  // The program shown, 0..7.
  int Program() const { return m_nProgram; }
  // The unit has gone (its ports are closed): a line under the boxes says so for as long as
  // the window stays open.
  void ShowUnitGone();

 private:
  void ShowProgramMatrix();
  void OnCrossing(int index, bool checked);
  void OnProgramNumber(int number);
  void OnRestoreDefault();
  std::uint8_t* Working(int program) { return m_working.data() + kPatchbaySize * program; }

  CDeviceLink& m_link;
  int m_nProgram = -1;
  int m_nOriginalProgram = -1;
  std::array<std::uint8_t, kPatchbaySize * kPatchbayProgramCount> m_working{};
  std::array<std::uint8_t, kPatchbaySize * kPatchbayProgramCount> m_backup{};
  QCheckBox* m_pBoxes[kPatchbaySize] = {};
  CProgramSpin* m_pProgram = nullptr;
  QLabel* m_pUnitGone = nullptr;
  bool m_bShowing = false;  // the boxes are being set to the program, not clicked
};
