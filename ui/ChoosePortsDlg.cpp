/*
 * Lets the user pick one MIDI input and one output, with the unit's own pair marked once a probe
 * has found it. Fill builds the rows of either list and keeps each device's plain name beside the
 * text shown; the two Chosen methods read that name back, so the wording of a row can change
 * freely. Detect replaces the remembered answer and fills both lists again, since marks and widths
 * are set only while filling. OK is enabled only while both lists have a current row.
 */
#include "ui/ChoosePortsDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "device/MidiDevice.h"
#include "ui/Strings.h"

namespace {

// Holds the bare device name; the row's text may add the mark and the transport, so it cannot
// serve as the name.
constexpr int kNameRole = Qt::UserRole;

QListWidget* AddList(QDialog* dialog, QHBoxLayout* row, int id, const QString& caption) {
  auto* column = new QVBoxLayout;
  auto* label = new QLabel(caption, dialog);
  auto* list = new QListWidget(dialog);
  list->setObjectName(QString::number(id));
  // The caption's shortcut and colon are not meant to be read out: "&Inputs:" would become
  // "Inputs".
  list->setAccessibleName(QString(caption).remove('&').remove(':'));
  // The label's shortcut key moves the focus to the list.
  label->setBuddy(list);
  // No sideways scrolling: a row too long for the widest list loses its middle, where look-alike
  // names differ least; its tooltip holds it whole.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideMiddle);
  column->addWidget(label);
  column->addWidget(list);
  row->addLayout(column);
  return list;
}

// Widens the list to its longest row (bold where marked), between 40 and 72 average characters.
void FitWidth(QListWidget* list) {
  const int average = list->fontMetrics().averageCharWidth();
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    // Measured in the item's own font, because a bold row is wider than the same text in plain
    // type.
    widest = std::max(widest, QFontMetrics(item->font()).horizontalAdvance(item->text()));
  }
  // What the row needs besides its text: both frame edges, room for a vertical scroll bar, the
  // spacing and two characters to spare.
  const int chrome = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width() +
                     4 * list->spacing() + average * 2;
  // With an average character of 7 pixels the limits are 280 and 504: a need of 340 is used as it
  // is, one of 600 is cut to 504 and the long rows are elided.
  list->setMinimumWidth(std::clamp(widest + chrome, 40 * average, 72 * average));
}

}  // namespace

