// A JACK client with many MIDI port pairs that answer nothing, as a bridge presents the
// ports of many devices: "silent-N (capture)" sources and "silent-N (playback)" sinks.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <string>
#include <vector>

namespace qbtest {

class SilentPorts {
 public:
  explicit SilentPorts(int pairs, const char* client = "silent-bridge") {
    jack_status_t status{};
    client_ = jack_client_open(client, JackNoStartServer, &status);
    if (client_ == nullptr) return;
    for (int i = 0; i < pairs; ++i) {
      const std::string base = "silent-" + std::to_string(i);
      for (const auto& [suffix, flags] :
           {std::pair{" (capture)", JackPortIsOutput}, std::pair{" (playback)", JackPortIsInput}})
        if (jack_port_register(client_, (base + suffix).c_str(), JACK_DEFAULT_MIDI_TYPE, flags,
                               0) == nullptr)
          ok_ = false;
    }
    // Reads nothing and writes nothing, but clears its sources' buffers in every cycle.
    ok_ = ok_ && jack_set_process_callback(client_, &SilentPorts::process, this) == 0 &&
          jack_activate(client_) == 0;
  }
  ~SilentPorts() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  SilentPorts(const SilentPorts&) = delete;
  SilentPorts& operator=(const SilentPorts&) = delete;
  bool ok() const { return client_ != nullptr && ok_; }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* ports = static_cast<SilentPorts*>(self);
    for (jack_port_t* port : ports->sources_)
      jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> sources_;
  bool ok_ = true;
};

}  // namespace qbtest
