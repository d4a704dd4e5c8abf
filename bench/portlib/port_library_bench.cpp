// Port library figures over a private JACK server (-p 64):
//  - a System Exclusive round trip (11 bytes out, 27 back) through KvMidi32,
//    against a bare RtMidi ping-pong with the same responder in the same run;
//  - the time from a message reaching the transport to kvInputReady() == 1 on
//    the reading thread.
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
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

// A plain RtMidi client doing the same exchange, to compare against.
class BareClient {
 public:
  BareClient() : out_(RtMidi::UNIX_JACK, "bare"), in_(RtMidi::UNIX_JACK, "bare") {
    in_.ignoreTypes(false, false, false);
    in_.setCallback(&BareClient::onMessage, this);
    in_.openPort(static_cast<unsigned>(qbtest::PortIndex(in_, kIn)), "bare in");
    out_.openPort(static_cast<unsigned>(qbtest::PortIndex(out_, kOut)), "bare out");
  }
  void send() {
    replies_.store(0, std::memory_order_relaxed);
    out_.sendMessage(&kRequest);
  }
  bool replied() const { return replies_.load(std::memory_order_acquire) > 0; }
  long totalReplies() const { return total_.load(std::memory_order_acquire); }
  Clock::time_point lastArrival() const {
    return Clock::time_point(Clock::duration(arrival_.load(std::memory_order_acquire)));
  }

 private:
  static void onMessage(double, std::vector<unsigned char>* m, void* self) {
    auto* b = static_cast<BareClient*>(self);
    b->arrival_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    if (m->size() != kReplyLength) return;
    b->replies_.fetch_add(1, std::memory_order_release);
    b->total_.fetch_add(1, std::memory_order_release);
  }
  RtMidiOut out_;
  RtMidiIn in_;
  std::atomic<int> replies_{0};
  std::atomic<long> total_{0};
  std::atomic<Clock::rep> arrival_{0};
};

BareClient* g_bare;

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

void BM_RoundTrip_BareRtMidi(benchmark::State& state) {
  timeRoundTrips(state, [] {
    g_bare->send();
    const auto deadline = Clock::now() + kReplyWait;
    while (!g_bare->replied() && Clock::now() < deadline)
      pause();
    return g_bare->replied();
  });
}
BENCHMARK(BM_RoundTrip_BareRtMidi)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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
  g_bare = &bare;
  if (!kvOpenMidiInput(const_cast<char*>(kIn.c_str())) ||
      !kvOpenMidiOutput(const_cast<char*>(kOut.c_str()))) {
    std::fprintf(stderr, "the unit's ports were not found\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  kvCloseMidiInput();
  kvCloseMidiOutput();
  benchmark::Shutdown();
  return 0;
}
