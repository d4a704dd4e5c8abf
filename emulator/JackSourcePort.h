// The unit's source port on JACK, written on libjack: what the unit sends to the computer.
// Messages are handed over through a lock-free queue and written at the start of the next
// process cycle; closing stops the client before anything is freed, so no cycle can touch a
// queue that is gone.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/SpscRing.h"

namespace qb::emu {

class JackSourcePort {
 public:
  // The longest message the unit sends whole (its patchbay replies are under 100 bytes).
  static constexpr std::size_t kMaxMessage = 512;

  JackSourcePort() = default;
  ~JackSourcePort();
  JackSourcePort(const JackSourcePort&) = delete;
  JackSourcePort& operator=(const JackSourcePort&) = delete;

  // Opens a client named `clientName` (JACK may add a suffix) with the output port
  // `portName` and starts it; false with `error` set if that fails.
  [[nodiscard]] bool open(const std::string& clientName, const std::string& portName,
                          std::string& error);
  // Stops and closes the client; no cycle runs after it returns.
  void close();

  // From one thread: queues `message` for the next cycle. Waits while the queue is full
  // (a cycle empties it); false for a message longer than kMaxMessage, with no client, or
  // when no cycle makes room within a second.
  [[nodiscard]] bool send(const std::uint8_t* data, std::size_t length);

 private:
  struct Message {
    std::uint32_t length = 0;
    std::array<std::uint8_t, kMaxMessage> bytes{};
  };

  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  qb::SpscRing<Message, 64> queue_;
  Message pending_;           // taken from the queue, not yet written (the cycle was full)
  bool havePending_ = false;  // process thread only
};

}  // namespace qb::emu
