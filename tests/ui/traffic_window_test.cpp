// The MIDI Traffic window against the emulated unit: the lines of a whole start-up
// synchronisation, byte for byte and in words; the bound of the list; pause, clear, copy and
// save; the count of what the tap could not keep; and the window's keyboard and screen reader
// names.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <string>
#include <vector>

#include "common/Hex.h"
#include "device/Protocol.h"
#include "tests/ui/ui_fixture.h"
#include "ui/Strings.h"
#include "ui/TrafficDlg.h"

namespace qbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TrafficWindow : public UiFixture {
 protected:
  void TearDown() override {
    traffic_.reset();
    UiFixture::TearDown();
  }

  CTrafficDlg& OpenTraffic() {
    traffic_ = std::make_unique<CTrafficDlg>();
    traffic_->show();
    return *traffic_;
  }

  // A message of another maker's, which the unit ignores: message `n` of a run.
  static Bytes Foreign(unsigned n) {
    return {0xF0, 0x7D, static_cast<std::uint8_t>(n & 0x7F),
            static_cast<std::uint8_t>((n >> 7) & 0x7F), 0xF7};
  }
  static void Send(Bytes message) {
    ASSERT_EQ(kvOutputLongMessage(reinterpret_cast<char*>(message.data()), message.size()), 1);
  }

  // Each row as "direction | bytes | meaning" (the time is not the test's to know).
  static std::vector<std::string> Rows(const CTrafficDlg& window) {
    std::vector<std::string> rows;
    for (int row = 0; row < window.Model().rowCount(); ++row) {
      const qb::TrafficLine& line = window.Model().Line(row);
      rows.push_back(line.direction + " | " + line.bytes + " | " + line.meaning);
    }
    return rows;
  }

  std::unique_ptr<CTrafficDlg> traffic_;
};

// Open before the main window looks for the unit: its whole start-up synchronisation is listed,
// the writer stopped twice, then each read confirmed by four identical answers in a row.
TEST_F(TrafficWindow, ListsTheWholeStartUpSynchronisation) {
  ConfigRecord settings{};
  settings.format = 1;
  settings.startHours = 1;
  settings.startMinutes = 2;
  settings.startSeconds = 3;
  settings.startFrames = 4;
  settings.flywheel = 8;
  for (int i = 0; i < kUserBitsCount; ++i)
    settings.userBits[i] = static_cast<std::uint8_t>(i + 1);
  SetUnitSettings(settings);
  unit->with([](qb::emu::UnitEngine& engine) {
    engine.settings.activeProgram = 2;
    engine.programs[2].fill(0);
    engine.programs[2][0] = engine.programs[2][63] = 1;
  });

  CTrafficDlg& traffic = OpenTraffic();
  ASSERT_TRUE(OpenWindow());
  Settle();
  traffic.Drain();

  const std::string header = "F0 00 01 05 7F 00 00 04 00";
  std::vector<std::string> expected = {
      "to unit | F0 7E 00 04 04 00 F7 | Writer stop",
      "to unit | F0 7E 00 04 04 00 F7 | Writer stop",
  };
  const std::string settingsRequest = "to unit | " + header + " 42 F7 | Settings request";
  const std::string settingsData = "from unit | " + header +
                                   " 02 01 02 03 04 01 01 02 03 04 05 06 07 08 00 08 03 F7 | "
                                   "Settings data: 25 fps, start 01:02:03:04, user bits 12345678, "
                                   "flywheel 8, program 3";
  for (int i = 0; i < 4; ++i) {
    expected.push_back(settingsRequest);
    expected.push_back(settingsData);
  }
  for (int program = 1; program <= 8; ++program) {
    char number[3];
    std::snprintf(number, sizeof number, "%02X", program);
    // The default programs cross input n to output n; program 3 was set to two crossings.
    std::string crossings;
    for (int k = 0; k < 16; ++k) {
      std::uint8_t nibble = 0;
      for (int j = 0; j < 4; ++j) {
        if (unit->with(
                [&](qb::emu::UnitEngine& e) { return e.programs[program - 1][4 * k + j]; }) != 0)
          nibble |= static_cast<std::uint8_t>(1u << j);
      }
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", nibble);
      crossings += byte;
    }
    const int set = unit->with([&](qb::emu::UnitEngine& e) {
      return static_cast<int>(std::count_if(e.programs[program - 1].begin(),
                                            e.programs[program - 1].end(),
                                            [](auto c) { return c != 0; }));
    });
    for (int i = 0; i < 4; ++i) {
      expected.push_back("to unit | " + header + " 41 " + number +
                         " F7 | Patchbay request, program " + std::to_string(program));
      expected.push_back("from unit | " + header + " 01 " + number + crossings +
                         " F7 | Patchbay data, program " + std::to_string(program) + ", " +
                         std::to_string(set) + " of 64 crossings set");
    }
  }
  EXPECT_EQ(Rows(traffic), expected);
  // Program 3 as literal bytes, so the expectation above is not only the unit's own view.
  EXPECT_EQ(traffic.Model().Line(2 + 8 + 8 * 2 + 1).bytes,
            header + " 01 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 F7");
  EXPECT_EQ(traffic.DroppedCount(), 0u);

  // Times run from the window's opening, in order.
  double last = 0;
  for (int row = 0; row < traffic.Model().rowCount(); ++row) {
    const double time = std::stod(traffic.Model().Line(row).time);
    EXPECT_GE(time, last) << row;
    last = time;
  }
}

