// The default probe session: one port per input for the whole session, and the outputs of
// each send opened for it alone.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "portlib/platform/Backend.h"

namespace kvmidi::sys {
namespace {

// How long a send may take before the probe gives up on that output.
constexpr int kSendWaitMs = 1000;

class PerDeviceSession final : public ProbeSession {
 public:
  PerDeviceSession(Backend& backend, const std::vector<std::string>& inputs,
                   const std::vector<Receiver*>& receivers, const std::vector<std::string>& outputs)
      : backend_(backend), outputs_(outputs) {
    const auto now = backend.inputNames();
    for (std::size_t i = 0; i < inputs.size() && i < receivers.size(); ++i) {
      const int device = devicePosition(now, inputs[i], sameNamesBefore(inputs, i));
      if (device < 0 || receivers[i] == nullptr) continue;
      Result error = kOk;
      if (auto port = backend.openInput(device, receivers[i], &error))
        ports_.push_back(std::move(port));
    }
  }

  std::size_t capturing() const override { return ports_.size(); }

  std::size_t send(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                   std::size_t length, const std::function<void()>& beforeSend) override {
    // The list may have changed since the probe began: find the same devices again.
    const auto now = backend_.outputNames();
    std::vector<int> devices;
    for (const std::size_t output : outputs) {
      if (output >= outputs_.size()) continue;
      const int device = devicePosition(now, outputs_[output], sameNamesBefore(outputs_, output));
      if (device >= 0) devices.push_back(device);
    }
    if (devices.empty()) return 0;
    std::vector<bool> opened;
    auto ports = backend_.openOutputs(devices, opened);
    const auto reached = static_cast<std::size_t>(std::count(opened.begin(), opened.end(), true));
    if (ports.empty() || reached == 0) return 0;
    if (beforeSend) beforeSend();
    std::vector<char> copy(data, data + length);
    std::vector<MidiHeader> headers(ports.size());
    std::vector<bool> queued(ports.size(), false);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      headers[i].data = copy.data();
      headers[i].bufferLength = static_cast<std::uint32_t>(length);
      headers[i].flags.store(kHeaderPrepared | kHeaderInQueue, std::memory_order_relaxed);
      queued[i] = ports[i]->sendLong(&headers[i]);
    }
    bool sent = true;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (queued[i] && waitForFlags(headers[i].flags, kHeaderDone, kSendWaitMs)) continue;
      sent = false;
      if (queued[i]) ports[i]->reset();  // lets go of the header before it goes out of scope
    }
    return sent ? reached : 0;
  }

 private:
  Backend& backend_;
  std::vector<std::string> outputs_;
  std::vector<std::unique_ptr<InputPort>> ports_;
};

}  // namespace

std::unique_ptr<ProbeSession> Backend::openProbeSession(const std::vector<std::string>& inputs,
                                                        const std::vector<Receiver*>& receivers,
                                                        const std::vector<std::string>& outputs) {
  return std::make_unique<PerDeviceSession>(*this, inputs, receivers, outputs);
}

}  // namespace kvmidi::sys
