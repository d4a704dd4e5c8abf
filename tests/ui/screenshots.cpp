// Renders the main window and each of its dialogs to PNG files, against the emulated unit,
// so that they can be looked at without a unit or a desktop.
// Usage: qb_ui_screenshots OUTPUT_FOLDER
// With QT_QPA_PLATFORM=xcb on a display with a window manager, the windows are taken with
// their frames and titles; otherwise offscreen, contents only.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "device/BackupFile.h"
#include "emulator/VirtualUnit.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "ui/Globals.h"

#include "tests/support/fake_read_clock.h"
#include "ui/AboutDlg.h"
#include "ui/ChoosePortsDlg.h"
#include "ui/ConfigDlgs.h"
#include "ui/PatchbayDlg.h"
#include "ui/RemoteDlg.h"
#include "ui/SmpteTestDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Strings.h"
#include "ui/SyncProgress.h"
#include "ui/TimeBitsDlgs.h"
#include "ui/TrafficDlg.h"

namespace {

using qbtest::FakeReadClock;

QDir g_out;
int g_failures = 0;

// Under a window manager the windows are taken from the screen, frame and title bar
// included; offscreen only their contents can be.
bool Framed() {
  return QGuiApplication::platformName() == "xcb";
}

// Lets the window manager map, frame and draw the window.
void LetTheWindowManagerDraw() {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 400) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// `fit`: sized to its contents first, as a window is at its first show; a window that sizes
// itself keeps its size.
void Save(QWidget& widget, const char* name, bool fit = true) {
  if (fit) widget.adjustSize();
  QApplication::processEvents();
  QPixmap image;
  if (Framed()) {
    LetTheWindowManagerDraw();
    const QRect frame = widget.frameGeometry();
    image = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  } else {
    image = widget.grab();
  }
  const QString path = g_out.filePath(QString::fromUtf8(name) + ".png");
  if (image.save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++g_failures;
  }
}

// Grabs the next modal dialog once it runs, then cancels it.
void GrabNextModal(const char* name, std::function<void(QDialog&)> prepare = {}) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, name, prepare] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    if (prepare) prepare(*dialog);
    Save(*dialog, name);
    dialog->done(IDCANCEL);
  });
  timer->start();
}

// Grabs the next question or warning box once it runs, then presses `press` (or cancels it).
// `then` runs once it is answered.
void GrabNextMessageBox(const char* name, QMessageBox::StandardButton press = QMessageBox::NoButton,
                        std::function<void()> then = {}) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, name, press, then] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->stop();
    timer->deleteLater();
    Save(*box, name);
    if (press != QMessageBox::NoButton)
      box->button(press)->click();
    else
      box->done(IDCANCEL);
    if (then) then();
  });
  timer->start();
}

