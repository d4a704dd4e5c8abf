// "Choose Ports…", offscreen: the lists with their transports, Detect marking the pair that
// answered, what OK takes, the buttons, the item in the main window's Hardware menu, and
// what a pair that does not answer, or a Cancel, leaves behind.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "tests/ui/ui_fixture.h"
#include "ui/ChoosePortsDlg.h"
#include "ui/Strings.h"
#include "ui/UnitWatch.h"

namespace {

using qbtest::Child;
using Dlg = CChoosePortsDlg;

QStringList Rows(CChoosePortsDlg& dlg, int id) {
  QStringList rows;
  auto* list = Child<QListWidget>(dlg, id);
  for (int i = 0; i < list->count(); ++i)
    rows << list->item(i)->text();
  return rows;
}

QString Current(CChoosePortsDlg& dlg, int id) {
  auto* item = Child<QListWidget>(dlg, id)->currentItem();
  return item ? item->text() : QString();
}

// Selects the device of that name in the list.
void Select(CChoosePortsDlg& dlg, int id, const std::string& name) {
  auto* list = Child<QListWidget>(dlg, id);
  for (int i = 0; i < list->count(); ++i) {
    list->setCurrentRow(i);
    if ((id == Dlg::IDC_INPUTS ? dlg.ChosenInput() : dlg.ChosenOutput()) == name) return;
  }
  ADD_FAILURE() << name << " is not listed";
}

MidiDevice Virtual(const std::string& name) {
  return {name, "virtual", name};
}

QString Mark() {
  return QString::fromUtf8(qbtext::kAnsweredMark);
}

std::string OpenOutputName() {
  char name[80] = {};
  kvGetMidiOutputName(name, sizeof name);
  return name;
}

class ChoosePorts : public qbtest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    cardIn_ = kvmidi::virt::createSource("Card in");
    cardOut_ = kvmidi::virt::createSink("Card out", [](const kvmidi::virt::Bytes&) {});
  }
  void TearDown() override {
    cardIn_.reset();
    cardOut_.reset();
    UiFixture::TearDown();
  }

  // Chooses `input` and `output` in the dialog the Hardware menu opens, and presses OK.
  void Choose(const std::string& input, const std::string& output) {
    qbtest::OnModal<CChoosePortsDlg>([input, output](CChoosePortsDlg& dlg) {
      Select(dlg, Dlg::IDC_INPUTS, input);
      Select(dlg, Dlg::IDC_OUTPUTS, output);
      Child<QPushButton>(dlg, IDOK)->click();
    });
    window->findChild<QAction*>("choosePorts")->trigger();
  }

  QLabel* StatusLine() const { return window->findChild<QLabel*>("unitStatus"); }

  std::shared_ptr<kvmidi::virt::Source> cardIn_;
  std::shared_ptr<kvmidi::virt::Sink> cardOut_;
};

