// The dialog module: the dialogs as Qt widgets. The widgets only show the window records and turn
// the user's actions into messages for the dialog procedure; the procedure
// decides everything.
//
// The user-interface thread: a client's QApplication thread when it has one,
// else a thread of the library's own that runs a QApplication, started at the
// first dialog (when there is a display to show it on). A caller on another
// thread waits until the work on the user-interface thread is done.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "common/DisplayCheck.h"
#include "portlib/window/DialogModule.h"

namespace kvmidi::win {

namespace {

// The library's window layer, as handed over when the module was loaded.
const WindowCalls* g_calls = nullptr;

class DialogWidget final : public QDialog, public WindowView {
 public:
  DialogWidget(std::unique_ptr<Window> model, DialogProc proc) : model_(std::move(model)) {
    model_->proc = proc;
    model_->view = this;
    setWindowTitle(QString::fromStdString(model_->text));
    setFixedSize(model_->rect.width(), model_->rect.height());
    for (auto& c : model_->children)
      addControl(*c);
  }
  ~DialogWidget() override {
    g_calls->unregisterWindow(*model_);
    model_->view = nullptr;
  }

  Window& model() { return *model_; }
  KvWindowHandle handle() { return handleOf(model_.get()); }

  void controlChanged(Window& control) override {
    QWidget* w = widgets_.value(&control);
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      const QSignalBlocker block(list);
      if (list->count() != static_cast<int>(control.rows.size())) {
        list->clear();
        for (const auto& row : control.rows)
          list->addItem(QString::fromStdString(row));
      }
      list->setCurrentRow(control.selected);
      if (control.selected < 0) list->clearSelection();
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(QString::fromStdString(control.text));
    }
  }
  void moved(Window& dialog) override { move(dialog.rect.left, dialog.rect.top); }
  void ended(Window& dialog) override { QDialog::done(dialog.result); }

  // Escape and the window's close button are Cancel, as the procedure decides it.
  void reject() override { (void)g_calls->sendMessage(handle(), kCommand, kIdCancel, 0); }

 private:
  void addControl(Window& c) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::ListBox: {
        auto* list = new QListWidget(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // Only a row the user selected counts: Qt makes a row current when the list takes
        // the focus, without selecting it.
        QObject::connect(list, &QListWidget::itemSelectionChanged, list, [&c, list] {
          const QModelIndexList rows = list->selectionModel()->selectedRows();
          c.selected = rows.isEmpty() ? -1 : rows.front().row();
        });
        w = list;
        break;
      }
      case Kind::Static: {
        auto* label = new QLabel(QString::fromStdString(c.text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        w = label;
        break;
      }
      case Kind::Button: {
        auto* button = new QPushButton(QString::fromStdString(c.text), this);
        button->setAutoDefault(c.id == kIdOk);
        button->setDefault(c.id == kIdOk);
        const int id = c.id;
        QObject::connect(button, &QPushButton::clicked, this, [this, id] {
          (void)g_calls->sendMessage(handle(), kCommand, static_cast<KvWParam>(id), 0);
        });
        w = button;
        break;
      }
      case Kind::Dialog:
        return;
    }
    w->setObjectName(QString::number(c.id));
    w->setGeometry(c.rect.left, c.rect.top, c.rect.width(), c.rect.height());
    widgets_.insert(&c, w);
  }

  std::unique_ptr<Window> model_;
  QHash<Window*, QWidget*> widgets_;
};

// The library's own user-interface thread, for clients without a QApplication. It
// lives until the process exits; it is stopped then before Qt's own objects of static
// storage go (see stopOwnUiThreadAtExit).
class OwnUiThread {
 public:
  // Ends the application and waits for the thread. Later calls, and a call on the
  // thread itself, do nothing.
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
    if (app_ != nullptr)
      QMetaObject::invokeMethod(
          app_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    lock.unlock();
    thread_.join();
  }

  // The running application, started on first use; null without a display or once stopped.
  QApplication* app() {
    std::unique_lock lock(mutex_);
    if (stopped_) return nullptr;
    if (!thread_.joinable()) {
      if (!qb::DisplayNamed()) return nullptr;  // Qt would abort without a display
      thread_ = std::thread([this] { run(); });
    }
    ready_.wait(lock, [this] { return started_; });
    return app_;
  }

 private:
  void run() {
    static int argc = 1;
    static char name[] = "KvMidi32";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    {
      std::lock_guard lock(mutex_);
      app_ = &app;
      started_ = true;
    }
    ready_.notify_all();
    app.exec();
    // Dialogs still open at the end (a monitor never destroyed) go before the application.
    qDeleteAll(QApplication::topLevelWidgets());
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::thread thread_;
  QApplication* app_ = nullptr;
  bool started_ = false;
  bool stopped_ = false;
};

// Never destroyed: its thread is stopped by the exit handler below instead.
OwnUiThread& ownUiThread() {
  static OwnUiThread* thread = new OwnUiThread;
  return *thread;
}

// Exit handlers run in the reverse order of their registration, and Qt registers the
// clean-up of objects it creates while it shows a dialog. Registered again after each
// piece of work on the thread, the stop runs before any of them: the application ends
// while everything it uses still exists.
void stopOwnUiThreadAtExit() {
  ownUiThread().stop();
}

// The application whose thread shows the dialogs: the client's, or the library's
// own once it has started one; null when there is none.
QObject* uiApplication(bool* ownsThread) {
  static std::mutex mutex;
  static bool own = false;
  std::lock_guard lock(mutex);
  *ownsThread = true;
  if (own) return ownUiThread().app();
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    *ownsThread = false;
    return qobject_cast<QApplication*>(existing);  // widgets need a QApplication
  }
  QApplication* app = ownUiThread().app();
  own = app != nullptr;
  return app;
}

// Runs `work` on the user-interface thread and returns when it is done; false
// when there is none.
bool runOnUi(const std::function<void()>& work) {
  bool ownsThread = false;
  QObject* app = uiApplication(&ownsThread);
  if (app == nullptr) return false;
  if (QThread::currentThread() == app->thread()) {
    work();
    return true;
  }
  // The caller waits on a lock of ours rather than Qt's blocking call, so that the
  // hand-over is one ThreadSanitizer can see.
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  QMetaObject::invokeMethod(
      app,
      [done, &work] {
        work();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
      },
      Qt::QueuedConnection);
  {
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&done] { return done->done; });
  }
  if (ownsThread) (void)std::atexit(&stopOwnUiThreadAtExit);  // no room left: nothing better to do
  return true;
}

