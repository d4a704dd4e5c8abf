// The MIDI services the port library stands on: device enumeration, open and
// close, input start/stop/reset, input buffers handed back through a callback,
// short and long output with a done flag, and a millisecond clock.
//
// The transports: JACK (on libjack), the ALSA sequencer (through RtMidi), and the
// in-process virtual devices. KVMIDI_API (jack, alsa, virtual; jack-jackd and jack-pipewire
// are JACK on that JACK library, see common/JackLibrary.h) restricts the process to
// one of them at first use; unset, the device lists hold the JACK devices (while a
// server runs) followed by the ALSA sequencer's (while the sequencer exists), each
// device opened on its own transport. The library never starts a server.
//
// Device numbers are positions in the device list at the time of the call. Output
// device -1 (the "mapper") is the first output device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "portlib/include/kvmidi/KvMidiExtensions.h"

struct KvMidiOutDevice;
using KvMidiOutHandle = KvMidiOutDevice*;

namespace kvmidi::sys {

using Result = unsigned;
inline constexpr Result kOk = 0;
inline constexpr Result kError = 1;          // the transport failed for a reason of its own
inline constexpr Result kNotEnabled = 3;     // the transport is not there: no server answers
inline constexpr Result kAllocated = 4;      // the device, or the transport's port for it, is taken
inline constexpr Result kInvalidHandle = 5;  // also: no such device (it may have just gone)
inline constexpr Result kNoMemory = 7;       // memory or a queue slot ran out
inline constexpr Result kUnprepared = 64;    // header not prepared
inline constexpr Result kStillPlaying = 65;  // buffers still queued

// Messages to the input callback.
inline constexpr unsigned kInputShortData = 963;  // param1: packed short message
inline constexpr unsigned kInputLongData = 964;   // param1: the header handed back
inline constexpr unsigned kInputLongError = 966;  // param1: a header with an invalid message

// Header flags.
inline constexpr std::uint32_t kHeaderDone = 0x1;
inline constexpr std::uint32_t kHeaderPrepared = 0x2;
inline constexpr std::uint32_t kHeaderInQueue = 0x4;

inline constexpr int kMapper = -1;
// The name the mapper reads as in the output capabilities.
inline constexpr char kMapperName[] = "MIDI Mapper";
inline constexpr std::size_t kProductNameMax = kDeviceNameMax;

// A buffer handed to the transport. `flags` is set by the transport thread.
struct MidiHeader {
  char* data = nullptr;
  std::uint32_t bufferLength = 0;
  std::uint32_t bytesRecorded = 0;
  std::uintptr_t user = 0;
  std::atomic<std::uint32_t> flags{0};
};

using InputCallback = void (*)(KvMidiInHandle handle, unsigned message, unsigned long instance,
                               unsigned long param1, unsigned long param2);

// Enumeration is exported (KvMidiExtensions.h): the program looks devices up by name.
using kvmidi::inputDeviceCount;
using kvmidi::inputProductName;
using kvmidi::outputDeviceCount;
using kvmidi::outputProductName;

// The calling thread's device-list scopes (kvmidi::DeviceListScope), and the serial of the
// outermost one open: 0 outside any. A transport may serve its lists within one scope from
// what it listed earlier in it.
void beginListingScope();
void endListingScope();
std::uint64_t listingScope();

// The device named `name`: a device name first, a JACK port's full name ("client:port") only
// when no device has that name. False when neither does.
[[nodiscard]] bool findDevice(bool input, const char* name, int& device);

[[nodiscard]] Result inputOpen(KvMidiInHandle* handle, int device, InputCallback callback,
                               unsigned long instance);
[[nodiscard]] Result inputClose(KvMidiInHandle handle);
[[nodiscard]] Result inputStart(KvMidiInHandle handle);
[[nodiscard]] Result inputStop(KvMidiInHandle handle);
// Stops input and hands every queued buffer back through the callback.
[[nodiscard]] Result inputReset(KvMidiInHandle handle);
[[nodiscard]] Result inputPrepareHeader(KvMidiInHandle handle, MidiHeader* header);
[[nodiscard]] Result inputAddBuffer(KvMidiInHandle handle, MidiHeader* header);
[[nodiscard]] Result inputUnprepareHeader(KvMidiInHandle handle, MidiHeader* header);

[[nodiscard]] Result outputOpen(KvMidiOutHandle* handle, int device);
[[nodiscard]] Result outputClose(KvMidiOutHandle handle);
// Ends every pending long message: marks it done and lets go of its header.
[[nodiscard]] Result outputReset(KvMidiOutHandle handle);
[[nodiscard]] Result outputShortMessage(KvMidiOutHandle handle, std::uint32_t packed);
// The longest long message the output carries; 0 for no handle.
std::size_t outputLargestMessage(KvMidiOutHandle handle);
// Whether the open port still reaches its device: 1, 0 once its connection has gone, -1 for
// no handle or a transport that cannot tell.
int inputConnected(KvMidiInHandle handle);
int outputConnected(KvMidiOutHandle handle);
[[nodiscard]] Result outputPrepareHeader(KvMidiOutHandle handle, MidiHeader* header);
// Sends the header's bytes; the header's done flag is set once they are sent.
[[nodiscard]] Result outputLongMessage(KvMidiOutHandle handle, MidiHeader* header);
[[nodiscard]] Result outputUnprepareHeader(KvMidiOutHandle handle, MidiHeader* header);

// The library's debug output: a line on stderr, only while the debug flag is on
// (kvDebugState, or KVMIDI_DEBUG=1 in the environment). The transports send their own
// diagnostics and those of libjack and ALSA here; real failures reach the caller as results.
void setDebugOutput(bool on);
bool debugOutputOn();
void debugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The longest System Exclusive message an input puts together. A longer one is
// dropped whole, with a line of debug output, so an unterminated message cannot
// take memory without bound.
inline constexpr std::size_t kMaxInputMessage = 1024 * 1024;
// Counts one such drop; safe on a realtime thread (no allocation, no lock, no output).
// The count goes to the debug output at the client's next stop, reset or close of an input.
void noteDroppedInput();

// A result in words, for the debug output.
const char* resultText(Result result);

// Milliseconds from an arbitrary start; wraps around like any 32-bit tick.
std::uint32_t timeMs();

// Blocks until `flags` has one of the `mask` bits or `timeoutMs` has passed;
// true when a bit is set.
[[nodiscard]] bool waitForFlags(const std::atomic<std::uint32_t>& flags, std::uint32_t mask,
                                int timeoutMs);
// Sets `bits` in `flags` and wakes any waitForFlags on it.
void setFlags(std::atomic<std::uint32_t>& flags, std::uint32_t bits);

}  // namespace kvmidi::sys
