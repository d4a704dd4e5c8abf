#include "ui/ExitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "config/RemoteApp.h"
#include "ui/RemoteDlg.h"

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: the handler only writes a byte, the event loop reads it. Never closed, so a
// late signal can never write into a descriptor that has been reused.
int g_signalPipe[2] = {-1, -1};

void OnExitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else is safe to do here.
  (void)!::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

CRemoteDlg* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<CRemoteDlg*>(widget)) return window;
  }
  return nullptr;
}

// Cancels a modal dialog, not the main window, as its Cancel button would, without its
// questions. Other dialogs are rejected as Escape would: the start-up progress window then
// skips the remaining reads instead of reading on, hidden, from a unit that may be gone.
void Cancel(QDialog* dialog) {
  if (auto* own = dynamic_cast<CQbDialog*>(dialog)) {
    own->EndDialog(IDCANCEL);
  } else {
    dialog->reject();
  }
}

bool IsOtherDialog(QWidget* widget) {
  return qobject_cast<QDialog*>(widget) != nullptr && qobject_cast<CRemoteDlg*>(widget) == nullptr;
}

}  // namespace

CExitSignals::CExitSignals() {
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_pNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
  connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnSignal(); });
  struct sigaction action {};
  action.sa_handler = OnExitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kExitSignals)
    ::sigaction(signal, &action, nullptr);
  qApp->installEventFilter(this);
}

CExitSignals::~CExitSignals() {
  if (!Installed()) return;
  for (int signal : kExitSignals)
    ::signal(signal, SIG_IGN);
}

void CExitSignals::OnSignal() {
  char bytes[64];
  while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
  }
  if (m_bEnding) return;  // already on its way out
  m_bEnding = true;
  // Any dialog open now is cancelled, the main window's question at start among them.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (IsOtherDialog(widget) && widget->isVisible()) Cancel(static_cast<QDialog*>(widget));
  }
  Finish();
}

void CExitSignals::Finish() {
  CRemoteDlg* window = MainWindow();
  // Before the window runs its state has not been restored, and saving it would overwrite
  // the stored one with the defaults: wait for it to show.
  if (m_bFinished || window == nullptr || !window->isVisible() || window->HasEnded()) return;
  m_bFinished = true;
  (void)theApp.SaveDialogSettings();  // a failed save has already been told on stderr
  window->EndDialog(IDOK);
}

bool CExitSignals::eventFilter(QObject* watched, QEvent* event) {
  if (m_bEnding && event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow()) {
      // Whatever opens while the program ends is cancelled; the main window, once it runs,
      // ends. Both after the show has been handled.
      if (IsOtherDialog(widget)) {
        QTimer::singleShot(0, widget, [widget] { Cancel(static_cast<QDialog*>(widget)); });
      } else if (qobject_cast<CRemoteDlg*>(widget) != nullptr) {
        QTimer::singleShot(0, this, [this] { Finish(); });
      }
    }
  }
  return QObject::eventFilter(watched, event);
}
