// The library's module-level state, shared by its parts.
#pragma once

#include <atomic>
#include <cstdint>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/platform/MidiServices.h"

namespace kvmidi {

inline constexpr int kNoDevice = -5;  // -1 is the mapper
inline constexpr int kPortNameSize = 80;
inline constexpr int kMaxCaptureBuffers = 64;
inline constexpr std::uint16_t kShortQueueSize = 1024;

template <typename Handle>
struct MidiPortState {
  Handle handle = nullptr;
  int deviceNumber = kNoDevice;
  char name[kPortNameSize] = {};
};

extern MidiPortState<KvMidiInHandle> g_input;
extern MidiPortState<KvMidiOutHandle> g_output;
extern KvWindowHandle g_ownerWindow;
extern int g_debug;

// System Exclusive capture. The transport thread raises `completedCount` (and
// the received-bytes counter); the client thread owns everything else and
// reads a buffer only while its index is below the completed count.
struct CaptureBufferSet {
  sys::MidiHeader* headers[kMaxCaptureBuffers] = {};
  char* data[kMaxCaptureBuffers] = {};
  std::uint16_t bufferCount = 0;
  std::uint16_t bufferSize = 0;
  std::uint16_t readBufferIndex = 0;
  std::uint16_t readOffset = 0;
  std::atomic<std::uint16_t> completedCount{0};
};

// Short messages: one producer (the transport), one consumer (the client).
// Entries are atomics too, because an overflowing producer overwrites entries
// the reader may be reading.
struct ShortMessageQueue {
  std::atomic<std::uint32_t> entries[kShortQueueSize] = {};
  std::atomic<std::uint16_t> readIndex{0};
  std::atomic<std::uint16_t> writeIndex{0};
};

extern CaptureBufferSet g_capture;
extern ShortMessageQueue g_shortQueue;
extern std::atomic<std::int32_t> g_receivedBytes;
// The input monitor dialog, null when there is none; the input callback reads it.
extern std::atomic<KvWindowHandle> g_monitorWindow;

// Internal operations shared between the parts of the library.
int FindMidiInputDevice(const char* name);
int FindMidiOutputDevice(const char* name);
int OpenMidiInputPort();
int OpenMidiOutputPort();
int CloseMidiInputPort();
int CloseMidiOutputPort();
void ReleaseMidiInputBuffers();
// Centres the window on the desktop, no nearer its top left corner than (5, 5).
int CenterDialogOnDesktop(KvWindowHandle window);

}  // namespace kvmidi
