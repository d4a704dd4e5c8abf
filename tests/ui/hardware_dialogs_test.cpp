// The Hardware menu's windows against the emulated unit: the patchbay, byte for byte on the
// wire; the SMPTE test against the unit's time code writer; the status window against the
// unit's identity replies.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <string>
#include <vector>

#include "device/Protocol.h"
#include "tests/ui/ui_fixture.h"
#include "ui/PatchbayDlg.h"
#include "ui/SmpteTestDlg.h"
#include "ui/StatusDlg.h"
#include "ui/Strings.h"

namespace qbtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Wire = std::vector<Bytes>;

// Copies a fixed-size message into the vector type that the unit's log uses, so that a builder's
// result or a constant request can be compared with logged messages directly.
template <std::size_t N>
Bytes B(const std::array<std::uint8_t, N>& message) {
  return Bytes(message.begin(), message.end());
}

// The main window against a unit that logs every message it receives.
class HardwareWindows : public UiFixture {
 protected:
  // Replaces the unit left by the base set-up with one whose messages are logged. The clock is
  // built on a reference to the unit, so it is dropped first and made again only after the new
  // unit exists.
  void SetUp() override {
    UiFixture::SetUp();
    clock.reset();
    unit.reset();
    StartUnit(qb::kUsbInputPortName, qb::kUsbOutputPortName);
  }

  // The port names are parameters so that a test can bring the unit up under the other pair of
  // names. The unit's callback appends each message to wire_ and ignores its second argument.
  void StartUnit(const char* input, const char* output) {
    unit = std::make_unique<qb::emu::VirtualUnit>(
        qb::emu::VirtualUnit::Timing::Manual, input, output,
        [this](const Bytes& message, std::uint64_t) { wire_.push_back(message); });
    clock = std::make_unique<FakeReadClock>(*unit);
  }

  // What the unit received since the last call.
  Wire TakeWire() {
    // Settling comes before the swap, so that messages it lets through belong to this call and not
    // to the next one.
    Settle();
    Wire taken;
    // Swapping with an empty list hands over the log and clears it in one step. Two calls in a row
    // therefore never return the same message twice.
    taken.swap(wire_);
    return taken;
  }

  // Writes the unit's state directly, with no message on the wire. The index counts from 0: index
  // 2 is what the patchbay window shows as program 3.
  void SetUnitProgram(int index) {
    unit->with([index](qb::emu::UnitEngine& engine) { engine.settings.activeProgram = index; });
  }
  // Settles first, so that an edit just sent has reached the unit, then returns a copy that later
  // messages do not change.
  PatchbayProgram UnitProgram(int index) {
    Settle();
    return unit->with([index](qb::emu::UnitEngine& engine) { return engine.programs[index]; });
  }
  int UnitActiveProgram() {
    Settle();
    return unit->with([](qb::emu::UnitEngine& engine) { return engine.settings.activeProgram; });
  }

  // The settings message that selects program `index`.
  Bytes Select(int index) { return B(qb::BuildSettingsData(g_deviceLink.current, index)); }

 private:
  // Messages in order of arrival, filled by the unit's callback and emptied by TakeWire. Tests
  // compare whole lists, so the order counts as well as the content.
  Wire wire_;
};

// ---- Patchbay.

class Patchbay : public HardwareWindows {
 protected:
  // Opens the window from the menu and runs `action` in it, with the wire emptied first.
  void Run(const std::function<void(CPatchbayDlg&)>& action) {
    (void)TakeWire();  // what came before
    // The handler is set up before the menu command is triggered, because the command opens the
    // window and the action has to run while it is open. Each action ends by closing the window;
    // the tests look at what closing sent after Run returns.
    OnModal<CPatchbayDlg>([this, action](CPatchbayDlg& dlg) {
      // Qt gives a widget the keyboard focus only within the active window, and the tests that
      // type, turn the wheel or leave the field depend on focus.
      QApplication::setActiveWindow(&dlg);
      // Sets the opening traffic apart, so that the first TakeWire in the action sees only what
      // the action caused.
      opened = TakeWire();
      action(dlg);
    });
    window->Command(ID_HARDWARE_PATCHBAY)->trigger();
  }

