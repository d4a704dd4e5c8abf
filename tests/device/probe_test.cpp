// Finding the unit by its answer to IdentityRequest when its ports carry other names,
// over the virtual backend: the unit, devices that answer otherwise, a MIDI loop and
// silent devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/device/unit_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = kvmidi::virt::Bytes;
using qb::emu::VirtualUnit;
using Clock = std::chrono::steady_clock;

const Bytes kRequest(qb::kIdentityRequest.begin(), qb::kIdentityRequest.end());

Bytes IdentityReply(std::uint8_t familyMember, Bytes manufacturer = {0x00, 0x01, 0x05}) {
  Bytes r{0xF0, 0x7E, 0x7F, 0x06, 0x02};
  for (const std::uint8_t b : manufacturer)
    r.push_back(b);
  for (const int b : {0x00, 0x00, int{familyMember}, 0x00, 0x01, 0x00, 0x02, 0x00, 0xF7})
    r.push_back(static_cast<std::uint8_t>(b));
  return r;
}

// A device pair that records what it is sent and answers every IdentityRequest with
// `reply` (none when empty) after `delay`; with `echo` it sends back whatever it gets.
class Responder {
 public:
  Responder(const std::string& in, const std::string& out, Bytes reply,
            std::chrono::milliseconds delay = 0ms, bool echo = false)
      : reply_(std::move(reply)), delay_(delay), echo_(echo) {
    source_ = kvmidi::virt::createSource(in);
    sink_ = kvmidi::virt::createSink(out, [this](const Bytes& m) { onMessage(m); });
    worker_ = std::thread([this] { run(); });
  }
  ~Responder() {
    sink_.reset();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  std::vector<Bytes> received() {
    kvmidi::virt::flush();
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void onMessage(const Bytes& m) {
    std::lock_guard lock(mutex_);
    received_.push_back(m);
    if (echo_) {
      source_->send(m);
    } else if (m == kRequest && !reply_.empty()) {
      due_.push_back(Clock::now() + delay_);
      wake_.notify_all();
    }
  }
  // Replies on a thread of its own, so that a delay holds up no delivery.
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, due_.front()) == std::cv_status::timeout ||
          Clock::now() >= due_.front()) {
        due_.erase(due_.begin());
        source_->send(reply_);
      }
    }
  }

  Bytes reply_;
  std::chrono::milliseconds delay_;
  bool echo_;
  std::shared_ptr<kvmidi::virt::Source> source_;
  std::shared_ptr<kvmidi::virt::Sink> sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Clock::time_point> due_;
  std::vector<Bytes> received_;
  bool stop_ = false;
  std::thread worker_;
};

class Probe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvmidi::virt::activate(); }
  void SetUp() override { kvInitializeDLL(nullptr); }
  void TearDown() override {
    kvCloseMidiInput();
    kvCloseMidiOutput();
  }
  // `count` devices that answer nothing.
  void addSilent(int count) {
    for (int i = 0; i < count; ++i)
      silent_.push_back(std::make_unique<Responder>("Silent in " + std::to_string(i),
                                                    "Silent out " + std::to_string(i), Bytes{}));
  }
  std::vector<std::unique_ptr<Responder>> silent_;
};