// Every device is listed with its transport and the open pair is selected; Detect marks and
// selects the pair that answered, or says that none did and keeps the selection; OK takes
// what is selected and is offered only with both sides chosen.
TEST_F(ChoosePorts, ListsMarksTheAnsweringPairAndTakesTheSelection) {
  ProbedPorts answer{"Card in", "Card out", 2};
  int detected = 0;
  CChoosePortsDlg dlg(nullptr, qb::kUsbInputPortName, qb::kUsbOutputPortName, [&] {
    ++detected;
    return answer;
  });
  dlg.show();
  EXPECT_EQ(Rows(dlg, Dlg::IDC_INPUTS),
            (QStringList{Dlg::RowText(Virtual(qb::kUsbInputPortName), false),
                         Dlg::RowText(Virtual("Card in"), false)}));
  EXPECT_EQ(Rows(dlg, Dlg::IDC_INPUTS).value(1), "Card in  (virtual)");
  EXPECT_EQ(Current(dlg, Dlg::IDC_OUTPUTS), Dlg::RowText(Virtual(qb::kUsbOutputPortName), false));
  EXPECT_TRUE(Child<QPushButton>(dlg, IDOK)->isEnabled());
  EXPECT_FALSE(Child<QListWidget>(dlg, Dlg::IDC_INPUTS)->accessibleName().isEmpty());
  EXPECT_EQ(Child<QPushButton>(dlg, Dlg::IDC_DETECT)->accessibleName(), "Detect");

  Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
  EXPECT_EQ(detected, 1);
  EXPECT_EQ(Current(dlg, Dlg::IDC_INPUTS), Dlg::RowText(Virtual("Card in"), true));
  EXPECT_EQ(Current(dlg, Dlg::IDC_OUTPUTS), Dlg::RowText(Virtual("Card out"), true));
  EXPECT_EQ(dlg.ChosenInput(), "Card in");
  EXPECT_EQ(dlg.ChosenOutput(), "Card out");
  EXPECT_TRUE(Child<QLabel>(dlg, Dlg::IDC_RESULT)->text().contains("answered"));
  // A screen reader hears the mark in words.
  EXPECT_TRUE(Child<QListWidget>(dlg, Dlg::IDC_OUTPUTS)
                  ->currentItem()
                  ->data(Qt::AccessibleTextRole)
                  .toString()
                  .endsWith(QString::fromUtf8(qbtext::kAnsweredName)));

  answer = {};
  Child<QListWidget>(dlg, Dlg::IDC_OUTPUTS)->setCurrentRow(0);
  Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
  EXPECT_TRUE(Child<QLabel>(dlg, Dlg::IDC_RESULT)->text().startsWith("No device"));
  EXPECT_EQ(dlg.ChosenInput(), "Card in") << "the selection stays";
  EXPECT_EQ(dlg.ChosenOutput(), qb::kUsbOutputPortName);
  EXPECT_EQ(Rows(dlg, Dlg::IDC_OUTPUTS).filter(Mark()).size(), 0) << "no mark is left";

  Child<QListWidget>(dlg, Dlg::IDC_INPUTS)->setCurrentRow(-1);
  EXPECT_FALSE(Child<QPushButton>(dlg, IDOK)->isEnabled());
}

