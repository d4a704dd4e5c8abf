// The emulated unit on the running MIDI system: through libjack directly on JACK, through
// RtMidi on the ALSA sequencer: a source port that the computer reads (the unit's "In-SMPTE" port)
// and a sink port that it writes to (the "Out-SMPTE" port), over JACK or the ALSA sequencer, with a
// UnitEngine between them running in real time on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/UnitRunner.h"

class RtMidiIn;
class RtMidiOut;

namespace qb::emu {

class JackSinkPort;
class JackSourcePort;
class JackUnitClient;

struct RtMidiUnitConfig {
  enum class Api { Auto, Jack, Alsa };  // Auto: JACK when a server is running, else ALSA
  Api api = Api::Auto;
  std::string clientName = "qbunit";
  std::string sourceName;  // the unit's input port, what the computer reads
  std::string sinkName;    // the unit's output port, what the computer writes to
  bool presentSource = true;
  bool presentSink = true;
};

class RtMidiUnit {
 public:
  // Sees each message received or sent, on the unit's side, with the unit's clock.
  using MessageFn = std::function<void(const Bytes& message, std::uint64_t nowUs)>;

  explicit RtMidiUnit(RtMidiUnitConfig config, MessageFn onReceive = {}, MessageFn onSend = {});
  ~RtMidiUnit();

  RtMidiUnit(const RtMidiUnit&) = delete;
  RtMidiUnit& operator=(const RtMidiUnit&) = delete;

  // Creates the ports and starts the unit; false with `error` set if that fails.
  [[nodiscard]] bool open(std::string& error);
  // Stops the unit and removes its ports.
  void close();

  // True when the ports are JACK ports (after open).
  bool onJack() const { return jack_; }
  // System Exclusive messages dropped for being longer than 1 MB (JACK only).
  unsigned droppedMessages() const;
  std::uint64_t nowUs() const { return runner_.nowUs(); }

  // Runs `f` on the engine under the unit's lock.
  template <class F>
  auto with(F&& f) {
    return runner_.with(std::forward<F>(f));
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* message, void* self);
  void send(const Bytes& message);

  const RtMidiUnitConfig config_;
  MessageFn onSend_;
  bool jack_ = false;
  std::atomic<bool> failed_{false};
  UnitRunner runner_;
  std::unique_ptr<RtMidiOut> out_;
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<JackSinkPort> jackIn_;        // the sink on JACK, instead of in_
  std::unique_ptr<JackSourcePort> jackOut_;     // the source on JACK, instead of out_
  std::unique_ptr<JackUnitClient> jackClient_;  // carries both on JACK; stopped first
};

// True when a JACK server answers (the one libjack picks: JACK_DEFAULT_SERVER is honoured).
[[nodiscard]] bool JackServerRunning();

}  // namespace qb::emu
