// Device link figures against the emulated unit, qbunit, run as a separate process over a
// private JACK server (-p 64):
//  - a confirmed settings read through CDeviceLink (four identical single reads), against
//    four bare SettingsRequest -> SettingsData round trips from a plain RtMidi client,
//    interleaved in the same run; their ratio;
//  - the CPU time of the reading thread while a single read waits out its 250 ms for a
//    silent unit, as a share of the wall time.
// Both run with the link's own read clock (argument 0) and, for comparison, with read
// clocks that pause longer between polls (argument: the pause in microseconds): the pause
// trades reply latency against the cost of waking up.
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "device/ReadClock.h"
#include "portlib/include/kvmidi/KvMidi32.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

char* Name(const char* name) {
  return const_cast<char*>(name);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A read clock like the link's own, with a pause of a chosen length.
class PausingClock final : public qb::ReadClock {
 public:
  explicit PausingClock(std::chrono::microseconds pause) : pause_(pause) {}
  std::uint64_t nowMs() override { return qb::SystemReadClock().nowMs(); }
  void pause() override { std::this_thread::sleep_for(pause_); }

 private:
  std::chrono::microseconds pause_;
};

// Gives the link the clock asked for by the benchmark's argument.
void UseClock(CDeviceLink& link, std::unique_ptr<PausingClock>& own, std::int64_t pauseUs) {
  if (pauseUs <= 0) return;  // the link's own
  own = std::make_unique<PausingClock>(std::chrono::microseconds(pauseUs));
  link.SetReadClock(*own);
}

// One qbunit process with the given options, restarted only when they change.
class Unit {
 public:
  bool use(const std::vector<std::string>& options) {
    if (process_ && options == options_) return true;
    process_.reset();  // SIGTERM; its ports go with it
    std::vector<std::string> argv = {QBUNIT_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<qbtest::ChildProcess>(argv);
    options_ = options;
    if (process_->waitFor("ready", 5s)) return true;
    process_.reset();
    return false;
  }

 private:
  std::unique_ptr<qbtest::ChildProcess> process_;
  std::vector<std::string> options_;
};

// A plain RtMidi client doing bare round trips with a second qbunit on the /S port names,
// so that neither client sees the other's replies.
class BareClient {
 public:
  BareClient() : out_(RtMidi::UNIX_JACK, "bare"), in_(RtMidi::UNIX_JACK, "bare") {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&BareClient::onMessage, this);
  }
  bool open() {
    const int in = qbtest::PortIndex(in_, qb::kSlashSInputPortName);
    const int out = qbtest::PortIndex(out_, qb::kSlashSOutputPortName);
    if (in < 0 || out < 0) return false;
    in_.openPort(static_cast<unsigned>(in), "bare in");
    out_.openPort(static_cast<unsigned>(out), "bare out");
    // A new JACK connection carries data from the next cycles on.
    std::this_thread::sleep_for(20ms);
    return true;
  }
  // One SettingsRequest -> SettingsData exchange; false when the reply did not come.
  bool roundTrip() {
    replies_.store(0, std::memory_order_relaxed);
    out_.sendMessage(request_.data(), request_.size());
    const auto deadline = Clock::now() + 100ms;
    while (replies_.load(std::memory_order_acquire) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(20us);
    return replies_.load(std::memory_order_acquire) > 0;
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* m, void* self) {
    if (m->size() == qb::kSettingsDataLength && m->front() == qb::kSysExStart)
      static_cast<BareClient*>(self)->replies_.fetch_add(1, std::memory_order_release);
  }
  RtMidiOut out_;
  RtMidiIn in_;
  std::atomic<int> replies_{0};
  const qb::SettingsRequestMessage request_ = qb::kSettingsRequest;
};

Unit* g_unit;        // on the USB names, for the device link
BareClient* g_bare;  // with its own unit on the /S names

bool OpenLink(CDeviceLink& link) {
  link.inputOpen = kvOpenMidiInput(Name(qb::kUsbInputPortName));
  link.outputOpen = kvOpenMidiOutput(Name(qb::kUsbOutputPortName));
  return link.inputOpen == 1 && link.outputOpen == 1;
}

// The two exchanges alternate within each iteration so that both see the same load. A
// JACK server without realtime scheduling drops a cycle's MIDI now and then (an xrun); a
// confirmed read that lost a reply pays a 250 ms timeout, and a bare exchange that lost
// one gives up after 100 ms. Either is done again, only complete ones are timed, and the
// losses are counted.
void BM_ConfirmedReadVsFourBareRoundTrips(benchmark::State& state) {
  if (!g_unit->use({})) {
    state.SkipWithError("qbunit did not start");
    return;
  }
  CDeviceLink link;
  std::unique_ptr<PausingClock> clock;
  UseClock(link, clock, state.range(0));
  if (!OpenLink(link)) {
    state.SkipWithError("the unit's ports were not found");
    return;
  }
  std::vector<double> confirmed;
  std::vector<double> bare;
  long lost = 0;
  for (auto _ : state) {
    double linkTime = 0;
    for (;;) {
      ConfigRecord record{};
      int program = -1;
      const auto start = Clock::now();
      const int ok = link.ReadSettings(record, program, 3, 100);
      linkTime = Seconds(Clock::now() - start);
      if (ok && linkTime < 0.2) break;
      if (++lost > 100) return state.SkipWithError("too many lost replies");
    }
    for (;;) {
      const auto start = Clock::now();
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i)
        ok = g_bare->roundTrip();
      if (ok) {
        bare.push_back(Seconds(Clock::now() - start));
        break;
      }
      if (++lost > 100) return state.SkipWithError("too many lost replies");
    }
    confirmed.push_back(linkTime);
    state.SetIterationTime(linkTime);
  }
  kvCloseMidiInput();
  kvCloseMidiOutput();
  if (confirmed.empty() || bare.empty()) return;
  // Medians: a stalled cycle on a busy machine moves a mean far more than the overhead
  // being measured.
  const double c = Median(confirmed);
  const double b = Median(bare);
  state.counters["confirmed_med_us"] = c * 1e6;
  state.counters["bare4_med_us"] = b * 1e6;
  state.counters["ratio"] = c / b;
  state.counters["ratio_of_means"] = Mean(confirmed) / Mean(bare);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_ConfirmedReadVsFourBareRoundTrips)
    ->Arg(0)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// A single read of a silent unit waits its whole 250 ms; the reading thread should sleep
// through nearly all of it.
void BM_SilentUnitSingleRead(benchmark::State& state) {
  if (!g_unit->use({"--silent"})) {
    state.SkipWithError("qbunit did not start");
    return;
  }
  CDeviceLink link;
  std::unique_ptr<PausingClock> clock;
  UseClock(link, clock, state.range(0));
  if (!OpenLink(link)) {
    state.SkipWithError("the unit's ports were not found");
    return;
  }
  double wall = 0;
  double threadCpu = 0;
  double processCpu = 0;
  int answered = 0;
  for (auto _ : state) {
    ConfigRecord record{};
    int program = -1;
    const double cpu0 = ThreadCpuSeconds();
    const double proc0 = qbtest::ProcessCpuSeconds();
    const auto start = Clock::now();
    answered += link.ReadSettingsOnce(record, program);
    const double elapsed = Seconds(Clock::now() - start);
    threadCpu += ThreadCpuSeconds() - cpu0;
    processCpu += qbtest::ProcessCpuSeconds() - proc0;
    wall += elapsed;
    state.SetIterationTime(elapsed);
  }
  kvCloseMidiInput();
  kvCloseMidiOutput();
  state.counters["thread_cpu_pct"] = wall > 0 ? threadCpu / wall * 100 : 0;
  state.counters["process_cpu_pct"] = wall > 0 ? processCpu / wall * 100 : 0;
  state.counters["answered"] = answered;  // 0 expected
}
BENCHMARK(BM_SilentUnitSingleRead)
    ->Arg(0)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Whatever the device link writes to the settings store goes to a scratch file.
  char scratch[] = "/tmp/device_bench.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  setenv("QBREMOTE_REGISTRY", (std::string(scratch) + "/registry").c_str(), 1);

  qbtest::JackServer server(64);
  if (!server.ok()) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return 1;
  }
  int status = 1;
  {
    Unit unit;
    Unit bareUnit;
    if (!bareUnit.use({"--slash-s"})) {
      std::fprintf(stderr, "qbunit did not start\n");
    } else {
      BareClient bare;
      if (!bare.open()) {
        std::fprintf(stderr, "the /S ports were not found\n");
      } else {
        g_unit = &unit;
        g_bare = &bare;
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
      }
    }
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch);
  return status;
}
