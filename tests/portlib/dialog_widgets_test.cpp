// The library's dialogs as a Qt client sees them: real widgets, offscreen, on the
// client's own GUI thread, answered by mouse and keyboard.
// With QB_SCREENSHOT_DIR set, the dialogs are also saved there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

using kvmidi::virt::Bytes;

char* cstr(const char* s) {
  return const_cast<char*>(s);
}

// A system exclusive message of the given total length, F0 and F7 included, so the length must be
// at least 2.
Bytes sysex(std::size_t length) {
  Bytes b(length, 0x22);
  b.front() = 0xF0;
  b.back() = 0xF7;
  return b;
}

// Does nothing when the variable is unset or empty. The directory must already exist, because
// saving does not create it.
void saveScreenshot(QWidget* w, const char* file) {
  const QByteArray dir = qgetenv("QB_SCREENSHOT_DIR");
  if (!dir.isEmpty()) w->grab().save(QString::fromUtf8(dir) + "/" + file);
}

// Runs `act` on the modal widget named `name` once it is up (polled on the GUI thread).
void whenModal(const QString& name, std::function<void(QWidget*)> act) {
  // Must be set up before the call that shows the dialog. That call blocks until the dialog
  // closes, and it is the dialog's own event loop that runs this timer.
  auto* timer = new QTimer;
  // Shared because the timer's callback goes on using the clock after this function has returned.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, [timer, name, act, started] {
    QWidget* w = QApplication::activeModalWidget();
    if (w != nullptr && w->objectName() == name && w->isVisible()) {
      // Stopped before acting, so the action runs once even if it lets events be processed. The
      // timer is deleted later because this code runs inside its own signal.
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (started->elapsed() > 5000) {
      // After five seconds the test fails, and whatever other modal widget is up gets closed, so
      // that the blocked call can return instead of hanging the run.
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal " << name.toStdString();
      if (w != nullptr) w->close();
    }
  });
  timer->start(10);
}

// Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not to
// the list. A failed check here leaves only this helper, not the test.
void clickRow(QListWidget* list, int row) {
  ASSERT_NE(list, nullptr);
  const QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// A null list gives no rows, so a missing widget shows up as a failed comparison and not as a
// crash.
QStringList rows(QListWidget* list) {
  QStringList out;
  for (int i = 0; list && i < list->count(); ++i)
    out << list->item(i)->text();
  return out;
}

// Each test gets two inputs and two outputs, and whatever reaches either output is collected in
// sent_. No dialog host is installed here, so the library shows its own Qt dialogs.
class DialogWidgets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    for (const char* n : {"In-SMPTE USB Quillbeck 8x8", "Keyboard"})
      sources_.push_back(kvmidi::virt::createSource(n));
    for (const char* n : {"Out-SMPTE USB Quillbeck 8x8", "Sound Module"})
      sinks_.push_back(kvmidi::virt::createSink(n, [this](const Bytes& m) {
        std::lock_guard lock(mutex_);
        sent_.push_back(m);
      }));
    kvInitializeDLL(nullptr);
  }
  void TearDown() override {
    // The monitor is destroyed and the input stopped before the devices go. The handler is removed
    // too, since a test's handler may refer to its local variables.
    kvDestroyMidiInputDlg();
    kvStopMidiInput();
    kvInitializeDLL(nullptr);
    kvmidi::setMessageBoxHandler(nullptr);
  }

  std::vector<std::shared_ptr<kvmidi::virt::Source>> sources_;
  std::vector<std::shared_ptr<kvmidi::virt::Sink>> sinks_;
  std::mutex mutex_;
  std::vector<Bytes> sent_;
};

// The whole way through real widgets: both ports start on the first devices, the user clicks the
// second row of each list, and a note sent afterwards proves that the output is open again.
TEST_F(DialogWidgets, TheUserPicksBothDevicesAndOkReopensThePortsOnThem) {
  ASSERT_EQ(kvOpenMidiInput(cstr("In-SMPTE USB Quillbeck 8x8")), 1);
  ASSERT_EQ(kvOpenMidiOutput(cstr("Out-SMPTE USB Quillbeck 8x8")), 1);
  std::vector<std::string> boxes;
  // Collecting the texts keeps an unexpected warning from opening a box that nobody would answer.
  kvmidi::setMessageBoxHandler(
      [&](KvWindowHandle, const char* text, const char*) { boxes.push_back(text); });
  whenModal("KV_DRIVER_DIALOG", [](QWidget* dialog) {
    auto* in = dialog->findChild<QListWidget*>("180");
    auto* out = dialog->findChild<QListWidget*>("181");
    EXPECT_EQ(rows(in), (QStringList{"In-SMPTE USB Quillbeck 8x8", "Keyboard"}));
    EXPECT_EQ(rows(out),
              (QStringList{"Out-SMPTE USB Quillbeck 8x8", "Sound Module", "MIDI Mapper"}));
    EXPECT_EQ(in->currentRow(), 0);
    EXPECT_EQ(out->currentRow(), 0);
    // Each half is rounded down by itself and the result is at least 5: a desktop 800 wide from 0
    // and a dialog 401 wide give 400 - 200 = 200.
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    const int x = std::max(5, desktop.left() + (desktop.width() >> 1) - (dialog->width() >> 1));
    const int y = std::max(5, desktop.top() + (desktop.height() >> 1) - (dialog->height() >> 1));
    EXPECT_EQ(dialog->pos(), QPoint(x, y));
    clickRow(in, 1);
    clickRow(out, 1);
    saveScreenshot(dialog, "portlib-driver-setup.png");
    QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
  });
  // Returns only after the click on OK above, so the names can be read at once.
  kvMidiDriverDialog();
  EXPECT_TRUE(boxes.empty());
  char name[32] = {};
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, "Keyboard");
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, "Sound Module");
  // Only the first three bytes are the note-on message; the fourth does not reach the sink.
  char note[4] = {'\x90', 0x40, 0x7F, 0};
  ASSERT_EQ(kvOutputMessage(note), 1) << "the output was opened again";
  kvmidi::virt::flush();
  // Locked after the flush, because the sink callbacks need the same mutex to store the message.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], (Bytes{0x90, 0x40, 0x7F}));
}

