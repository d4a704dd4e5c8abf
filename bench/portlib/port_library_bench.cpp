// Port library figures over a private JACK server (-p 64):
//  - a System Exclusive round trip (11 bytes out, 27 back) through KvMidi32,
//    against a bare libjack ping-pong with the same responder in the same run;
//  - the time from a message reaching the transport to kvInputReady() == 1 on
//    the reading thread;
//  - the time to send the largest message the output carries, against the cycle;
//  - the library's resident memory and threads with both ports open.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_ports.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kIn = "In-SMPTE USB Quillbeck 8x8";
const std::string kOut = "Out-SMPTE USB Quillbeck 8x8";
const std::vector<unsigned char> kRequest = {0xF0, 0x00, 0x01, 0x05, 0x7F, 0x00,
                                             0x00, 0x04, 0x00, 0x42, 0xF7};
constexpr std::size_t kReplyLength = 27;

// Answers every 11-byte request with a 27-byte reply, from its own JACK clients.
class Responder {
 public:
  Responder() : out_(RtMidi::UNIX_JACK, "responder"), in_(RtMidi::UNIX_JACK, "responder") {
    reply_.assign(kReplyLength, 0x00);
    reply_.front() = 0xF0;
    reply_.back() = 0xF7;
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&Responder::onMessage, this);
    out_.openVirtualPort(kIn);
    in_.openVirtualPort(kOut);
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* m, void* self) {
    auto* r = static_cast<Responder*>(self);
    if (m->size() == kRequest.size()) r->out_.sendMessage(&r->reply_);
  }
  RtMidiOut out_;
  RtMidiIn in_;
  std::vector<unsigned char> reply_;
};

// A bare libjack client doing the same exchange, to compare against: its process
// callback writes the request when asked and notes the reply's arrival.
class BareClient {
 public:
  BareClient() {
    jack_status_t status{};
    client_ = jack_client_open("bare", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &BareClient::process, this);
    if (jack_activate(client_) != 0) return;
    const std::string source = portEndingIn(kIn, JackPortIsOutput);
    const std::string sink = portEndingIn(kOut, JackPortIsInput);
    ok_ = !source.empty() && !sink.empty() &&
          jack_connect(client_, source.c_str(), jack_port_name(in_)) == 0 &&
          jack_connect(client_, jack_port_name(out_), sink.c_str()) == 0;
    std::this_thread::sleep_for(50ms);  // let the connections take effect
  }
  ~BareClient() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ok() const { return ok_; }
  void send() {
    replies_.store(0, std::memory_order_relaxed);
    pending_.store(true, std::memory_order_release);
  }
  bool replied() const { return replies_.load(std::memory_order_acquire) > 0; }
  long totalReplies() const { return total_.load(std::memory_order_acquire); }
  Clock::time_point lastArrival() const {
    return Clock::time_point(Clock::duration(arrival_.load(std::memory_order_acquire)));
  }

 private:
  std::string portEndingIn(const std::string& name, unsigned long flags) {
    std::string found;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) {
      const std::string full = *p;
      if (full.size() > name.size() &&
          full.compare(full.size() - name.size(), name.size(), name) == 0 &&
          full[full.size() - name.size() - 1] == ':')
        found = full;
    }
    if (ports != nullptr) jack_free(ports);
    return found;
  }
  static int process(jack_nframes_t frames, void* self) {
    auto* b = static_cast<BareClient*>(self);
    void* out = jack_port_get_buffer(b->out_, frames);
    jack_midi_clear_buffer(out);
    if (b->pending_.exchange(false, std::memory_order_acq_rel)) {
      if (jack_midi_data_t* to = jack_midi_event_reserve(out, 0, kRequest.size()))
        std::memcpy(to, kRequest.data(), kRequest.size());
    }
    void* in = jack_port_get_buffer(b->in_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, in, i) != 0 || event.size != kReplyLength) continue;
      b->arrival_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      b->replies_.fetch_add(1, std::memory_order_release);
      b->total_.fetch_add(1, std::memory_order_release);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> pending_{false};
  std::atomic<int> replies_{0};
  std::atomic<long> total_{0};
  std::atomic<Clock::rep> arrival_{0};
};

BareClient* g_bare;
double g_cycleUs = 0;

// Both clients poll the same way: a short sleep between looks.
void pause() {
  std::this_thread::sleep_for(20us);
}

