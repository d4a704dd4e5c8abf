// The interface each MIDI transport implements for the services layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portlib/platform/MidiServices.h"

namespace kvmidi::sys {

// Receives whole messages on the transport's thread.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // `invalid`: a System Exclusive message the transport found broken.
  virtual void receive(const std::uint8_t* data, std::size_t length, bool invalid) = 0;
};

// Fault injection, for the virtual devices; real ports have none.
class Port {
 public:
  virtual ~Port() = default;
  // A result other than kOk makes the close fail with it (consumed once).
  virtual Result closeFault() { return kOk; }
  virtual bool resetFails() { return false; }
  virtual bool refusesPrepare() { return false; }
  virtual bool refusesAddBuffer() { return false; }
  // Whether the port still reaches the device it was opened on: 1; 0 once that connection
  // has gone (the device left, even when another of its name has come since); -1 where the
  // transport cannot tell.
  virtual int connected() { return -1; }
};

// Destruction closes the port; no receive() call runs after it returns.
class InputPort : public Port {};

class OutputPort : public Port {
 public:
  virtual bool send(const std::uint8_t* data, std::size_t length) = 0;
  // Sends a long message; sets kHeaderDone in header->flags (setFlags) once sent.
  virtual bool sendLong(MidiHeader* header) = 0;
  // Marks every pending long message done; none is referenced after return.
  virtual void reset() {}
  // The longest message sendLong accepts.
  virtual std::size_t largestMessage() const { return SIZE_MAX; }
};

// One port as its transport lists it: what its device name is made from.
struct PortNaming {
  std::string own;       // the port's own name, whole (distinctDeviceNames cuts it)
  std::string client;    // the program that carries it; empty for a virtual device
  std::string jackName;  // JACK's full "client:port" name; empty on other transports
};

// A JACK port's naming from its full name "client:port": its own name is the part after
// "client:".
PortNaming portNamingFromJack(const std::string& fullName);
// An ALSA sequencer port's naming from RtMidi's "client:port client:port" name: its own
// name is the port name without the client prefix and the trailing numbers.
PortNaming portNamingFromAlsa(const std::string& fullName);

// The device names of a device list, one per port and in its order, each at most
// kDeviceNameMax bytes (cut on a UTF-8 character boundary), none alike:
//  - a port's own name is its device name where no other port's is the same;
//  - ports whose names would be alike are told apart by their client: "client:own";
//  - any still alike (the same client and port on two transports, names cut short, a
//    "client:own" equal to another port's own name) keep the name once: the port whose
//    name is its own first, then the lower in the list; the others get " #2", " #3"...,
//    the lowest number free, with the name cut to leave room for it.
// Ports without a client (virtual devices, named by their creator) keep their names as
// given, alike or not; the lookup by name then finds the lower one.
std::vector<std::string> distinctDeviceNames(const std::vector<PortNaming>& ports);

// The port that a JACK "client:port" name no port now has most likely meant, or -1: the one
// port of that own name whose client's name is the same but for a number at its end. A
// client opened under a name in use is numbered ("-01" on jackd, "-35" on PipeWire), and on
// PipeWire the number comes and goes as the other client does, so a name remembered while
// two were open names a port that is still there under another.
int renumberedJackPort(const std::vector<PortNaming>& ports, const std::string& jackName);

// A transport event as a backend reports it; the services layer names the port.
struct PortEvent {
  TransportEventKind kind = TransportEventKind::ServerStopped;
  bool input = false;
  PortNaming port;  // empty for ServerStopped
};

// A device probe's ports: capture on many inputs at once and send to any set of outputs.
// Destruction closes them all; no receive() call runs after it returns.
class ProbeSession {
 public:
  virtual ~ProbeSession() = default;
  // How many inputs capture.
  virtual std::size_t capturing() const = 0;
  // Sends one message to every output of `outputs` (positions in the output list the session
  // was opened with) at once and waits until it has gone; `beforeSend` runs once the ports are
  // ready, just before the message goes. How many outputs it reached, 0 when a send failed.
  virtual std::size_t send(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                           std::size_t length, const std::function<void()>& beforeSend) = 0;
};

// The position of the `nth` (from 0) device called `name` in `names`, or -1.
inline int devicePosition(const std::vector<std::string>& names, const std::string& name, int nth) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name && nth-- == 0) return static_cast<int>(i);
  return -1;
}

