// `qbctl get`, a whole process (start, discovery, the start-up synchronisation, one
// confirmed settings read, the output), beside the start-up synchronisation alone in
// process, against qbunit over a private JACK server (-p 64).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "device/DeviceLink.h"
#include "tests/cli/program_run.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Filled in by main before the benchmarks run; stays empty until then.
std::string g_settings;

void BM_QbctlGet(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const qbtest::ProgramRun run =
        qbtest::RunProgram({QBCTL_PATH, "get"}, {{"QBREMOTE_REGISTRY", g_settings}});
    // Manual time takes seconds, so a run of 40 ms is recorded as 0.040; building the error text
    // below is not counted.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (run.status != 0) {
      state.SkipWithError(("qbctl get failed: " + run.err).c_str());
      return;
    }
  }
}
// With manual timing, the 3 seconds are summed from the recorded times: at 50 ms a run, about 60
// iterations.
BENCHMARK(BM_QbctlGet)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_StartUpSync_OpenDevice(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    CDeviceLink link;
    // A return of 1 is not enough: a negative currentProgram also counts as a failed
    // synchronisation.
    if (link.OpenDevice() != 1 || link.currentProgram < 0) {
      state.SkipWithError("the synchronisation failed");
      return;
    }
    // Taken while link is still alive, so its destructor, run at the end of each iteration, stays
    // out of the figure.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_StartUpSync_OpenDevice)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The process id keeps runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qbctl-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  g_settings = (dir / "settings").string();
  // Set before any link is built, for the in-process benchmark, which passes no environment of its
  // own.
  setenv("QBREMOTE_REGISTRY", g_settings.c_str(), 1);
  int result = 1;
  {
    // The inner scope ends the unit first, then the server, and both before the folder is removed.
    qbtest::JackServer server(64);
    if (!server.ok()) {
      std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    } else {
      qbtest::ChildProcess unit({QBUNIT_PATH});
      if (!unit.waitFor("ready", std::chrono::seconds(5))) {
        std::fprintf(stderr, "qbunit did not start\n");
      } else {
        benchmark::RunSpecifiedBenchmarks();
        result = 0;
      }
    }
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return result;
}
