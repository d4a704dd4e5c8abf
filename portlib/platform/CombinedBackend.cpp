// Several transports behind one pair of device lists: the lists of the parts one
// after the other, each device opened on the transport that listed it. The device names
// are made over the combined list (Backend::inputNames), so they are distinct over it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "portlib/platform/Backend.h"

namespace kvmidi::sys {
namespace {

class CombinedBackend final : public Backend {
 public:
  explicit CombinedBackend(std::vector<std::unique_ptr<Backend>> parts) {
    for (auto& p : parts)
      parts_.push_back(Part{std::move(p)});
  }

  const char* name() const override { return "combined"; }

  std::vector<PortNaming> inputPorts() override { return ports(true); }
  std::vector<PortNaming> outputPorts() override { return ports(false); }

  const char* transportOf(bool input, int device) override {
    std::lock_guard lock(mutex_);
    refresh(input);
    const auto place = locate(input, device);
    return place.part ? place.part->transportOf(input, place.device) : nullptr;
  }

  std::unique_ptr<InputPort> openInput(int device, Receiver* receiver, Result* error) override {
    Place place;
    {
      std::lock_guard lock(mutex_);
      refresh(true);
      place = locate(true, device);
    }
    if (place.part == nullptr) {
      *error = kInvalidHandle;
      return nullptr;
    }
    return place.part->openInput(place.device, receiver, error);
  }

  std::unique_ptr<OutputPort> openOutput(int device, Result* error) override {
    Place place;
    {
      std::lock_guard lock(mutex_);
      refresh(false);
      place = locate(false, device);
    }
    if (place.part == nullptr) {
      *error = kInvalidHandle;
      return nullptr;
    }
    return place.part->openOutput(place.device, error);
  }

  // Each part opens its own devices, so that a part that connects one port to many does so.
  std::vector<std::unique_ptr<OutputPort>> openOutputs(const std::vector<int>& devices,
                                                       std::vector<bool>& opened) override {
    std::vector<std::pair<Backend*, std::vector<std::size_t>>> groups;  // positions in devices
    std::vector<int> local(devices.size(), -1);
    {
      std::lock_guard lock(mutex_);
      refresh(false);
      for (std::size_t i = 0; i < devices.size(); ++i) {
        const Place place = locate(false, devices[i]);
        if (place.part == nullptr) continue;
        local[i] = place.device;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == place.part; });
        if (group == groups.end()) group = groups.insert(groups.end(), {place.part, {}});
        group->second.push_back(i);
      }
    }
    std::vector<std::unique_ptr<OutputPort>> ports;
    opened.assign(devices.size(), false);
    for (auto& [part, positions] : groups) {
      std::vector<int> partDevices;
      for (const std::size_t i : positions)
        partDevices.push_back(local[i]);
      std::vector<bool> partOpened;
      for (auto& port : part->openOutputs(partDevices, partOpened))
        ports.push_back(std::move(port));
      for (std::size_t k = 0; k < positions.size() && k < partOpened.size(); ++k)
        opened[positions[k]] = partOpened[k];
    }
    return ports;
  }

  // A session of each part over its own devices, so that a part with sessions of its own
  // keeps them.
  std::unique_ptr<ProbeSession> openProbeSession(const std::vector<std::string>& inputs,
                                                 const std::vector<Receiver*>& receivers,
                                                 const std::vector<std::string>& outputs) override;
  bool pollEvent(PortEvent& e) override {
    for (auto& p : parts_)
      if (p.backend->pollEvent(e)) return true;
    return false;
  }

  bool available() override {
    std::lock_guard lock(mutex_);
    for (auto& p : parts_)
      if (p.backend->available()) return true;
    return false;
  }

  unsigned droppedEvents() const override {
    unsigned n = 0;
    for (const auto& p : parts_)
      n += p.backend->droppedEvents();
    return n;
  }

 private:
  struct Part {
    std::unique_ptr<Backend> backend;
    std::size_t inputs = 0;  // list lengths at the last listing
    std::size_t outputs = 0;
  };
  struct Place {
    Backend* part = nullptr;
    int device = -1;
  };

  // Lists every reachable part; remembers the lengths for locate(). mutex_ held.
  std::vector<PortNaming> list(bool input) {
    std::vector<PortNaming> all;
    for (auto& p : parts_) {
      std::size_t& count = input ? p.inputs : p.outputs;
      count = 0;
      if (!p.backend->available()) continue;
      auto ports = input ? p.backend->inputPorts() : p.backend->outputPorts();
      count = ports.size();
      for (auto& n : ports)
        all.push_back(std::move(n));
    }
    return all;
  }

  std::vector<PortNaming> ports(bool input) {
    std::lock_guard lock(mutex_);
    return list(input);
  }