// The row tells the port apart by its whole name on the transport where that says more than
// the device name (JACK's "client:port"; tests/ui/jack_hardware_test.cpp has it live).
TEST_F(ChoosePorts, RowsAddTheWholeTransportNameWhereItSaysMore) {
  const struct {
    MidiDevice device;
    bool answered;
    const char* text;
  } cases[] = {
      {{"out", "JACK", "Synth A:out"}, false, "out  (JACK: Synth A:out)"},
      {{"out", "JACK", "Synth B:out"}, true, "\u2714 out  (JACK: Synth B:out)"},
      {{"Card in", "virtual", "Card in"}, false, "Card in  (virtual)"},
      {{"Port 1", "ALSA", ""}, false, "Port 1  (ALSA)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Dlg::RowText(c.device, c.answered), QString::fromUtf8(c.text)) << c.text;
}

// The mark of the pair that answered leads its row: it shows however long the name is,
// with the list scrolled to its left edge.
TEST_F(ChoosePorts, TheAnsweredMarkShowsWithoutScrolling) {
  const std::string longName(kvmidi::kDeviceNameMax, 'W');
  auto longIn = kvmidi::virt::createSource(longName);
  auto longOut = kvmidi::virt::createSink(longName, [](const kvmidi::virt::Bytes&) {});
  CChoosePortsDlg dlg(nullptr, qb::kUsbInputPortName, qb::kUsbOutputPortName, [&] {
    return ProbedPorts{longName, longName, 1};
  });
  dlg.show();
  Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
  QApplication::processEvents();
  for (int id : {Dlg::IDC_INPUTS, Dlg::IDC_OUTPUTS}) {
    auto* list = Child<QListWidget>(dlg, id);
    QListWidgetItem* item = list->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->text().startsWith(Mark())) << item->text().toStdString();
    EXPECT_EQ(list->horizontalScrollBar()->value(), 0);
    const QRect row = list->visualItemRect(item);
    const int markEnd = row.left() + list->fontMetrics().horizontalAdvance(Mark());
    EXPECT_GE(row.left(), 0);
    EXPECT_LE(markEnd, list->viewport()->width()) << "the mark is out of sight";
  }
}

// A style that puts icons on a button box's standard buttons, as some desktops' do.
class IconsOnDialogButtons final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Detect stands on the left, apart from OK and Cancel, which stand together in the
// platform's order; neither carries an icon, as in the program's other windows, whatever
// the desktop's style does for standard buttons.
TEST_F(ChoosePorts, DetectStandsApartAndOkAndCancelArePlain) {
  const QString styleName = QApplication::style()->name();
  QApplication::setStyle(new IconsOnDialogButtons(QStyleFactory::create(styleName)));
  {
    CChoosePortsDlg dlg(nullptr, qb::kUsbInputPortName, qb::kUsbOutputPortName, {});
    dlg.show();
    QApplication::processEvents();
    QPushButton* detect = Child<QPushButton>(dlg, Dlg::IDC_DETECT);
    QPushButton* ok = Child<QPushButton>(dlg, IDOK);
    QPushButton* cancel = Child<QPushButton>(dlg, IDCANCEL);
    ASSERT_NE(cancel, nullptr);
    const auto place = [&dlg](QWidget* w) { return QRect(w->mapTo(&dlg, QPoint()), w->size()); };
    const QRect d = place(detect), o = place(ok), c = place(cancel);
    EXPECT_LT(d.right(), std::min(o.left(), c.left())) << "Detect is left of OK and Cancel";
    const int pairGap = std::max(o.left(), c.left()) - std::min(o.right(), c.right());
    EXPECT_GT(std::min(o.left(), c.left()) - d.right(), 2 * pairGap) << "Detect stands apart";
    EXPECT_TRUE(ok->icon().isNull());
    EXPECT_TRUE(cancel->icon().isNull());
    EXPECT_TRUE(detect->icon().isNull());
    EXPECT_TRUE(ok->isDefault());
  }
  QApplication::setStyle(QStyleFactory::create(styleName));
}

// The Hardware menu offers it. A pair chosen there on which the unit answers is opened at
// once and remembered in the settings, and nothing more is said.
TEST_F(ChoosePorts, APairTheUnitAnswersOnIsOpenedAndRemembered) {
  // The unit under a bridge's names: not found at start.
  clock.reset();
  unit = std::make_unique<qb::emu::VirtualUnit>(qb::emu::VirtualUnit::Timing::Manual, "Bridge in",
                                                "Bridge out");
  clock = std::make_unique<qbtest::FakeReadClock>(*unit);
  SetUnitSettings(FactoryConfigTable[3]);
  answers = {IDYES};
  ASSERT_TRUE(OpenWindow());
  EXPECT_EQ(asked, std::vector<int>{IDS_HARDWARE_NOT_FOUND});
  auto* action = window->findChild<QAction*>("choosePorts");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(qobject_cast<QMenu*>(action->parent())->title(), "Ha&rdware");
  EXPECT_EQ(action->text(), QString::fromUtf8("C&hoose Ports\u2026"));

  Choose("Bridge in", "Bridge out");
  EXPECT_EQ(OpenOutputName(), "Bridge out");
  EXPECT_EQ(g_deviceLink.IsInputOpen(), 1);
  EXPECT_TRUE(g_deviceLink.SettingsAnswered());
  qb::store::RememberedPorts remembered;
  ASSERT_EQ(qb::store::ReadRememberedPorts(theApp, remembered), 1);
  EXPECT_EQ(remembered.input, "Bridge in");
  EXPECT_EQ(remembered.output, "Bridge out");
  EXPECT_TRUE(StatusLine()->text().isEmpty());
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), FactoryConfigTable[3].name);
}

// How the user ends the reads of a pair that does not answer; None waits them out.
enum class SkipBy { None, Mouse, Space, Enter, Escape, TabThenSpace, ScreenReader };

// What the progress window was like while it was up.
struct ProgressSeen {
  bool shown = false;
  QWidget* owner = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  bool isActiveModal = false;
  bool skipHasFocus = false;  // the window's keyboard goes to Skip
  bool isActive = false;      // it is the active window
  int ticksShown = 0;
  bool writerStarted = false;     // a click on the main window got through
  std::uint64_t skippedAtMs = 0;  // the unit's time when Skip took effect
};

