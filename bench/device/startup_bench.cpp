// The start-up synchronisation (OpenDevice: lookups, opening, two writer stops, a
// confirmed settings read and eight confirmed patchbay reads) against qbunit over a
// private JACK server (-p 64), beside the 36 bare round trips it is made of, measured
// with a plain RtMidi client in the same run. Also the process's CPU time during the
// synchronisation, as a share of its wall time.
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>

#include "portlib/include/kvmidi/KvMidi32.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A plain RtMidi client that asks and waits for one reply of a given length at a time.
class BareClient {
 public:
  BareClient() : out_(RtMidi::UNIX_JACK, "bare"), in_(RtMidi::UNIX_JACK, "bare") {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&BareClient::onMessage, this);
    in_.openPort(static_cast<unsigned>(qbtest::PortIndex(in_, qb::kUsbInputPortName)), "bare in");
    out_.openPort(static_cast<unsigned>(qbtest::PortIndex(out_, qb::kUsbOutputPortName)),
                  "bare out");
  }
  // One request and its reply; false when the reply did not come within 100 ms.
  bool exchange(const std::uint8_t* request, std::size_t length, std::size_t replyLength) {
    expected_.store(replyLength, std::memory_order_relaxed);
    got_.store(false, std::memory_order_release);
    out_.sendMessage(request, length);
    const auto deadline = Clock::now() + 100ms;
    while (!got_.load(std::memory_order_acquire) && Clock::now() < deadline)
      std::this_thread::sleep_for(20us);
    return got_.load(std::memory_order_acquire);
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* m, void* self) {
    auto* b = static_cast<BareClient*>(self);
    if (m->size() == b->expected_.load(std::memory_order_relaxed))
      b->got_.store(true, std::memory_order_release);
  }
  RtMidiOut out_;
  RtMidiIn in_;
  std::atomic<std::size_t> expected_{0};
  std::atomic<bool> got_{false};
};

BareClient* g_bare = nullptr;

void BM_StartUpSync_OpenDevice(benchmark::State& state) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpu0 = qbtest::ProcessCpuSeconds();
    const auto wall0 = Clock::now();
    {
      CDeviceLink link;
      if (link.OpenDevice() != 1 || link.currentProgram < 0) {
        state.SkipWithError("the synchronisation failed");
        return;
      }
      const auto took = Clock::now() - wall0;
      cpu += qbtest::ProcessCpuSeconds() - cpu0;
      wall += std::chrono::duration<double>(took).count();
      state.SetIterationTime(std::chrono::duration<double>(took).count());
    }  // closing the ports is not part of the synchronisation
  }
  state.counters["cpu_share_%"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_StartUpSync_OpenDevice)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same 36 exchanges with a bare client: 4 settings reads, then 4 reads of each of
// the eight programs. A reply lost to a dropped JACK cycle is asked for again, as the
// confirmed reads do.
void BM_StartUpSync_36BareRoundTrips(benchmark::State& state) {
  const auto settings = qb::kSettingsRequest;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
      while (!g_bare->exchange(settings.data(), settings.size(), qb::kSettingsDataLength)) {
      }
    for (int p = 0; p < 8; ++p) {
      const auto request = qb::BuildPatchbayRequest(p);
      for (int i = 0; i < 4; ++i)
        while (!g_bare->exchange(request.data(), request.size(), qb::kPatchbayDataLength)) {
        }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartUpSync_36BareRoundTrips)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qbtest::JackServer server(64);
  if (!server.ok()) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return 1;
  }
  qbtest::ChildProcess unit({QBUNIT_PATH});
  if (!unit.waitFor("ready", std::chrono::seconds(5))) {
    std::fprintf(stderr, "qbunit did not start\n");
    return 1;
  }
  BareClient bare;
  g_bare = &bare;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
