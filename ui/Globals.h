// The program's objects of static storage duration. They are defined in one file, so they
// are constructed in this order and destroyed in the reverse one: the device mirror's
// destruction writes the list's entries back through the application object's key chain,
// so it must go first.
#pragma once

#include "config/ConfigList.h"  // g_configList, g_activeConfig
#include "config/RemoteApp.h"   // theApp
#include "device/DeviceLink.h"

// The one device mirror.
extern CDeviceLink g_deviceLink;
