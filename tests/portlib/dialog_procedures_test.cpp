// The driver setup dialog and the input monitor, driven through their procedures
// with no display: a scripted host builds the dialogs and plays the user.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portlib/MidiPortState.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/window/DialogHost.h"

namespace {

namespace win = kvmidi::win;
using kvmidi::virt::Bytes;

// What the user does while a modal dialog is up.
using UserActions = std::function<void(KvWindowHandle dialog)>;

// What the two lists held once the dialog was initialised. It is a copy because the dialog itself
// is gone when runModal returns; kListError stands for no selected row.
struct ModalSnapshot {
  std::vector<std::string> inputRows;
  std::vector<std::string> outputRows;
  int inputSelected = win::kListError;
  int outputSelected = win::kListError;
};

// Stands in for the window system with no event loop: it builds a window from its template, sends
// the messages straight to the dialog procedure and lets the test's callback act as the user. A
// modal window lives for one call, a modeless one stays in the map until it is destroyed.
class ScriptedHost final : public win::DialogHost {
 public:
  // Runs build, initialise, snapshot, user and result in that order, all inside this call. The
  // result is -1 when the dialog cannot be built and also when the user callback returns without
  // ending it.
  int runModal(const char* name, KvWindowHandle, win::DialogProc proc, KvLParam param) override {
    ++modalRuns;
    if (unbuildable) return -1;
    std::unique_ptr<win::Window> dialog = win::buildTemplate(name);
    if (!dialog) return -1;
    // The procedure has to be in place before the initialisation message is sent, or that message
    // would not reach it.
    dialog->proc = proc;
    KvWindowHandle h = win::handleOf(dialog.get());
    (void)win::sendMessage(h, win::kInitDialog, 0, param);
    ModalSnapshot s;
    s.inputRows = dialog->child(180)->rows;
    s.outputRows = dialog->child(181)->rows;
    s.inputSelected = win::listSelectedRow(h, 180);
    s.outputSelected = win::listSelectedRow(h, 181);
    // Taken before the user acts, so the tests see the preselected rows and not the ones chosen
    // later.
    shown = s;
    if (!dialog->ended && user) user(h);
    const int result = dialog->ended ? dialog->result : -1;
    // The handle is withdrawn while the window still exists; the window is freed on return.
    win::unregisterWindow(*dialog);
    return result;
  }

  // Returns at once and leaves the window in the map, where it stays reachable by its handle. A
  // null result means it could not be built.
  KvWindowHandle createModeless(const char* name, KvWindowHandle, win::DialogProc proc,
                                KvLParam param, win::Notice* notice) override {
    if (unbuildable) return nullptr;
    std::unique_ptr<win::Window> dialog = win::buildTemplate(name);
    if (!dialog) return nullptr;
    dialog->proc = proc;
    KvWindowHandle h = win::handleOf(dialog.get());
    // Drops a notice left from before, so the first delivery speaks only of bytes that came after
    // the window was created.
    if (notice != nullptr) (void)notice->take();
    this->notice = notice;
    (void)win::sendMessage(h, win::kInitDialog, 0, param);
    // Moving the pointer into the map does not move the window, so h remains its handle.
    modeless[h] = std::move(dialog);
    return h;
  }

  void destroy(KvWindowHandle dialog) override {
    auto it = modeless.find(dialog);
    if (it == modeless.end()) return;
    win::unregisterWindow(*it->second);
    modeless.erase(it);
  }

  // What the user-interface thread does when the notice wakes it.
  bool deliverNotice(KvWindowHandle dialog) {
    // Taking a notice uses it up. Several arrivals may share one: 20 and 6 bytes followed by a
    // single delivery make the monitor show 26.
    if (notice == nullptr || !notice->take()) return false;
    (void)win::sendMessage(dialog, win::kTimer, 0, 0);
    return true;
  }

