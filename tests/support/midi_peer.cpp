// A second MIDI client for integration tests, on libjack. It presents a source
// port and a sink port, prints every message its sink receives as
// "recv <hex bytes>", and sends what it is told on standard input
// ("send <hex bytes>"), answering "sent" once the message is in its port buffer.
// "split <hex bytes>" sends the message as several events of at most 64 bytes, as
// some bridges pass on a long System Exclusive message.
// "stream <n>" sends F0 and n data bytes with no F7, in events of 1 KB over as many
// cycles as it takes, answering "streamed". "flood <n> <rate>" sends n note-on messages
// at <rate> per second of the server's clock, answering "flooded".
// "ready" is printed once the ports exist; "quit" or end of input ends it.
//
// Its process callback only copies bytes between preallocated rings and posts a
// semaphore, so it never misses a cycle however much it receives: a late reader
// on JACK loses what the writer puts in the next cycle.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Hex.h"
#include "device/Protocol.h"

namespace {

constexpr std::uint32_t kSplit = 0x80000000u;  // in a record's length: send in pieces
constexpr std::uint32_t kPiece = 64;

struct Peer {
  jack_client_t* client = nullptr;
  jack_port_t* source = nullptr;
  jack_port_t* sink = nullptr;
  jack_ringbuffer_t* received = nullptr;  // [u32 length][bytes], process -> printer
  jack_ringbuffer_t* outgoing = nullptr;  // [u32 length][bytes], main -> process
  sem_t receivedReady;
  sem_t sentDone;
  std::atomic<bool> overflow{false};
  // An unterminated System Exclusive stream: bytes still to send (F0 first).
  std::atomic<std::uint64_t> streamLeft{0};
  bool streamStarted = false;
  // A flood of short messages: how many, at what rate, from which frame.
  std::atomic<std::uint32_t> floodCount{0};
  std::uint32_t floodRate = 0;
  std::uint32_t floodSent = 0;
  jack_nframes_t floodStart = 0;
  bool flooding = false;
  jack_nframes_t sampleRate = 48000;
};

constexpr std::uint32_t kStreamEvent = 1024;
constexpr std::uint32_t kStreamPerCycle = 16 * 1024;

void stream(Peer* peer, void* out) {
  std::uint64_t left = peer->streamLeft.load(std::memory_order_acquire);
  if (left == 0) return;
  for (std::uint32_t cycleBytes = 0; left > 0 && cycleBytes < kStreamPerCycle;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStreamEvent, left));
    jack_midi_data_t* to = jack_midi_event_reserve(out, 0, n);
    if (to == nullptr) break;
    std::memset(to, 0x11, n);
    if (!peer->streamStarted) to[0] = 0xF0;
    peer->streamStarted = true;
    left -= n;
    cycleBytes += n;
  }
  peer->streamLeft.store(left, std::memory_order_release);
  if (left == 0) {
    peer->streamStarted = false;
    sem_post(&peer->sentDone);
  }
}

void flood(Peer* peer, void* out, jack_nframes_t frames, jack_nframes_t now) {
  const std::uint32_t count = peer->floodCount.load(std::memory_order_acquire);
  if (count == 0) return;
  if (!peer->flooding) {
    peer->flooding = true;
    peer->floodSent = 0;
    peer->floodStart = now;
  }
  const std::uint64_t elapsed = now + frames - peer->floodStart;
  const auto due = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, elapsed * peer->floodRate / peer->sampleRate));
  while (peer->floodSent < due) {
    jack_midi_data_t* to = jack_midi_event_reserve(out, 0, 3);
    if (to == nullptr) break;
    to[0] = 0x90;
    to[1] = peer->floodSent & 0x7F;
    to[2] = (peer->floodSent >> 7) & 0x7F;
    ++peer->floodSent;
  }
  if (peer->floodSent == count) {
    peer->flooding = false;
    peer->floodCount.store(0, std::memory_order_release);
    sem_post(&peer->sentDone);
  }
}

