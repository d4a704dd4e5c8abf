// qbctl's objects of static storage duration, as the window has its own: the configuration
// list, the application object, and the one device mirror.
#pragma once

#include "config/ConfigList.h"  // g_configList, g_activeConfig
#include "config/RemoteApp.h"   // theApp
#include "device/DeviceLink.h"

extern CDeviceLink g_deviceLink;