  // Makes both ways of creating a dialog fail. A modal attempt is still counted in modalRuns.
  bool unbuildable = false;
  int modalRuns = 0;
  UserActions user;
  // Empty until a modal dialog has been initialised, then overwritten by each later one. A run
  // that fails to build leaves the earlier snapshot in place.
  std::optional<ModalSnapshot> shown;
  std::map<KvWindowHandle, std::unique_ptr<win::Window>> modeless;
  win::Notice* notice = nullptr;
};

// One call of the message box handler, with the texts copied so they can be checked after the
// call.
struct Box {
  KvWindowHandle owner;
  std::string text;
  std::string caption;
};

// Fills the whole field with zeros first, so nothing of a longer earlier name remains. The name
// must be shorter than kPortNameSize to keep a terminating zero.
void store(char (&to)[kvmidi::kPortNameSize], const std::string& name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), name.size());
}

// The length counts the F0 and F7 at the ends and must be at least 2: sysex(9) is F0, seven data
// bytes and F7. The monitor's byte counts include both ends.
Bytes sysex(std::size_t length) {
  Bytes b(length, 0x11);
  b.front() = 0xF0;
  b.back() = 0xF7;
  return b;
}

// Gives every test two inputs and two outputs, the scripted host and a handler that collects
// message boxes. The port records are globals of the library, so the library is initialised before
// and after each test.
class DialogProcedures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }

  void SetUp() override {
    // The order of creation fixes the numbers the tests rely on: In A and Out A are device 0, In B
    // and Out B device 1.
    for (const char* n : {"In A", "In B"})
      sources_.push_back(kvmidi::virt::createSource(n));
    for (const char* n : {"Out A", "Out B"})
      sinks_.push_back(kvmidi::virt::createSink(n, [](const Bytes&) {}));
    auto host = std::make_unique<ScriptedHost>();
    // Ownership goes to the library on the next line. The plain pointer is good only while this
    // host stays installed.
    host_ = host.get();
    win::setDialogHost(std::move(host));
    // A fixed desktop, so no display has to be asked for its size.
    win::setDesktopSource([] { return win::Rect{0, 0, 1024, 768}; });
    kvmidi::setMessageBoxHandler(
        [this](KvWindowHandle owner, const char* text, const char* caption) {
          boxes_.push_back({owner, text, caption});
        });
    kvInitializeDLL(nullptr);
  }

  void TearDown() override {
    // The monitor goes first, while the host that holds its window is still installed. The message
    // box handler refers to this fixture, so it must be removed before the fixture goes.
    kvDestroyMidiInputDlg();
    kvStopMidiInput();
    kvInitializeDLL(nullptr);
    kvmidi::setMessageBoxHandler(nullptr);
    win::setDesktopSource(nullptr);
    win::setDialogHost(nullptr);
  }

  // Sets the records as an earlier choice left them, with both ports closed.
  void records(const std::string& input, int inputDevice, const std::string& output,
               int outputDevice) {
    // Written straight into the library's globals, so a test can store a name and a number that do
    // not agree, such as In B with 7.
    store(kvmidi::g_input.name, input);
    kvmidi::g_input.deviceNumber = inputDevice;
    store(kvmidi::g_output.name, output);
    kvmidi::g_output.deviceNumber = outputDevice;
  }

  ScriptedHost* host_ = nullptr;
  std::vector<Box> boxes_;
  // The tests hold the devices through these pointers; releasing one makes its device leave the
  // list.
  std::vector<std::shared_ptr<kvmidi::virt::Source>> sources_;
  std::vector<std::shared_ptr<kvmidi::virt::Sink>> sinks_;
};