// A list the user did not choose from keeps its record: the row Qt makes current when the
// list takes the focus is no selection.
TEST_F(DialogWidgets, OkWithoutASelectionKeepsTheStoredName) {
  ASSERT_EQ(kvOpenMidiOutput(cstr("Out-SMPTE USB Quillbeck 8x8")), 1);  // no input chosen
  // With no input chosen the dialog warns first. This empty handler takes the warning, which would
  // otherwise be a modal box waiting for an answer.
  kvmidi::setMessageBoxHandler([](KvWindowHandle, const char*, const char*) {});
  whenModal("KV_DRIVER_DIALOG", [](QWidget* dialog) {
    auto* in = dialog->findChild<QListWidget*>("180");
    EXPECT_TRUE(in->selectedItems().isEmpty());
    // A widget can have the keyboard focus only in the active window, so the dialog is made active
    // first.
    QApplication::setActiveWindow(dialog);
    in->setFocus(Qt::TabFocusReason);  // tabbed through, touching nothing
    EXPECT_TRUE(in->hasFocus());
    QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
  });
  kvMidiDriverDialog();
  char name[32] = {};
  kvGetMidiInputName(name, sizeof name);
  EXPECT_STREQ(name, "") << "an input the user never chose";
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, "Out-SMPTE USB Quillbeck 8x8");
}

// Escape is Cancel; the warning, with no handler of the client's, is a box over the dialog.
TEST_F(DialogWidgets, TheWarningBoxShowsOverTheDialogAndEscapeCancels) {
  ASSERT_EQ(kvOpenMidiOutput(cstr("Sound Module")), 1);
  bool warned = false;
  // The warning box is modal too but has another object name, so this poll passes over it and
  // presses Escape once the dialog itself is on top.
  whenModal("KV_DRIVER_DIALOG", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  // The box is up during the dialog's initialisation, before the dialog runs.
  QTimer::singleShot(0, [&] {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer->stop();
      timer->deleteLater();
      warned = true;
      EXPECT_EQ(box->text(), "\nNo MIDI input driver\ncurrently selected.");
      EXPECT_EQ(box->windowTitle(), "MIDI Driver Setup");
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      EXPECT_EQ(box->parentWidget()->objectName(), "KV_DRIVER_DIALOG");
      // Centred where the dialog will be (it is centred on the desktop once initialised),
      // and wide enough for its whole title.
      const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
      // A few pixels are allowed, since both centres are rounded to whole ones.
      EXPECT_LE((box->geometry().center() - centre).manhattanLength(), 4)
          << box->geometry().x() << "," << box->geometry().y();
      QFont bold = box->font();
      bold.setBold(true);
      EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100);
      // Closing the box lets the initialisation go on; only then does the dialog run and receive
      // the Escape.
      box->button(QMessageBox::Ok)->click();
    });
    timer->start(10);
  });
  kvMidiDriverDialog();
  // The checks on the box sit in a callback, so without this one the test would pass if no box had
  // come up.
  EXPECT_TRUE(warned);
  char name[32] = {};
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, "Sound Module");
  char note[4] = {'\x80', 0x40, 0, 0};
  EXPECT_EQ(kvOutputMessage(note), 1) << "the output was opened again";
}

// Nothing here delivers the notice by hand: the label has to change by itself once events are
// processed, also while the monitor is hidden.
TEST_F(DialogWidgets, TheMonitorUpdatesItselfAsSystemExclusiveArrives) {
  ASSERT_EQ(kvOpenMidiInput(cstr("In-SMPTE USB Quillbeck 8x8")), 1);
  kvStartMidiInput(8, 64);
  kvCreateMidiInputDlg();
  QDialog* monitor = nullptr;
  // The library hands out no widget, so the monitor is found by its object name among the
  // top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "DEBUG_DIALOG") monitor = qobject_cast<QDialog*>(w);
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isVisible()) << "created visible";
  auto* text = monitor->findChild<QLabel*>("260");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "0 bytes received");

  sources_[0]->send(sysex(20));
  sources_[0]->send(sysex(6));
  kvmidi::virt::flush();
  // The flush covers only the MIDI side. The label changes on the GUI thread, so this waits while
  // processing events, for up to three seconds.
  QTRY_COMPARE_WITH_TIMEOUT(text->text(), QString("26 bytes received"), 3000);
  saveScreenshot(monitor, "portlib-input-monitor.png");

  QTest::mouseClick(monitor->findChild<QPushButton*>("1"), Qt::LeftButton);
  EXPECT_FALSE(monitor->isVisible()) << "OK hides it";
  sources_[0]->send(sysex(4));
  kvmidi::virt::flush();
  QTRY_COMPARE_WITH_TIMEOUT(text->text(), QString("30 bytes received"), 3000);

  // Becomes null by itself when the dialog is deleted. It is checked with no events processed in
  // between, so the deletion must be done when the destroy call returns.
  QPointer<QDialog> gone(monitor);
  kvDestroyMidiInputDlg();
  EXPECT_TRUE(gone.isNull());
}

}  // namespace