CChoosePortsDlg::CChoosePortsDlg(QWidget* parent, const std::string& openInput,
                                 const std::string& openOutput, Detect detect)
    : CQbDialog(parent), m_detect(std::move(detect)) {
  setWindowTitle(QString::fromUtf8(qbtext::kChoosePortsCaption));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  m_pInputs = AddList(this, row, IDC_INPUTS, QString::fromUtf8(qbtext::kChoosePortsInputs));
  m_pOutputs = AddList(this, row, IDC_OUTPUTS, QString::fromUtf8(qbtext::kChoosePortsOutputs));
  m_pResult = new QLabel(this);
  m_pResult->setObjectName(QString::number(IDC_RESULT));
  m_pResult->setWordWrap(true);
  layout->addWidget(m_pResult);

  // Detect on the left, apart; OK and Cancel in the platform's order, plain as in the
  // program's other windows.
  auto* buttonRow = new QHBoxLayout;
  m_pDetect = new QPushButton(QString::fromUtf8(qbtext::kDetect), this);
  m_pDetect->setObjectName(QString::number(IDC_DETECT));
  m_pDetect->setAccessibleName(QString::fromUtf8(qbtext::kDetectName));
  m_pDetect->setAccessibleDescription(QString::fromUtf8(qbtext::kDetectDescription));
  // In a dialog Qt makes push buttons auto-default, which would let Enter press this one while it
  // has the focus.
  m_pDetect->setAutoDefault(false);
  buttonRow->addWidget(m_pDetect);
  buttonRow->addStretch();
  auto* buttons = new QDialogButtonBox(this);
  m_pOk = new QPushButton(QString::fromUtf8(qbtext::kOk), this);
  m_pOk->setObjectName(QString::number(IDOK));
  m_pOk->setDefault(true);
  buttons->addButton(m_pOk, QDialogButtonBox::AcceptRole);
  auto* cancel = new QPushButton(QString::fromUtf8(qbtext::kCancel), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  cancel->setAutoDefault(false);
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  buttonRow->addWidget(buttons);
  layout->addLayout(buttonRow);
  connect(buttons, &QDialogButtonBox::accepted, this, &CChoosePortsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CChoosePortsDlg::reject);
  connect(m_pDetect, &QPushButton::clicked, this, &CChoosePortsDlg::OnDetect);
  // Connected before the lists are filled, so UpdateOk can run during Fill; the lists and the OK
  // button must exist by then.
  connect(m_pInputs, &QListWidget::currentRowChanged, this, &CChoosePortsDlg::UpdateOk);
  connect(m_pOutputs, &QListWidget::currentRowChanged, this, &CChoosePortsDlg::UpdateOk);

  Fill(m_pInputs, true, openInput);
  Fill(m_pOutputs, false, openOutput);
  // If neither open port is in its list, no row change is signalled, and OK would stay enabled as
  // it was created.
  UpdateOk();
}

// A device "Synth" on transport "JACK" with port name "a:b" gives "Synth  (JACK: a:b)". The port
// name is left out when it is empty or repeats the name, and without a transport only the name is
// shown.
QString CChoosePortsDlg::RowText(const MidiDevice& device, bool answered) {
  QString text = answered ? QString::fromUtf8(qbtext::kAnsweredMark) : QString();
  text += QString::fromStdString(device.name);
  if (device.transport != nullptr) {
    QString where = QString::fromUtf8(device.transport);
    if (!device.portName.empty() && device.portName != device.name)
      where += QStringLiteral(": ") + QString::fromStdString(device.portName);
    text += QStringLiteral("  (%1)").arg(where);
  }
  return text;
}

void CChoosePortsDlg::Fill(QListWidget* list, bool inputs, const std::string& select) {
  list->clear();
  const std::string& answered = inputs ? m_answered.input : m_answered.output;
  for (const MidiDevice& device : ListMidiDevices(inputs, true)) {
    const std::string& name = device.name;
    // Before a successful probe the answered name is empty, and must not match a device whose name
    // is empty too.
    const bool mark = !answered.empty() && answered == name;
    const QString text = RowText(device, mark);
    auto* item = new QListWidgetItem(text, list);
    item->setData(kNameRole, QString::fromStdString(name));
    item->setToolTip(text);
    if (mark) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
      // A screen reader says the mark in words.
      item->setData(Qt::AccessibleTextRole, RowText(device, false) + QStringLiteral(", ") +
                                                QString::fromUtf8(qbtext::kAnsweredName));
    }
    // If several devices share the name, the first is selected, though all of them get the mark.
    if (select == name && list->currentRow() < 0) list->setCurrentItem(item);
  }
  FitWidth(list);
}

void CChoosePortsDlg::OnDetect() {
  m_pResult->setText(QString::fromUtf8(qbtext::kDetectAsking));
  m_pDetect->setEnabled(false);
  // setText only schedules a repaint, and the probe holds up the event loop until it returns, so
  // the message has to be painted now.
  m_pResult->repaint();
  // Calling an empty std::function throws, so a dialog made without a probe counts as one where
  // nothing answered.
  m_answered = m_detect ? m_detect() : ProbedPorts{};
  m_pDetect->setEnabled(true);
  // Without an answer the user's own choice is kept. It is copied here because the lists are about
  // to be cleared.
  const std::string input = m_answered.found() ? m_answered.input : ChosenInput();
  const std::string output = m_answered.found() ? m_answered.output : ChosenOutput();
  m_pInputs->setCurrentRow(-1);
  m_pOutputs->setCurrentRow(-1);
  Fill(m_pInputs, true, input);
  Fill(m_pOutputs, false, output);
  m_pResult->setText(m_answered.found() ? QString::fromUtf8(qbtext::kDetectFound)
                                        : QString::fromUtf8(qbtext::kDetectNotFound));
  m_pResult->setAccessibleName(m_pResult->text());
  UpdateOk();
}

void CChoosePortsDlg::UpdateOk() {
  m_pOk->setEnabled(m_pInputs->currentRow() >= 0 && m_pOutputs->currentRow() >= 0);
}

// Empty when no row is current, a state in which OK is disabled.
std::string CChoosePortsDlg::ChosenInput() const {
  const QListWidgetItem* item = m_pInputs->currentItem();
  return item ? item->data(kNameRole).toString().toStdString() : std::string();
}

std::string CChoosePortsDlg::ChosenOutput() const {
  const QListWidgetItem* item = m_pOutputs->currentItem();
  return item ? item->data(kNameRole).toString().toStdString() : std::string();
}