// Every row of the warning table: stored names against the devices In A, In B and
// Out A, Out B (and the mapper, which carries the first output's name).
TEST_F(DialogProcedures, WarnsOnceWithTheTextForEachCombinationOfStoredNames) {
  struct Case {
    const char* input;
    const char* output;
    const char* warning;  // null: no box
    int inputRow;
    int outputRow;
  };
  // An empty name counts as nothing selected, a name without a device as not found. When both
  // ports are lacking, the input alone decides the wording: "Gone" with "" says that neither
  // driver was found, while "" with "Gone" says that none is selected.
  const Case cases[] = {
      {"In B", "Out B", nullptr, 1, 1},
      {"In A", "Gone", "\nThe MIDI output driver\nwas not found.", 0, -1},
      {"In A", "", "\nNo MIDI output driver\ncurrently selected.", 0, -1},
      {"Gone", "Out B", "\nThe MIDI input driver\nwas not found.", -1, 1},
      {"Gone", "Gone", "\nNeither MIDI driver found.", -1, -1},
      {"Gone", "", "\nNeither MIDI driver found.", -1, -1},
      {"", "Out A", "\nNo MIDI input driver\ncurrently selected.", -1, 0},
      {"", "Gone", "\nNo MIDI input or output drivers\ncurrently selected.", -1, -1},
      {"", "", "\nNo MIDI input or output drivers\ncurrently selected.", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input '") + c.input + "', output '" + c.output + "'");
    boxes_.clear();
    // With no device number stored on either side, only the names can lead to a row.
    records(c.input, kvmidi::kNoDevice, c.output, kvmidi::kNoDevice);
    KvWindowHandle dialog = nullptr;
    host_->user = [&](KvWindowHandle d) {
      // Kept only to compare with the box's owner; the window no longer exists when
      // kvMidiDriverDialog returns.
      dialog = d;
      EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDCANCEL, 0), 1);
    };
    kvMidiDriverDialog();
    ASSERT_TRUE(host_->shown);
    EXPECT_EQ(host_->shown->inputRows, (std::vector<std::string>{"In A", "In B"}));
    EXPECT_EQ(host_->shown->outputRows, (std::vector<std::string>{"Out A", "Out B", "MIDI Mapper"}))
        << "the mapper is the last output row";
    EXPECT_EQ(host_->shown->inputSelected, c.inputRow);
    EXPECT_EQ(host_->shown->outputSelected, c.outputRow);
    if (c.warning == nullptr) {
      EXPECT_TRUE(boxes_.empty());
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, c.warning);
      EXPECT_EQ(boxes_[0].caption, "MIDI Driver Setup");
      EXPECT_EQ(boxes_[0].owner, dialog) << "the box belongs to the setup dialog";
    }
  }
}

// Several devices of one name: the stored name selects the last of them.
TEST_F(DialogProcedures, AStoredNameSharedByTwoDevicesSelectsTheLastRow) {
  // Created after the fixture's two inputs, so it takes row 2 behind In A and In B.
  auto twin = kvmidi::virt::createSource("In A");
  records("In A", 0, "Out B", 1);
  host_->user = [](KvWindowHandle d) { (void)MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDCANCEL, 0); };
  kvMidiDriverDialog();
  ASSERT_TRUE(host_->shown);
  EXPECT_EQ(host_->shown->inputRows, (std::vector<std::string>{"In A", "In B", "In A"}));
  EXPECT_EQ(host_->shown->inputSelected, 2);
}