// The list keeps the last 10,000 lines; nothing is counted as lost when the window keeps up.
TEST_F(TrafficWindow, KeepsTheLastTenThousandLines) {
  ASSERT_TRUE(OpenWindow());
  CTrafficDlg& traffic = OpenTraffic();
  constexpr unsigned kCount = CTrafficDlg::kMaxLines + 1500;
  for (unsigned n = 0; n < kCount; ++n) {
    Send(Foreign(n));
    if (n % 1000 == 999) traffic.Drain();
  }
  traffic.Drain();
  ASSERT_EQ(traffic.Model().rowCount(), static_cast<int>(CTrafficDlg::kMaxLines));
  EXPECT_EQ(traffic.Model().Line(0).bytes, qb::FormatHex(Foreign(1500)));
  EXPECT_EQ(traffic.Model().Line(CTrafficDlg::kMaxLines - 1).bytes,
            qb::FormatHex(Foreign(kCount - 1)));
  EXPECT_EQ(traffic.DroppedCount(), 0u);
  EXPECT_FALSE(traffic.findChild<QLabel*>("trafficStatus")->isVisible());
}

// Paused, the list stands still and the new lines are held; resumed, they follow in order.
// Clear empties the list. Closed, the tap is off.
TEST_F(TrafficWindow, PauseHoldsClearEmptiesCloseStops) {
  ASSERT_TRUE(OpenWindow());
  CTrafficDlg& traffic = OpenTraffic();
  EXPECT_TRUE(kvmidi::trafficTapOn());
  Send(Foreign(1));
  traffic.Drain();
  ASSERT_EQ(traffic.Model().rowCount(), 1);

  auto* pause = traffic.findChild<QPushButton*>("pause");
  pause->click();
  ASSERT_TRUE(traffic.IsPaused());
  EXPECT_EQ(pause->text(), "&Resume");
  Send(Foreign(2));
  Send(Foreign(3));
  traffic.Drain();
  EXPECT_EQ(traffic.Model().rowCount(), 1);
  EXPECT_EQ(traffic.HeldCount(), 2u);
  EXPECT_EQ(traffic.findChild<QLabel*>("trafficStatus")->text(), "Paused: 2 new messages held");
  pause->click();
  EXPECT_FALSE(traffic.IsPaused());
  ASSERT_EQ(traffic.Model().rowCount(), 3);
  EXPECT_EQ(traffic.Model().Line(2).bytes, qb::FormatHex(Foreign(3)));

  traffic.findChild<QPushButton*>("clear")->click();
  EXPECT_EQ(traffic.Model().rowCount(), 0);
  Send(Foreign(4));
  traffic.Drain();
  EXPECT_EQ(traffic.Model().rowCount(), 1);

  traffic.findChild<QPushButton*>("close")->click();
  EXPECT_FALSE(traffic.isVisible());
  EXPECT_FALSE(kvmidi::trafficTapOn());
}

