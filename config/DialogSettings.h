// The main window's persistent state: its two menu options and its normal position, kept in
// the "Dialog Settings" key below the application key. The window itself is reached through
// IMainWindowState, which the real window implements; it is attached once it exists, and
// until then the window side does nothing.
#pragma once

#include <cstdint>

#include "config/AppKeyChain.h"

// Menu commands whose check marks show the two options.
inline constexpr unsigned kCmdConfirmExit = 32778;  // "&Confirm Exit"
inline constexpr unsigned kCmdAlwaysOnTop = 32780;  // "&Always on top"

// Key and value names (string table 106, 116 to 123).
inline constexpr const char kDialogSettingsKey[] = "Dialog Settings";
inline constexpr const char kValConfirmOnExit[] = "Confirm On Exit";
inline constexpr const char kValAlwaysOnTop[] = "Always On Top";
inline constexpr const char kValWinTop[] = "Win Top";
inline constexpr const char kValWinLeft[] = "Win Left";
inline constexpr const char kValWinRight[] = "Win Right";
inline constexpr const char kValWinBottom[] = "Win Bottom";
inline constexpr const char kValWinShow[] = "Win Show";
inline constexpr const char kValWinFlags[] = "Win Flags";

struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool operator==(const WindowRect&) const = default;
};

// The window's restored (normal) rectangle and how it is shown. Minimised and maximised
// positions are neither stored nor set.
struct WindowPlacement {
  std::uint32_t flags = 0;
  std::uint32_t showCmd = 0;
  WindowRect rcNormalPosition;
};

struct ScreenMetrics {
  int screenWidth = 0;
  int screenHeight = 0;
  int iconWidth = 0;
  int iconHeight = 0;
};

// The window's side of saving and restoring its state.
class IMainWindowState {
 public:
  virtual bool GetWindowPlacement(WindowPlacement* placement) = 0;
  virtual bool SetWindowPlacement(const WindowPlacement& placement) = 0;
  virtual void CheckMenuItem(unsigned command, bool checked) = 0;
  // Above all non-topmost windows when true; at the top of the non-topmost ones when false.
  // Neither moves nor sizes the window.
  virtual void SetTopmost(bool topmost) = 0;
  virtual ScreenMetrics GetScreenMetrics() = 0;
  // A line for the debugging output.
  virtual void DebugTrace(const char* text) = 0;

 protected:
  ~IMainWindowState() = default;
};

class CDialogSettings {
 public:
  // `window` may be null: then there is no placement to save or restore, and no menu, z-order
  // or trace to set.
  CDialogSettings(CAppKeyChain& app, IMainWindowState* window) : app_(app), window_(window) {}

  // Attaches the main window (null detaches it).
  void SetMainWindow(IMainWindowState* window) { window_ = window; }

  // Writes both options and the window's placement. Returns 1 when "Dialog Settings" could
  // be created or opened, else 0.
  int SaveDialogSettings();

  // Reads both options (defaults 1 and 0 when missing), shows them as check marks and sets
  // the z-order, then restores the placement when all six values are there, moved back onto
  // the screen if it lay beyond its right or bottom edge. Returns 1 when the placement was
  // restored, else 0.
  int RestoreDialogSettings();

  // Keeps a window reachable: a left (top) edge at or beyond the screen's width (height)
  // less the icon size less 100 is moved back to that line; the size is kept.
  static void KeepOnScreen(WindowRect& rect, const ScreenMetrics& metrics);

  std::int32_t m_bConfirmExit = 1;
  std::int32_t m_bAlwaysOnTop = 0;

 private:
  CAppKeyChain& app_;
  IMainWindowState* window_;
};
