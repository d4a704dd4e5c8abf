// The unit's source port on JACK, written on libjack: what the unit sends to the computer.
// Messages are handed over through a lock-free queue and written at the start of the next
// process cycle (its client is a JackUnitClient, stopped before anything is freed).
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/SpscRing.h"

namespace qb::emu {

class JackSourcePort {
 public:
  // The longest message the unit sends whole (its patchbay replies are under 100 bytes).
  static constexpr std::size_t kMaxMessage = 512;

  JackSourcePort() = default;
  JackSourcePort(const JackSourcePort&) = delete;
  JackSourcePort& operator=(const JackSourcePort&) = delete;

  // From one thread: queues `message` for the next cycle. Waits while the queue is full
  // (a cycle empties it); false for a message longer than kMaxMessage, or when no cycle
  // makes room within a second.
  [[nodiscard]] bool send(const std::uint8_t* data, std::size_t length);

  // On JACK's process thread: writes what is queued into the source port's buffer.
  void fill(void* buffer);

 private:
  struct Message {
    std::uint32_t length = 0;
    std::array<std::uint8_t, kMaxMessage> bytes{};
  };

  qb::SpscRing<Message, 64> queue_;
  Message pending_;           // taken from the queue, not yet written (the cycle was full)
  bool havePending_ = false;  // process thread only
};

}  // namespace qb::emu
