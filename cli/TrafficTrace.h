// qbctl --trace: every message to and from the unit, as the traffic window words it, written to
// a stream while the command runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

class TrafficTrace {
 public:
  // Starts the port library's traffic tap and a thread that writes what it takes every
  // kPeriodMs.
  explicit TrafficTrace(std::FILE* out);
  // Writes what is left, and how many messages the tap could not keep if any; stops the tap.
  ~TrafficTrace();
  TrafficTrace(const TrafficTrace&) = delete;
  TrafficTrace& operator=(const TrafficTrace&) = delete;

  static constexpr int kPeriodMs = 20;

 private:
  void Write();

  std::FILE* m_pOut;
  std::uint64_t m_nStartNs;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bStop = false;
  std::thread m_thread;
};
