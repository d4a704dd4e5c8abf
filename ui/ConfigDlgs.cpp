#include "ui/ConfigDlgs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "config/ConfigName.h"
#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

constexpr int kColumnWidths[] = {180, 85, 55, 70, 90};
// The widest the name column grows, in characters of an average width.
constexpr int kNameColumnChars = 40;
// The widest text each column can hold, but for the names.
constexpr const char* kColumnSamples[] = {"", "30 drop frame", "000", "00:00:00:00",
                                          "D:D:D:D:D:D:D:D"};

}  // namespace

bool ShowSaveFailure(QWidget* owner, const CDeviceLink& link) {
  const CDeviceLink::SaveFailure& failure = link.LastSaveFailure();
  if (failure.error == 0) return false;
  (void)QbMessageBox(owner, IDS_SAVE_FAILED, IDS_WARNING, MbButtons::Ok, MbIcon::Exclamation,
                     {QString::fromStdString(failure.file),
                      QString::fromUtf8(std::strerror(failure.error))});  // only OK to answer
  return true;
}

// ---- CConfigListDlg

CConfigListDlg::CConfigListDlg(CDeviceLink& link, CConfigList& list, QWidget* parent)
    : CQbDialog(parent), m_link(link), m_list(list) {
  setWindowTitle(Text(qbtext::kConfigListCaption));
  auto* layout = new QVBoxLayout(this);
  m_pList = new QTreeWidget(this);
  m_pList->setObjectName(QString::number(IDC_LIST));
  m_pList->setRootIsDecorated(false);
  m_pList->setUniformRowHeights(true);
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pList->setAllColumnsShowFocus(true);
  layout->addWidget(m_pList);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  m_pRestore = new QPushButton(Text(qbtext::kRestoreDefault), this);
  m_pRestore->setObjectName(QString::number(IDC_RESTORE));
  m_pRestore->setAutoDefault(false);
  connect(m_pRestore, &QPushButton::clicked, this, &CConfigListDlg::OnRestoreDefault);
  buttons->addWidget(m_pRestore);
  buttons->addSpacing(12);
  auto* cancel = new QPushButton(Text(qbtext::kCancel), this);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &CQbDialog::reject);
  buttons->addWidget(cancel);
  m_pOk = new QPushButton(Text(qbtext::kOk), this);
  m_pOk->setObjectName(QString::number(IDC_OK));
  m_pOk->setDefault(true);
  connect(m_pOk, &QPushButton::clicked, this, &CConfigListDlg::OnOK);
  buttons->addWidget(m_pOk);
  layout->addLayout(buttons);
  // The tab order of the template: list, OK, Cancel, Restore.
  setTabOrder(m_pList, m_pOk);
  setTabOrder(m_pOk, cancel);
  setTabOrder(cancel, m_pRestore);
}

int CConfigListDlg::DoModal() {
  OnInitDialog();
  return exec();
}

void CConfigListDlg::OnInitDialog() {
  if (m_bDeleteMode) {
    setWindowTitle(QbString(IDS_SELECT_TO_DELETE));
    m_pRestore->setEnabled(false);
    m_pRestore->hide();
    m_pOk->setText(Text(qbtext::kDelete));
  }
  FillList();
}

void CConfigListDlg::FillList() {
  m_pList->clear();
  QStringList headings;
  for (const char* heading : qbtext::kConfigListColumns)
    headings << Text(heading);
  m_pList->setHeaderLabels(headings);
  for (int column = 1; column < headings.size(); ++column)
    m_pList->headerItem()->setTextAlignment(column, Qt::AlignCenter);

  int index = 0;
  for (POSITION pos = m_list.GetHeadPosition(); pos != nullptr; ++index) {
    const POSITION at = pos;
    const ConfigRecord& record = m_list.GetNext(pos);
    AddRow(index, record, at);
  }

  // Wide enough for what the rows say, and never narrower than the usual widths.
  int total = 0;
  for (int column = 0; column < headings.size(); ++column) {
    m_pList->resizeColumnToContents(column);
    const int sample = m_pList->fontMetrics().horizontalAdvance(Text(kColumnSamples[column]));
    int width = std::max({m_pList->columnWidth(column), sample}) + 16;
    // A long name is elided (its whole text is the row's tooltip), so the dialog keeps a
    // size that fits the screen, OK and Cancel included.
    if (column == 0)
      width = std::min(
          width, m_pList->fontMetrics().horizontalAdvance(QString(kNameColumnChars, QChar('x'))));
    m_pList->setColumnWidth(column, std::max(width, kColumnWidths[column]));
    total += m_pList->columnWidth(column);
  }
  m_pList->setMinimumWidth(total + 2 * m_pList->frameWidth() + 4);
  m_pList->setMinimumHeight(m_pList->fontMetrics().height() * 12);

  if (QTreeWidgetItem* first = m_pList->topLevelItem(0)) {
    m_pList->setCurrentItem(first);
    first->setSelected(true);
  }
}

void CConfigListDlg::AddRow(int index, const ConfigRecord& record, POSITION position) {
  auto* item = new QTreeWidgetItem;
  const QString name =
      QString::fromUtf8(record.name, static_cast<int>(strnlen(record.name, sizeof record.name)));
  item->setText(0, name);
  item->setToolTip(0, name);
  item->setText(1, Text(FormatName(record.format)));
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(position)));
  item->setText(2, QString::fromStdString(FlywheelText(record)));
  item->setText(3, QString::fromStdString(StartTimeText(record)));
  item->setText(4, QString::fromStdString(UserBitsText(record)));
  for (int column = 1; column < 5; ++column)
    item->setTextAlignment(column, Qt::AlignCenter);
  m_pList->insertTopLevelItem(index, item);
}

