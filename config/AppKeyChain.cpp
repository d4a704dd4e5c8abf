/*
 * Each link is opened below the previous one and cached, so a repeated OpenAppKey tries only the
 * links still 0. The handle in *out stays the chain's own: CloseAppKey closes it, not the caller.
 */
#include "config/AppKeyChain.h"

// A link that cannot be opened stays 0; the last one tells the caller.
int CAppKeyChain::OpenAppKey(HKEY* out) {
  if (m_hKeyUser == HKEY{}) (void)QbRegOpenKey(HKEY_CURRENT_USER, nullptr, KEY_WRITE, &m_hKeyUser);
  if (m_hKeySoftware == HKEY{})
    (void)QbRegOpenKey(m_hKeyUser, "Software", KEY_WRITE, &m_hKeySoftware);
  if (m_hKeyMaker == HKEY{}) {
    (void)QbRegCreateKey(m_hKeySoftware, kMakerKeyName, KEY_ALL_ACCESS, &m_hKeyMaker);
  }
  if (m_hKeyApp == HKEY{})
    (void)QbRegCreateKey(m_hKeyMaker, kAppKeyName, KEY_ALL_ACCESS, &m_hKeyApp);
  *out = m_hKeyApp;
  return m_hKeyApp != HKEY{} ? 1 : 0;
}

int CAppKeyChain::CloseAppKey() {
  int result = 1;
  // A failed close does not end the loop, so the outer links are still released.
  for (HKEY* key : {&m_hKeyApp, &m_hKeyMaker, &m_hKeySoftware, &m_hKeyUser}) {
    if (*key != HKEY{} && QbRegCloseKey(*key) == kRegIoError) result = 0;
    *key = HKEY{};
  }
  return result;
}
