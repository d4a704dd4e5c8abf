// SIGTERM, SIGINT and SIGHUP (a service manager, `kill`, Ctrl+C, a closed terminal or a
// session without session management) end the program the way its exit routine does, but
// without the routine's questions: the window state is saved, the main window ends, and the
// teardown of the program's static objects then writes the configurations back, as after
// any exit. The program's exit status is then 0.
#pragma once

#include <QObject>

class QSocketNotifier;

class CExitSignals final : public QObject {
 public:
  // Installs the handlers; needs the application object. False from Installed() when the
  // handlers could not be set up: the signals then end the program as before.
  CExitSignals();
  // From here on the three signals are ignored, so the teardown that follows completes its
  // saves.
  ~CExitSignals() override;
  CExitSignals(const CExitSignals&) = delete;
  CExitSignals& operator=(const CExitSignals&) = delete;

  bool Installed() const { return m_pNotifier != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnSignal();
  // Ends the main window once it runs; until then waits for it to show.
  void Finish();

  QSocketNotifier* m_pNotifier = nullptr;
  bool m_bEnding = false;    // a signal came
  bool m_bFinished = false;  // the main window was ended
};
