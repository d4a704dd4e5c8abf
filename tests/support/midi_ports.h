// Small helpers for tests and benchmarks that use RtMidi directly.
#pragma once

#include <rtmidi/RtMidi.h>
#include <time.h>

#include <string>

namespace qbtest {

// The position of the port whose name ends in `product` in the client's list, or -1.
inline int PortIndex(RtMidi& client, const std::string& product) {
  for (unsigned i = 0; i < client.getPortCount(); ++i) {
    const std::string name = client.getPortName(i);
    if (name.size() >= product.size() &&
        name.compare(name.size() - product.size(), product.size(), product) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// The CPU time the process has used, in seconds.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace qbtest
