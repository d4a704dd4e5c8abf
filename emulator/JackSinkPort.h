// The unit's sink port on JACK, written on libjack: what the computer writes to the unit
// (its client is a JackUnitClient).
// System Exclusive split over several events is put together in a buffer allocated at
// open, up to 1 MB; a longer message (one that never ends, say) is dropped whole and
// counted, so it cannot take memory without bound.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/SysExAssembler.h"

namespace qb::emu {

class JackSinkPort {
 public:
  static constexpr std::size_t kMaxMessage = 1024 * 1024;
  // Called on JACK's process thread with each whole message.
  using Deliver = std::function<void(const std::vector<unsigned char>& message)>;

  explicit JackSinkPort(Deliver deliver);
  JackSinkPort(const JackSinkPort&) = delete;
  JackSinkPort& operator=(const JackSinkPort&) = delete;

  // On JACK's process thread: takes the events of the sink port's buffer.
  void take(void* buffer);

  // Messages dropped for being longer than kMaxMessage.
  unsigned droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

  // One event as the port delivers it; public for tests.
  void feed(const std::uint8_t* data, std::size_t length);

 private:
  Deliver deliver_;
  qb::SysExAssembler sysex_;
  std::vector<unsigned char> message_;  // reused for each delivery
  std::atomic<unsigned> dropped_{0};
};

}  // namespace qb::emu
