#include "bench/cli/bare_peer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/Protocol.h"

namespace qbbench {
namespace {

constexpr long kReplyWaitMs = 250;

// One request at a time: the client thread fills `message` and raises `requested`; the process
// callback writes it in its next cycle and raises `sent`, then posts `replied` when an event of
// the awaited length with the awaited kind (and program) comes in.
struct Peer {
  jack_port_t* in = nullptr;
  jack_port_t* out = nullptr;
  std::array<std::uint8_t, 16> message{};
  std::uint32_t length = 0;
  // What answers the request; published with `requested`.
  std::atomic<std::uint32_t> replyLength{0};  // 0: none awaited
  std::atomic<std::uint8_t> replyKind{0};
  std::atomic<int> replyProgram{-1};  // the program number byte of a PatchbayData, -1: any
  std::atomic<std::uint32_t> requested{0};
  std::uint32_t sent = 0;  // the process thread's own
  std::atomic<std::uint32_t> cycles{0};
  sem_t replied;
  sem_t cycled;
};

int Process(jack_nframes_t frames, void* arg) {
  auto& peer = *static_cast<Peer*>(arg);
  void* outBuffer = jack_port_get_buffer(peer.out, frames);
  jack_midi_clear_buffer(outBuffer);
  const std::uint32_t request = peer.requested.load(std::memory_order_acquire);
  if (request != peer.sent) {
    if (std::uint8_t* to = jack_midi_event_reserve(outBuffer, 0, peer.length))
      std::memcpy(to, peer.message.data(), peer.length);
    peer.sent = request;
  }
  const std::uint32_t replyLength = peer.replyLength.load(std::memory_order_relaxed);
  const std::uint8_t replyKind = peer.replyKind.load(std::memory_order_relaxed);
  const int replyProgram = peer.replyProgram.load(std::memory_order_relaxed);
  void* inBuffer = jack_port_get_buffer(peer.in, frames);
  const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, inBuffer, i) != 0 || replyLength == 0) continue;
    const std::size_t header = qb::kDeviceHeader.size();
    if (event.size != replyLength ||
        std::memcmp(event.buffer, qb::kDeviceHeader.data(), header) != 0 ||
        event.buffer[header] != replyKind)
      continue;
    if (replyProgram >= 0 && event.buffer[qb::kProgramNumberPosition] != replyProgram) continue;
    sem_post(&peer.replied);
  }
  peer.cycles.fetch_add(1, std::memory_order_release);
  sem_post(&peer.cycled);
  return 0;
}

timespec In(long ms) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

bool Wait(sem_t& sem, long ms) {
  const timespec deadline = In(ms);
  for (;;) {
    if (sem_timedwait(&sem, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Sends one message in the next cycle; with a reply awaited, waits for it.
bool Exchange(Peer& peer, const std::uint8_t* data, std::size_t length, std::uint32_t replyLength,
              std::uint8_t replyKind, int replyProgram) {
  while (sem_trywait(&peer.replied) == 0) {
  }
  std::memcpy(peer.message.data(), data, length);
  peer.length = static_cast<std::uint32_t>(length);
  peer.replyLength.store(replyLength, std::memory_order_relaxed);
  peer.replyKind.store(replyKind, std::memory_order_relaxed);
  peer.replyProgram.store(replyProgram, std::memory_order_relaxed);
  peer.requested.fetch_add(1, std::memory_order_release);
  if (replyLength == 0) {
    // Nothing answers a WriterStop: the next message goes in a later cycle than this one.
    const std::uint32_t c = peer.cycles.load(std::memory_order_acquire);
    while (peer.cycles.load(std::memory_order_acquire) - c < 2)
      if (!Wait(peer.cycled, kReplyWaitMs)) return false;
    return true;
  }
  return Wait(peer.replied, kReplyWaitMs);
}

}  // namespace

bool RunBarePeer(const std::string& clientName, const std::string& source, const std::string& sink,
                 std::string& error) {
  Peer peer;
  sem_init(&peer.replied, 0, 0);
  sem_init(&peer.cycled, 0, 0);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  bool ok = client != nullptr;
  if (!ok) error = "no JACK client";
  if (ok) {
    peer.in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    peer.out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &Process, &peer);
    ok = peer.in != nullptr && peer.out != nullptr && jack_activate(client) == 0 &&
         jack_connect(client, source.c_str(), jack_port_name(peer.in)) == 0 &&
         jack_connect(client, jack_port_name(peer.out), sink.c_str()) == 0;
    if (!ok) error = "ports not opened or connected";
  }
  if (ok) {
    // The server has made the connections when jack_connect returns; the graph that carries
    // them runs from the next cycle on, so the first message waits for one whole cycle.
    const std::uint32_t c = peer.cycles.load(std::memory_order_acquire);
    while (ok && peer.cycles.load(std::memory_order_acquire) - c < 2)
      ok = Wait(peer.cycled, kReplyWaitMs);
    if (!ok) error = "no process cycle";
  }
  for (int i = 0; ok && i < 2; ++i)
    ok = Exchange(peer, qb::kWriterStop.data(), qb::kWriterStop.size(), 0, 0, -1);
  for (int i = 0; ok && i < 4; ++i)
    ok = Exchange(peer, qb::kSettingsRequest.data(), qb::kSettingsRequest.size(),
                  qb::kSettingsDataLength, qb::kKindSettingsData, -1);
  for (int p = 0; ok && p < 8; ++p) {
    const qb::PatchbayRequestMessage request = qb::BuildPatchbayRequest(p);
    for (int i = 0; ok && i < 4; ++i)
      ok = Exchange(peer, request.data(), request.size(), qb::kPatchbayDataLength,
                    qb::kKindPatchbayData, p + 1);
  }
  if (!ok && error.empty()) error = "a reply did not come";
  if (client != nullptr) jack_client_close(client);
  sem_destroy(&peer.replied);
  sem_destroy(&peer.cycled);
  return ok;
}

}  // namespace qbbench