// Follows the ports through a whole run: open on the A devices, closed while the dialog is up,
// then open on the B devices. Row 1 is the B device in both lists.
TEST_F(DialogProcedures, OkTakesTheChosenRowsAndTheDriverDialogOpensThem) {
  ASSERT_EQ(kvOpenMidiInput(const_cast<char*>("In A")), 1);
  ASSERT_EQ(kvOpenMidiOutput(const_cast<char*>("Out A")), 1);
  host_->user = [](KvWindowHandle d) {
    EXPECT_EQ(kvmidi::g_input.handle, nullptr) << "the ports are closed while the dialog runs";
    EXPECT_EQ(kvmidi::g_output.handle, nullptr);
    EXPECT_EQ(win::listSelectRow(d, 180, 1), 1);
    EXPECT_EQ(win::listSelectRow(d, 181, 1), 1);
    EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDOK, 0), 1);
  };
  kvMidiDriverDialog();
  EXPECT_STREQ(kvmidi::g_input.name, "In B");
  EXPECT_EQ(kvmidi::g_input.deviceNumber, 1);
  EXPECT_STREQ(kvmidi::g_output.name, "Out B");
  EXPECT_EQ(kvmidi::g_output.deviceNumber, 1);
  EXPECT_NE(kvmidi::g_input.handle, nullptr);
  EXPECT_NE(kvmidi::g_output.handle, nullptr);
  EXPECT_TRUE(boxes_.empty());
}

// OK with no row selected keeps the stored name and looks its device up again.
TEST_F(DialogProcedures, OkWithoutASelectionKeepsTheNamesAndLooksThemUp) {
  // The number 7 is past the end of both lists, so it cannot survive a lookup. In B comes back as
  // 1 and opens; Gone has no device, so its port stays closed.
  records("In B", 7, "Gone", 7);
  host_->user = [](KvWindowHandle d) {
    EXPECT_EQ(win::listSelectedRow(d, 181), win::kListError);
    EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDOK, 0), 1);
  };
  kvMidiDriverDialog();
  EXPECT_STREQ(kvmidi::g_input.name, "In B");
  EXPECT_EQ(kvmidi::g_input.deviceNumber, 1);
  EXPECT_NE(kvmidi::g_input.handle, nullptr);
  EXPECT_STREQ(kvmidi::g_output.name, "Gone");
  EXPECT_EQ(kvmidi::g_output.deviceNumber, kvmidi::kNoDevice);
  EXPECT_EQ(kvmidi::g_output.handle, nullptr);
}

// With two outputs the mapper is row 2 and is stored as device -1. The first run chooses it; the
// second only looks and cancels, to show that the stored choice finds its row again.
TEST_F(DialogProcedures, TheMapperRowChosenIsPreselectedNextTime) {
  records("In A", 0, "Out B", 1);
  host_->user = [](KvWindowHandle d) {
    ASSERT_EQ(win::listSelectRow(d, 181, 2), 2);
    EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDOK, 0), 1);
  };
  kvMidiDriverDialog();
  EXPECT_STREQ(kvmidi::g_output.name, "MIDI Mapper") << "the row reads as the mapper";
  // Here -1 is a device that can be opened, which is why the handle is checked as well.
  EXPECT_EQ(kvmidi::g_output.deviceNumber, -1);
  EXPECT_NE(kvmidi::g_output.handle, nullptr) << "open on the mapper";

  host_->user = [](KvWindowHandle d) { (void)MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDCANCEL, 0); };
  kvMidiDriverDialog();
  ASSERT_TRUE(host_->shown);
  EXPECT_EQ(host_->shown->outputSelected, 2) << "the mapper row, not Out A's own row";
  EXPECT_EQ(host_->shown->inputSelected, 0);
  // The mapper counts as a found output, so neither run warns.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(kvmidi::g_output.deviceNumber, -1);
}

// A device that leaves while the dialog is open shortens the list count; the row
// chosen is still that device, never the mapper.
TEST_F(DialogProcedures, ADeviceLeavingWhileTheDialogIsOpenDoesNotTurnTheChoiceIntoTheMapper) {
  auto extra = kvmidi::virt::createSink("Out C", [](const Bytes&) {});
  records("In A", 0, "Out A", 0);
  host_->user = [&](KvWindowHandle d) {
    // The list was filled with Out A, Out B, Out C and the mapper, so row 2 is Out C. Once Out A
    // has left, a fresh count of two outputs would make row 2 look like the mapper's.
    ASSERT_EQ(win::listSelectRow(d, 181, 2), 2);  // Out C, the last device row
    sinks_[0].reset();                            // Out A leaves: two outputs now
    EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDOK, 0), 1);
  };
  kvMidiDriverDialog();
  EXPECT_STREQ(kvmidi::g_output.name, "Out C");
  EXPECT_EQ(kvmidi::g_output.deviceNumber, 1) << "Out C is the second output now";
}

