/*
 * Opens and closes a JACK client with a single MIDI port; a failed step in opening closes the
 * client again, so the caller gets either an active client or null.
 */
#include "emulator/JackPortClient.h"

namespace qb::emu {

jack_client_t* OpenJackPortClient(const std::string& clientName, const std::string& portName,
                                  unsigned long flags, JackProcessCallback process, void* arg,
                                  jack_port_t*& port, std::string& error) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client == nullptr) {
    error = "could not open a JACK client";
    return nullptr;
  }
  port = jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  // The chain stops at the first failure and sets the callback before activation, as JACK
  // requires. Closing the client also ends its port, hence the null below.
  if (port == nullptr || jack_set_process_callback(client, process, arg) != 0 ||
      jack_activate(client) != 0) {
    error = "could not create the JACK ports";
    jack_client_close(client);
    port = nullptr;
    return nullptr;
  }
  return client;
}

void CloseJackPortClient(jack_client_t*& client) {
  if (client == nullptr) return;
  jack_deactivate(client);  // the process callback has ended when this returns
  jack_client_close(client);
  client = nullptr;
}

}  // namespace qb::emu
