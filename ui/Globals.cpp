#include "ui/Globals.h"

// Keep this order: each object's destruction still uses those defined above it.
CConfigList g_configList;
POSITION g_activeConfig = nullptr;
CRemoteApp theApp;
CDeviceLink g_deviceLink;
