// The full names ("client:port") of the JACK MIDI ports whose port name is `own`, as the
// server lists them: what a user types as a JACK name, found without the port library.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace qbtest {

// `sources`: ports that send (the library's inputs); else ports that receive.
inline std::vector<std::string> JackPortsNamed(const std::string& own, bool sources) {
  std::vector<std::string> names;
  jack_status_t status{};
  jack_client_t* client = jack_client_open("port-names", JackNoStartServer, &status);
  if (client == nullptr) return names;
  const char** found = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sources ? JackPortIsOutput : JackPortIsInput);
  for (const char** p = found; p != nullptr && *p != nullptr; ++p) {
    const std::string full = *p;
    const auto colon = full.find(':');
    if (colon != std::string::npos && full.substr(colon + 1) == own) names.push_back(full);
  }
  if (found != nullptr) jack_free(found);
  jack_client_close(client);
  return names;
}

}  // namespace qbtest
