#include "ui/UnitPorts.h"

#include "config/PortMemory.h"
#include "config/RemoteApp.h"

void LoadRememberedPorts(CDeviceLink& link) {
  qb::store::RememberedPorts ports;
  (void)qb::store::ReadRememberedPorts(theApp, ports);  // nothing remembered: probe as usual
  link.SetRememberedPorts(ports.input, ports.output);
}

void RememberOpenPorts(const CDeviceLink& link) {
  if (link.GetFoundBy() != CDeviceLink::FoundBy::Probe) return;
  if (!link.IsInputOpen() || !link.IsOutputOpen()) return;
  // A pair not remembered is found again by the probe next time: nothing to tell the user.
  (void)qb::store::WriteRememberedPorts(theApp,
                                        {link.GetInputPortName(), link.GetOutputPortName()});
}
