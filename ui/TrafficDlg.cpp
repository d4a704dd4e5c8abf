/*
 * Lists MIDI messages as they pass, in a window that does not block the program. A timer calls
 * Drain(), which turns the tap's records into text lines in m_held and, unless paused, moves them
 * into the model behind the list; pausing holds back the list, not the tap. Start() and Stop()
 * bracket one showing, and m_bRunning makes a repeated call do nothing. Copy and Save work from
 * the model's rows, so lines still held are not in their text.
 */
#include "ui/TrafficDlg.h"

#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "ui/Strings.h"

namespace {

QString Text(const char* text) {
  return QString::fromUtf8(text);
}

QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

// Drain() subtracts a reading of this clock from the tap's record stamps, so both have to come
// from the same clock.
std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The table is flat, but a tree view also asks for the children of a row; a valid parent has to
// answer 0 or the rows would nest.
int CTrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

int CTrafficModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant CTrafficModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const qb::TrafficLine& line = Line(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    switch (index.column()) {
      case kTime:
        return Utf8(line.time);
      case kDirection:
        return Utf8(line.direction);
      case kBytes:
        return Utf8(line.bytes);
      case kMeaning:
        return Utf8(line.meaning);
      default:
        return {};
    }
  }
  const bool fixed = index.column() == kTime || index.column() == kBytes;
  if (role == Qt::FontRole && fixed) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (role == Qt::TextAlignmentRole && index.column() == kTime)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::ToolTipRole) return Utf8(line.Text());
  return {};
}

QVariant CTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static constexpr const char* kTitles[kColumnCount] = {
      qbtext::kTrafficTime, qbtext::kTrafficDirection, qbtext::kTrafficBytes,
      qbtext::kTrafficMeaning};
  return section >= 0 && section < kColumnCount ? Text(kTitles[section]) : QVariant();
}

// Cuts the incoming lines to limit, removes old rows from the top to make room, then inserts at
// the bottom. With a limit of 10000, 9990 rows listed and 30 lines coming, total is 10020: rows 0
// to 19 go, 9970 stay and the new ones become rows 9970 to 9999. The caller's deque comes back
// empty.
void CTrafficModel::Append(std::deque<qb::TrafficLine>& lines, std::size_t limit) {
  while (lines.size() > limit)
    lines.pop_front();
  if (lines.empty()) return;
  const std::size_t total = m_lines.size() + lines.size();
  if (total > limit) {
    // Cannot exceed the rows listed, because lines was cut to limit above. Qt's row ranges include
    // their last row, hence gone - 1.
    const auto gone = static_cast<int>(total - limit);
    beginRemoveRows({}, 0, gone - 1);
    m_lines.erase(m_lines.begin(), m_lines.begin() + gone);
    endRemoveRows();
  }
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
  for (qb::TrafficLine& line : lines)
    m_lines.push_back(std::move(line));
  endInsertRows();
  lines.clear();
}

void CTrafficModel::Clear() {
  beginResetModel();
  m_lines.clear();
  endResetModel();
}

