// The traffic tap's producer side (KvMidiExtensions.h has the consumer's): the open input's
// receiver and the client's sends hand each message to it. Off, a call costs one atomic load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvmidi::sys {

extern std::atomic<bool> g_trafficTapOn;

// Copies a message into the received (sent) ring, or counts it when the ring is full. No
// allocation, no lock: safe on a realtime thread. One thread at a time for each ring.
void recordTraffic(bool outgoing, const std::uint8_t* data, std::size_t length, bool broken);

inline void tapTraffic(bool outgoing, const std::uint8_t* data, std::size_t length,
                       bool broken = false) {
  if (g_trafficTapOn.load(std::memory_order_acquire)) recordTraffic(outgoing, data, length, broken);
}

// The length of the short message whose status byte is `status`: 1 to 3.
std::size_t shortMessageLength(std::uint8_t status);

}  // namespace kvmidi::sys