// The unit under the names a sound card driver gives it is found by its answer, among
// silent devices, and opened as the built-in pair would be: its traffic starts with the
// probe's IdentityRequests, then WriterStop twice and the confirmed reads. The
// silent devices were sent IdentityRequest only.
TEST_F(Probe, FindsTheUnitUnderOtherNamesAndOpensItAsTheBuiltInPair) {
  addSilent(3);
  std::mutex mutex;
  std::vector<Bytes> traffic;
  VirtualUnit unit(VirtualUnit::Timing::RealTime, "Quillbeck 8x8 MIDI 2", "Quillbeck 8x8 MIDI 2",
                   [&](const Bytes& m, std::uint64_t) {
                     std::lock_guard lock(mutex);
                     traffic.push_back(m);
                   });
  addSilent(2);
  CDeviceLink link;
  ASSERT_EQ(link.OpenDevice(), 1);
  EXPECT_EQ(link.GetFoundBy(), CDeviceLink::FoundBy::Probe);
  char name[80];
  ASSERT_EQ(link.GetInputPortName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Quillbeck 8x8 MIDI 2");
  ASSERT_EQ(link.GetOutputPortName(name, sizeof name), 1);
  EXPECT_STREQ(name, "Quillbeck 8x8 MIDI 2");

  std::lock_guard lock(mutex);
  const Bytes writerStop(qb::kWriterStop.begin(), qb::kWriterStop.end());
  const Bytes settingsRequest(qb::kSettingsRequest.begin(), qb::kSettingsRequest.end());
  std::size_t requests = 0;
  while (requests < traffic.size() && traffic[requests] == kRequest)
    ++requests;
  EXPECT_GE(requests, 2u) << "asked at least with the others, then alone";
  ASSERT_GE(traffic.size(), requests + 3);
  EXPECT_EQ(traffic[requests], writerStop);
  EXPECT_EQ(traffic[requests + 1], writerStop);
  EXPECT_EQ(traffic[requests + 2], settingsRequest);
  for (auto& s : silent_)
    for (const Bytes& m : s->received())
      EXPECT_EQ(m, kRequest) << "a device that never answered as the unit got more";
}

// Which pair the probe takes when several devices answer or echo, or none answers: only an
// IdentityReply of manufacturer 00 01 05, family member 03 or 04, counts, and it is matched
// to the output that was asked.
TEST_F(Probe, AcceptsOnlyTheUnitsReplyFromTheOutputAsked) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, Bytes, bool>> devices;  // name, reply, echo
    std::string expected;                                       // "" for none
  };
  const Bytes other = IdentityReply(0x03, {0x00, 0x20, 0x29});
  const std::vector<Case> cases = {
      {"family member 03", {{"A", {}, false}, {"B", IdentityReply(0x03), false}}, "B"},
      {"family member 04", {{"A", IdentityReply(0x04), false}}, "A"},
      {"another maker answers first",
       {{"A", other, false}, {"B", IdentityReply(0x04), false}},
       "B"},
      {"family member 05 only", {{"A", IdentityReply(0x05), false}}, ""},
      {"a MIDI loop echoes the request",
       {{"Loop", {}, true}, {"U", IdentityReply(0x03), false}},
       "U"},
      {"a MIDI loop and nothing else", {{"Loop", {}, true}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Responder>> devices;
    for (const auto& [name, reply, echo] : c.devices)
      devices.push_back(std::make_unique<Responder>(name + " in", name + " out", reply, 0ms, echo));
    const ProbedPorts found = ProbeUnitPorts();
    if (c.expected.empty()) {
      EXPECT_FALSE(found.found()) << found.output;
    } else {
      EXPECT_EQ(found.input, c.expected + " in");
      EXPECT_EQ(found.output, c.expected + " out");
    }
  }
}

// A unit whose answer comes only after the probe has moved on to the next output is not
// taken for that output: the second request to it goes unanswered.
TEST_F(Probe, ALateAnswerIsNotTakenForTheNextOutput) {
  Responder slow("Slow in", "Slow out", IdentityReply(0x03), 80ms);
  addSilent(15);
  const ProbedPorts found = ProbeUnitPorts();
  if (found.found()) {
    EXPECT_EQ(found.output, "Slow out");
  }
}

// The probe keeps to its bound with 16 silent outputs, and asks a remembered output first.
TEST_F(Probe, KeepsToItsBoundAndAsksTheRememberedOutputFirst) {
  addSilent(16);
  auto start = Clock::now();
  ProbedPorts found = ProbeUnitPorts();
  const auto silentTook = Clock::now() - start;
  EXPECT_FALSE(found.found());
  EXPECT_LE(silentTook, kProbeBudget + 100ms);
  EXPECT_EQ(found.outputsAsked, 16);

  Responder unit("Unit in", "Unit out", IdentityReply(0x03));
  found = ProbeUnitPorts("Unit out");
  EXPECT_EQ(found.output, "Unit out");
  EXPECT_EQ(found.outputsAsked, 1);
}

// Readying an output to be asked alone may take long on a loaded machine: the wait for its
// answer starts once the request is out, so the unit is found without starting over.
TEST_F(Probe, AnOutputSlowToOpenIsFoundAtOnce) {
  addSilent(15);
  VirtualUnit unit(VirtualUnit::Timing::RealTime, "Card in", "Card out");
  kvmidi::virt::Faults slow;
  slow.openDelayMs = 100;
  unit.sink().setFaults(slow);
  const auto start = Clock::now();
  const ProbedPorts found = ProbeUnitPorts();
  const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(found.output, "Card out");
  // Three opens: every output at once, then the unit's output alone, twice.
  EXPECT_LE(ms, 800.0);
}

// How long the probe takes to find the unit behind the last of 1, 4 and 16 outputs.
TEST_F(Probe, TimeToFindTheUnitBehindTheLastOutput) {
  for (const int outputs : {1, 4, 16}) {
    silent_.clear();
    addSilent(outputs - 1);
    VirtualUnit unit(VirtualUnit::Timing::RealTime, "Card in", "Card out");
    const auto start = Clock::now();
    const ProbedPorts found = ProbeUnitPorts();
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(found.output, "Card out");
    EXPECT_LE(ms, 1000.0);
    std::printf("probe with %d outputs: %.1f ms\n", outputs, ms);
  }
}

}  // namespace