// How many devices before `index` carry the same name.
inline int sameNamesBefore(const std::vector<std::string>& names, std::size_t index) {
  int n = 0;
  for (std::size_t i = 0; i < index; ++i)
    n += names[i] == names[index] ? 1 : 0;
  return n;
}

class Backend {
 public:
  virtual ~Backend() = default;
  // The transport's name as shown to the user: "JACK", "ALSA" or "virtual".
  virtual const char* name() const = 0;
  // The transport that carries a device of the lists; the backend's own name by default.
  virtual const char* transportOf(bool /*input*/, int /*device*/) { return name(); }
  // The device's whole name on its transport, as other programs show it: JACK's and the ALSA
  // sequencer's "client:port"; the device name where the transport has no other. Empty for
  // no such device.
  std::string portNameOf(bool input, int device) {
    const auto ports = input ? inputPorts() : outputPorts();
    if (device < 0 || static_cast<std::size_t>(device) >= ports.size()) return {};
    const PortNaming& port = ports[static_cast<std::size_t>(device)];
    if (!port.jackName.empty()) return port.jackName;
    return port.client.empty() ? port.own : port.client + ":" + port.own;
  }
  // Whether the transport can be reached now (a server answers, the sequencer exists).
  // Cheap when it cannot: a transport that is slow to say so remembers the answer a while.
  virtual bool available() { return true; }
  // The ports of the device lists, in list order.
  virtual std::vector<PortNaming> inputPorts() = 0;
  virtual std::vector<PortNaming> outputPorts() = 0;
  // The device names of those lists: distinctDeviceNames over the whole list, so every
  // caller (numbers, lookups, the probe, transport queries) sees the same names.
  std::vector<std::string> inputNames() { return distinctDeviceNames(inputPorts()); }
  std::vector<std::string> outputNames() { return distinctDeviceNames(outputPorts()); }
  virtual std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) = 0;
  virtual std::unique_ptr<OutputPort> openOutput(int device, Result* error) = 0;
  // Ports that together carry what is sent on each of them to every device of `devices`
  // (positions in the output list): one port per device here; a transport that can connect
  // one port to many devices does so. Devices that cannot be opened are left out, so
  // `opened` (one flag per device, in order) says which the ports reach.
  virtual std::vector<std::unique_ptr<OutputPort>> openOutputs(const std::vector<int>& devices,
                                                               std::vector<bool>& opened) {
    std::vector<std::unique_ptr<OutputPort>> ports;
    opened.assign(devices.size(), false);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      Result error = kOk;
      if (auto port = openOutput(devices[i], &error)) {
        ports.push_back(std::move(port));
        opened[i] = true;
      }
    }
    return ports;
  }
  // Ports for a device probe over the lists `inputs` and `outputs` (taken from inputNames and
  // outputNames a moment before; a device is found again by its name and how many before it
  // share that name). `receivers` holds one receiver per input, null for an input left out.
  // By default one port per input, opened here, and the outputs opened through openOutputs
  // for each send; a transport that can do better keeps its ports for the whole session.
  virtual std::unique_ptr<ProbeSession> openProbeSession(const std::vector<std::string>& inputs,
                                                         const std::vector<Receiver*>& receivers,
                                                         const std::vector<std::string>& outputs);
  // Takes the oldest transport event; false when there is none.
  virtual bool pollEvent(PortEvent&) { return false; }
  virtual unsigned droppedEvents() const { return 0; }
};

// The process's transport, chosen at first use (MidiServices.h).
Backend& currentBackend();

// RtMidi over the ALSA sequencer.
std::unique_ptr<Backend> makeAlsaBackend();
// libjack: one client per process, carrying the input and the output port.
std::unique_ptr<Backend> makeJackBackend();
// Makes the virtual devices the process's transport from now on; with `twoTransports`,
// two virtual transports (devices created on transport 0 and 1) in one combined list.
void selectVirtualBackend(bool twoTransports = false);
// The virtual devices of one transport, or of every transport with -1.
std::unique_ptr<Backend> makeVirtualBackend(int transport = -1);
// The device lists of `parts` one after the other: device numbers are positions in the
// combined list, and each device is opened on its own transport. A part that cannot be
// reached is left out.
std::unique_ptr<Backend> makeCombinedBackend(std::vector<std::unique_ptr<Backend>> parts);

// The bits of a libjack status (jack_status_t) in words, for the debug output: "server not
// found", "name not unique", "version mismatch"...; "no status" for none.
std::string jackStatusText(unsigned status);

}  // namespace kvmidi::sys
