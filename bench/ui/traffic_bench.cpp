// The MIDI Traffic window's cost, over a private JACK server (-p 64): a burst of 1,000 messages
// (the unit's 27-byte settings replies between quarter frames, 50 a cycle) reaches the library's
// open input from a bare libjack client, with the window closed (no tap) and open (tap, rings,
// and the window's timer taking them into its list, offscreen). Each burst is given the same
// 250 ms of wall time; the time reported is the process's CPU time over it, JACK's thread
// included. Counters: the lines the window listed, the messages it lost (neither listed nor
// counted as dropped) and those the tap counted as dropped.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <QApplication>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "device/Protocol.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_ports.h"
#include "ui/TrafficDlg.h"

namespace {

constexpr int kBurst = 1000;
constexpr int kPerCycle = 50;
constexpr int kWindowMs = 250;
const std::string kPortName = "Traffic Burst";

// Writes a burst into its output port from its process callback, kPerCycle messages a cycle.
class BurstSource {
 public:
  BurstSource() {
    jack_status_t status{};
    client_ = jack_client_open("burst", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    out_ =
        jack_port_register(client_, kPortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &BurstSource::process, this);
    ok_ = out_ != nullptr && jack_activate(client_) == 0;
    ConfigRecord settings{};
    reply_ = qb::BuildSettingsData(settings, 0);
  }
  ~BurstSource() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ok() const { return ok_; }
  void fire() { left_.store(kBurst, std::memory_order_release); }
  bool done() const { return left_.load(std::memory_order_acquire) == 0; }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* s = static_cast<BurstSource*>(self);
    void* buffer = jack_port_get_buffer(s->out_, frames);
    jack_midi_clear_buffer(buffer);
    int left = s->left_.load(std::memory_order_acquire);
    for (int i = 0; i < kPerCycle && left > 0; ++i, --left) {
      if (left % 2 == 0) {
        jack_midi_event_write(buffer, 0, s->reply_.data(), s->reply_.size());
      } else {
        const jack_midi_data_t frame[2] = {qb::kMtcQuarterFrame,
                                           static_cast<jack_midi_data_t>((left % 8) << 4)};
        jack_midi_event_write(buffer, 0, frame, 2);
      }
    }
    s->left_.store(left, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* out_ = nullptr;
  bool ok_ = false;
  std::atomic<int> left_{0};
  qb::SettingsDataMessage reply_{};
};

BurstSource* g_source = nullptr;

void RunBursts(benchmark::State& state, CTrafficDlg* window) {
  double lines = 0, lost = 0, dropped = 0;
  for (auto _ : state) {
    if (window != nullptr) window->Clear();
    const std::uint64_t droppedBefore = window != nullptr ? window->DroppedCount() : 0;
    const double cpuBefore = qbtest::ProcessCpuSeconds();
    g_source->fire();
    QTest::qWait(kWindowMs);
    const double cpu = qbtest::ProcessCpuSeconds() - cpuBefore;
    state.SetIterationTime(cpu);
    if (!g_source->done()) state.SkipWithError("the burst did not finish in time");
    if (window != nullptr) {
      const int listed = window->Model().rowCount();
      const std::uint64_t newlyDropped = window->DroppedCount() - droppedBefore;
      lines += listed;
      dropped += static_cast<double>(newlyDropped);
      lost += kBurst - listed - static_cast<double>(newlyDropped);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["messages"] = kBurst;
  if (window != nullptr) {
    state.counters["lines"] = lines / n;
    state.counters["lost"] = lost;
    state.counters["dropped"] = dropped;
  }
}

void BM_Burst_WindowClosed(benchmark::State& state) {
  RunBursts(state, nullptr);
}
BENCHMARK(BM_Burst_WindowClosed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Burst_WindowOpen(benchmark::State& state) {
  CTrafficDlg window;
  window.show();
  RunBursts(state, &window);
  window.close();
}
BENCHMARK(BM_Burst_WindowOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  qbtest::JackServer server(64);
  if (!server.ok()) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return 1;
  }
  QApplication app(argc, argv);
  BurstSource source;
  if (!source.ok() || !kvOpenMidiInput(const_cast<char*>(kPortName.c_str()))) {
    std::fprintf(stderr, "the burst's port could not be opened\n");
    return 1;
  }
  g_source = &source;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kvCloseMidiInput();
  return 0;
}