  // Input and output count from 1, as in the captions, while CrossingIndex takes both from 0.
  // Box(dlg, 3, 2) therefore goes with CrossingIndex(2, 1).
  static QCheckBox* Box(CPatchbayDlg& dlg, int input, int output) {
    return Child<QCheckBox>(dlg, CPatchbayDlg::CrossingId(input, output));
  }
  static CProgramSpin* ProgramField(CPatchbayDlg& dlg) {
    return Child<CProgramSpin>(dlg, CPatchbayDlg::IDC_PROGRAM);
  }
  // Compares all 64 boxes with the program, taking any nonzero byte as a connection, and stops at
  // the first difference.
  static bool Shows(CPatchbayDlg& dlg, const PatchbayProgram& program) {
    for (int n = 1; n <= 8; ++n) {
      for (int m = 1; m <= 8; ++m) {
        if (Box(dlg, n, m)->isChecked() != (program[CrossingIndex(n - 1, m - 1)] != 0))
          return false;
      }
    }
    return true;
  }

  Wire opened;  // what the window sent as it opened
};

TEST_F(Patchbay, LayoutCaptionsAndNames) {
  ASSERT_TRUE(OpenWindow());
  Run([](CPatchbayDlg& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Select Patchbay Settings");
    // The ids run input by input from 1032: id = 1032 + (input - 1) * 8 + (output - 1). For IN 3
    // to OUT 4 that is 1032 + 16 + 3 = 1051, and the last box is 1032 + 56 + 7 = 1095.
    struct {
      int id, input, output;
    } const boxes[] = {{1032, 1, 1}, {1039, 1, 8}, {1040, 2, 1}, {1051, 3, 4}, {1095, 8, 8}};
    for (const auto& b : boxes) {
      auto* box = Child<QCheckBox>(dlg, b.id);
      ASSERT_NE(box, nullptr) << b.id;
      EXPECT_EQ(box, Box(dlg, b.input, b.output));
      EXPECT_EQ(box->text(), QString("IN %1").arg(b.input));
      EXPECT_EQ(box->accessibleName(), QString("IN %1 to OUT %2").arg(b.input).arg(b.output));
    }
    EXPECT_EQ(dlg.findChildren<QCheckBox*>().size(), 64);
    QStringList labels;
    for (QLabel* label : dlg.findChildren<QLabel*>())
      labels << label->text();
    for (int m = 1; m <= 8; ++m)
      EXPECT_TRUE(labels.contains(QString("OUT %1").arg(m))) << m;
    EXPECT_TRUE(labels.contains("Current Patchbay Program:"));
    EXPECT_EQ(Child<QPushButton>(dlg, CPatchbayDlg::IDC_RESTORE)->text(),
              "Restore Program to Default");
    EXPECT_EQ(Child<QPushButton>(dlg, 1)->text(), "OK");
    EXPECT_EQ(Child<QPushButton>(dlg, 2)->text(), "Cancel");
    EXPECT_TRUE(Child<QPushButton>(dlg, 1)->isDefault());
    // One character is enough for 1 to 8, but it still lets 0 and 9 be typed; PatchbayNumber
    // covers those two.
    EXPECT_EQ(ProgramField(dlg)->Edit()->maxLength(), 1);
    // Tab order: OK, Cancel, the boxes column by column, the program number, Restore.
    std::vector<QString> order;
    QWidget* w = Child<QPushButton>(dlg, 1);
    for (int i = 0; i < 4; ++i, w = w->nextInFocusChain()) {
      // The focus chain also holds widgets that Tab passes over, such as labels, so those without
      // a focus policy are skipped before the name is noted.
      while (w->focusPolicy() == Qt::NoFocus)
        w = w->nextInFocusChain();
      order.push_back(w->objectName());
    }
    // Object names are the control ids as text. 1033 straight after 1032 means that Tab goes from
    // IN 1 to OUT 1 on to IN 1 to OUT 2.
    EXPECT_EQ(order, (std::vector<QString>{"1", "2", "1032", "1033"}));
    QWidget* last = Box(dlg, 8, 8)->nextInFocusChain();
    while (last->focusPolicy() == Qt::NoFocus)
      last = last->nextInFocusChain();
    EXPECT_EQ(last, ProgramField(dlg));
    dlg.accept();
  });
}