DialogWidget* widgetOf(KvWindowHandle dialog) {
  Window* w = g_calls->fromHandle(dialog);
  return w ? dynamic_cast<DialogWidget*>(w->view) : nullptr;
}

Rect screenRect() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {0, 0, 1024, 768};
  const QRect g = screen->geometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

DialogWidget* makeDialog(const char* templateName, DialogProc proc) {
  std::unique_ptr<Window> model = g_calls->buildTemplate(templateName);
  if (!model) return nullptr;
  g_calls->setDesktopSource(&screenRect);
  auto* dialog = new DialogWidget(std::move(model), proc);
  dialog->setObjectName(QString::fromUtf8(templateName));
  return dialog;
}

class QtDialogHost final : public DialogHost {
 public:
  int runModal(const char* templateName, KvWindowHandle, DialogProc proc, KvLParam param) override {
    int result = -1;
    runOnUi([&] {
      std::unique_ptr<DialogWidget> dialog(makeDialog(templateName, proc));
      if (!dialog) return;
      dialog->setModal(true);
      (void)g_calls->sendMessage(dialog->handle(), kInitDialog, 0, param);
      if (dialog->model().ended) {
        result = dialog->model().result;
        return;
      }
      // The procedure ends the dialog; exec() returns its result.
      result = dialog->exec();
    });
    return result;
  }

  KvWindowHandle createModeless(const char* templateName, KvWindowHandle, DialogProc proc,
                                KvLParam param, Notice* notice) override {
    KvWindowHandle handle = nullptr;
    runOnUi([&] {
      DialogWidget* dialog = makeDialog(templateName, proc);
      if (dialog == nullptr) return;
      handle = dialog->handle();
      if (notice != nullptr) watch(*dialog, *notice);
      (void)g_calls->sendMessage(handle, kInitDialog, 0, param);
      if (dialog->model().visible) dialog->show();
      dialog->update();
    });
    return handle;
  }

  void destroy(KvWindowHandle dialog) override {
    runOnUi([&] { delete widgetOf(dialog); });
  }

 private:
  static void watch(DialogWidget& dialog, Notice& notice) {
    const KvWindowHandle handle = dialog.handle();
    auto deliver = [handle, &notice] {
      if (g_calls->takeNotice(notice)) (void)g_calls->sendMessage(handle, kTimer, 0, 0);
    };
    (void)g_calls->takeNotice(notice);  // notices from before the dialog are not its own
    if (notice.descriptor() >= 0) {
      auto* notifier = new QSocketNotifier(notice.descriptor(), QSocketNotifier::Read, &dialog);
      QObject::connect(notifier, &QSocketNotifier::activated, &dialog, deliver);
    } else {
      auto* timer = new QTimer(&dialog);
      QObject::connect(timer, &QTimer::timeout, &dialog, deliver);
      timer->start(50);
    }
  }
};

std::unique_ptr<DialogHost> makeHost() {
  return std::make_unique<QtDialogHost>();
}

// The setup dialog's warning comes while the dialog initialises, before it shows (it is then
// centred on the desktop): the box is centred over the dialog where it is shown, else on the
// desktop where it will be, and wide enough for a title bar to show its caption whole.
class WarningBox final : public QMessageBox {
 public:
  WarningBox(const QString& caption, const QString& text, QWidget* parent)
      : QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent) {
    QFont bold = font();
    bold.setBold(true);
    // The title bar's icon and buttons take about this much beside the caption.
    constexpr int kTitleBarChrome = 120;
    const int captionWidth = QFontMetrics(bold).horizontalAdvance(caption) + kTitleBarChrome;
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
      grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    grid->rowCount(), 0, 1, grid->columnCount());
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QWidget* over = parentWidget();
    QRect area = over != nullptr && over->isVisible() ? over->frameGeometry() : QRect();
    if (area.isEmpty()) {
      const QScreen* screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
      area = screen != nullptr ? screen->geometry() : QRect();
    }
    if (!area.isEmpty()) move(area.center() - rect().center());
  }
};

void showWarning(KvWindowHandle owner, const char* text, const char* caption) {
  DialogWidget* parent = widgetOf(owner);
  if (parent == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return;
  }
  WarningBox box(QString::fromUtf8(caption), QString::fromUtf8(text), parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

const DialogModule kModule{&makeHost, &showWarning};

}  // namespace

}  // namespace kvmidi::win

extern "C" __attribute__((visibility("default"))) const kvmidi::win::DialogModule*
kvmidiDialogModule(const kvmidi::win::WindowCalls* calls, int abi) {
  if (abi != kvmidi::win::kDialogModuleAbi || calls == nullptr) return nullptr;
  kvmidi::win::g_calls = calls;
  return &kvmidi::win::kModule;
}
