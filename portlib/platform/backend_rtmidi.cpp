// The RtMidi transport, over JACK or the ALSA sequencer.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"

namespace kvmidi::sys {
namespace {

// Lists the MIDI ports of JACK or the ALSA sequencer and opens them through RtMidi, the choice
// between the two being fixed when the backend is made. A device number is a position in the list
// read by a long-lived lister client; opening turns it into a full port name, makes a fresh client
// and looks that name up again. Incoming messages pass from RtMidi's callback to the Receiver,
// outgoing bytes go straight to the port's client. The shortened product names are for display and
// play no part in the lookup.
constexpr const char* kClientName = "KvMidi32";

// RtMidi reports errors through this callback instead of throwing; warnings
// (such as a missing server) are not errors for us.
void quietErrors(RtMidiError::Type type, const std::string& text, void*) {
  if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
    std::fprintf(stderr, "KvMidi32: %s\n", text.c_str());
}

template <typename T>
std::unique_ptr<T> makeClient(RtMidi::Api api) {
  try {
    // The error callback can only be installed once the client exists, so a failure in the
    // constructor still arrives as an exception; the catch turns it into null.
    auto client = std::make_unique<T>(api, kClientName);
    client->setErrorCallback(&quietErrors, nullptr);
    return client;
  } catch (const RtMidiError& e) {
    std::fprintf(stderr, "KvMidi32: %s\n", e.what());
    return nullptr;
  }
}

// A name's position is its RtMidi port number, which findPort relies on. A null client gives an
// empty list, and an exception part-way discards the names already read, so no shortened list is
// taken for a whole one.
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
  // Of several equal names the first wins.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == full) return static_cast<int>(i);
  return -1;
}

class RtInputPort final : public InputPort {
 public:
  RtInputPort(std::unique_ptr<RtMidiIn> in, Receiver* receiver)
      : in_(std::move(in)), receiver_(receiver) {}
  ~RtInputPort() override {
    try {
      // The callback holds a raw pointer to this object, so the port is closed and the callback
      // removed before the members go.
      in_->closePort();
      in_->cancelCallback();
    } catch (const RtMidiError&) {
    }
  }
  bool open(unsigned index) {
    try {
      // By default RtMidi drops SysEx, timing and active sensing messages; this lets all three
      // through.
      in_->ignoreTypes(false, false, false);
      // Set before the port opens, so that no early message lands in RtMidi's queue, which nothing
      // here reads.
      in_->setCallback(&RtInputPort::onMessage, this);
      in_->openPort(index, "KvMidi32 input");
      // With an error callback installed a failed open need not throw, so the port itself is
      // asked.
      return in_->isPortOpen();
    } catch (const RtMidiError&) {
      return false;
    }
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* message, void* self) {
    if (message == nullptr || message->empty()) return;
    static_cast<RtInputPort*>(self)->receiver_->receive(message->data(), message->size(), false);
  }

  std::unique_ptr<RtMidiIn> in_;
  // Not owned: it must outlive the port.
  Receiver* receiver_;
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
  // RtMidi hands the message to the transport before it returns.
  bool sendLong(MidiHeader* header) override {
    if (!send(reinterpret_cast<const std::uint8_t*>(header->data), header->bufferLength))
      return false;
    // Reached only after a successful send; otherwise the header's flags stay as they were.
    setFlags(header->flags, kHeaderDone);
    return true;
  }

 private:
  std::unique_ptr<RtMidiOut> out_;
};

class RtMidiBackend final : public Backend {
 public:
  explicit RtMidiBackend(bool jack) : jack_(jack) {}

