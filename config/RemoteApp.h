// The application object: it holds the key chain through which every registry access goes,
// and the main window's saved state. The window is attached once it exists
// (SetMainWindow); until then the window side does nothing.
#pragma once

#include "config/AppKeyChain.h"
#include "config/DialogSettings.h"

class CRemoteApp : public CAppKeyChain, public CDialogSettings {
 public:
  CRemoteApp() : CDialogSettings(*this, nullptr) {}
};

// The one application object.
extern CRemoteApp theApp;
