// The application object: it holds the key chain through which every registry access goes,
// and the main window's saved state. The window is attached once it exists; until then the
// window side does nothing.
#pragma once

#include "config/AppKeyChain.h"
#include "config/DialogSettings.h"

// Forwards to the attached main window; with none, no placement, menu or trace.
class CMainWindowSlot : public IMainWindowState {
 public:
  void SetMainWindow(IMainWindowState* window) { m_pWindow = window; }

  bool GetWindowPlacement(WindowPlacement* placement) override;
  bool SetWindowPlacement(const WindowPlacement& placement) override;
  void CheckMenuItem(unsigned command, bool checked) override;
  void SetTopmost(bool topmost) override;
  ScreenMetrics GetScreenMetrics() override;
  void DebugTrace(const char* text) override;

 protected:
  ~CMainWindowSlot() = default;

 private:
  IMainWindowState* m_pWindow = nullptr;
};

class CRemoteApp : public CAppKeyChain, public CMainWindowSlot, public CDialogSettings {
 public:
  CRemoteApp() : CDialogSettings(*this, *this) {}
};

// The one application object.
extern CRemoteApp theApp;
