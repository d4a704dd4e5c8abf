#include "emulator/RtMidiUnit.h"

#include <unistd.h>

#include "common/MidiSystem.h"
#include "emulator/JackSinkPort.h"
#include "emulator/JackSourcePort.h"
#include "emulator/JackUnitClient.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <cstdio>

namespace qb::emu {

namespace {

// RtMidi reports through this callback instead of throwing. Warnings are not failures.
void onRtMidiError(RtMidiError::Type type, const std::string& text, void* failed) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
  std::fprintf(stderr, "qbunit: %s\n", text.c_str());
  static_cast<std::atomic<bool>*>(failed)->store(true, std::memory_order_release);
}

void Quiet(const char*) {}

}  // namespace

bool JackServerRunning() {
  // libjack's own complaints about a missing server are no news here.
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("qbunit probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

RtMidiUnit::RtMidiUnit(RtMidiUnitConfig config, MessageFn onReceive, MessageFn onSend)
    : config_(std::move(config)),
      onSend_(std::move(onSend)),
      runner_(
          UnitRunner::Timing::RealTime, [this](const Bytes& message) { send(message); },
          std::move(onReceive)) {}

RtMidiUnit::~RtMidiUnit() {
  close();
}

bool RtMidiUnit::open(std::string& error) {
  using Api = RtMidiUnitConfig::Api;
  const bool jackUp = config_.api != Api::Alsa && JackServerRunning();
  if (config_.api == Api::Jack && !jackUp) {
    error = "no JACK server is running";
    return false;
  }
  // Without the sequencer's device RtMidi fails with words of its own: say what to start.
  if (!jackUp && ::access("/dev/snd/seq", F_OK) != 0) {
    error = config_.api == Api::Alsa ? "no ALSA sequencer: load it (snd-seq)" : qb::kNoMidiSystem;
    return false;
  }
  jack_ = jackUp;
  const RtMidi::Api api = jack_ ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
  if (jack_) {
    // On JACK both ports are our own, on one client as a bridged interface shows them: RtMidi
    // would put together a System Exclusive message that never ends without limit.
    if (config_.presentSource) jackOut_ = std::make_unique<JackSourcePort>();
    if (config_.presentSink)
      jackIn_ = std::make_unique<JackSinkPort>(
          [this](const std::vector<unsigned char>& message) { runner_.post(message); });
    jackClient_ = std::make_unique<JackUnitClient>();
    if (!jackClient_->open(config_.clientName, jackOut_.get(), config_.sourceName, jackIn_.get(),
                           config_.sinkName, error)) {
      close();
      return false;
    }
    runner_.start();
    return true;
  }
  try {
    // The source first: a reply may follow as soon as the sink takes a request.
    if (config_.presentSource) {
      out_ = std::make_unique<RtMidiOut>(api, config_.clientName);
      out_->setErrorCallback(&onRtMidiError, &failed_);
      if (!failed_.load(std::memory_order_acquire)) out_->openVirtualPort(config_.sourceName);
    }
    if (config_.presentSink && !failed_.load(std::memory_order_acquire)) {
      in_ = std::make_unique<RtMidiIn>(api, config_.clientName);
      in_->setErrorCallback(&onRtMidiError, &failed_);
      // System Exclusive, timing and active sensing: the unit sees every message.
      in_->ignoreTypes(false, false, false);
      in_->setCallback(&RtMidiUnit::onMessage, this);
      if (!failed_.load(std::memory_order_acquire)) in_->openVirtualPort(config_.sinkName);
    }
  } catch (const RtMidiError& e) {
    error = e.getMessage();
    close();
    return false;
  }
  if (failed_.load(std::memory_order_acquire)) {
    error = jack_ ? "could not create the JACK ports" : "could not create the ALSA ports";
    close();
    return false;
  }
  runner_.start();
  return true;
}

void RtMidiUnit::close() {
  runner_.stop();
  if (jackClient_) jackClient_->close();
  try {
    if (in_) {
      in_->closePort();
      in_->cancelCallback();
    }
    if (out_) out_->closePort();
  } catch (const RtMidiError&) {
  }
  in_.reset();
  out_.reset();
}

unsigned RtMidiUnit::droppedMessages() const {
  return jackIn_ ? jackIn_->droppedMessages() : 0;
}

// On the transport's thread: hand the message over, nothing more.
void RtMidiUnit::onMessage(double, std::vector<unsigned char>* message, void* self) {
  if (message == nullptr || message->empty()) return;
  static_cast<RtMidiUnit*>(self)->runner_.post(*message);
}

// On the unit's side, from the engine.
void RtMidiUnit::send(const Bytes& message) {
  if (onSend_) onSend_(message, runner_.nowUs());
  if (jackOut_) {
    (void)jackOut_->send(message.data(),
                         message.size());  // as a cable, a lost send is the computer's to notice
    return;
  }
  if (!out_) return;
  try {
    out_->sendMessage(&message);
  } catch (const RtMidiError&) {
  }
}

}  // namespace qb::emu
