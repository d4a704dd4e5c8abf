// The ALSA sequencer transport, through RtMidi.
#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "portlib/platform/Backend.h"

namespace kvmidi::sys {
namespace {

constexpr const char* kClientName = "KvMidi32";

// RtMidi reports errors through this callback instead of throwing. Neither they nor
// warnings (such as a missing sequencer) are news to the user: the open fails and says so
// with its result. They go to the debug output.
void quietErrors(RtMidiError::Type type, const std::string& text, void*) {
  if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
    debugLine("%s", text.c_str());
}

// alsa-lib prints its own errors on stderr unless given a handler.
void alsaErrors(const char* file, int line, const char* function, int err, const char* format,
                ...) {
  if (!debugOutputOn()) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  debugLine("ALSA %s:%d (%s): %s%s%s", file, line, function, text, err ? ": " : "",
            err ? snd_strerror(err) : "");
}

// RtMidi prints to std::cerr when its constructor fails, before an error callback can be
// set; so the sequencer is tried first, quietly.
bool sequencerAnswers() {
  snd_seq_t* seq = nullptr;
  const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (r < 0) {
    debugLine("no ALSA sequencer: %s", snd_strerror(r));
    return false;
  }
  snd_seq_close(seq);
  return true;
}

template <typename T>
std::unique_ptr<T> makeClient(RtMidi::Api api) {
  if (!sequencerAnswers()) return nullptr;
  try {
    auto client = std::make_unique<T>(api, kClientName);
    client->setErrorCallback(&quietErrors, nullptr);
    return client;
  } catch (const RtMidiError& e) {
    debugLine("%s", e.what());
    return nullptr;
  }
}

std::vector<std::string> portNames(RtMidi* client) {
  std::vector<std::string> names;
  if (client == nullptr) return names;
  try {
    const unsigned count = client->getPortCount();
    for (unsigned i = 0; i < count; ++i)
      names.push_back(client->getPortName(i));
  } catch (const RtMidiError&) {
    names.clear();
  }
  return names;
}

// The position of `full` in the client's own list, or -1.
int findPort(RtMidi* client, const std::string& full) {
  const auto names = portNames(client);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == full) return static_cast<int>(i);
  return -1;
}

class RtInputPort final : public InputPort {
 public:
  RtInputPort(std::unique_ptr<RtMidiIn> in, Receiver* receiver) : in_(std::move(in)) {
    // Published before the callback can run; JACK's own hand-over is invisible to tools.
    receiver_.store(receiver, std::memory_order_release);
  }
  ~RtInputPort() override {
    try {
      in_->closePort();
      in_->cancelCallback();
    } catch (const RtMidiError&) {
    }
  }
  bool open(unsigned index) {
    try {
      in_->ignoreTypes(false, false, false);
      in_->setCallback(&RtInputPort::onMessage, this);
      in_->openPort(index, "KvMidi32 input");
      return in_->isPortOpen();
    } catch (const RtMidiError&) {
      return false;
    }
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* message, void* self) {
    if (message == nullptr || message->empty()) return;
    static_cast<RtInputPort*>(self)
        ->receiver_.load(std::memory_order_acquire)
        ->receive(message->data(), message->size(), false);
  }

  std::unique_ptr<RtMidiIn> in_;
  std::atomic<Receiver*> receiver_{nullptr};
};

class RtOutputPort final : public OutputPort {
 public:
  explicit RtOutputPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
  ~RtOutputPort() override {
    try {
      out_->closePort();
    } catch (const RtMidiError&) {
    }
  }
  bool open(unsigned index) {
    try {
      out_->openPort(index, "KvMidi32 output");
      return out_->isPortOpen();
    } catch (const RtMidiError&) {
      return false;
    }
  }
  bool send(const std::uint8_t* data, std::size_t length) override {
    try {
      out_->sendMessage(data, length);
      return true;
    } catch (const RtMidiError&) {
      return false;
    }
  }
  // RtMidi hands the message to the sequencer before it returns.
  bool sendLong(MidiHeader* header) override {
    if (!send(reinterpret_cast<const std::uint8_t*>(header->data), header->bufferLength))
      return false;
    setFlags(header->flags, kHeaderDone);
    return true;
  }

