/*
 * Passes each call on to the window in m_pWindow while there is one. With a null pointer the
 * placement calls return false, the metrics are all zero and the other calls do nothing, so
 * callers need no check of their own.
 */
#include "config/RemoteApp.h"

bool CMainWindowSlot::GetWindowPlacement(WindowPlacement* placement) {
  return m_pWindow != nullptr && m_pWindow->GetWindowPlacement(placement);
}

bool CMainWindowSlot::SetWindowPlacement(const WindowPlacement& placement) {
  return m_pWindow != nullptr && m_pWindow->SetWindowPlacement(placement);
}

void CMainWindowSlot::CheckMenuItem(unsigned command, bool checked) {
  if (m_pWindow != nullptr) m_pWindow->CheckMenuItem(command, checked);
}

void CMainWindowSlot::SetTopmost(bool topmost) {
  if (m_pWindow != nullptr) m_pWindow->SetTopmost(topmost);
}

ScreenMetrics CMainWindowSlot::GetScreenMetrics() {
  return m_pWindow != nullptr ? m_pWindow->GetScreenMetrics() : ScreenMetrics{};
}

void CMainWindowSlot::DebugTrace(const char* text) {
  if (m_pWindow != nullptr) m_pWindow->DebugTrace(text);
}