// Edits reach the unit as they are made, so Cancel has to undo them there: it writes back all
// eight programs as they were at opening, edited or not, and then selects the program that was
// active.
TEST_F(Patchbay, ClicksSendTheProgramAndCancelSendsAllEightBackThenTheOriginalProgram) {
  SetUnitProgram(2);
  ASSERT_TRUE(OpenWindow());
  Wire edits;
  Run([&](CPatchbayDlg& dlg) {
    // The open asks for the active program and sends nothing else.
    for (const Bytes& m : opened)
      EXPECT_EQ(m, B(qb::kSettingsRequest));
    EXPECT_EQ(dlg.Program(), 2);
    EXPECT_EQ(ProgramField(dlg)->Edit()->text(), "3");
    EXPECT_TRUE(Shows(dlg, DefaultPatchbayTable[2]));

    // Two clicks on one box: the whole program twice, ending as it was.
    PatchbayProgram p = DefaultPatchbayTable[2];
    QTest::mouseClick(Box(dlg, 3, 2), Qt::LeftButton);
    // Flipped rather than set, so the expectation holds whatever the default table has at this
    // crossing.
    p[CrossingIndex(2, 1)] ^= 1;
    EXPECT_EQ(TakeWire(), Wire{B(qb::BuildPatchbayData(p, 2))});
    QTest::mouseClick(Box(dlg, 3, 2), Qt::LeftButton);
    EXPECT_EQ(TakeWire(), Wire{B(qb::BuildPatchbayData(DefaultPatchbayTable[2], 2))});

    // Another program, stepped to and edited.
    ProgramField(dlg)->stepUp();
    // Stepping sends only the settings message with the new selection. The boxes then show program
    // 4 without any patchbay data having gone out.
    EXPECT_EQ(TakeWire(), Wire{Select(3)});
    EXPECT_TRUE(Shows(dlg, DefaultPatchbayTable[3]));
    QTest::mouseClick(Box(dlg, 8, 1), Qt::LeftButton);
    PatchbayProgram q = DefaultPatchbayTable[3];
    // Set to 1 outright, so this step relies on the default of program 4 having IN 8 to OUT 1
    // clear: the click must turn the box on.
    q[CrossingIndex(7, 0)] = 1;
    EXPECT_EQ(TakeWire(), Wire{B(qb::BuildPatchbayData(q, 3))});
    ASSERT_EQ(UnitProgram(3), q);

    Child<QPushButton>(dlg, 2)->click();
  });
  Wire cancel;
  // The unit started with the default table, so the defaults are the contents at opening. The
  // selection comes last, after the eight programs in index order.
  for (int i = 0; i < 8; ++i)
    cancel.push_back(B(qb::BuildPatchbayData(DefaultPatchbayTable[i], i)));
  cancel.push_back(Select(2));
  EXPECT_EQ(TakeWire(), cancel);
  EXPECT_EQ(UnitProgram(3), DefaultPatchbayTable[3]);
  EXPECT_EQ(UnitActiveProgram(), 2);
  EXPECT_EQ(g_deviceLink.currentProgram, 2);
}

// The clicks have already stored the edit and the selection on the unit, so accepting has nothing
// left to send and the unit keeps both.
TEST_F(Patchbay, OkSendsNothingMore) {
  SetUnitProgram(0);
  ASSERT_TRUE(OpenWindow());
  PatchbayProgram edited = DefaultPatchbayTable[1];
  edited[CrossingIndex(4, 5)] = 1;
  Run([&](CPatchbayDlg& dlg) {
    ProgramField(dlg)->stepUp();
    QTest::mouseClick(Box(dlg, 5, 6), Qt::LeftButton);
    (void)TakeWire();  // what the clicks sent: the test above
    // The key goes to the dialog and not to a button, so this also relies on OK being the default
    // button.
    QTest::keyClick(&dlg, Qt::Key_Return);
  });
  EXPECT_EQ(TakeWire(), Wire{});
  EXPECT_EQ(UnitProgram(1), edited);
  EXPECT_EQ(UnitActiveProgram(), 1);
  EXPECT_FALSE(g_deviceLink.IsChanged()) << "the active program is no configuration's";
}