  void refresh(bool input) { (void)list(input); }

  Place locate(bool input, int device) const {
    if (device < 0) return {};
    std::size_t left = static_cast<std::size_t>(device);
    for (const auto& p : parts_) {
      const std::size_t count = input ? p.inputs : p.outputs;
      if (left < count) return {p.backend.get(), static_cast<int>(left)};
      left -= count;
    }
    return {};
  }

  mutable std::mutex mutex_;  // the parts' list lengths
  std::vector<Part> parts_;
};

// The parts' sessions; each output is sent to on the part that lists it.
class CombinedSession final : public ProbeSession {
 public:
  struct Target {
    std::size_t part;
    std::size_t device;  // in the part's output list
  };
  std::vector<std::unique_ptr<ProbeSession>> parts;
  std::vector<Target> targets;  // per output of the session; part == SIZE_MAX for none

  std::size_t capturing() const override {
    std::size_t n = 0;
    for (const auto& p : parts)
      n += p ? p->capturing() : 0;
    return n;
  }
  std::size_t send(const std::vector<std::size_t>& outputs, const std::uint8_t* data,
                   std::size_t length, const std::function<void()>& beforeSend) override {
    std::vector<std::vector<std::size_t>> byPart(parts.size());
    for (const std::size_t output : outputs)
      if (output < targets.size() && targets[output].part < parts.size())
        byPart[targets[output].part].push_back(targets[output].device);
    std::size_t reached = 0;
    bool first = true;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (byPart[p].empty() || !parts[p]) continue;
      // What was captured is dropped once, before the first part sends: answers to this
      // request that come while a later part opens its ports are kept.
      const std::size_t n =
          parts[p]->send(byPart[p], data, length, first ? beforeSend : std::function<void()>());
      first = false;
      if (n == 0) return 0;
      reached += n;
    }
    return reached;
  }
};

std::unique_ptr<ProbeSession> CombinedBackend::openProbeSession(
    const std::vector<std::string>& inputs, const std::vector<Receiver*>& receivers,
    const std::vector<std::string>& outputs) {
  struct PartLists {
    std::vector<std::string> inputs, outputs;
    std::vector<Receiver*> receivers;
  };
  std::vector<PartLists> lists(parts_.size());
  auto session = std::make_unique<CombinedSession>();
  session->targets.assign(outputs.size(), {SIZE_MAX, 0});
  {
    std::lock_guard lock(mutex_);
    // The lists were taken a moment before: listed again only when their lengths no longer
    // match the last listing, as listing a transport may take a while on a loaded machine.
    std::size_t inputCount = 0, outputCount = 0;
    for (const auto& p : parts_) {
      inputCount += p.inputs;
      outputCount += p.outputs;
    }
    const auto inputsNow = inputCount == inputs.size() ? inputs : distinctDeviceNames(list(true));
    const auto outputsNow =
        outputCount == outputs.size() ? outputs : distinctDeviceNames(list(false));
    std::size_t inputAt = 0, outputAt = 0;
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      lists[p].inputs.assign(inputsNow.begin() + inputAt,
                             inputsNow.begin() + inputAt + parts_[p].inputs);
      lists[p].outputs.assign(outputsNow.begin() + outputAt,
                              outputsNow.begin() + outputAt + parts_[p].outputs);
      lists[p].receivers.assign(parts_[p].inputs, nullptr);
      inputAt += parts_[p].inputs;
      outputAt += parts_[p].outputs;
    }
    for (std::size_t i = 0; i < inputs.size() && i < receivers.size(); ++i) {
      const Place place =
          locate(true, devicePosition(inputsNow, inputs[i], sameNamesBefore(inputs, i)));
      for (std::size_t p = 0; p < parts_.size(); ++p)
        if (place.part == parts_[p].backend.get())
          lists[p].receivers[static_cast<std::size_t>(place.device)] = receivers[i];
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      const Place place =
          locate(false, devicePosition(outputsNow, outputs[o], sameNamesBefore(outputs, o)));
      for (std::size_t p = 0; p < parts_.size(); ++p)
        if (place.part == parts_[p].backend.get())
          session->targets[o] = {p, static_cast<std::size_t>(place.device)};
    }
  }
  for (std::size_t p = 0; p < parts_.size(); ++p)
    session->parts.push_back(lists[p].inputs.empty() && lists[p].outputs.empty()
                                 ? nullptr
                                 : parts_[p].backend->openProbeSession(
                                       lists[p].inputs, lists[p].receivers, lists[p].outputs));
  return session;
}

}  // namespace

std::unique_ptr<Backend> makeCombinedBackend(std::vector<std::unique_ptr<Backend>> parts) {
  return std::make_unique<CombinedBackend>(std::move(parts));
}

}  // namespace kvmidi::sys