// More than the tap holds between two takes: the window says exactly how many it could not list.
TEST_F(TrafficWindow, SaysHowManyMessagesWereNotListed) {
  ASSERT_TRUE(OpenWindow());
  CTrafficDlg& traffic = OpenTraffic();
  constexpr unsigned kCount = 5000;
  for (unsigned n = 0; n < kCount; ++n)
    Send(Foreign(n));
  traffic.Drain();
  const auto listed = static_cast<std::uint64_t>(traffic.Model().rowCount());
  ASSERT_GT(traffic.DroppedCount(), 0u);
  EXPECT_EQ(listed + traffic.DroppedCount(), kCount);
  auto* status = traffic.findChild<QLabel*>("trafficStatus");
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text().toStdString(), qb::DroppedText(traffic.DroppedCount()));
  EXPECT_TRUE(traffic.LinesText(false).endsWith(
      QString::fromStdString(qb::DroppedText(traffic.DroppedCount())) + "\n"));
}

// Copy takes the selected lines (all without a selection); save writes every line, and a file
// that cannot be written is said through the program's message box.
TEST_F(TrafficWindow, CopiesAndSavesLinesAsText) {
  ASSERT_TRUE(OpenWindow());
  CTrafficDlg& traffic = OpenTraffic();
  Send(Bytes(qb::kIdentityRequest.begin(), qb::kIdentityRequest.end()));
  Settle();
  kvmidi::virt::flush();  // the reply too
  traffic.Drain();
  ASSERT_EQ(traffic.Model().rowCount(), 2);
  const QString all = QString::fromStdString(traffic.Model().Line(0).Text() + "\n" +
                                             traffic.Model().Line(1).Text() + "\n");
  EXPECT_TRUE(all.contains("to unit    F0 7E 7F 06 01 F7  Identity request"));
  EXPECT_TRUE(all.contains("from unit  F0 7E 7F 06 02 00 01 05 00 00 0"));

  traffic.findChild<QPushButton*>("copy")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), all);
  auto* view = traffic.findChild<QTreeView*>("trafficList");
  view->selectionModel()->select(traffic.Model().index(1, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  traffic.CopyLines();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QString::fromStdString(traffic.Model().Line(1).Text() + "\n"));

  QTemporaryDir dir;
  const QString path = dir.filePath("traffic.txt");
  ASSERT_TRUE(traffic.SaveTo(path));
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), all);

  answers.push_back(IDOK);
  EXPECT_FALSE(traffic.SaveTo(dir.filePath("no/such/folder/traffic.txt")));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], IDS_TRAFFIC_NOT_SAVED);
}

// The Hardware menu opens the one window; its list and buttons are named for the keyboard and
// a screen reader.
TEST_F(TrafficWindow, OpensFromTheMenuNamedForKeyboardAndScreenReader) {
  ASSERT_TRUE(OpenWindow());
  auto* item = window->findChild<QAction*>("midiTraffic");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "MIDI &Traffic\u2026");
  item->trigger();
  item->trigger();
  const auto windows = window->findChildren<CTrafficDlg*>();
  ASSERT_EQ(windows.size(), 1);
  CTrafficDlg& traffic = *windows[0];
  EXPECT_TRUE(traffic.isVisible());
  EXPECT_TRUE(kvmidi::trafficTapOn());

  auto* view = traffic.findChild<QTreeView*>("trafficList");
  EXPECT_EQ(view->accessibleName(), "MIDI messages to and from the unit");
  EXPECT_FALSE(view->accessibleDescription().isEmpty());
  EXPECT_EQ(view->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  for (const char* name : {"pause", "clear", "copy", "save"}) {
    auto* button = traffic.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->text().contains('&')) << name;
  }
  Send(Foreign(7));
  traffic.Drain();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(QAccessible::Name), view->accessibleName());
  // The cells read as the row shows them, under their column names.
  QAccessibleTableInterface* table = list->tableInterface();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnDescription(3), "Meaning");
  QAccessibleInterface* cell = table->cellAt(0, 3);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), "System Exclusive of maker 7D, 5 bytes");
  traffic.close();
  EXPECT_FALSE(kvmidi::trafficTapOn());
}

}  // namespace
}  // namespace qbtest
