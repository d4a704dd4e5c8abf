// The traffic tap: two single-producer, single-consumer rings of fixed records, one for what
// the open input receives (filled on its transport's thread) and one for what the client
// sends. Both are static, so nothing is allocated when the tap starts or while it runs.
#include "portlib/platform/TrafficTap.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/SpscRing.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace kvmidi::sys {

std::atomic<bool> g_trafficTapOn{false};

namespace {

// A burst of a few thousand messages between two takes of a traffic view fits whole.
constexpr std::size_t kTrafficRingSize = 4096;

using TrafficRing = qb::SpscRing<TrafficRecord, kTrafficRingSize>;
TrafficRing g_received;
TrafficRing g_sent;
std::atomic<std::uint64_t> g_dropped{0};

// The consumer's side: a record popped from each ring and not yet handed out, so the two can
// be merged by time; and when the tap started, so that a record a producer made for an
// earlier start is not shown as of this one.
struct Held {
  TrafficRecord record;
  bool held = false;
};
Held g_heldReceived;
Held g_heldSent;
std::uint64_t g_startNs = 0;

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void drain(TrafficRing& ring, Held& held) {
  held.held = false;
  while (ring.pop(held.record)) {
  }
}

}  // namespace

void recordTraffic(bool outgoing, const std::uint8_t* data, std::size_t length, bool broken) {
  if (data == nullptr || length == 0) return;
  TrafficRecord record;
  record.timeNs = nowNs();
  record.length = static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
  record.outgoing = outgoing;
  record.broken = broken;
  std::memcpy(record.bytes, data, std::min(length, kTrafficBytesMax));
  if (!(outgoing ? g_sent : g_received).push(record))
    g_dropped.fetch_add(1, std::memory_order_relaxed);
}

std::size_t shortMessageLength(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 2;
    case 0xF0:
      return status == 0xF1 || status == 0xF3 ? 2 : status == 0xF2 ? 3 : 1;
    default:
      return status >= 0x80 ? 3 : 1;
  }
}

}  // namespace kvmidi::sys

namespace kvmidi {

using namespace kvmidi::sys;

void startTrafficTap() {
  g_trafficTapOn.store(false, std::memory_order_release);
  g_startNs = nowNs();
  drain(g_received, g_heldReceived);
  drain(g_sent, g_heldSent);
  g_dropped.store(0, std::memory_order_relaxed);
  g_trafficTapOn.store(true, std::memory_order_release);
}

void stopTrafficTap() {
  g_trafficTapOn.store(false, std::memory_order_release);
}

bool trafficTapOn() {
  return g_trafficTapOn.load(std::memory_order_acquire);
}

bool takeTrafficRecord(TrafficRecord& record) {
  for (;;) {
    if (!g_heldReceived.held) g_heldReceived.held = g_received.pop(g_heldReceived.record);
    if (!g_heldSent.held) g_heldSent.held = g_sent.pop(g_heldSent.record);
    Held* older = nullptr;
    if (g_heldReceived.held) older = &g_heldReceived;
    if (g_heldSent.held && (older == nullptr || g_heldSent.record.timeNs < older->record.timeNs))
      older = &g_heldSent;
    if (older == nullptr) return false;
    older->held = false;
    if (older->record.timeNs < g_startNs) continue;  // made for an earlier start
    record = older->record;
    return true;
  }
}

std::uint64_t droppedTrafficRecords() {
  return g_dropped.load(std::memory_order_relaxed);
}

}  // namespace kvmidi
