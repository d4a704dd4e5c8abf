#include "ui/ReadOnlyNotice.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "config/registry/Registry.h"
#include "ui/DialogBase.h"
#include "ui/RemoteDlg.h"
#include "ui/Strings.h"

CReadOnlyNotice::CReadOnlyNotice() {
  qApp->installEventFilter(this);
}

bool CReadOnlyNotice::eventFilter(QObject* watched, QEvent* event) {
  if (!m_bChecked && event->type() == QEvent::Show) {
    if (auto* window = qobject_cast<CRemoteDlg*>(watched)) {
      // By now the window has read its state: the last access tells.
      m_bChecked = true;
      qApp->removeEventFilter(this);
      if (QbRegStoreReadOnly()) {
        // After the show, so that the box stands over the window.
        QTimer::singleShot(0, window, [owner = QPointer<CRemoteDlg>(window)] {
          if (owner) {
            (void)QbMessageBox(owner, IDS_SETTINGS_READ_ONLY, IDS_WARNING, MbButtons::Ok,
                               MbIcon::Exclamation);  // an OK box has one answer
          }
        });
      }
    }
  }
  return QObject::eventFilter(watched, event);
}
