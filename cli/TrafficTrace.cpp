/*
 * Copies tapped MIDI traffic to a stream from a background thread while the object lives. The
 * constructor starts the tap and then the thread; the destructor stops and joins the thread before
 * it drains the rest itself.
 */
#include "cli/TrafficTrace.h"

#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <chrono>
#include <string>

#include "device/TrafficLine.h"

namespace {

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

TrafficTrace::TrafficTrace(std::FILE* out) : m_pOut(out), m_nStartNs(NowNs()) {
  kvmidi::startTrafficTap();
  // The thread takes from here on; it was started after the tap, and is joined before the
  // last take below, so one thread at a time takes.
  m_thread = std::thread([this] {
    // Held except while waiting, so the destructor can set the flag only between writes and its
    // wake-up is not missed.
    std::unique_lock lock(m_mutex);
    while (!m_bStop) {
      m_wake.wait_for(lock, std::chrono::milliseconds(kPeriodMs));
      Write();
    }
  });
}

TrafficTrace::~TrafficTrace() {
  {
    std::lock_guard lock(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_one();
  m_thread.join();
  Write();
  kvmidi::stopTrafficTap();
  // Asked for after the last drain and the tap's stop, so the count closes the trace.
  if (const std::uint64_t dropped = kvmidi::droppedTrafficRecords(); dropped != 0)
    std::fprintf(m_pOut, "%s\n", qb::DroppedText(dropped).c_str());
  std::fflush(m_pOut);
}

void TrafficTrace::Write() {
  kvmidi::TrafficRecord record;
  bool wrote = false;
  while (kvmidi::takeTrafficRecord(record)) {
    // A record stamped before the start time shows as 0, since the unsigned subtraction would
    // wrap.
    const std::uint64_t elapsed = record.timeNs > m_nStartNs ? record.timeNs - m_nStartNs : 0;
    const qb::TrafficLine line =
        qb::MakeTrafficLine(elapsed, record.outgoing, record.bytes, kvmidi::kTrafficBytesMax,
                            record.length, record.broken);
    std::fprintf(m_pOut, "%s\n", line.Text().c_str());
    wrote = true;
  }
  if (wrote) std::fflush(m_pOut);
}
