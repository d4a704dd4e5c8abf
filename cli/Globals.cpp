#include "cli/Globals.h"

// Keep this order: each object's destruction still uses those defined above it (the device
// mirror writes the list back through the application object's key chain).
CConfigList g_configList;
POSITION g_activeConfig = nullptr;
CRemoteApp theApp;
CDeviceLink g_deviceLink;
