/*
 * Feeds the MIDI events of one process cycle, in order, through the assembler and passes on each
 * message that was not cut short, reusing one vector for the copies.
 */
#include "emulator/JackSinkPort.h"

#include <jack/midiport.h>

namespace qb::emu {

JackSinkPort::JackSinkPort(Deliver deliver) : deliver_(std::move(deliver)), sysex_(kMaxMessage) {
  message_.reserve(4096);
}

void JackSinkPort::take(void* buffer) {
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) feed(event.buffer, event.size);
  }
}

void JackSinkPort::feed(const std::uint8_t* data, std::size_t length) {
  const bool kept =
      sysex_.feed(data, length, [this](const std::uint8_t* message, std::size_t n, bool cutShort) {
        if (cutShort) return;  // a unit's parser keeps nothing of a message cut short
        message_.assign(message, message + n);
        deliver_(message_);
      });
  // Relaxed is enough: the count is only a tally and no other data is read on the strength of it.
  if (!kept) dropped_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qb::emu
