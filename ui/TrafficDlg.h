// The MIDI Traffic window: every message to and from the unit while it is open, newest at the
// bottom, with its time, direction, bytes and meaning. It takes the port library's traffic tap,
// which runs only while the window shows.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <string>

#include "device/TrafficLine.h"

#include "ui/DialogBase.h"

class QLabel;
class QPushButton;
class QTreeView;

// The lines shown: at most kMaxLines, the oldest going first.
class CTrafficModel final : public QAbstractTableModel {
 public:
  enum Column { kTime, kDirection, kBytes, kMeaning, kColumnCount };
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Appends `lines`, then lets the oldest go beyond `limit`.
  void Append(std::deque<qb::TrafficLine>& lines, std::size_t limit);
  void Clear();
  const qb::TrafficLine& Line(int row) const { return m_lines[static_cast<std::size_t>(row)]; }

 private:
  std::deque<qb::TrafficLine> m_lines;
};

class CTrafficDlg final : public CQbDialog {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxLines = 10000;
  static constexpr int kTimerMs = 50;

  explicit CTrafficDlg(QWidget* parent = nullptr);
  ~CTrafficDlg() override;

  // Takes what the tap holds into the list (or, paused, into the held lines); the timer calls it.
  void Drain();
  void SetPaused(bool paused);
  bool IsPaused() const { return m_bPaused; }
  void Clear();
  // The lines as text, one a line: the selected rows, or every row when none is selected.
  QString LinesText(bool selectedOnly) const;
  void CopyLines();
  // Writes every line to `path`; false, having said why, when it could not.
  bool SaveTo(const QString& path);

  const CTrafficModel& Model() const { return m_model; }
  std::size_t HeldCount() const { return m_held.size(); }
  // How many messages the tap could not keep since the window opened.
  std::uint64_t DroppedCount() const { return m_nDropped; }

  void done(int result) override;
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Start();
  void Stop();
  void OnSave();
  void UpdateStatus();

  CTrafficModel m_model;
  QTimer m_timer;
  QTreeView* m_pView = nullptr;
  QLabel* m_pStatus = nullptr;
  QPushButton* m_pPause = nullptr;
  std::deque<qb::TrafficLine> m_held;  // taken while paused, or since the last append
  std::uint64_t m_nStartNs = 0;
  std::uint64_t m_nDropped = 0;
  bool m_bPaused = false;
  bool m_bRunning = false;
  int m_wantedWidth = 0;       // every column whole
  int m_wantedListHeight = 0;  // two dozen lines
};
