#include "emulator/JackSinkPort.h"

#include "emulator/JackPortClient.h"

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
  client_ = OpenJackPortClient(clientName, portName, JackPortIsInput, &JackSinkPort::process, this,
                               port_, error);
  return client_ != nullptr;
}

void JackSinkPort::close() {
  CloseJackPortClient(client_);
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