// Watches for the progress window; once it shows, looks at it, clicks the main window, and
// skips as `by` says.
void WatchProgress(QTimer& watcher, ProgressSeen& seen, SkipBy by, CRemoteDlg& mainWindow,
                   qbtest::FakeReadClock& readClock) {
  watcher.setInterval(0);
  ProgressSeen* const seenAt = &seen;
  CRemoteDlg* const windowAt = &mainWindow;
  qbtest::FakeReadClock* const clockAt = &readClock;
  QTimer* const timer = &watcher;
  QObject::connect(timer, &QTimer::timeout, [seenAt, by, windowAt, clockAt, timer] {
    ProgressSeen& seen = *seenAt;
    CRemoteDlg& window = *windowAt;
    qbtest::FakeReadClock& clock = *clockAt;
    QTimer& watcher = *timer;
    QDialog* progress = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "syncProgress" && w->isVisible()) progress = qobject_cast<QDialog*>(w);
    if (progress == nullptr) return;
    // The window system activates it a moment after it shows.
    if (QApplication::activeWindow() != progress && ++seen.ticksShown < 100) return;
    watcher.stop();
    seen.shown = true;
    seen.owner = progress->parentWidget();
    seen.modality = progress->windowModality();
    seen.isActiveModal = QApplication::activeModalWidget() == progress;
    auto* skip = progress->findChild<QPushButton*>("syncSkip");
    seen.skipHasFocus = progress->focusWidget() == skip;
    seen.isActive = QApplication::activeWindow() == progress;
    QObject::connect(skip, &QPushButton::clicked,
                     [seenAt, clockAt] { seenAt->skippedAtMs = clockAt->nowMs(); });

    // The main window takes no input meanwhile: a click as the window system gives it.
    QWidget* writer = window.findChild<QPushButton*>(QString::number(CRemoteDlg::IDC_WRITER));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      writer->mapTo(&window, writer->rect().center()));
    seen.writerStarted = window.IsWriterRunning();

    // Keys as the window system gives them to the progress window.
    QWindow* keys = progress->windowHandle();
    switch (by) {
      case SkipBy::None:
        break;
      case SkipBy::Mouse:
        QTest::mouseClick(keys, Qt::LeftButton, {}, skip->mapTo(progress, skip->rect().center()));
        break;
      case SkipBy::Space:
        QTest::keyClick(keys, Qt::Key_Space);
        break;
      case SkipBy::Enter:
        QTest::keyClick(keys, Qt::Key_Return);
        break;
      case SkipBy::Escape:
        seen.skippedAtMs = clock.nowMs();
        QTest::keyClick(keys, Qt::Key_Escape);
        break;
      case SkipBy::TabThenSpace:
        QTest::keyClick(keys, Qt::Key_Tab);
        QTest::keyClick(keys, Qt::Key_Space);
        break;
      case SkipBy::ScreenReader: {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(skip);
        if (button != nullptr && button->actionInterface() != nullptr)
          button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
      }
    }
  });
  watcher.start();
}

