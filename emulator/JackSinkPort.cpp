#include "emulator/JackSinkPort.h"

#include <jack/midiport.h>

#include <cstring>

namespace qb::emu {

JackSinkPort::JackSinkPort(Deliver deliver)
    : deliver_(std::move(deliver)), sysex_(new std::uint8_t[kMaxMessage]) {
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
  if (length == 0) return;
  const std::uint8_t first = data[0];
  if (assembling_) {
    if (first >= 0xF8 && length == 1) {  // real-time bytes may fall inside System Exclusive
      message_.assign(data, data + length);
      deliver_(message_);
      return;
    }
    if (first < 0x80 || first == 0xF7) {
      append(data, length);
      if (data[length - 1] == 0xF7) finish();
      return;
    }
    // A new status byte cut the message short: a unit's parser keeps nothing of it.
    assembling_ = false;
  }
  if (first == 0xF0 && data[length - 1] != 0xF7) {
    assembling_ = true;
    used_ = 0;
    overflow_ = false;
    append(data, length);
    return;
  }
  message_.assign(data, data + length);
  deliver_(message_);
}

void JackSinkPort::append(const std::uint8_t* data, std::size_t length) {
  if (overflow_) return;
  if (length > kMaxMessage - used_) {
    overflow_ = true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::memcpy(sysex_.get() + used_, data, length);
  used_ += length;
}

void JackSinkPort::finish() {
  assembling_ = false;
  if (overflow_) return;
  message_.assign(sysex_.get(), sysex_.get() + used_);
  deliver_(message_);
}

}  // namespace qb::emu
