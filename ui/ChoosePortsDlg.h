// "Choose Ports…": every MIDI input and output with its transport and, where it says more,
// its whole name there (JACK's "client:port"), the open pair selected, and a Detect button
// that asks the outputs for their identity and marks the pair that answered as the unit
// (the mark leads the row, so it shows however long the name). OK takes the selected pair.
#pragma once

#include <functional>
#include <string>

#include "device/DeviceLink.h"
#include "device/MidiDevice.h"
#include "ui/DialogBase.h"

class QLabel;
class QListWidget;
class QPushButton;

class CChoosePortsDlg final : public CQbDialog {
 public:
  enum : int { IDC_INPUTS = 100, IDC_OUTPUTS = 101, IDC_DETECT = 102, IDC_RESULT = 103 };
  // Runs the identity probe; the caller closes and reopens its ports around it.
  using Detect = std::function<ProbedPorts()>;

  CChoosePortsDlg(QWidget* parent, const std::string& openInput, const std::string& openOutput,
                  Detect detect);

  std::string ChosenInput() const;
  std::string ChosenOutput() const;
  // What the list shows for a device, led by the mark when it answered as the unit.
  static QString RowText(const MidiDevice& device, bool answered);

 private:
  void Fill(QListWidget* list, bool inputs, const std::string& select);
  void OnDetect();
  void UpdateOk();

  Detect m_detect;
  QListWidget* m_pInputs;
  QListWidget* m_pOutputs;
  QPushButton* m_pDetect;
  QPushButton* m_pOk;
  QLabel* m_pResult;
  ProbedPorts m_answered;
};
