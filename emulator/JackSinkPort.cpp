#include "emulator/JackSinkPort.h"

#include <jack/midiport.h>

namespace qb::emu {

JackSinkPort::JackSinkPort(Deliver deliver) : deliver_(std::move(deliver)), sysex_(kMaxMessage) {
  message_.reserve(4096);
}

JackSinkPort::~JackSinkPort() {
  close();
}

bool JackSinkPort::open(const std::string& clientName, const std::string& portName,
                        std::string& error) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) {
    error = "could not open a JACK client";
    return false;
  }
  port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port_ == nullptr || jack_set_process_callback(client_, &JackSinkPort::process, this) != 0 ||
      jack_activate(client_) != 0) {
    error = "could not create the JACK ports";
    close();
    return false;
  }
  return true;
}

void JackSinkPort::close() {
  if (client_ == nullptr) return;
  jack_deactivate(client_);  // the process callback has ended when this returns
  jack_client_close(client_);
  client_ = nullptr;
  port_ = nullptr;
}

int JackSinkPort::process(jack_nframes_t frames, void* self) {
  auto* sink = static_cast<JackSinkPort*>(self);
  void* buffer = jack_port_get_buffer(sink->port_, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) sink->feed(event.buffer, event.size);
  }
  return 0;
}

void JackSinkPort::feed(const std::uint8_t* data, std::size_t length) {
  const bool kept =
      sysex_.feed(data, length, [this](const std::uint8_t* message, std::size_t n, bool cutShort) {
        if (cutShort) return;  // a unit's parser keeps nothing of a message cut short
        message_.assign(message, message + n);
        deliver_(message_);
      });
  if (!kept) dropped_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qb::emu