int process(jack_nframes_t frames, void* arg) {
  auto* peer = static_cast<Peer*>(arg);
  void* out = jack_port_get_buffer(peer->source, frames);
  jack_midi_clear_buffer(out);
  std::uint32_t length = 0;
  while (jack_ringbuffer_peek(peer->outgoing, reinterpret_cast<char*>(&length), sizeof length) ==
             sizeof length &&
         jack_ringbuffer_read_space(peer->outgoing) >= sizeof length + (length & ~kSplit)) {
    const bool split = (length & kSplit) != 0;
    const std::uint32_t bytes = length & ~kSplit;
    if (jack_midi_max_event_size(out) < bytes + 64) break;  // room for it, pieces and all
    jack_ringbuffer_read_advance(peer->outgoing, sizeof length);
    for (std::uint32_t done = 0; done < bytes;) {
      const std::uint32_t n = split ? std::min(kPiece, bytes - done) : bytes;
      jack_midi_data_t* to = jack_midi_event_reserve(out, 0, n);
      if (to == nullptr) break;
      jack_ringbuffer_read(peer->outgoing, reinterpret_cast<char*>(to), n);
      done += n;
    }
    sem_post(&peer->sentDone);
  }
  stream(peer, out);
  flood(peer, out, frames, jack_last_frame_time(peer->client));
  void* in = jack_port_get_buffer(peer->sink, frames);
  const jack_nframes_t count = jack_midi_get_event_count(in);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) != 0) continue;
    const auto size = static_cast<std::uint32_t>(event.size);
    if (jack_ringbuffer_write_space(peer->received) < sizeof size + size) {
      peer->overflow.store(true);
      continue;
    }
    jack_ringbuffer_write(peer->received, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(peer->received, reinterpret_cast<const char*>(event.buffer), size);
    sem_post(&peer->receivedReady);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourceName = qb::kUsbInputPortName;
  std::string sinkName = qb::kUsbOutputPortName;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--source") == 0) sourceName = argv[i + 1];
    if (std::strcmp(argv[i], "--sink") == 0) sinkName = argv[i + 1];
  }
  Peer peer;
  sem_init(&peer.receivedReady, 0, 0);
  sem_init(&peer.sentDone, 0, 0);
  peer.received = jack_ringbuffer_create(4 << 20);
  peer.outgoing = jack_ringbuffer_create(1 << 20);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("qbpeer", JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "midi_peer: no JACK server\n");
    return 1;
  }
  peer.client = client;
  peer.sampleRate = jack_get_sample_rate(client);
  peer.source =
      jack_port_register(client, sourceName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  peer.sink =
      jack_port_register(client, sinkName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, &process, &peer);
  if (peer.source == nullptr || peer.sink == nullptr || jack_activate(client) != 0) {
    std::fprintf(stderr, "midi_peer: could not create the ports\n");
    return 1;
  }

  std::atomic<bool> done{false};
  std::thread printer([&] {
    std::vector<char> bytes;
    std::string line;
    for (;;) {
      sem_wait(&peer.receivedReady);
      std::uint32_t length = 0;
      if (jack_ringbuffer_read(peer.received, reinterpret_cast<char*>(&length), sizeof length) !=
          sizeof length) {
        if (done.load()) return;
        continue;
      }
      bytes.resize(length);
      jack_ringbuffer_read(peer.received, bytes.data(), length);
      line = "recv";
      for (char b : bytes) {
        line += ' ';
        qb::AppendHexByte(line, static_cast<std::uint8_t>(b));
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  });

  std::printf("ready\n");
  std::fflush(stdout);
  std::string text;
  while (std::getline(std::cin, text)) {
    std::istringstream words(text);
    std::string verb;
    words >> verb;
    if (verb == "quit") break;
    if (verb == "stream" || verb == "flood") {
      std::uint64_t n = 0;
      std::uint32_t rate = 0;
      words >> n >> rate;
      if (n == 0 || (verb == "flood" && rate == 0)) {
        std::printf("refused\n");
        std::fflush(stdout);
        continue;
      }
      if (verb == "stream") {
        peer.streamLeft.store(n + 1, std::memory_order_release);  // F0 and n data bytes
      } else {
        peer.floodRate = rate;
        peer.floodCount.store(static_cast<std::uint32_t>(n), std::memory_order_release);
      }
      sem_wait(&peer.sentDone);
      std::printf(verb == "stream" ? "streamed\n" : "flooded\n");
      std::fflush(stdout);
      continue;
    }
    if (verb != "send" && verb != "split") continue;
    std::vector<char> bytes;
    std::string hex;
    while (words >> hex)
      bytes.push_back(static_cast<char>(std::stoul(hex, nullptr, 16)));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t length = verb == "split" ? size | kSplit : size;
    if (size == 0 || jack_ringbuffer_write_space(peer.outgoing) < sizeof length + size) {
      std::printf("refused\n");
      std::fflush(stdout);
      continue;
    }
    jack_ringbuffer_write(peer.outgoing, reinterpret_cast<const char*>(&length), sizeof length);
    jack_ringbuffer_write(peer.outgoing, bytes.data(), size);
    sem_wait(&peer.sentDone);
    std::printf("sent\n");
    std::fflush(stdout);
  }
  jack_deactivate(client);
  jack_client_close(client);
  done.store(true);
  sem_post(&peer.receivedReady);
  printer.join();
  if (peer.overflow.load()) std::fprintf(stderr, "midi_peer: received more than it could keep\n");
  return 0;
}
