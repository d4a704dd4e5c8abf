// The unit's port pair between runs: the pair the probe found is remembered in the settings,
// and its output is asked first the next time the built-in names are not there.
#pragma once

#include "device/DeviceLink.h"

// Before discovery: hands the remembered pair to the link.
void LoadRememberedPorts(CDeviceLink& link);
// After a discovery or a choice: remembers the open pair unless it was found by the built-in
// names (tried first anyway) or chosen on the command line for this run only.
void RememberOpenPorts(const CDeviceLink& link);