// A backup unlike the unit: another format, flywheel and start time, program 2 active, and
// two programs routed otherwise.
QString WriteShowBackup(const QTemporaryDir& folder) {
  ConfigRecord settings = FactoryConfigTable[1];
  settings.flywheel = 8;
  settings.startHours = 1;
  qb::UnitBackup backup;
  backup.settings = qb::BuildSettingsData(settings, 1);
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    PatchbayProgram program = DefaultPatchbayTable[i];
    if (i == 1) program[CrossingIndex(2, 5)] ^= 1;
    if (i == 5) {
      for (int in = 0; in < 8; ++in)
        program[CrossingIndex(in, 7 - in)] ^= 1;
    }
    backup.programs[i] = qb::BuildPatchbayData(program, i);
  }
  const QString path = folder.filePath("show.syx");
  return qb::WriteBackupFile(path.toStdString(), backup).ok() ? path : QString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  qputenv("QBREMOTE_REGISTRY", settings.filePath("settings.reg").toUtf8());
  QApplication app(argc, argv);
  g_out = QDir(QString::fromLocal8Bit(argv[1]));
  if (!g_out.mkpath(".")) return 1;

  kvmidi::virt::activate();
  qb::emu::VirtualUnit unit;
  unit.with([](qb::emu::UnitEngine& engine) {
    CopySettings(engine.settings.smpte, FactoryConfigTable[3]);
    engine.settings.smpte.flywheel = 30;
    for (int i = 0; i < kUserBitsCount; ++i)
      engine.settings.smpte.userBits[i] = static_cast<std::uint8_t>(i);
  });
  FakeReadClock clock(unit);
  {
    CRemoteDlg window(g_deviceLink, g_configList, &clock);
    if (!window.OnInitDialog()) return 1;
    window.show();
    Save(window, "main-window");

    QMenu* file = window.findChild<QMenuBar*>()->actions().value(0)->menu();
    file->popup(window.mapToGlobal(QPoint(0, 0)));
    Save(*file, "menu-file");
    file->hide();
    QMenu* hardware = window.findChild<QMenuBar*>()->actions().value(1)->menu();
    hardware->popup(window.mapToGlobal(QPoint(40, 0)));
    Save(*hardware, "menu-hardware");
    hardware->hide();

    GrabNextModal("about");
    window.Command(ID_HELP_ABOUT)->trigger();
    GrabNextModal("config-load");
    window.Command(ID_FILE_LOAD_CONFIG)->trigger();
    GrabNextModal("config-delete");
    window.Command(ID_FILE_DELETE_CONFIG)->trigger();
    GrabNextModal("config-save");
    window.Command(ID_FILE_SAVE_CONFIG)->trigger();
    GrabNextModal("start-time");
    window.findChild<QPushButton*>(QString::number(CRemoteDlg::IDC_START_TIME))->click();
    GrabNextModal("user-bits");
    window.findChild<QPushButton*>(QString::number(CRemoteDlg::IDC_USER_BITS))->click();
    GrabNextModal("patchbay");
    window.Command(ID_HARDWARE_PATCHBAY)->trigger();
    GrabNextModal("status", [&clock](QDialog& dialog) {
      for (int ms = 0; ms < 2 * CStatusDlg::kTimerMs; ++ms)
        clock.pause();
      static_cast<CStatusDlg&>(dialog).OnTimer();
    });
    window.Command(ID_HARDWARE_STATUS)->trigger();
    // The SMPTE test locked on the unit's writer.
    window.OnWriter();
    GrabNextModal("smpte-test", [&clock](QDialog& dialog) {
      for (int pass = 0; pass < 20; ++pass) {
        for (int ms = 0; ms < CSmpteTestDlg::kTimerMs; ++ms)
          clock.pause();
        static_cast<CSmpteTestDlg&>(dialog).OnTimer();
      }
    });
    window.Command(ID_HARDWARE_SMPTE_TEST)->trigger();
    window.OnWriter();

    // Choose Ports after Detect, with another device beside the unit: the unit's pair
    // marked and selected.
    {
      auto otherIn = kvmidi::virt::createSource("Synth MIDI out");
      auto otherOut = kvmidi::virt::createSink("Synth MIDI in", [](const kvmidi::virt::Bytes&) {});
      CChoosePortsDlg dlg(&window, qb::kUsbInputPortName, qb::kUsbOutputPortName, [] {
        return ProbedPorts{qb::kUsbInputPortName, qb::kUsbOutputPortName, 2};
      });
      dlg.show();
      dlg.findChild<QPushButton*>(QString::number(CChoosePortsDlg::IDC_DETECT))->click();
      Save(dlg, "choose-ports");
      dlg.hide();

      // The other device chosen: it does not answer, the window says so in its status line
      // and the unit's pair is open again. Its reads are skipped once the progress shows.
      auto* skip = new QTimer;
      skip->setInterval(5);
      QObject::connect(skip, &QTimer::timeout, [skip] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (widget->objectName() != "syncProgress" || !widget->isVisible()) continue;
          skip->stop();
          skip->deleteLater();
          widget->findChild<QPushButton*>("syncSkip")->click();
          return;
        }
      });
      skip->start();
      auto* choose = new QTimer;
      choose->setInterval(5);
      QObject::connect(choose, &QTimer::timeout, [choose] {
        auto* modal = dynamic_cast<CChoosePortsDlg*>(QApplication::activeModalWidget());
        if (modal == nullptr) return;
        choose->stop();
        choose->deleteLater();
        for (int id : {CChoosePortsDlg::IDC_INPUTS, CChoosePortsDlg::IDC_OUTPUTS})
          modal->findChild<QListWidget*>(QString::number(id))->setCurrentRow(1);
        modal->accept();
      });
      choose->start();
      window.findChild<QAction*>("choosePorts")->trigger();
      Save(window, "main-window-ports-silent");
    }

    // Restore Unit: the changes asked about, then the progress, cancelled after three
    // programs, and the summary that says so.
    {
      const QString backup = WriteShowBackup(settings);
      SetFileNameHandler([backup](const FileNameRequest&) { return backup; });
      bool progressTaken = false;
      QTimer progress;
      progress.setInterval(0);
      QObject::connect(&progress, &QTimer::timeout, [&progressTaken] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (progressTaken || widget->objectName() != "transferProgress" || !widget->isVisible())
            continue;
          if (!widget->findChild<QLabel*>("transferText")->text().startsWith("Sending") ||
              widget->findChild<QProgressBar*>("transferBar")->value() < 3)
            continue;
          progressTaken = true;
          Save(*widget, "restore-progress");
          widget->findChild<QPushButton*>("transferCancel")->click();
        }
      });
      progress.start();
      GrabNextMessageBox("restore-question", QMessageBox::Yes,
                         [] { GrabNextMessageBox("restore-cancelled"); });
      window.Command(ID_FILE_RESTORE_UNIT)->trigger();
      progress.stop();
      SetFileNameHandler({});
    }

    // The traffic window over the unit opened and synchronised again, asked for its identity,
    // and its writer run for a few frames.
    {
      window.findChild<QAction*>("midiTraffic")->trigger();
      auto* traffic = window.findChild<CTrafficDlg*>();
      (void)g_deviceLink.OpenDevice();  // the pair opened before: a screenshot has no other
      qb::IdentityReplyMessage identity{};
      (void)g_deviceLink.ReadIdentityOnce(identity);
      window.OnWriter();
      for (int ms = 0; ms < 80; ++ms)
        clock.pause();
      window.OnWriter();
      kvmidi::virt::flush();
      traffic->Drain();
      Save(*traffic, "midi-traffic", false);
      traffic->close();
    }

    // The window after a change: the writer running and the name marked changed.
    window.findChild<QSlider*>(QString::number(CRemoteDlg::IDC_FLYWHEEL))->setValue(0);
    window.OnWriter();
    Save(window, "main-window-changed");
    window.OnWriter();
  }

  {
    CSyncProgress progress(clock, nullptr, 0);
    CSyncProgress::OnStep(&progress, 3);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == "syncProgress" && widget->isVisible())
        Save(*widget, "sync-progress");
    }
  }

  g_deviceLink.CloseDevice();
  CDeviceLink::FreeConfigurationList();
  return g_failures == 0 ? 0 : 1;
}
