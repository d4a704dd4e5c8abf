// The store's globals for tests that make their own CDeviceLink: the configuration list and
// the application object, in the program's order, without the program's device mirror.
#include "ConfigList.h"
#include "RemoteApp.h"

CConfigList g_configList;
POSITION g_activeConfig = nullptr;
CRemoteApp theApp;
