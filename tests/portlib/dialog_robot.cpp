// A stand-in for the user, loaded into a client that has no Qt of its own
// (LD_PRELOAD): once the library has started its QApplication, it answers the
// library's dialogs and reports what they show on standard output:
//   "robot started"          the library's QApplication exists
//   "robot warning <text>"   a warning box, answered with OK (new lines as '|')
//   "robot picked"           the rows named by KV_ROBOT_INPUT and KV_ROBOT_OUTPUT
//                            chosen in the setup dialog and OK pressed
//   "robot monitor <text>"   the monitor's text, whenever it changes
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

void report(const QString& line) {
  std::printf("robot %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

bool pick(QListWidget* list, const QByteArray& name) {
  if (list == nullptr) return false;
  const auto items = list->findItems(QString::fromUtf8(name), Qt::MatchExactly);
  if (items.isEmpty()) return false;
  list->setCurrentItem(items.front());
  return true;
}

void look() {
  static QString lastMonitorText;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      report("warning " + box->text().replace('\n', '|'));
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (w->objectName() == "KV_DRIVER_DIALOG" && QApplication::activeModalWidget() == w) {
      const bool in = pick(w->findChild<QListWidget*>("180"), qgetenv("KV_ROBOT_INPUT"));
      const bool out = pick(w->findChild<QListWidget*>("181"), qgetenv("KV_ROBOT_OUTPUT"));
      report(in && out ? "picked" : "missing a row");
      w->findChild<QPushButton*>("1")->click();
      return;
    }
    if (w->objectName() == "DEBUG_DIALOG") {
      auto* label = w->findChild<QLabel*>("260");
      if (label != nullptr && label->text() != lastMonitorText) {
        lastMonitorText = label->text();
        report("monitor " + lastMonitorText);
      }
    }
  }
}

void start() {
  report("started");
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, &look);
  timer->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