// A chosen pair that never answers: its reads run under a progress window that belongs to
// the main window, blocks it and skips by mouse, keyboard or screen reader at once. The
// pair is not remembered; one line says it did not answer, and the unit's pair is open
// again as it was, without being read again.
TEST_F(ChoosePorts, APairThatDoesNotAnswerIsSaidAndThePreviousPairComesBack) {
  SetUnitSettings(FactoryConfigTable[3]);
  ASSERT_TRUE(OpenWindow());
  ASSERT_EQ(g_deviceLink.SaveConfigurationAs("My copy"), 1);
  window->RefreshControls();
  const QString nameShown = Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text();
  ASSERT_EQ(nameShown, "My copy");

  const struct {
    SkipBy by;
    const char* what;
  } cases[] = {
      {SkipBy::Mouse, "mouse"},
      {SkipBy::Space, "Space"},
      {SkipBy::Enter, "Enter"},
      {SkipBy::Escape, "Esc"},
      {SkipBy::TabThenSpace, "Tab, Space"},
      {SkipBy::ScreenReader, "screen reader"},
      {SkipBy::None, "no skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qbtest::UnitCounts before = Counts();
    ProgressSeen seen;
    QTimer watcher;
    WatchProgress(watcher, seen, c.by, *window, *clock);
    const std::uint64_t startMs = clock->nowMs();
    Choose("Card in", "Card out");
    watcher.stop();
    QApplication::processEvents();

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.owner, window.get());
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_TRUE(seen.isActiveModal);
    EXPECT_TRUE(seen.skipHasFocus);
    EXPECT_TRUE(seen.isActive);
    EXPECT_FALSE(seen.writerStarted);
    if (c.by == SkipBy::None) {
      EXPECT_GT(clock->nowMs() - startMs, 200'000u) << "every read waited out";
    } else {
      ASSERT_NE(seen.skippedAtMs, 0u) << "Skip was not pressed";
      EXPECT_LE(clock->nowMs() - seen.skippedAtMs, 5u) << "the reads went on after Skip";
    }

    // Said in one line; not remembered; the unit's pair open again, as it was.
    EXPECT_EQ(StatusLine()->text(), QString::fromUtf8(qbtext::kChosenPortsSilent));
    EXPECT_TRUE(StatusLine()->isVisible());
    EXPECT_LE(StatusLine()->fontMetrics().horizontalAdvance(StatusLine()->text()),
              StatusLine()->contentsRect().width())
        << "more than one line";
    qb::store::RememberedPorts remembered;
    (void)qb::store::ReadRememberedPorts(theApp, remembered);  // nothing there: empty names
    EXPECT_EQ(remembered.output, "") << "remembered";
    EXPECT_EQ(remembered.input, "");
    EXPECT_EQ(OpenOutputName(), qb::kUsbOutputPortName);
    EXPECT_EQ(g_deviceLink.IsInputOpen(), 1);
    EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), nameShown);
    const qbtest::UnitCounts after = Counts();
    EXPECT_EQ(after.settingsRequests, before.settingsRequests) << "the unit was read again";
    EXPECT_EQ(after.writerStops, before.writerStops);
    EXPECT_TRUE(asked.empty());
  }

  // The unit's own pair chosen again: it answers, and the line goes.
  Choose(qb::kUsbInputPortName, qb::kUsbOutputPortName);
  EXPECT_TRUE(StatusLine()->text().isEmpty());
  EXPECT_FALSE(StatusLine()->isVisible());
}

// Cancel after Detect: the pair that was open is open again and the window shows what it
// showed, with nothing sent to the unit or read from it (a new read would rename the
// configuration after the first one of equal settings, and stop the writer).
TEST_F(ChoosePorts, CancelAfterDetectLeavesThePairAndTheWindowAsTheyWere) {
  SetUnitSettings(FactoryConfigTable[3]);
  ASSERT_TRUE(OpenWindow());
  ASSERT_EQ(g_deviceLink.SaveConfigurationAs("My copy"), 1);
  window->RefreshControls();
  Button(CRemoteDlg::IDC_WRITER)->click();
  ASSERT_TRUE(window->IsWriterRunning());
  const QString nameShown = Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text();
  const QString timeShown = Button(CRemoteDlg::IDC_START_TIME)->text();
  const qbtest::UnitCounts before = Counts();

  bool detected = false;
  qbtest::OnModal<CChoosePortsDlg>([&detected](CChoosePortsDlg& dlg) {
    Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
    detected = true;
    Child<QPushButton>(dlg, IDCANCEL)->click();
  });
  window->findChild<QAction*>("choosePorts")->trigger();
  ASSERT_TRUE(detected);

  EXPECT_EQ(OpenOutputName(), qb::kUsbOutputPortName);
  EXPECT_EQ(g_deviceLink.IsInputOpen(), 1);
  EXPECT_EQ(Find<QLabel>(CRemoteDlg::IDC_CONFIG_NAME)->text(), nameShown);
  EXPECT_EQ(Button(CRemoteDlg::IDC_START_TIME)->text(), timeShown);
  EXPECT_TRUE(StatusLine()->text().isEmpty());
  const qbtest::UnitCounts after = Counts();
  EXPECT_EQ(after.settingsRequests, before.settingsRequests);
  EXPECT_EQ(after.patchbayRequests, before.patchbayRequests);
  EXPECT_EQ(after.writerStops, before.writerStops) << "the writer was stopped";
  EXPECT_TRUE(unit->with([](qb::emu::UnitEngine& engine) { return engine.writerRunning(); }));
  // The link works on as before.
  auto* flywheel = Find<QSlider>(CRemoteDlg::IDC_FLYWHEEL);
  flywheel->setValue(flywheel->value() == 10 ? 20 : 10);
  EXPECT_EQ(Counts().settingsApplied, after.settingsApplied + 1);
}

}  // namespace