// Three wheel notches over the program field while another control has the focus send
// nothing; once the field has the focus, the wheel turns it as usual.
TEST_F(Patchbay, TheWheelTurnsTheProgramOnlyWhenTheFieldHasTheFocus) {
  SetUnitProgram(0);
  ASSERT_TRUE(OpenWindow());
  Wire unfocused, focused;
  Run([&](CPatchbayDlg& dlg) {
    CProgramSpin* field = ProgramField(dlg);
    const auto notch = [&](int n) {
      for (int i = 0; i < n; ++i) {
        const QPointF at(field->width() / 2.0, field->height() / 2.0);
        // Qt counts wheel rotation in eighths of a degree, and 120 is one notch of an ordinary
        // mouse. The positive vertical value turns the number up.
        QWheelEvent wheel(at, field->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(field, &wheel);
      }
    };
    // The focus is put on a box first, since otherwise the field might hold it from the opening
    // and the first half would prove nothing.
    Box(dlg, 1, 1)->setFocus();
    notch(3);
    EXPECT_EQ(field->value(), 1);
    EXPECT_FALSE(field->hasFocus()) << "the wheel gave the field the focus";
    unfocused = TakeWire();
    field->setFocus();
    notch(1);
    EXPECT_EQ(field->value(), 2);
    focused = TakeWire();
    QTest::keyClick(&dlg, Qt::Key_Return);
  });
  EXPECT_EQ(unfocused, Wire{});
  EXPECT_EQ(focused.size(), 1u) << "one notch, one program change";
}

TEST_F(Patchbay, RestoreSendsOnlyTheShownProgramAndCancelStillSendsAllEight) {
  // A program with every crossing connected differs from the defaults, so both the restore and its
  // undoing can be seen in the boxes and on the wire.
  PatchbayProgram all{};
  all.fill(1);
  unit->with([&](qb::emu::UnitEngine& engine) {
    for (PatchbayProgram& p : engine.programs)
      p = all;
    engine.settings.activeProgram = 4;
  });
  ASSERT_TRUE(OpenWindow());
  Run([&](CPatchbayDlg& dlg) {
    EXPECT_TRUE(Shows(dlg, all));
    Child<QPushButton>(dlg, CPatchbayDlg::IDC_RESTORE)->click();
    EXPECT_EQ(TakeWire(), Wire{B(qb::BuildPatchbayData(DefaultPatchbayTable[4], 4))});
    EXPECT_TRUE(Shows(dlg, DefaultPatchbayTable[4]));
    dlg.reject();  // Esc and the close box come here too
  });
  const Wire sent = TakeWire();
  // Eight programs and one selection. The program at index 4 must come back as all ones too,
  // although Restore had just written its default to the unit.
  ASSERT_EQ(sent.size(), 9u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(sent[i], B(qb::BuildPatchbayData(all, i))) << i;
  EXPECT_EQ(sent[8], Select(4));
}

// Typing a number (taken when the field is left) or stepping it.
struct NumberCase {
  const char* name;
  int active;         // the unit's program at open, 0..7
  const char* typed;  // typed into the field; null: step instead
  int step;           // +1 or -1 when stepping
  const char* shown;  // the field afterwards
  int selected;       // the program selected on the unit; -1: nothing sent
};

class PatchbayNumber : public Patchbay, public ::testing::WithParamInterface<NumberCase> {};

// A number is brought into 1 to 8 before it is compared with the current program, and a message
// goes out only if the two differ. With index 2 active, typing 9 shows 8 and selects index 7; with
// index 0 active, typing 0 shows 1 and sends nothing.
TEST_P(PatchbayNumber, SelectsOnlyANewProgram) {
  const NumberCase& c = GetParam();
  SetUnitProgram(c.active);
  ASSERT_TRUE(OpenWindow());
  Run([&](CPatchbayDlg& dlg) {
    CProgramSpin* field = ProgramField(dlg);
    if (c.typed != nullptr) {
      field->setFocus();
      // The old digit has to go first, because the field holds one character and would refuse
      // another. For the empty case this clearing is the whole edit.
      field->Edit()->selectAll();
      field->Edit()->del();
      QTest::keyClicks(field->Edit(), c.typed);
      EXPECT_EQ(TakeWire(), Wire{}) << "nothing until the field is left";
      // Moving the focus to a box is what makes the field take the typed number.
      Box(dlg, 1, 1)->setFocus();
    } else {
      field->stepBy(c.step);
    }
    EXPECT_EQ(field->Edit()->text(), c.shown);
    EXPECT_EQ(TakeWire(), c.selected < 0 ? Wire{} : Wire{Select(c.selected)});
    // When nothing is sent, the window must still stand on the program it opened with.
    const int expected = c.selected < 0 ? c.active : c.selected;
    EXPECT_EQ(dlg.Program(), expected);
    EXPECT_TRUE(Shows(dlg, DefaultPatchbayTable[expected]));
    dlg.accept();
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchbayNumber,
                         ::testing::Values(NumberCase{"TypedZeroIsOne", 2, "0", 0, "1", 0},
                                           NumberCase{"TypedNineIsEight", 2, "9", 0, "8", 7},
                                           NumberCase{"ClearedIsOne", 2, "", 0, "1", 0},
                                           NumberCase{"TypedAnother", 0, "6", 0, "6", 5},
                                           NumberCase{"TypedTheSame", 2, "3", 0, "3", -1},
                                           NumberCase{"TypedZeroOnOne", 0, "0", 0, "1", -1},
                                           NumberCase{"StepDown", 3, nullptr, -1, "3", 2},
                                           NumberCase{"StepUpFromEight", 7, nullptr, 1, "8", -1},
                                           NumberCase{"StepDownFromOne", 0, nullptr, -1, "1", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program number outside 1..8 from the unit, or no answer, opens on program 1.
struct ReportCase {
  const char* name;
  int reported;  // the unit's active program index; 99: the unit does not answer
};

class PatchbayReport : public Patchbay, public ::testing::WithParamInterface<ReportCase> {};

// Cancel selects what the window took as the program at opening, which is index 0 here and not the
// number that the unit reported.
TEST_P(PatchbayReport, OpensOnProgramOneAndCancelSelectsIt) {
  ASSERT_TRUE(OpenWindow());
  const int reported = GetParam().reported;
  // Done after OpenWindow, so the start-up reads still get ordinary answers and only the
  // patchbay's own request meets the odd number or the silence.
  unit->with([reported](qb::emu::UnitEngine& engine) {
    if (reported == 99) {
      // Each empty entry stands for one settings request left unanswered. There are ten, so that
      // repeated requests stay unanswered as well.
      for (int i = 0; i < 10; ++i)
        engine.settingsScript.push_back(std::nullopt);
    } else {
      engine.settings.activeProgram = reported;
    }
  });
  Run([](CPatchbayDlg& dlg) {
    EXPECT_EQ(dlg.Program(), 0);
    EXPECT_EQ(ProgramField(dlg)->Edit()->text(), "1");
    EXPECT_TRUE(Shows(dlg, DefaultPatchbayTable[0]));
    dlg.reject();
  });
  const Wire sent = TakeWire();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[8], Select(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchbayReport,
                         ::testing::Values(ReportCase{"NoneKnown", -1}, ReportCase{"Program20", 19},
                                           ReportCase{"NoAnswer", 99}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Patchbay, WithoutTheUnitEveryBoxIsClearAndCancelStoresZeros) {
  clock.reset();
  unit.reset();
  answers = {IDYES};
  ASSERT_TRUE(OpenWindow());
  Run([](CPatchbayDlg& dlg) {
    EXPECT_TRUE(Shows(dlg, PatchbayProgram{}));
    QTest::mouseClick(Box(dlg, 2, 2), Qt::LeftButton);
    // Without a unit the edit still lands in the programs kept by g_deviceLink, so Cancel has
    // something to undo there: the box set here must be back at zero afterwards.
    EXPECT_EQ(g_deviceLink.programs[0][CrossingIndex(1, 1)], 1);
    dlg.reject();
  });
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(g_deviceLink.programs[i], PatchbayProgram{}) << i;
  EXPECT_EQ(g_deviceLink.currentProgram, 0);
}

// ---- The ways of closing the SMPTE test and status windows.

enum class Closer { OkButton, Enter, Esc, CloseBox };

// Ends a dialog in each way a user can. The tests expect the same clean-up from all four, so code
// that runs only on OK would fail the other cases.
void CloseBy(QDialog& dlg, Closer how) {
  switch (how) {
    case Closer::OkButton:
      Child<QPushButton>(dlg, 1)->click();
      break;
    case Closer::Enter:
      QTest::keyClick(&dlg, Qt::Key_Return);
      break;
    case Closer::Esc:
      QTest::keyClick(&dlg, Qt::Key_Escape);
      break;
    case Closer::CloseBox:
      dlg.close();
      break;
  }
}

std::string CloserName(const ::testing::TestParamInfo<Closer>& info) {
  // Indexed by the value of the enumerator, so the names must stay in the order of Closer. They
  // become part of the test names, which may hold only letters, digits and underscores.
  const char* names[] = {"OkButton", "Enter", "Esc", "CloseBox"};
  return names[static_cast<int>(info.param)];
}

// ---- SMPTE test.

class SmpteTest : public HardwareWindows {
 protected:
  // The decoder is reached through a static function and outlives any one window, so without this
  // reset a test would start from the lock state left by the one before it.
  void SetUp() override {
    HardwareWindows::SetUp();
    CSmpteTestDlg::Decoder() = qb::MtcDecoder{};  // the state of a fresh run
  }

  // The window, opened as the menu opens it but driven tick by tick on the fake clock.
  std::unique_ptr<CSmpteTestDlg> Open() {
    // The dialog is set up and shown without a modal loop, so control returns to the test, which
    // owns the window and makes the decoding passes itself through Tick.
    auto dlg = std::make_unique<CSmpteTestDlg>(clock.get(), window.get());
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
  }

  // One timer period of the unit's time, then a decoding pass.
  void Tick(CSmpteTestDlg& dlg, int periods = 1) {
    // The unit's time has to move before the pass, or OnTimer would find no new time code. With a
    // period of 30 ms, Tick(dlg, 33) covers 990 ms.
    for (int p = 0; p < periods; ++p) {
      for (int ms = 0; ms < CSmpteTestDlg::kTimerMs; ++ms)
        clock->pause();
      dlg.OnTimer();
    }
  }

  static QString TimeLine(CSmpteTestDlg& dlg) {
    return Child<QLabel>(dlg, CSmpteTestDlg::IDC_TIME)->text();
  }
  static QString FormatLine(CSmpteTestDlg& dlg) {
    return Child<QLabel>(dlg, CSmpteTestDlg::IDC_FORMAT)->text();
  }
  // The frame count of the shown time, or -1.
  static int ShownFrames(CSmpteTestDlg& dlg, int fps) {
    // Matches only the line of a locked time, with its two spaces after the colon. Both "Not
    // Locked" texts fail to match and give -1.
    static const QRegularExpression time("^SMPTE Input:  (\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d)$");
    const auto match = time.match(TimeLine(dlg));
    if (!match.hasMatch()) return -1;
    // For 01:02:03:04 at 25 frames this is ((1 * 60 + 2) * 60 + 3) * 25 + 4 = 93079. It counts
    // labels: the numbers that drop frame skips at the start of a minute are not taken out, so a
    // comparison should stay within one minute, as it does here.
    return ((match.captured(1).toInt() * 60 + match.captured(2).toInt()) * 60 +
            match.captured(3).toInt()) *
               fps +
           match.captured(4).toInt();
  }
};

struct RateCase {
  int format;
  int fps;  // frames per labelled second
  const char* shown;
};

class SmpteTestRate : public SmpteTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SmpteTestRate, LocksRunsAndUnlocksWhenTheWriterStops) {
  const RateCase& c = GetParam();
  ConfigRecord settings = FactoryConfigTable[0];
  settings.format = static_cast<std::uint8_t>(c.format);
  settings.startHours = 1;
  settings.startMinutes = 2;
  settings.startSeconds = 3;
  settings.startFrames = 4;
  SetUnitSettings(settings);
  ASSERT_TRUE(OpenWindow());
  auto dlg = Open();
  EXPECT_EQ(dlg->windowTitle(), "SMPTE Test");
  Tick(*dlg, 3);
  EXPECT_EQ(TimeLine(*dlg), "SMPTE Status:  Not Locked.") << "nothing received yet";
  EXPECT_EQ(FormatLine(*dlg), "Format: Unknown");

  // The writer button is a toggle: this click starts the time code and the second one, further
  // down, stops it.
  Button(CRemoteDlg::IDC_WRITER)->click();
  Tick(*dlg, 3);
  const int start = ((1 * 60 + 2) * 60 + 3) * c.fps + 4;
  const int first = ShownFrames(*dlg, c.fps);
  EXPECT_GE(first, start) << TimeLine(*dlg).toStdString();
  // Three periods are 90 ms, less than three frames even at 30 per second, so a margin of four
  // covers the time the decoder needs to lock.
  EXPECT_LE(first, start + 4) << TimeLine(*dlg).toStdString();
  EXPECT_EQ(FormatLine(*dlg), QString("Format:  %1").arg(c.shown));

  // One second later the time has run on by about one second.
  Tick(*dlg, 33);
  const int later = ShownFrames(*dlg, c.fps);
  // 990 ms is 24.75 frames at 25 per second, and the accepted range there is 22 to 28. The margin
  // allows for passes that fall between whole frames.
  EXPECT_GE(later - first, c.fps - 3) << TimeLine(*dlg).toStdString();
  EXPECT_LE(later - first, c.fps + 3) << TimeLine(*dlg).toStdString();
  EXPECT_EQ(FormatLine(*dlg), QString("Format:  %1").arg(c.shown));

  Button(CRemoteDlg::IDC_WRITER)->click();
  Tick(*dlg, 4);
  // This is not the text seen before anything was received: "SMPTE Status" is the line a window
  // opens with, and "SMPTE Input" is written once a lock has been lost.
  EXPECT_EQ(TimeLine(*dlg), "SMPTE Input:  Not Locked");
  EXPECT_EQ(FormatLine(*dlg), "Format:  Unknown");
  dlg->accept();
}

INSTANTIATE_TEST_SUITE_P(Rates, SmpteTestRate,
                         ::testing::Values(RateCase{Fps24, 24, "24"}, RateCase{Fps25, 25, "25"},
                                           // 29.97 without drop frame is sent as 30
                                           RateCase{Fps2997, 30, "30"}, RateCase{Fps30, 30, "30"},
                                           RateCase{Fps30DropFrame, 30, "30 drop frame"}),
                         [](const auto& info) {
                           return "Format" + std::to_string(info.param.format);
                         });

// The decoder keeps its lock when the window closes. As the writer stops while no window is open,
// the loss is noticed only by the first pass of the next window, which must replace the opening
// text at once.
TEST_F(SmpteTest, ReopenedAfterClosingWhileLockedShowsNotLockedAtTheFirstPass) {
  SetUnitSettings(FactoryConfigTable[1]);
  ASSERT_TRUE(OpenWindow());
  Button(CRemoteDlg::IDC_WRITER)->click();
  auto dlg = Open();
  Tick(*dlg, 4);
  // The rest of the test depends on this: the window has to be locked when it closes.
  ASSERT_EQ(FormatLine(*dlg), "Format:  25");
  dlg->accept();
  dlg.reset();
  Button(CRemoteDlg::IDC_WRITER)->click();
  // Lets 200 ms of the unit's time go by with the writer stopped, so that the old lock is stale
  // when the window opens again.
  for (int ms = 0; ms < 200; ++ms)
    clock->pause();

  dlg = Open();
  EXPECT_EQ(TimeLine(*dlg), "SMPTE Status:  Not Locked.");
  dlg->OnTimer();
  EXPECT_EQ(TimeLine(*dlg), "SMPTE Input:  Not Locked");
  // The writer again: the format line is written anew.
  Button(CRemoteDlg::IDC_WRITER)->click();
  Tick(*dlg, 4);
  EXPECT_EQ(FormatLine(*dlg), "Format:  25");
}

class SmpteTestClose : public SmpteTest, public ::testing::WithParamInterface<Closer> {};

TEST_P(SmpteTestClose, StopsCaptureAndTheTimerAndForgetsTheRate) {
  ASSERT_TRUE(OpenWindow());
  // Any code other than 0xFF would do; it gives closing something to forget.
  CSmpteTestDlg::Decoder().shownRateCode = 1;
  // The three flags start at the opposite of what is expected, so the test also fails if the
  // window never opens and the handler never runs.
  bool wasRunning = false;
  bool running = true;
  bool timerActive = true;
  OnModal<CSmpteTestDlg>([&](CSmpteTestDlg& dlg) {
    QApplication::setActiveWindow(&dlg);
    wasRunning = dlg.IsRunning() && dlg.Timer().isActive();
    EXPECT_EQ(dlg.Timer().interval(), 30);
    CloseBy(dlg, GetParam());
    // Read inside the handler, while the dialog still exists; the checks after the trigger use
    // these copies.
    running = dlg.IsRunning();
    timerActive = dlg.Timer().isActive();
  });
  window->Command(ID_HARDWARE_SMPTE_TEST)->trigger();
  EXPECT_TRUE(wasRunning);
  EXPECT_FALSE(running);
  EXPECT_FALSE(timerActive);
  EXPECT_EQ(CSmpteTestDlg::Decoder().shownRateCode, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Ways, SmpteTestClose,
                         ::testing::Values(Closer::OkButton, Closer::Enter, Closer::Esc,
                                           Closer::CloseBox),
                         CloserName);

// ---- Status.

class Status : public HardwareWindows {
 protected:
  std::unique_ptr<CStatusDlg> Open() {
    auto dlg = std::make_unique<CStatusDlg>(g_deviceLink, window.get());
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
  }
  // Lets the unit answer, then runs one reply pass.
  static void Pass(CStatusDlg& dlg, FakeReadClock& clock) {
    // The unit's time moves on first, so that a reply already due is waiting when OnTimer looks
    // for it.
    for (int ms = 0; ms < CStatusDlg::kTimerMs; ++ms)
      clock.pause();
    dlg.OnTimer();
  }
  static QString Line(CStatusDlg& dlg, int id) { return Child<QLabel>(dlg, id)->text(); }
};

struct IdentityCase {
  std::uint8_t family;
  // Two pairs of bytes, major then minor, each with its low byte first. {3, 1, 0, 0} is 3 + 1 *
  // 256 = 259 and 0, shown as 259.0; {1, 0, 2, 0} is shown as 1.2.
  std::array<std::uint8_t, 4> revision;
  const char* shown;
};

class StatusIdentity : public Status, public ::testing::WithParamInterface<IdentityCase> {};

// Members 0x03 and 0x04 are accepted. The reply of 0x05 has the same revision as the first case,
// so the member alone is the reason for "Not Found".
TEST_P(StatusIdentity, ShowsThePortsAndTheVersionOfAnAcceptedReply) {
  const IdentityCase& c = GetParam();
  unit->with([&](qb::emu::UnitEngine& engine) {
    engine.familyMember = c.family;
    engine.revision = c.revision;
  });
  ASSERT_TRUE(OpenWindow());
  (void)TakeWire();  // the start-up reads
  auto dlg = Open();
  EXPECT_EQ(dlg->windowTitle(), "Quillbeck8x8/s Status");
  EXPECT_EQ(TakeWire(), Wire{B(qb::kIdentityRequest)});
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_INPUT), "MIDI Input Driver:  In-SMPTE USB Quillbeck 8x8");
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_OUTPUT), "MIDI Output Driver:  Out-SMPTE USB Quillbeck 8x8");
  // The request has gone out but no pass has run yet, so the hardware line still holds its opening
  // text.
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), "Hardware:  Not Found");
  Pass(*dlg, *clock);
  Pass(*dlg, *clock);
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), c.shown);
  dlg->accept();
}

INSTANTIATE_TEST_SUITE_P(
    Members, StatusIdentity,
    ::testing::Values(IdentityCase{0x03, {1, 0, 2, 0}, "Hardware: OK.  (Version 1.2)"},
                      IdentityCase{0x04, {3, 1, 0, 0}, "Hardware: OK.  (Version 259.0)"},
                      IdentityCase{0x05, {1, 0, 2, 0}, "Hardware:  Not Found"}),
    [](const auto& info) { return "Member" + std::to_string(info.param.family); });

// Each pass takes one message from the input. The two unrelated ones use up the first two passes,
// and the version can appear only at the third.
TEST_F(Status, UnrelatedSysExBeforeTheReplyTakesOnePassPerMessage) {
  unit->with([](qb::emu::UnitEngine& engine) {
    engine.revision = {1, 0, 2, 0};
    // Two whole messages ahead of the reply, and a broken reply inside the reply's own
    // message: its F0 restarts the match.
    engine.faults.before = {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0xF7},
                            {0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7}};
    // These bytes come ahead of the real reply in the same message. A matcher that gave up at the
    // first mismatch, or missed the new F0, would never find the version.
    engine.faults.prefix = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01};
  });
  ASSERT_TRUE(OpenWindow());
  auto dlg = Open();
  Pass(*dlg, *clock);
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), "Hardware:  Not Found");
  Pass(*dlg, *clock);
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), "Hardware:  Not Found");
  Pass(*dlg, *clock);
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), "Hardware: OK.  (Version 1.2)");
  dlg->accept();
}

