// The interface each MIDI transport implements for the services layer.
#pragma once

#include <cstddef>
#include <cstdint>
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

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<std::string> inputNames() = 0;
  virtual std::vector<std::string> outputNames() = 0;
  virtual std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) = 0;
  virtual std::unique_ptr<OutputPort> openOutput(int device, Result* error) = 0;
  // Takes the oldest transport event; false when there is none.
  virtual bool pollEvent(TransportEvent&) { return false; }
  virtual unsigned droppedEvents() const { return 0; }
};

// RtMidi over the ALSA sequencer.
std::unique_ptr<Backend> makeAlsaBackend();
// libjack: one client per process, carrying the input and the output port.
std::unique_ptr<Backend> makeJackBackend();
// Makes the virtual devices the process's transport from now on.
void selectVirtualBackend();
std::unique_ptr<Backend> makeVirtualBackend();
// The JACK transport when a server answers (the one libjack picks), else null;
// starts no server.
std::unique_ptr<Backend> makeJackBackendIfRunning();

// The JACK port name without its "client:" part; the ALSA sequencer port name
// without the client prefix and the trailing "client:port" numbers. Cut to 31.
std::string productNameFromJack(const std::string& portName);
std::string productNameFromAlsa(const std::string& portName);

}  // namespace kvmidi::sys
