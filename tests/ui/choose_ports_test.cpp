// "Choose Ports…", offscreen: the lists with their transports, Detect marking the pair that
// answered, what OK takes, and the item in the main window's Hardware menu.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "tests/ui/ui_fixture.h"
#include "ui/ChoosePortsDlg.h"
#include "ui/UnitWatch.h"

namespace {

using qbtest::Child;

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
  std::shared_ptr<kvmidi::virt::Source> cardIn_;
  std::shared_ptr<kvmidi::virt::Sink> cardOut_;
};

// Every device is listed with its transport and the open pair is selected; Detect marks and
// selects the pair that answered, or says that none did and keeps the selection; OK takes
// what is selected and is offered only with both sides chosen.
TEST_F(ChoosePorts, ListsMarksTheAnsweringPairAndTakesTheSelection) {
  using Dlg = CChoosePortsDlg;
  ProbedPorts answer{"Card in", "Card out", 2};
  int detected = 0;
  CChoosePortsDlg dlg(nullptr, qb::kUsbInputPortName, qb::kUsbOutputPortName, [&] {
    ++detected;
    return answer;
  });
  dlg.show();
  EXPECT_EQ(Rows(dlg, Dlg::IDC_INPUTS),
            (QStringList{Dlg::RowText(qb::kUsbInputPortName, "virtual", false),
                         Dlg::RowText("Card in", "virtual", false)}));
  EXPECT_EQ(Current(dlg, Dlg::IDC_OUTPUTS), Dlg::RowText(qb::kUsbOutputPortName, "virtual", false));
  EXPECT_TRUE(Child<QPushButton>(dlg, IDOK)->isEnabled());
  EXPECT_FALSE(Child<QListWidget>(dlg, Dlg::IDC_INPUTS)->accessibleName().isEmpty());
  EXPECT_EQ(Child<QPushButton>(dlg, Dlg::IDC_DETECT)->accessibleName(), "Detect");

  Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
  EXPECT_EQ(detected, 1);
  EXPECT_EQ(Current(dlg, Dlg::IDC_INPUTS), Dlg::RowText("Card in", "virtual", true));
  EXPECT_EQ(Current(dlg, Dlg::IDC_OUTPUTS), Dlg::RowText("Card out", "virtual", true));
  EXPECT_EQ(dlg.ChosenInput(), "Card in");
  EXPECT_EQ(dlg.ChosenOutput(), "Card out");
  EXPECT_TRUE(Child<QLabel>(dlg, Dlg::IDC_RESULT)->text().contains("answered"));

  answer = {};
  Child<QListWidget>(dlg, Dlg::IDC_OUTPUTS)->setCurrentRow(0);
  Child<QPushButton>(dlg, Dlg::IDC_DETECT)->click();
  EXPECT_TRUE(Child<QLabel>(dlg, Dlg::IDC_RESULT)->text().startsWith("No device"));
  EXPECT_EQ(dlg.ChosenInput(), "Card in") << "the selection stays";
  EXPECT_EQ(dlg.ChosenOutput(), qb::kUsbOutputPortName);
  EXPECT_EQ(Rows(dlg, Dlg::IDC_OUTPUTS).filter("answered").size(), 0) << "no mark is left";

  Child<QListWidget>(dlg, Dlg::IDC_INPUTS)->setCurrentRow(-1);
  EXPECT_FALSE(Child<QPushButton>(dlg, IDOK)->isEnabled());
}

// The Hardware menu offers it; cancelled, the open pair stays open. A pair chosen there is
// opened at once and remembered in the settings.
TEST_F(ChoosePorts, TheMenuItemOpensTheChosenPairAndRemembersIt) {
  ASSERT_TRUE(OpenWindow());
  auto* action = window->findChild<QAction*>("choosePorts");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(qobject_cast<QMenu*>(action->parent())->title(), "Ha&rdware");
  EXPECT_EQ(action->text(), QString::fromUtf8("C&hoose Ports\u2026"));

  qbtest::OnModal<CChoosePortsDlg>([](CChoosePortsDlg& dlg) { dlg.reject(); });
  action->trigger();
  EXPECT_EQ(g_deviceLink.IsOutputOpen(), 1);

  qbtest::OnModal<CChoosePortsDlg>([](CChoosePortsDlg& dlg) {
    Child<QListWidget>(dlg, CChoosePortsDlg::IDC_INPUTS)->setCurrentRow(1);
    Child<QListWidget>(dlg, CChoosePortsDlg::IDC_OUTPUTS)->setCurrentRow(1);
    Child<QPushButton>(dlg, IDOK)->click();
  });
  action->trigger();
  char name[80] = {};
  kvGetMidiOutputName(name, sizeof name);
  EXPECT_STREQ(name, "Card out");
  EXPECT_EQ(g_deviceLink.IsInputOpen(), 1);
  qb::store::RememberedPorts remembered;
  ASSERT_EQ(qb::store::ReadRememberedPorts(theApp, remembered), 1);
  EXPECT_EQ(remembered.input, "Card in");
  EXPECT_EQ(remembered.output, "Card out");
}

}  // namespace
