// KvMidi32's C++ extensions: what the program, its tests and the emulated unit may
// use beyond the C interface. Device enumeration, transport events, in-process virtual
// devices, the message box seam and test hooks. Nothing else of the library is visible outside it.
//
// Virtual devices: a Source is a device that the port library sees as a MIDI input:
// what is sent to it arrives at the library. A Sink is a device the library sees as a
// MIDI output: what the library sends to it is handed to the sink's handler.
// Everything is delivered on the virtual transport's own thread, as a real
// transport does. A device disappears from the device lists when its last
// owner lets go of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"

namespace kvmidi {

// ---- Device enumeration, in the transport's current order: device numbers are
// positions in these lists at the time of the call; output -1 is the first output.
//
// Device names are distinct within each list (over every transport): a port's own name
// (on JACK the part after "client:", on the ALSA sequencer the port name without the
// client prefix and the trailing numbers) where no other port's is the same, else
// "client:own name", and where even that repeats, a " #2", " #3"... after it. A name is at
// most kDeviceNameMax bytes, what the port record of the C interface holds. Virtual
// devices keep the names they were created with.
inline constexpr std::size_t kDeviceNameMax = 79;  // characters, without the NUL
KVMIDI_API_EXPORT unsigned inputDeviceCount();
KVMIDI_API_EXPORT unsigned outputDeviceCount();
// Copies the device's name (at most kDeviceNameMax characters) with a NUL; 0 on success,
// else a transport error code (5: no such device).
KVMIDI_API_EXPORT unsigned inputProductName(int device, char (&name)[kDeviceNameMax + 1]);
KVMIDI_API_EXPORT unsigned outputProductName(int device, char (&name)[kDeviceNameMax + 1]);
// The device that kvOpenMidiInput (kvOpenMidiOutput) opens for `name`: the lowest whose
// device name equals it exactly, else the JACK port whose full name "client:port" does;
// -5 when there is none.
KVMIDI_API_EXPORT int findInputDevice(const char* name);
KVMIDI_API_EXPORT int findOutputDevice(const char* name);
// The transport that carries the device: "JACK", "ALSA" or "virtual"; null for no such
// device. With KVMIDI_API unset the lists hold the JACK devices (while a server runs)
// followed by the ALSA sequencer's (while the sequencer exists); the library's own
// ports are never listed.
KVMIDI_API_EXPORT const char* inputDeviceTransport(int device);
KVMIDI_API_EXPORT const char* outputDeviceTransport(int device);
// The device's whole name on its transport, as other programs show it: "client:port" for
// JACK and the ALSA sequencer, the device name for a virtual device. Empty for no such device.
KVMIDI_API_EXPORT std::string inputDevicePortName(int device);
KVMIDI_API_EXPORT std::string outputDevicePortName(int device);
// While one lives on the calling thread, each JACK device list is taken once and serves
// every lookup, count, name and open on that thread: each listing walks the server's whole
// port table, some milliseconds of CPU, and a lookup followed by its open took six. A device
// that appears or goes meanwhile shows in the first listing after the scope. Scopes nest;
// keep one to a burst of lookups and the opens they lead to.
class KVMIDI_API_EXPORT DeviceListScope {
 public:
  DeviceListScope();
  ~DeviceListScope();
  DeviceListScope(const DeviceListScope&) = delete;
  DeviceListScope& operator=(const DeviceListScope&) = delete;
};

// ---- Transport events, for code that follows devices coming and going. The JACK
// transport reports them while its client is open (from the first port opened to the
// last closed): another program's port appearing or vanishing, and the server stopping.
// Once the server has stopped, every call on the open ports fails until they are closed
// and opened again. Other transports report none.
enum class TransportEventKind {
  DeviceAppeared,  // `name` is now in the input (or output) device list
  DeviceVanished,  // `name` has left it (named as it was beside the devices still there)
  ServerStopped,   // the transport's server is gone; `name` is empty
};
struct TransportEvent {
  TransportEventKind kind = TransportEventKind::ServerStopped;
  bool input = false;                  // an input device (a port the library reads from)
  char name[kDeviceNameMax + 1] = {};  // the device name, as the lookup by name compares it
};
// Takes the oldest event not yet taken; false when there is none. Call from one thread.
// Events are kept in a queue of 64; once it is full newer ones are dropped and counted.
KVMIDI_API_EXPORT bool pollTransportEvent(TransportEvent& event);
// How many events were dropped because the queue was full.
KVMIDI_API_EXPORT unsigned droppedTransportEvents();
// Whether the ports opened by name still reach the devices they were opened on: 0 once the
// open input's or output's connection has gone (its device left, even when another of the
// same name has come since: a new port is never connected on its own), 1 while each open
// port's holds, -1 with no port open or where the transport cannot tell (only JACK tells).
// Cheap enough to ask several times a second.
KVMIDI_API_EXPORT int openPortsConnected();
// Whether any transport can be reached now: a JACK server answers or the ALSA sequencer is
// there (always with the virtual transport). Without one the device lists stay empty.
KVMIDI_API_EXPORT bool transportAvailable();

// Asks PipeWire for a short quantum (128 frames at 48 kHz) for the JACK clients the process
// opens from now on, so that a request and its reply take a few milliseconds instead of two
// default quanta (1024 frames each); jackd ignores it. PipeWire's JACK library takes the
// wish only from the environment (PIPEWIRE_LATENCY) when a client opens, so this sets
// PIPEWIRE_LATENCY unless it is set already: call it first thing in main, before any
// thread starts, since a getenv on another thread races the change. The library itself
// never changes the environment.
KVMIDI_API_EXPORT void requestShortPipeWireQuantum();

// ---- Device probe: finds a device by what it answers rather than by its name. Captures
// System Exclusive messages on every input device at once, each kept with the input it
// arrived on, while the caller sends to one output device or to several at once. The probe opens
// ports of its own besides the input and output opened by name; JACK carries one output
// per process, so close that output first there. Call from one thread.
class KVMIDI_API_EXPORT DeviceProbe {
 public:
  using Clock = std::chrono::steady_clock;
  // Takes the device lists as they are now and starts capture on every input it can open.
  DeviceProbe();
  ~DeviceProbe();  // closes every port it opened
  DeviceProbe(const DeviceProbe&) = delete;
  DeviceProbe& operator=(const DeviceProbe&) = delete;

