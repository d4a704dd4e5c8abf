// Tells the user, once, when the main window first shows, that the settings file cannot be
// changed (a read-only folder or file): the configurations and the window's place were read
// from it, but nothing the user changes will be saved.
#pragma once

#include <QObject>

class CReadOnlyNotice final : public QObject {
 public:
  // Watches for the main window; needs the application object.
  CReadOnlyNotice();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_bChecked = false;
};