 private:
  std::unique_ptr<RtMidiOut> out_;
};

class RtMidiBackend final : public Backend {
 public:
  const char* name() const override { return "ALSA"; }
  // No sequencer device, no sequencer: RtMidi would only complain.
  bool available() override { return ::access("/dev/snd/seq", F_OK) == 0; }

  std::vector<PortNaming> inputPorts() override { return namings(fullNames(true)); }
  std::vector<PortNaming> outputPorts() override { return namings(fullNames(false)); }

  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) override {
    const auto full = fullNames(true);
    if (device < 0 || static_cast<std::size_t>(device) >= full.size()) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto in = makeClient<RtMidiIn>(api());
    if (!in) {
      *error = kNotEnabled;  // no sequencer
      return nullptr;
    }
    const int index = findPort(in.get(), full[device]);
    if (index < 0) {
      *error = kInvalidHandle;  // gone since the list was taken
      return nullptr;
    }
    auto port = std::make_unique<RtInputPort>(std::move(in), receiver);
    if (!port->open(static_cast<unsigned>(index))) {
      *error = kError;
      return nullptr;
    }
    return port;
  }

  std::unique_ptr<OutputPort> openOutput(int device, Result* error) override {
    const auto full = fullNames(false);
    if (device < 0 || static_cast<std::size_t>(device) >= full.size()) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto out = makeClient<RtMidiOut>(api());
    if (!out) {
      *error = kNotEnabled;  // no sequencer
      return nullptr;
    }
    const int index = findPort(out.get(), full[device]);
    if (index < 0) {
      *error = kInvalidHandle;  // gone since the list was taken
      return nullptr;
    }
    auto port = std::make_unique<RtOutputPort>(std::move(out));
    if (!port->open(static_cast<unsigned>(index))) {
      *error = kError;
      return nullptr;
    }
    return port;
  }

 private:
  static RtMidi::Api api() { return RtMidi::LINUX_ALSA; }

  // Full port names of the inputs (sources) or outputs (sinks), in list order.
  std::vector<std::string> fullNames(bool inputs) {
    if (inputs) {
      if (!inLister_) inLister_ = makeClient<RtMidiIn>(api());
      return withoutOwnPorts(portNames(inLister_.get()));
    }
    if (!outLister_) outLister_ = makeClient<RtMidiOut>(api());
    return withoutOwnPorts(portNames(outLister_.get()));
  }

  // The library's own clients carry its name; their ports are never devices.
  static std::vector<std::string> withoutOwnPorts(std::vector<std::string> names) {
    const std::string own = std::string(kClientName) + ":";
    std::erase_if(names, [&](const std::string& n) { return n.rfind(own, 0) == 0; });
    return names;
  }

  static std::vector<PortNaming> namings(const std::vector<std::string>& names) {
    std::vector<PortNaming> ports;
    for (const auto& n : names)
      ports.push_back(portNamingFromAlsa(n));
    return ports;
  }

  std::unique_ptr<RtMidiIn> inLister_;
  std::unique_ptr<RtMidiOut> outLister_;
};

}  // namespace

std::unique_ptr<Backend> makeAlsaBackend() {
  snd_lib_error_set_handler(&alsaErrors);
  return std::make_unique<RtMidiBackend>();
}

PortNaming portNamingFromAlsa(const std::string& fullName) {
  std::string name = fullName;
  // Trailing " client:port" numbers.
  const auto space = name.rfind(' ');
  if (space != std::string::npos) {
    const std::string tail = name.substr(space + 1);
    const auto colon = tail.find(':');
    const auto digits = [](const std::string& s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (colon != std::string::npos && digits(tail.substr(0, colon)) &&
        digits(tail.substr(colon + 1)))
      name.resize(space);
  }
  // Leading "client name:".
  const auto colon = name.find(':');
  if (colon == std::string::npos) return {name, "", ""};
  return {name.substr(colon + 1), name.substr(0, colon), ""};
}

}  // namespace kvmidi::sys
