// Device names that tell every port of a list apart.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "portlib/platform/Backend.h"

namespace kvmidi::sys {
namespace {

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cut(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return text.substr(0, n);
}

// A client's name without a "-<digits>" ending.
std::string unnumbered(const std::string& client) {
  const std::size_t dash = client.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == client.size()) return client;
  for (std::size_t i = dash + 1; i < client.size(); ++i)
    if (client[i] < '0' || client[i] > '9') return client;
  return client.substr(0, dash);
}

}  // namespace

int renumberedJackPort(const std::vector<PortNaming>& ports, const std::string& jackName) {
  const std::size_t colon = jackName.find(':');
  if (colon == std::string::npos) return -1;
  const std::string client = unnumbered(jackName.substr(0, colon));
  const std::string own = jackName.substr(colon + 1);
  int found = -1;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].jackName.empty() || ports[i].own != own || unnumbered(ports[i].client) != client)
      continue;
    if (found >= 0) return -1;  // two candidates: neither is taken for the one meant
    found = static_cast<int>(i);
  }
  return found;
}

std::vector<std::string> distinctDeviceNames(const std::vector<PortNaming>& ports) {
  const std::size_t count = ports.size();
  std::vector<std::string> names(count);
  // 0: the port's own name; 1: told apart by its client. Ports without a client keep theirs.
  std::vector<int> step(count, 0);
  std::map<std::string, int> uses;
  for (std::size_t i = 0; i < count; ++i) {
    names[i] = cut(ports[i].own, kDeviceNameMax);
    ++uses[names[i]];
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (ports[i].client.empty() || uses[names[i]] < 2) continue;
    names[i] = cut(ports[i].client + ":" + ports[i].own, kDeviceNameMax);
    step[i] = 1;
  }

  // Whatever is still alike: one port keeps the name, the others are numbered.
  std::map<std::string, std::size_t> keeper;  // name -> the port that keeps it
  const auto ranks = [&](std::size_t a, std::size_t b) {
    const int stepA = ports[a].client.empty() ? -1 : step[a];
    const int stepB = ports[b].client.empty() ? -1 : step[b];
    return stepA != stepB ? stepA < stepB : a < b;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto [at, added] = keeper.emplace(names[i], i);
    if (!added && ranks(i, at->second)) at->second = i;
  }
  std::set<std::string> used(names.begin(), names.end());
  for (std::size_t i = 0; i < count; ++i) {
    if (keeper[names[i]] == i || ports[i].client.empty()) continue;
    for (int number = 2;; ++number) {
      const std::string suffix = " #" + std::to_string(number);
      std::string candidate = cut(names[i], kDeviceNameMax - suffix.size()) + suffix;
      if (used.insert(candidate).second) {
        names[i] = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

}  // namespace kvmidi::sys
