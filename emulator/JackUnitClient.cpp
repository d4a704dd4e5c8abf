#include "emulator/JackUnitClient.h"

#include "emulator/JackSinkPort.h"
#include "emulator/JackSourcePort.h"

namespace qb::emu {

JackUnitClient::~JackUnitClient() {
  close();
}

bool JackUnitClient::open(const std::string& clientName, JackSourcePort* source,
                          const std::string& sourceName, JackSinkPort* sink,
                          const std::string& sinkName, std::string& error) {
  close();
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) {
    error = "could not open a JACK client";
    return false;
  }
  source_ = source;
  sink_ = sink;
  // Both ports before the client starts: a reply may follow as soon as the sink takes a request.
  if (source_ != nullptr)
    sourcePort_ = jack_port_register(client_, sourceName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                     JackPortIsOutput, 0);
  if (sink_ != nullptr)
    sinkPort_ =
        jack_port_register(client_, sinkName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if ((source_ != nullptr && sourcePort_ == nullptr) ||
      (sink_ != nullptr && sinkPort_ == nullptr) ||
      jack_set_process_callback(client_, &JackUnitClient::process, this) != 0 ||
      jack_activate(client_) != 0) {
    error = "could not create the JACK ports";
    close();
    return false;
  }
  return true;
}

void JackUnitClient::close() {
  if (client_ == nullptr) return;
  jack_deactivate(client_);  // the process callback has ended when this returns
  jack_client_close(client_);
  client_ = nullptr;
  sourcePort_ = sinkPort_ = nullptr;
}

// On JACK's process thread: no lock, no allocation.
int JackUnitClient::process(jack_nframes_t frames, void* self) {
  auto* unit = static_cast<JackUnitClient*>(self);
  if (unit->sink_ != nullptr) unit->sink_->take(jack_port_get_buffer(unit->sinkPort_, frames));
  if (unit->source_ != nullptr)
    unit->source_->fill(jack_port_get_buffer(unit->sourcePort_, frames));
  return 0;
}

}  // namespace qb::emu
