/*
 * Saves and restores the two menu options and the window's placement as 32-bit values in one
 * registry key. Both directions open the application key through app_, work on the subkey, close
 * that subkey and then close the chain. Saving takes the placement from the window. Restoring
 * applies the options first, then collects all six placement values in a local structure, so that
 * an incomplete set never reaches the window.
 */
#include "config/DialogSettings.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// Takes the value apart by shifts, so the stored order is little-endian on every host: 300 (0x12C)
// becomes 2C 01 00 00.
bool WriteInt32(HKEY key, const char* name, std::uint32_t value) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return QbRegSetValue(key, name, REG_BINARY, bytes, sizeof bytes) == kRegOk;
}

// Reads at most four bytes, little-endian, over `value`: a shorter value replaces only the
// bytes it has. A missing or longer value fails and leaves `value` alone.
template <typename T>
bool ReadInt32(HKEY key, const char* name, T& value) {
  static_assert(sizeof(T) == 4);
  auto bits = static_cast<std::uint32_t>(value);
  std::uint8_t bytes[4];
  // The buffer starts with the current value's bytes, so a short stored value changes only the low
  // ones: 0x01020304 with a single stored byte FF gives 0x010203FF.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  std::uint32_t size = sizeof bytes;
  if (key == HKEY{} || QbRegQueryValue(key, name, nullptr, bytes, &size) != kRegOk) return false;
  bits = 0;
  for (int i = 3; i >= 0; --i)
    bits = (bits << 8) | bytes[i];
  value = static_cast<T>(bits);
  return true;
}

// Narrows to 32 bits by clamping, so an extreme stored position ends at the limit instead of
// wrapping round to the other side.
std::int32_t Saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

int CDialogSettings::SaveDialogSettings() {
  HKEY appKey{};
  (void)app_.OpenAppKey(&appKey);  // without the key the create below fails
  HKEY key{};
  if (QbRegCreateKey(appKey, kDialogSettingsKey, KEY_ALL_ACCESS, &key) != kRegOk) {
    (void)app_.CloseAppKey();  // nothing was written
    return 0;
  }
  bool written = WriteInt32(key, kValConfirmOnExit, static_cast<std::uint32_t>(m_bConfirmExit));
  // The results are joined with &= rather than &&, so one refused value does not keep the
  // following ones from being written.
  written &= WriteInt32(key, kValAlwaysOnTop, static_cast<std::uint32_t>(m_bAlwaysOnTop));
  WindowPlacement placement;
  // Without a placement the six stored values stay as they were, and the result depends on the
  // options alone.
  if (window_ != nullptr && window_->GetWindowPlacement(&placement)) {
    const WindowRect& rc = placement.rcNormalPosition;
    written &= WriteInt32(key, kValWinTop, static_cast<std::uint32_t>(rc.top));
    written &= WriteInt32(key, kValWinLeft, static_cast<std::uint32_t>(rc.left));
    written &= WriteInt32(key, kValWinRight, static_cast<std::uint32_t>(rc.right));
    written &= WriteInt32(key, kValWinBottom, static_cast<std::uint32_t>(rc.bottom));
    written &= WriteInt32(key, kValWinShow, placement.showCmd);
    written &= WriteInt32(key, kValWinFlags, placement.flags);
  }
  (void)QbRegCloseKey(key);  // the chain's last close reports the save
  const bool saved = app_.CloseAppKey() != 0;
  return written && saved ? 1 : 0;
}

int CDialogSettings::RestoreDialogSettings() {
  if (window_ != nullptr) window_->DebugTrace("Restoring main dialog settings.\n");
  HKEY appKey{};
  (void)app_.OpenAppKey(&appKey);  // without the key every read below fails
  HKEY key{};
  (void)QbRegOpenKey(appKey, kDialogSettingsKey, KEY_READ, &key);  // likewise

  // A failed read leaves the member as it was, so the default has to be set explicitly.
  if (!ReadInt32(key, kValConfirmOnExit, m_bConfirmExit)) m_bConfirmExit = 1;
  if (!ReadInt32(key, kValAlwaysOnTop, m_bAlwaysOnTop)) m_bAlwaysOnTop = 0;
  if (window_ != nullptr) {
    window_->CheckMenuItem(kCmdConfirmExit, m_bConfirmExit != 0);
    window_->CheckMenuItem(kCmdAlwaysOnTop, m_bAlwaysOnTop != 0);
    window_->SetTopmost(m_bAlwaysOnTop != 0);
  }

  WindowPlacement placement;
  WindowRect& rc = placement.rcNormalPosition;
  bool complete = ReadInt32(key, kValWinTop, rc.top) && ReadInt32(key, kValWinLeft, rc.left) &&
                  ReadInt32(key, kValWinRight, rc.right) &&
                  ReadInt32(key, kValWinBottom, rc.bottom) &&
                  ReadInt32(key, kValWinShow, placement.showCmd) &&
                  ReadInt32(key, kValWinFlags, placement.flags);
  if (key != HKEY{}) (void)QbRegCloseKey(key);
  (void)app_.CloseAppKey();  // a read has nothing to save
  if (!complete || window_ == nullptr) return 0;

  KeepOnScreen(rc, window_->GetScreenMetrics());
  return window_->SetWindowPlacement(placement) ? 1 : 0;
}

void CDialogSettings::KeepOnScreen(WindowRect& rect, const ScreenMetrics& metrics) {
  // Works in 64 bits so that extreme coordinates cannot overflow. With a screen 1920 wide and an
  // icon of 32 the limit is 1788: a window from 2000 to 2600 shifts by 212 to 1788 and 2388.
  std::int64_t limitX = std::int64_t{metrics.screenWidth} - metrics.iconWidth - 100;
  std::int64_t limitY = std::int64_t{metrics.screenHeight} - metrics.iconHeight - 100;
  if (rect.left >= limitX) {
    std::int64_t shift = rect.left - limitX;
    rect.left = Saturate(limitX);
    rect.right = Saturate(rect.right - shift);
  }
  if (rect.top >= limitY) {
    std::int64_t shift = rect.top - limitY;
    rect.top = Saturate(limitY);
    rect.bottom = Saturate(rect.bottom - shift);
  }
}