// Both ports end up open on their old records, even the input that was closed beforehand. The
// second pass, where no dialog can be built, has to end the same way as Cancel.
TEST_F(DialogProcedures, CancelKeepsTheRecordsAndOpensEveryNamedPort) {
  ASSERT_EQ(kvOpenMidiInput(const_cast<char*>("In B")), 1);
  ASSERT_EQ(kvOpenMidiOutput(const_cast<char*>("Out B")), 1);
  ASSERT_EQ(kvCloseMidiInput(), 1);  // closed by the client before the dialog
  for (bool unbuildable : {false, true}) {
    SCOPED_TRACE(unbuildable ? "the dialog cannot be built" : "Cancel");
    host_->unbuildable = unbuildable;
    // Rows other than the stored ones are selected first, so a Cancel that took over the selection
    // would show as In A or Out A. In the second pass this callback is not reached.
    host_->user = [](KvWindowHandle d) {
      (void)win::listSelectRow(d, 180, 0);
      (void)win::listSelectRow(d, 181, 0);
      EXPECT_EQ(MidiSetupDlgProc(d, KV_WM_COMMAND, KV_IDCANCEL, 0), 1);
    };
    kvMidiDriverDialog();
    EXPECT_STREQ(kvmidi::g_input.name, "In B");
    EXPECT_EQ(kvmidi::g_input.deviceNumber, 1);
    EXPECT_STREQ(kvmidi::g_output.name, "Out B");
    EXPECT_EQ(kvmidi::g_output.deviceNumber, 1);
    EXPECT_NE(kvmidi::g_input.handle, nullptr);
    EXPECT_NE(kvmidi::g_output.handle, nullptr);
  }
  // The host counts a run before it fails, so 2 means it was asked in both passes.
  EXPECT_EQ(host_->modalRuns, 2);
}

// The expected corner is the desktop's middle less half the dialog's size, and at least 5 in each
// direction. For 400x260 on 1024x768 that is 512 - 200 = 312 and 384 - 130 = 254.
TEST_F(DialogProcedures, TheDialogIsCentredOnTheDesktopAndNoNearerTheCornerThanFiveFive) {
  struct Case {
    win::Rect desktop;
    int width, height;
    int x, y;
  };
  // The 401x261 row shows that each half is rounded by itself: 512 - 200 is 312, while halving the
  // difference of 623 would give 311. Width 1020 gives 512 - 510 = 2, which is raised to 5. On the
  // desktop left of zero, -640 - 200 = -840 also becomes 5.
  const Case cases[] = {
      {{0, 0, 1024, 768}, 400, 260, 312, 254},
      {{0, 0, 1024, 768}, 401, 261, 312, 254},  // halves rounded down
      {{1920, 0, 3200, 1024}, 400, 260, 2360, 382},
      {{0, 0, 1024, 768}, 2000, 1000, 5, 5},  // larger than the desktop
      {{0, 0, 1024, 768}, 1020, 300, 5, 234},
      {{-1280, 0, 0, 1024}, 400, 260, 5, 382},  // the bound holds in desktop coordinates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    win::setDesktopSource([&c] { return c.desktop; });
    std::unique_ptr<win::Window> d = win::buildTemplate("KV_DRIVER_DIALOG");
    // The starting corner 50,60 must not influence the result; only the size is carried over.
    d->rect = {50, 60, 50 + c.width, 60 + c.height};
    EXPECT_EQ(kvmidi::CenterDialogOnDesktop(win::handleOf(d.get())), 1);
    EXPECT_EQ(d->rect, (win::Rect{c.x, c.y, c.x + c.width, c.y + c.height}));
    win::unregisterWindow(*d);
  }
}