// A JACK server without realtime scheduling drops a cycle's MIDI now and then
// (an xrun). A lost exchange is sent again; only the exchange that completes
// is timed, and the losses are counted.
template <typename Exchange>
void timeRoundTrips(benchmark::State& state, Exchange exchange) {
  long lost = 0;
  for (auto _ : state) {
    for (;;) {
      const auto start = Clock::now();
      if (exchange()) {
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        break;
      }
      if (++lost > 1000) {
        state.SkipWithError("no replies");
        return;
      }
    }
  }
  state.counters["lost"] = static_cast<double>(lost);
}

constexpr auto kReplyWait = 100ms;

void BM_RoundTrip_KvMidi32(benchmark::State& state) {
  std::vector<char> request(kRequest.begin(), kRequest.end());
  timeRoundTrips(state, [&] {
    kvStartMidiInput(4, 128);
    kvOutputLongMessage(request.data(), request.size());
    std::size_t got = 0;
    const auto deadline = Clock::now() + kReplyWait;
    while (got < kReplyLength && Clock::now() < deadline) {
      if (kvInputDataByte() >= 0)
        ++got;
      else
        pause();
    }
    kvStopMidiInput();
    return got == kReplyLength;
  });
}
BENCHMARK(BM_RoundTrip_KvMidi32)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RoundTrip_BareLibjack(benchmark::State& state) {
  timeRoundTrips(state, [] {
    g_bare->send();
    const auto deadline = Clock::now() + kReplyWait;
    while (!g_bare->replied() && Clock::now() < deadline)
      pause();
    return g_bare->replied();
  });
}
BENCHMARK(BM_RoundTrip_BareLibjack)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The bare client's callback marks when the reply reached the transport: both
// clients are fed in the same JACK cycle. The reader spins on kvInputReady.
void BM_ArrivalToInputReady(benchmark::State& state) {
  std::vector<char> request(kRequest.begin(), kRequest.end());
  long lost = 0;
  for (auto _ : state) {
    for (;;) {
      const long before = g_bare->totalReplies();
      kvStartMidiInput(4, 128);
      kvOutputLongMessage(request.data(), request.size());
      const auto deadline = Clock::now() + kReplyWait;
      while (!kvInputReady() && Clock::now() < deadline) {
      }
      const auto seen = Clock::now();
      const bool ready = kvInputReady();
      while (g_bare->totalReplies() == before && Clock::now() < deadline) {
      }
      kvStopMidiInput();
      if (ready && g_bare->totalReplies() != before) {
        const auto lag = std::max(Clock::duration::zero(), seen - g_bare->lastArrival());
        state.SetIterationTime(std::chrono::duration<double>(lag).count());
        break;
      }
      ++lost;
    }
  }
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_ArrivalToInputReady)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// kvOutputLongMessage of the largest message the output carries, until it returns
// (the message is then in the port buffer), beside the server's cycle.
void BM_SendLargestMessage(benchmark::State& state) {
  std::vector<char> m(kvmidi::largestLongMessage(), 0x11);
  m.front() = static_cast<char>(0xF0);
  m.back() = static_cast<char>(0xF7);
  for (auto _ : state) {
    if (kvOutputLongMessage(m.data(), m.size()) != 1) {
      state.SkipWithError("refused");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(m.size());
  state.counters["cycle_us"] = g_cycleUs;
}
BENCHMARK(BM_SendLargestMessage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A /proc/self/status field, in its own unit (kB for memory).
long statusField(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qbtest::JackServer server(64);
  if (!server.ok()) {
    std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    return 1;
  }
  Responder responder;
  BareClient bare;
  if (!bare.ok()) {
    std::fprintf(stderr, "the bare client could not connect\n");
    return 1;
  }
  g_bare = &bare;
  {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("cycle", JackNoStartServer, &status);
    if (probe != nullptr) {
      g_cycleUs = 1e6 * jack_get_buffer_size(probe) / jack_get_sample_rate(probe);
      jack_client_close(probe);
    }
  }
  const long rssBefore = statusField("VmRSS");
  const long threadsBefore = statusField("Threads");
  if (!kvOpenMidiInput(const_cast<char*>(kIn.c_str())) ||
      !kvOpenMidiOutput(const_cast<char*>(kOut.c_str()))) {
    std::fprintf(stderr, "the unit's ports were not found\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);  // a lookup's leftovers are gone by now
  std::printf(
      "KvMidi32 with both ports open: +%ld kB resident, +%ld threads (process: %ld kB, "
      "%ld threads); JACK cycle %.0f us; largest message %lu bytes\n",
      statusField("VmRSS") - rssBefore, statusField("Threads") - threadsBefore,
      statusField("VmRSS"), statusField("Threads"), g_cycleUs, kvmidi::largestLongMessage());
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  kvCloseMidiInput();
  kvCloseMidiOutput();
  benchmark::Shutdown();
  return 0;
}