// Brings the same unit up under the other pair of port names, which the two driver lines must then
// show.
TEST_F(Status, SlashSPairIsNamed) {
  clock.reset();
  unit.reset();
  StartUnit(qb::kSlashSInputPortName, qb::kSlashSOutputPortName);
  ASSERT_TRUE(OpenWindow());
  auto dlg = Open();
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_INPUT), "MIDI Input Driver:  In-SMPTE Quillbeck 8x8/S");
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_OUTPUT), "MIDI Output Driver:  Out-SMPTE Quillbeck 8x8/S");
  dlg->accept();
}

TEST_F(Status, WithoutTheUnitEverythingIsNotFound) {
  clock.reset();
  unit.reset();
  answers = {IDYES};
  ASSERT_TRUE(OpenWindow());
  auto dlg = Open();
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_INPUT), "MIDI Input Driver:  Not Found");
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_OUTPUT), "MIDI Output Driver:  Not Found");
  // Called directly and not through Pass, which needs the clock that was dropped with the unit.
  // The pass must cope with having no input open.
  dlg->OnTimer();
  EXPECT_EQ(Line(*dlg, CStatusDlg::IDC_HARDWARE), "Hardware:  Not Found");
  dlg->accept();
}

class StatusClose : public Status, public ::testing::WithParamInterface<Closer> {};

// As with the SMPTE test window, capture and the timer must both have stopped by the time any of
// the four ways of closing returns.
TEST_P(StatusClose, StopsCaptureAndTheTimer) {
  ASSERT_TRUE(OpenWindow());
  bool wasRunning = false;
  bool running = true;
  bool timerActive = true;
  OnModal<CStatusDlg>([&](CStatusDlg& dlg) {
    QApplication::setActiveWindow(&dlg);
    wasRunning = dlg.IsRunning() && dlg.Timer().isActive();
    EXPECT_EQ(dlg.Timer().interval(), 50);
    CloseBy(dlg, GetParam());
    running = dlg.IsRunning();
    timerActive = dlg.Timer().isActive();
  });
  window->Command(ID_HARDWARE_STATUS)->trigger();
  EXPECT_TRUE(wasRunning);
  EXPECT_FALSE(running);
  EXPECT_FALSE(timerActive);
}

INSTANTIATE_TEST_SUITE_P(Ways, StatusClose,
                         ::testing::Values(Closer::OkButton, Closer::Enter, Closer::Esc,
                                           Closer::CloseBox),
                         CloserName);

}  // namespace
}  // namespace qbtest