// The messages by their numbers, and handles that are no dialog of the library's.
TEST_F(DialogProcedures, ProceduresAnswerOnlyTheirMessages) {
  std::unique_ptr<win::Window> setup = win::buildTemplate("KV_DRIVER_DIALOG");
  std::unique_ptr<win::Window> monitor = win::buildTemplate("DEBUG_DIALOG");
  // Its address is a handle that is not null and yet no window. The check for 0 at the end shows
  // that no procedure wrote through it.
  int bogus = 0;
  struct Case {
    win::DialogProc proc;
    KvWindowHandle window;
    unsigned message;
    KvWParam wParam;
    int result;
  };
  // In a command message the wParam is the button: 1 is OK, 2 is Cancel, and 3 is neither, so it
  // is answered with 0. A message the procedure handles is answered with 1 even when the handle is
  // unknown or null.
  const Case cases[] = {
      {&MidiSetupDlgProc, setup.get(), 0x0111, 3, 0},
      {&MidiSetupDlgProc, setup.get(), 0x0113, 0, 0},
      {&MidiSetupDlgProc, setup.get(), 0x0010, 0, 0},
      {&MidiSetupDlgProc, &bogus, 0x0111, 2, 1},
      {&MidiSetupDlgProc, nullptr, 0x0111, 2, 1},
      {&MidiInputDlgProc, monitor.get(), 0x0111, 3, 0},
      {&MidiInputDlgProc, monitor.get(), 0x0200, 0, 0},
      {&MidiInputDlgProc, monitor.get(), 0x0113, 0, 1},
      {&MidiInputDlgProc, &bogus, 0x0110, 0, 1},
      {&MidiInputDlgProc, nullptr, 0x0113, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + std::to_string(c.message) + " wParam " + std::to_string(c.wParam));
    EXPECT_EQ(c.proc(c.window, c.message, c.wParam, 0), c.result);
  }
  EXPECT_FALSE(setup->ended);
  EXPECT_FALSE(monitor->ended);
  EXPECT_EQ(bogus, 0);
  win::unregisterWindow(*setup);
  win::unregisterWindow(*monitor);
}

// The count starts anew when the monitor is created, so the first 9 bytes do not show. After that
// it adds up: 20 + 6 = 26, then 4 more make 30.
TEST_F(DialogProcedures, TheMonitorCountsTheSystemExclusiveBytesReceived) {
  auto& source = sources_[0];
  ASSERT_EQ(kvOpenMidiInput(const_cast<char*>("In A")), 1);
  kvStartMidiInput(8, 64);
  source->send(sysex(9));
  kvmidi::virt::flush();
  ASSERT_EQ(kvmidi::testing::receivedByteCount(), 9);

  kvCreateMidiInputDlg();
  KvWindowHandle monitor = kvmidi::g_monitorWindow.load();
  ASSERT_NE(monitor, nullptr);
  // Looked up once and used until the monitor is destroyed, since hiding it leaves its controls in
  // place.
  KvWindowHandle text = win::dialogItem(monitor, 260);
  EXPECT_EQ(win::windowText(text), "0 bytes received");
  EXPECT_FALSE(host_->deliverNotice(monitor)) << "nothing arrived since it was created";

  source->send(sysex(20));
  source->send(sysex(6));
  kvmidi::virt::flush();
  EXPECT_TRUE(host_->deliverNotice(monitor));
  EXPECT_EQ(win::windowText(text), "26 bytes received");

  // OK hides the monitor; it goes on counting until it is destroyed.
  EXPECT_EQ(MidiInputDlgProc(monitor, KV_WM_COMMAND, KV_IDOK, 0), 1);
  // Ending only marks a modeless window; its handle still leads to it, which is what lets the
  // later notice reach it.
  EXPECT_TRUE(win::fromHandle(monitor)->ended);
  EXPECT_EQ(win::fromHandle(monitor)->result, 1);
  source->send(sysex(4));
  kvmidi::virt::flush();
  EXPECT_TRUE(host_->deliverNotice(monitor));
  EXPECT_EQ(win::windowText(text), "30 bytes received");

  kvDestroyMidiInputDlg();
  EXPECT_EQ(kvmidi::g_monitorWindow.load(), nullptr);
  EXPECT_EQ(win::fromHandle(monitor), nullptr);
  source->send(sysex(5));
  kvmidi::virt::flush();
  EXPECT_FALSE(win::monitorNotice().take()) << "no monitor, no notice";
  // The window behind this handle has been freed, so the procedure may use the handle only to look
  // it up, not to reach through it.
  EXPECT_EQ(MidiInputDlgProc(monitor, KV_WM_TIMER, 0, 0), 1) << "a stale handle is ignored";
}