  // The device lists taken at construction; the numbers below are positions in them.
  const std::vector<std::string>& inputNames() const;
  const std::vector<std::string>& outputNames() const;
  // How many inputs capture; those that failed to open hear nothing.
  std::size_t capturingInputs() const;
  // Drops what was captured so far, then sends one System Exclusive message to the
  // output: opens it, sends, waits until it has gone and closes it. False when any step failed.
  bool sendTo(std::size_t output, const std::uint8_t* data, std::size_t length);
  // The same to every output of `outputs` at once (on JACK one port connected to them all):
  // how many outputs it went to, 0 when a send failed. Outputs that have gone are left out.
  std::size_t sendToAll(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                        std::size_t length);
  // The oldest captured message not yet taken, waiting for one until `deadline`; false
  // when none came. Messages longer than 256 bytes, or beyond what the capture holds, are
  // dropped.
  bool take(std::size_t& input, std::vector<std::uint8_t>& message, Clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The largest System Exclusive message, in bytes, that the open output carries whole:
// kvOutputLongMessage refuses longer ones with 0 at once. 0 when no output is open.
KVMIDI_API_EXPORT unsigned long largestLongMessage();
// For a client that polls kvInputReady or kvShortDataReady, in place of a sleep between polls:
// returns at once when System Exclusive data is waiting to be read, else sleeps until the
// transport delivers the next message (short or long) or `timeoutMs` has passed. Call from
// the thread that reads the input.
KVMIDI_API_EXPORT void awaitInput(int timeoutMs);

// ---- Traffic tap: a copy of every message passing the open input (as its transport delivers
// it, whether or not capture runs) and the open output (as it is handed to its transport), for
// a traffic view. Off, it costs the transport's thread one atomic load per message. On, each
// message is copied into one of two rings (received, sent) allocated once with the library, so
// the transport's thread neither allocates nor locks; a message that finds its ring full is
// counted, not kept. The tap has one user at a time, which starts, takes and stops from one
// thread at a time (handed over with a join or the like).
inline constexpr std::size_t kTrafficBytesMax = 48;  // bytes kept of a longer message
struct TrafficRecord {
  std::uint64_t timeNs = 0;  // steady clock, when the message passed
  std::uint32_t length = 0;  // the whole message's length; `bytes` holds its first bytes
  bool outgoing = false;     // sent to the output, else received on the input
  bool broken = false;       // a System Exclusive message the transport found broken
  std::uint8_t bytes[kTrafficBytesMax] = {};
};
// Starts the tap afresh: nothing from before, no drops counted.
KVMIDI_API_EXPORT void startTrafficTap();
KVMIDI_API_EXPORT void stopTrafficTap();
KVMIDI_API_EXPORT bool trafficTapOn();
// The oldest message not yet taken (of both rings, by time); false when there is none.
KVMIDI_API_EXPORT bool takeTrafficRecord(TrafficRecord& record);
// How many messages were not kept, since the start, because their ring was full.
KVMIDI_API_EXPORT std::uint64_t droppedTrafficRecords();

// ---- The seam through which the library shows its diagnostic message boxes (only
// while the debug flag is on). Without a handler they go to stderr.
// owner: the window given to kvInitializeDLL (may be null).
using MessageBoxHandler =
    std::function<void(KvWindowHandle owner, const char* text, const char* caption)>;
// Installs `handler`, or the stderr default when it is empty.
KVMIDI_API_EXPORT void setMessageBoxHandler(MessageBoxHandler handler);

}  // namespace kvmidi

namespace kvmidi::testing {

// How long a System Exclusive send waits for the transport (default 3000 ms).
KVMIDI_API_EXPORT void setLongMessageTimeoutMs(int ms);

// The received-bytes counter: System Exclusive bytes in buffers handed back.
KVMIDI_API_EXPORT int receivedByteCount();

}  // namespace kvmidi::testing

namespace kvmidi::virt {

using Bytes = std::vector<std::uint8_t>;

// Faults a virtual device can inject; read by the transport at each operation.
struct Faults {
  bool refuseOpen = false;       // opening the device fails as for one taken (code 4)
  int closeStillPlaying = 0;     // the next this-many closes answer 65 (buffers still queued)
  int failClose = 0;             // the next this-many closes (and resets) fail with code 5
  bool refusePrepare = false;    // input: preparing a buffer fails with code 7
  bool refuseAddBuffer = false;  // input: queueing a buffer fails with code 64
  bool stallOutput = false;      // output: long messages are never marked done
  int openDelayMs = 0;           // output: opening takes this long, as a graph change may
                                 // on a loaded machine
};

class KVMIDI_API_EXPORT Source {
 public:
  virtual ~Source() = default;
  virtual const std::string& name() const = 0;
  // Queues one whole message (short or System Exclusive) for delivery.
  virtual void send(Bytes message) = 0;
  // Queues a System Exclusive message that the transport hands back as invalid.
  virtual void sendInvalid(Bytes message) = 0;
  // The same from bytes the caller keeps: in the synchronous mode (setSynchronousDelivery)
  // they are delivered from where they are, with no copy or allocation.
  virtual void send(const std::uint8_t* data, std::size_t length, bool invalid = false) = 0;
  virtual void setFaults(const Faults& faults) = 0;
};

class KVMIDI_API_EXPORT Sink {
 public:
  virtual ~Sink() = default;
  virtual const std::string& name() const = 0;
  virtual void setFaults(const Faults& faults) = 0;
};

using SinkHandler = std::function<void(const Bytes& message)>;

// Makes the virtual transport the one the library uses, whatever KVMIDI_API
// says. Call it before the first port is opened.
KVMIDI_API_EXPORT void activate();
// The same, with two virtual transports standing in for JACK and the ALSA sequencer:
// the device lists hold the devices of transport 0 ("virtual 0") followed by those of
// transport 1 ("virtual 1"), as the library combines the real transports.
KVMIDI_API_EXPORT void activateTwoTransports();

// Creates a device on a virtual transport (0 or 1; with activate() every device is
// listed); the name is what the library's lookup compares against.
KVMIDI_API_EXPORT std::shared_ptr<Source> createSource(const std::string& name, int transport = 0);
KVMIDI_API_EXPORT std::shared_ptr<Sink> createSink(const std::string& name, SinkHandler handler,
                                                   int transport = 0);

// Returns once everything queued before the call has been delivered.
KVMIDI_API_EXPORT void flush();

// For single-threaded harnesses: each send is delivered before it returns, on the
// sender's thread (which then plays the transport's), instead of on the delivery thread.
// What was queued before is delivered first. Not for devices shared between threads.
KVMIDI_API_EXPORT void setSynchronousDelivery(bool on);

}  // namespace kvmidi::virt