  std::vector<std::string> inputNames() override { return productNames(inLister()); }
  std::vector<std::string> outputNames() override { return productNames(outLister()); }

  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) override {
    const auto full = portNames(inLister());
    if (device < 0 || static_cast<std::size_t>(device) >= full.size()) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto in = makeClient<RtMidiIn>(api());
    // The name is looked up again because this client reads its own list, later than the lister
    // did: device 2 there may be port 3 here, or gone, which gives -1.
    const int index = in ? findPort(in.get(), full[device]) : -1;
    if (index < 0) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto port = std::make_unique<RtInputPort>(std::move(in), receiver);
    // On failure the port and its client are released on return.
    if (!port->open(static_cast<unsigned>(index))) {
      *error = kNoMemory;
      return nullptr;
    }
    return port;
  }

  std::unique_ptr<OutputPort> openOutput(int device, Result* error) override {
    const auto full = portNames(outLister());
    if (device < 0 || static_cast<std::size_t>(device) >= full.size()) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto out = makeClient<RtMidiOut>(api());
    const int index = out ? findPort(out.get(), full[device]) : -1;
    if (index < 0) {
      *error = kInvalidHandle;
      return nullptr;
    }
    auto port = std::make_unique<RtOutputPort>(std::move(out));
    if (!port->open(static_cast<unsigned>(index))) {
      *error = kNoMemory;
      return nullptr;
    }
    return port;
  }

 private:
  RtMidi::Api api() const { return jack_ ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

  // One long-lived client per direction lists the devices.
  RtMidiIn* inLister() {
    // A failed creation leaves the pointer null, so the next call tries again.
    if (!inLister_) inLister_ = makeClient<RtMidiIn>(api());
    return inLister_.get();
  }
  RtMidiOut* outLister() {
    if (!outLister_) outLister_ = makeClient<RtMidiOut>(api());
    return outLister_.get();
  }

  // Keeps the order and count of portNames, so a position here is the device number the open calls
  // take.
  std::vector<std::string> productNames(RtMidi* lister) {
    auto names = portNames(lister);
    for (auto& n : names)
      n = jack_ ? productNameFromJack(n) : productNameFromAlsa(n);
    return names;
  }

  bool jack_;
  std::unique_ptr<RtMidiIn> inLister_;
  std::unique_ptr<RtMidiOut> outLister_;
};

}  // namespace

std::unique_ptr<Backend> makeRtMidiBackend(bool jack) {
  return std::make_unique<RtMidiBackend>(jack);
}

bool jackServerRunning() {
  jack_status_t status{};
  // JackNoStartServer keeps the probe from launching a server itself.
  jack_client_t* client = jack_client_open("KvMidi32 probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

std::string productNameFromJack(const std::string& portName) {
  const auto colon = portName.find(':');
  // Only the first colon splits: "a:b:c" gives "b:c", and a name without one is kept whole.
  std::string name = colon == std::string::npos ? portName : portName.substr(colon + 1);
  if (name.size() > kProductNameMax) name.resize(kProductNameMax);
  return name;
}

std::string productNameFromAlsa(const std::string& portName) {
  std::string name = portName;
  // Trailing " client:port" numbers.
  const auto space = name.rfind(' ');
  // The numbers must go before the client name, as their colon would otherwise be taken for its
  // end. "Synth:Synth MIDI 1 20:0" becomes "Synth:Synth MIDI 1", then "Synth MIDI 1"; "Synth 20:0"
  // becomes "Synth", where the other order would leave "0".
  if (space != std::string::npos) {
    const std::string tail = name.substr(space + 1);
    const auto colon = tail.find(':');
    const auto digits = [](const std::string& s) {
      // The empty check matters: find_first_not_of finds nothing in an empty string, so a tail
      // such as "20:" would pass as numbers.
      return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (colon != std::string::npos && digits(tail.substr(0, colon)) &&
        digits(tail.substr(colon + 1)))
      name.resize(space);
  }
  // Leading "client name:".
  const auto colon = name.find(':');
  if (colon != std::string::npos) name = name.substr(colon + 1);
  if (name.size() > kProductNameMax) name.resize(kProductNameMax);
  return name;
}

}  // namespace kvmidi::sys
