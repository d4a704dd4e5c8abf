// Test hooks of the port library.
#pragma once

#include "KvMidi32.h"

namespace kvmidi::testing {

// How long a System Exclusive send waits for the transport (default 3000 ms).
KVMIDI_API_EXPORT void setLongMessageTimeoutMs(int ms);

// The received-bytes counter: System Exclusive bytes in buffers handed back.
KVMIDI_API_EXPORT int receivedByteCount();

}  // namespace kvmidi::testing
