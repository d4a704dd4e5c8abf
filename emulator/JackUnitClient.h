// The emulated unit's one JACK client, as a bridged hardware interface shows on JACK: its
// source port (what the unit sends) and its sink port (what it receives), either or both.
// Stopped before it is closed, so its process callback never runs on anything freed.
#pragma once

#include <jack/jack.h>

#include <string>

namespace qb::emu {

class JackSinkPort;
class JackSourcePort;

class JackUnitClient {
 public:
  JackUnitClient() = default;
  ~JackUnitClient();
  JackUnitClient(const JackUnitClient&) = delete;
  JackUnitClient& operator=(const JackUnitClient&) = delete;

  // Opens a client named `clientName` (JACK may add a suffix) with an output port
  // `sourceName` fed by `source` and an input port `sinkName` read by `sink` (each left out
  // when null), and starts it; false with `error` set if any step fails.
  [[nodiscard]] bool open(const std::string& clientName, JackSourcePort* source,
                          const std::string& sourceName, JackSinkPort* sink,
                          const std::string& sinkName, std::string& error);
  // Stops the client (no process callback runs after this) and closes it.
  void close();

 private:
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_ = nullptr;
  jack_port_t* sourcePort_ = nullptr;
  jack_port_t* sinkPort_ = nullptr;
  JackSourcePort* source_ = nullptr;
  JackSinkPort* sink_ = nullptr;
};

}  // namespace qb::emu