// A failed creation still restarts the byte count, which then reads 12. With no window to show it,
// the arriving bytes raise no notice, and destroying the missing monitor at the end must do
// nothing.
TEST_F(DialogProcedures, AMonitorThatCannotBeBuiltStaysNullAndIsNotNoticed) {
  ASSERT_EQ(kvOpenMidiInput(const_cast<char*>("In A")), 1);
  kvStartMidiInput(4, 64);
  host_->unbuildable = true;
  kvCreateMidiInputDlg();
  EXPECT_EQ(kvmidi::g_monitorWindow.load(), nullptr);
  sources_[0]->send(sysex(12));
  kvmidi::virt::flush();
  EXPECT_EQ(kvmidi::testing::receivedByteCount(), 12) << "counted from 0 all the same";
  EXPECT_FALSE(win::monitorNotice().take());
  kvDestroyMidiInputDlg();
}

// A second create replaces the first monitor instead of leaving it behind.
TEST_F(DialogProcedures, CreatingTheMonitorTwiceLeavesOne) {
  kvCreateMidiInputDlg();
  KvWindowHandle first = kvmidi::g_monitorWindow.load();
  kvCreateMidiInputDlg();
  KvWindowHandle second = kvmidi::g_monitorWindow.load();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(host_->modeless.size(), 1u);
  EXPECT_EQ(host_->modeless.count(second), 1u);
  // The second window may be given the address the first one had, so equal handles are allowed.
  // Only when they differ must the first lead nowhere.
  EXPECT_TRUE(first == second || win::fromHandle(first) == nullptr);
}

// The Qt dialogs come from a module beside the library; a program holding the library's code
// itself (as this test does) has none beside it. The dialogs then fail as without a display:
// said on stderr, the driver dialog's ports opened again from their records.
TEST_F(DialogProcedures, WithoutTheDialogModuleTheDialogsFailAndThePortsReopen) {
  ASSERT_EQ(kvOpenMidiInput(const_cast<char*>("In A")), 1);
  ASSERT_EQ(kvOpenMidiOutput(const_cast<char*>("Out A")), 1);
  // This replaces the scripted host, so host_ must not be used in the rest of this test.
  win::setDialogHost(nullptr);  // the Qt host, whose module is not there
  testing::internal::CaptureStderr();
  kvMidiDriverDialog();
  kvCreateMidiInputDlg();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("KvMidi32: the dialogs cannot be shown: "), std::string::npos) << said;
  // The first and last place of the prefix are the same, so it occurs once, although two dialogs
  // failed.
  EXPECT_EQ(said.find("KvMidi32:"), said.rfind("KvMidi32:")) << "said once: " << said;
  EXPECT_STREQ(kvmidi::g_input.name, "In A");
  EXPECT_NE(kvmidi::g_input.handle, nullptr);
  EXPECT_NE(kvmidi::g_output.handle, nullptr);
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
