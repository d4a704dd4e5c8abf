// The application's key chain: HKEY_CURRENT_USER\Software\Vorlane\Quillbeck8x8RC, reached
// through four cached handles that live for one registry access only. The application object
// holds it; every registry access opens the chain first and closes it before it returns.
#pragma once

#include "config/registry/Registry.h"

// Key names of the chain (string table 105 and 107).
inline constexpr const char kMakerKeyName[] = "Vorlane";
inline constexpr const char kAppKeyName[] = "Quillbeck8x8RC";

class CAppKeyChain {
 public:
  CAppKeyChain() = default;
  CAppKeyChain(const CAppKeyChain&) = delete;
  CAppKeyChain& operator=(const CAppKeyChain&) = delete;
  // Past every access, nobody is left to hear of a failed save.
  virtual ~CAppKeyChain() { (void)CloseAppKey(); }

  // Opens the missing links of the chain, creating the maker's and the application's keys
  // where needed, and stores the application key in *out. A link that cannot be opened stays
  // 0 and is tried again next time; *out is then 0 and the call returns 0, else 1.
  // The first open handle locks and reloads the settings file.
  [[nodiscard]] int OpenAppKey(HKEY* out);

  // Closes the four links, innermost first, and sets them to 0. When the last open handle
  // goes, the settings file is written if it changed and unlocked. Returns 1, or 0 when that
  // write failed.
  [[nodiscard]] int CloseAppKey();

 protected:
  HKEY m_hKeyUser{};
  HKEY m_hKeySoftware{};
  HKEY m_hKeyMaker{};
  HKEY m_hKeyApp{};
};