CTrafficDlg::CTrafficDlg(QWidget* parent) : CQbDialog(parent), m_model(this) {
  setWindowTitle(Text(qbtext::kTrafficCaption));
  setModal(false);
  auto* layout = new QVBoxLayout(this);

  m_pView = new QTreeView(this);
  m_pView->setObjectName("trafficList");
  m_pView->setModel(&m_model);
  m_pView->setRootIsDecorated(false);
  m_pView->setUniformRowHeights(true);
  m_pView->setItemsExpandable(false);
  m_pView->setAlternatingRowColors(true);
  m_pView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pView->setAllColumnsShowFocus(true);
  m_pView->setAccessibleName(Text(qbtext::kTrafficListName));
  m_pView->setAccessibleDescription(Text(qbtext::kTrafficListDescription));
  // Times and bytes line up in a fixed-pitch font (the model says so); the columns are sized
  // for the unit's longest message and its longest meaning, the window as far as the screen
  // allows (the list scrolls sideways for the rest).
  const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const QFontMetrics text(m_pView->font());
  const int pad = fixed.horizontalAdvance(QStringLiteral("MM"));
  QHeaderView* header = m_pView->header();
  header->setStretchLastSection(true);
  header->resizeSection(CTrafficModel::kTime,
                        fixed.horizontalAdvance(QStringLiteral("99999.999")) + pad);
  header->resizeSection(CTrafficModel::kDirection,
                        std::max(text.horizontalAdvance(Text(qbtext::kTrafficDirection)),
                                 text.horizontalAdvance(QStringLiteral("from unit"))) +
                            pad);
  header->resizeSection(CTrafficModel::kBytes,
                        fixed.horizontalAdvance(QString(qb::kPatchbayDataLength * 3, 'F')) + pad);
  const ConfigRecord widest = [] {
    ConfigRecord record{};
    record.format = Fps30DropFrame;
    record.flywheel = 120;
    return record;
  }();
  // Puts a sample message through the real description code, so the width follows its wording and
  // not a guessed length.
  const QString longest = QString::fromStdString(
      qb::DescribeMessage(qb::BuildSettingsData(widest, 7).data(), qb::kSettingsDataLength,
                          qb::kSettingsDataLength, false));
  m_wantedWidth = header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2) +
                  text.horizontalAdvance(longest) + 2 * pad;
  m_pView->setMinimumHeight(text.lineSpacing() * 8);
  m_wantedListHeight = text.lineSpacing() * 25;
  layout->addWidget(m_pView, 1);

  m_pStatus = new QLabel(this);
  m_pStatus->setObjectName("trafficStatus");
  m_pStatus->setWordWrap(true);
  m_pStatus->hide();
  layout->addWidget(m_pStatus);

  auto* buttons = new QHBoxLayout;
  const auto button = [this, buttons](const char* text, const char* name) {
    auto* b = new QPushButton(Text(text), this);
    b->setObjectName(name);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the list would
    // then press one of them.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  m_pPause = button(qbtext::kTrafficPause, "pause");
  m_pPause->setCheckable(true);
  connect(m_pPause, &QPushButton::toggled, this, &CTrafficDlg::SetPaused);
  connect(button(qbtext::kTrafficClear, "clear"), &QPushButton::clicked, this, &CTrafficDlg::Clear);
  connect(button(qbtext::kTrafficCopy, "copy"), &QPushButton::clicked, this,
          &CTrafficDlg::CopyLines);
  connect(button(qbtext::kTrafficSave, "save"), &QPushButton::clicked, this, &CTrafficDlg::OnSave);
  buttons->addStretch(1);
  QPushButton* close = button(qbtext::kTrafficClose, "close");
  close->setDefault(false);
  connect(close, &QPushButton::clicked, this, &CTrafficDlg::reject);
  layout->addLayout(buttons);

  m_timer.setInterval(kTimerMs);
  connect(&m_timer, &QTimer::timeout, this, &CTrafficDlg::Drain);
  setWindowIcon(AppIcon());
  // Sized here: the size a window is given at its first show is at most two thirds of the
  // screen's width.
  resize(sizeHint());
}

// Widens to m_wantedWidth within 95 percent of the screen's available width, 1824 of 1920 pixels,
// unless the base hint is wider already. The height trades the list's minimum of 8 text lines for
// the wanted 25, adding 17 line heights. Both wanted values must be set before this is called.
QSize CTrafficDlg::sizeHint() const {
  QSize size = CQbDialog::sizeHint();
  const QScreen* screen = this->screen();
  const int room = screen != nullptr ? screen->availableGeometry().width() * 95 / 100 : 1200;
  size.setWidth(std::max(size.width(), std::min(m_wantedWidth, room)));
  size.setHeight(size.height() - m_pView->minimumHeight() + m_wantedListHeight);
  return size;
}

// Ends the tap if the window is destroyed while showing. The Drain() inside Stop() still uses the
// list and the status label, which are alive here because child widgets go later, in the base
// destructor.
CTrafficDlg::~CTrafficDlg() {
  Stop();
}

// A window minimised (with the main window or on its own) and brought back gets spontaneous
// events: it goes on listing, and keeps its lines.
void CTrafficDlg::showEvent(QShowEvent* event) {
  CQbDialog::showEvent(event);
  if (event->spontaneous()) return;
  Start();
  m_pView->setFocus();
}

void CTrafficDlg::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) Stop();
  CQbDialog::hideEvent(event);
}

// Closing also hides the window, so Stop() can be reached twice; the second call returns at its
// m_bRunning check.
void CTrafficDlg::done(int result) {
  Stop();
  CQbDialog::done(result);
}

// Each opening starts afresh: its own times, no lines, no drops.
void CTrafficDlg::Start() {
  if (m_bRunning) return;
  m_bRunning = true;
  m_model.Clear();
  // Lines held while paused go as well, but m_bPaused is kept: a window closed while paused opens
  // paused.
  m_held.clear();
  m_nDropped = 0;
  m_nStartNs = NowNs();
  kvmidi::startTrafficTap();
  m_timer.start();
  UpdateStatus();
}

// The last records must be taken before m_bRunning is cleared, since Drain() does nothing once it
// is false.
void CTrafficDlg::Stop() {
  if (!m_bRunning) return;
  Drain();  // what passed while the window showed is still listed
  m_bRunning = false;
  m_timer.stop();
  kvmidi::stopTrafficTap();
}

