/*
 * Turns the port library's index-based device queries into a list of named devices and answers
 * lookups by name. Nothing is kept between calls, so an answer holds only until the devices next
 * change.
 */
#include "device/MidiDevice.h"

#include "portlib/include/kvmidi/KvMidiExtensions.h"

std::vector<MidiDevice> ListMidiDevices(bool inputs, bool portNames) {
  std::vector<MidiDevice> devices;
  const unsigned count = inputs ? kvmidi::inputDeviceCount() : kvmidi::outputDeviceCount();
  for (unsigned i = 0; i < count; ++i) {
    const int device = static_cast<int>(i);
    char name[kvmidi::kDeviceNameMax + 1] = {};
    if ((inputs ? kvmidi::inputProductName(device, name)
                : kvmidi::outputProductName(device, name)) != 0)
      continue;
    // The whole name starts empty and stays so unless the caller asked for it, which spares the
    // extra query per device.
    MidiDevice entry{
        name,
        inputs ? kvmidi::inputDeviceTransport(device) : kvmidi::outputDeviceTransport(device),
        {}};
    if (portNames)
      entry.portName =
          inputs ? kvmidi::inputDevicePortName(device) : kvmidi::outputDevicePortName(device);
    devices.push_back(std::move(entry));
  }
  return devices;
}

bool MidiDeviceFound(bool inputs, const char* name) {
  if (name == nullptr) return false;
  // Index 0 is a device like the others, so only a negative result means that none was found.
  return (inputs ? kvmidi::findInputDevice(name) : kvmidi::findOutputDevice(name)) >= 0;
}

std::string MidiDeviceWholeName(bool inputs, const std::string& name) {
  const int device =
      inputs ? kvmidi::findInputDevice(name.c_str()) : kvmidi::findOutputDevice(name.c_str());
  if (device < 0) return {};
  return inputs ? kvmidi::inputDevicePortName(device) : kvmidi::outputDevicePortName(device);
}
