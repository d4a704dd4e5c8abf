// The search for the unit by its answer (ProbeUnitPorts) over a private JACK server (-p 64):
// the time to find qbunit, started under a bridge's names behind N-1 outputs that answer
// nothing (one client's silent ports, as a bridge presents many devices), by N. The
// argument's second value 1 runs it with a busy process per core beside it. A figure, no
// pass or fail.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "device/DeviceLink.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_load.h"
#include "tests/support/jack_server.h"
#include "tests/support/silent_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_FindTheUnitBehindTheLastOutput(benchmark::State& state) {
  const int outputs = static_cast<int>(state.range(0));
  auto silent = std::make_unique<qbtest::SilentPorts>(outputs - 1);
  qbtest::ChildProcess unit({QBUNIT_PATH, "--name", "Quillbeck 8x8 MIDI 1"});
  if (!silent->ok() || !unit.waitFor("ready", std::chrono::seconds(5))) {
    state.SkipWithError("the ports did not start");
    return;
  }
  std::unique_ptr<qbtest::CpuLoad> load;
  if (state.range(1) != 0) load = std::make_unique<qbtest::CpuLoad>();
  int missed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const ProbedPorts found = ProbeUnitPorts({}, std::chrono::milliseconds(5000));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (found.output != "Quillbeck 8x8 MIDI 1 (playback)") ++missed;
  }
  state.counters["missed"] = missed;
}
BENCHMARK(BM_FindTheUnitBehindTheLastOutput)
    ->ArgNames({"outputs", "loaded"})
    ->ArgsProduct({{1, 4, 16, 64}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qbtest::JackServer server(64);
  if (!server.ok()) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return 1;
  }
  kvInitializeDLL(nullptr);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
