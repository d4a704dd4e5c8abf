// A JACK client carrying one MIDI port of the emulated unit, started and stopped in the
// order that keeps its process callback away from anything freed: stopped before closed.
#pragma once

#include <jack/jack.h>

#include <string>

namespace qb::emu {

// Opens a client named `clientName` (JACK may add a suffix) with the MIDI port `portName`
// (`flags`: JackPortIsInput or JackPortIsOutput), sets `process` with `arg` and activates
// it. The client, with `port` set; null with `error` set when any step fails.
jack_client_t* OpenJackPortClient(const std::string& clientName, const std::string& portName,
                                  unsigned long flags, JackProcessCallback process, void* arg,
                                  jack_port_t*& port, std::string& error);
// Stops the client (no process callback runs after this) and closes it; null afterwards.
void CloseJackPortClient(jack_client_t*& client);

}  // namespace qb::emu
