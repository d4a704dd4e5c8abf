#include "emulator/JackSourcePort.h"

#include <jack/midiport.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace qb::emu {

bool JackSourcePort::send(const std::uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0 || length > kMaxMessage) return false;
  Message message;
  message.length = static_cast<std::uint32_t>(length);
  std::memcpy(message.bytes.data(), data, length);
  // A full queue empties at the next cycle, a few milliseconds away: wait for it in steps,
  // sleeping, never spinning.
  for (int waited = 0; !queue_.push(message); ++waited) {
    if (waited == 1000) return false;
    timespec step{0, 1000000};
    while (nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
  }
  return true;
}

// On JACK's process thread: no lock, no allocation.
void JackSourcePort::fill(void* buffer) {
  JackSourcePort* source = this;
  jack_midi_clear_buffer(buffer);
  for (;;) {
    if (!source->havePending_) {
      if (!source->queue_.pop(source->pending_)) break;
      source->havePending_ = true;
    }
    // A full buffer keeps the message for the next cycle, in order.
    if (jack_midi_event_write(buffer, 0, source->pending_.bytes.data(), source->pending_.length) !=
        0)
      break;
    source->havePending_ = false;
  }
}

}  // namespace qb::emu