int CConfigListDlg::SelectedRow() const {
  for (int row = 0; row < m_pList->topLevelItemCount(); ++row) {
    if (m_pList->topLevelItem(row)->isSelected()) return row;
  }
  return -1;
}

void CConfigListDlg::OnOK() {
  const int row = SelectedRow();
  if (row < 0) return;
  const auto position = reinterpret_cast<POSITION>(
      m_pList->topLevelItem(row)->data(0, Qt::UserRole).value<quintptr>());

  if (!m_bDeleteMode && m_link.IsChanged()) {
    if (position == m_link.ActiveConfiguration()) {
      if (QbMessageBox(this, IDS_CONFIRM_RELOAD, IDS_CONFIRM_RELOAD_CAPTION, MbButtons::YesNo,
                       MbIcon::Question) != IDYES) {
        return;
      }
    } else {
      switch (QbMessageBox(this, IDS_SAVE_BEFORE_LOAD, IDS_LOAD_CONFIGURATION,
                           MbButtons::YesNoCancel, MbIcon::Question)) {
        case IDYES: {
          CSaveConfigDlg save(m_link, this);
          save.DoModal();  // saved or not, the chosen one is loaded
          break;
        }
        case IDNO:
          break;
        default:
          return;
      }
    }
  }
  m_chosen = position;
  EndDialog(kChosen);
}

void CConfigListDlg::OnRestoreDefault() {
  const int row = SelectedRow();
  if (row < 0) return;
  const auto position = reinterpret_cast<POSITION>(
      m_pList->topLevelItem(row)->data(0, Qt::UserRole).value<quintptr>());
  if (!m_link.RestoreFactoryConfiguration(position)) return;
  // Restored in the list all the same, and written again at exit.
  (void)ShowSaveFailure(this, m_link);
  delete m_pList->takeTopLevelItem(row);
  AddRow(row, m_list.GetAt(position), position);
  QTreeWidgetItem* item = m_pList->topLevelItem(row);
  m_pList->setCurrentItem(item);
  item->setSelected(true);
}

// ---- CSaveConfigDlg

CSaveConfigDlg::CSaveConfigDlg(CDeviceLink& link, QWidget* parent)
    : CQbDialog(parent), m_link(link) {
  setWindowTitle(Text(qbtext::kSaveCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new QLabel(Text(qbtext::kSavePrompt), this));
  m_pName = new QLineEdit(this);
  m_pName->setObjectName(QString::number(IDC_NAME));
  m_pName->setMaxLength(kMaxName);
  m_pName->setMinimumWidth(m_pName->fontMetrics().horizontalAdvance(QString(40, QChar('x'))));
  layout->addWidget(m_pName);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(Text(qbtext::kCancel), this);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &CQbDialog::reject);
  buttons->addWidget(cancel);
  auto* ok = new QPushButton(Text(qbtext::kOk), this);
  ok->setObjectName(QString::number(IDC_OK));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CSaveConfigDlg::OnOK);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // The tab order of the template: name, OK, Cancel.
  setTabOrder(m_pName, ok);
  setTabOrder(ok, cancel);

  ConfigRecord current{};
  m_link.GetCurrentConfig(current);
  m_pName->setText(QString::fromUtf8(current.name,
                                     static_cast<int>(strnlen(current.name, sizeof current.name))));
  m_pName->selectAll();
  m_pName->setFocus();
}

void CSaveConfigDlg::OnOK() {
  const qb::ConfigName checked = qb::CheckConfigName(m_pName->text().toStdString());
  // A backslash or a control character: refuse it and let the user rename. (Empty is the
  // name's own business: the settings file keeps it as a default value.)
  const int refusal = checked.problem == qb::ConfigNameProblem::Backslash ? IDS_NAME_HAS_BACKSLASH
                      : checked.problem == qb::ConfigNameProblem::Control ? IDS_NAME_HAS_CONTROL
                                                                          : 0;
  if (refusal != 0) {
    (void)QbMessageBox(this, refusal, IDS_WARNING, MbButtons::Ok,
                       MbIcon::Exclamation);  // only OK to answer
    m_pName->setFocus();
    return;
  }
  // The record holds 255 bytes: a longer name loses whole characters from its end.
  QByteArray bytes = QByteArray::fromStdString(checked.name);
  // A case twin would be one key with the stored one, and one of the two lost at the next
  // start. Replacing it is asked first, and the stored spelling stays; No lets the user
  // choose another name.
  if (const std::string stored = qb::StoredSpelling(checked.name);
      !stored.empty() && stored != checked.name) {
    if (QbMessageBox(this, IDS_REPLACE_SAME_NAME, IDS_WARNING, MbButtons::YesNo, MbIcon::Question,
                     {QString::fromStdString(stored)}) != IDYES) {
      m_pName->setFocus();
      return;
    }
    bytes = QByteArray::fromStdString(stored);
  }
  if (!m_link.SaveConfigurationAs(bytes.constData())) {
    (void)QbMessageBox(this, IDS_OUT_OF_RANGE_NOT_SAVED, IDS_WARNING, MbButtons::Ok,
                       MbIcon::Exclamation,
                       {QString::fromStdString(m_link.UnitValuesOutOfRange())});
    EndDialog(IDCANCEL);
    return;
  }
  // The list keeps the configuration and the dialog ends as usual; the user is told that
  // the file does not hold it.
  (void)ShowSaveFailure(this, m_link);
  EndDialog(IDC_OK);
}
