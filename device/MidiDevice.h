// The MIDI devices the port library lists now, each with the transport that carries it.
#pragma once

#include <string>
#include <vector>

struct MidiDevice {
  std::string name;       // as the lookup by name compares it
  const char* transport;  // "JACK", "ALSA" or "virtual"; null when it went meanwhile
  std::string portName;   // with `portNames`: the whole name on its transport ("client:port")
};

// The input (or output) devices in the library's order; a device whose name cannot be read
// (gone between the count and the read) is left out. Their names are distinct. `portNames`:
// for showing the devices, each with its whole name as well (one more look at the transport
// per device).
std::vector<MidiDevice> ListMidiDevices(bool inputs, bool portNames = false);

// Whether the library opens a device for `name`: a device name, or a JACK port's full
// "client:port" name when no device name equals it.
bool MidiDeviceFound(bool inputs, const char* name);

// The whole name on its transport of the device `name` finds (JACK's "client:port", which the
// lookup takes too, so the device stays found by it while another port's name makes its
// device name change); empty when none is found.
std::string MidiDeviceWholeName(bool inputs, const std::string& name);