void CTrafficDlg::Drain() {
  if (!m_bRunning) return;
  kvmidi::TrafficRecord record;
  while (kvmidi::takeTrafficRecord(record)) {
    // The times are unsigned, so a stamp from before the start would wrap to a huge number; it
    // counts as 0 instead. A start at 5,000,000 and a stamp at 7,500,000 give 2,500,000 ns, or 2.5
    // ms.
    const std::uint64_t elapsed = record.timeNs > m_nStartNs ? record.timeNs - m_nStartNs : 0;
    m_held.push_back(qb::MakeTrafficLine(elapsed, record.outgoing, record.bytes,
                                         kvmidi::kTrafficBytesMax, record.length, record.broken));
    if (m_held.size() > kMaxLines) m_held.pop_front();  // would be pushed out of the list anyway
  }
  m_nDropped = kvmidi::droppedTrafficRecords();
  if (!m_bPaused && !m_held.empty()) {
    QScrollBar* bar = m_pView->verticalScrollBar();
    // Read before appending, since new rows move the maximum. A user who has scrolled up to read
    // is not pulled down to the newest line.
    const bool atEnd = bar->value() == bar->maximum();
    m_model.Append(m_held, kMaxLines);
    if (atEnd) m_pView->scrollToBottom();
  }
  UpdateStatus();
}

// Reached from the button's toggled signal or by a direct call. m_bPaused is set before
// setChecked(), whose signal calls back in here and returns at the first line. On resuming, the
// final Drain() lists the held lines at once, without waiting for the timer.
void CTrafficDlg::SetPaused(bool paused) {
  if (m_bPaused == paused) return;
  m_bPaused = paused;
  if (m_pPause->isChecked() != paused) m_pPause->setChecked(paused);
  m_pPause->setText(Text(paused ? qbtext::kTrafficResume : qbtext::kTrafficPause));
  Drain();
}

// Held lines go too, or resuming would bring back messages from before the clear. The start time
// and the dropped count stay, so later lines are still timed from the opening of the window.
void CTrafficDlg::Clear() {
  m_model.Clear();
  m_held.clear();
  UpdateStatus();
}

void CTrafficDlg::UpdateStatus() {
  QStringList parts;
  if (m_bPaused) parts << Text(qbtext::kTrafficPaused).arg(static_cast<qulonglong>(m_held.size()));
  if (m_nDropped != 0) parts << Utf8(qb::DroppedText(m_nDropped));
  m_pStatus->setText(parts.join(QStringLiteral("\n")));
  m_pStatus->setVisible(!parts.isEmpty());
}

// With selectedOnly set but nothing selected, control falls through to the whole list. The dropped
// count is added to the whole list and left out of a selection.
QString CTrafficDlg::LinesText(bool selectedOnly) const {
  QString text;
  const QModelIndexList rows =
      selectedOnly ? m_pView->selectionModel()->selectedRows() : QModelIndexList();
  if (selectedOnly && !rows.isEmpty()) {
    QList<int> numbers;
    for (const QModelIndex& row : rows)
      numbers << row.row();
    // selectedRows() need not follow the list's order: rows picked as 7, 2, 5 have to come out as
    // 2, 5, 7.
    std::sort(numbers.begin(), numbers.end());
    for (int row : numbers)
      text += Utf8(m_model.Line(row).Text()) + '\n';
    return text;
  }
  for (int row = 0; row < m_model.rowCount(); ++row)
    text += Utf8(m_model.Line(row).Text()) + '\n';
  if (m_nDropped != 0) text += Utf8(qb::DroppedText(m_nDropped)) + '\n';
  return text;
}

void CTrafficDlg::CopyLines() {
  QApplication::clipboard()->setText(LinesText(true));
}

bool CTrafficDlg::SaveTo(const QString& path) {
  QFile file(path);
  const QByteArray bytes = LinesText(false).toUtf8();
  // QFile buffers what is written, so an error such as a full disk may not show until flush().
  // Truncate drops the file's earlier content as soon as the open succeeds.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
      file.write(bytes) != bytes.size() || !file.flush()) {
    QbMessageBox(this, IDS_TRAFFIC_NOT_SAVED, IDS_WARNING, MbButtons::Ok, MbIcon::Exclamation,
                 {path, file.errorString()});
    return false;
  }
  file.close();
  return true;
}

void CTrafficDlg::OnSave() {
  const QString path = QFileDialog::getSaveFileName(this, Text(qbtext::kTrafficSaveTitle),
                                                    QStringLiteral("midi-traffic.txt"),
                                                    Text(qbtext::kTrafficSaveFilter));
  if (!path.isEmpty()) (void)SaveTo(path);  // a failure has been said
}
