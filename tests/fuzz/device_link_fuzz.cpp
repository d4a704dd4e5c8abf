// The device link against a unit that answers anything. The input is read from the front, as
// the link's operations need it: which operation comes next (open and synchronise, the
// setters with any value, the patchbay operations, single and confirmed reads, the writer,
// closing and putting a saved session back), and for every request the unit receives, how it
// answers: not at all, a whole reply with any data (out-of-range values included), the last
// reply again, a reply cut short or run on, broken, stray bytes, or a flood of copies, each
// after any delay, late ones past the read's deadline included. Time is the read clock's,
// moved on by the harness, so no input waits. Beyond what the sanitizers watch:
// - every message the link sends is one the unit knows, and carries settings the unit takes:
//   flywheel 0..120, format 0..4, a start time within a day with frames up to the format's
//   highest, user-bit digits 0..F, the extra byte 0..7F, and a program byte 0..8;
// - every single read ends within its deadline of the clock's time (no hang), and a whole
//   input within a bounded number of the clock's pauses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include "config/ConfigRecord.h"
#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "device/ReadClock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

#define check(ok)                                                                     \
  do {                                                                                \
    if (!(ok)) {                                                                      \
      std::fprintf(stderr, "device_link_fuzz: %s fails at line %d\n", #ok, __LINE__); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

struct Input {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  int value() {  // any int the setters may be given, small ones most often
    const std::uint8_t kind = next();
    if (kind < 0xC0) return next();
    const int low = next();
    const int high = next();
    return static_cast<std::int16_t>(low | high << 8);
  }
};

// What the unit will send, and when (the clock's milliseconds).
struct Pending {
  std::uint64_t due;
  Bytes bytes;
  bool invalid;
};

// The unit: checks what it receives, and schedules its answer to each request from the input.
// Sending happens in the clock's pause, never from within the link's send.
class Unit final : public qb::ReadClock {
 public:
  Input in;
  std::shared_ptr<kvmidi::virt::Source> source;
  std::deque<Pending> pending;
  std::uint64_t now = 0;
  std::uint64_t pauses = 0;
  std::uint64_t requests = 0;
  Bytes lastSettings, lastPatchbay, lastIdentity;

  std::uint64_t nowMs() override { return now; }
  void pause() override {
    ++pauses;
    // Nothing due: time jumps on (a silent unit costs a read a few pauses, not 250).
    if (pending.empty()) {
      now += 100;
      return;
    }
    now = pending.front().due > now ? pending.front().due : now + 1;
    while (!pending.empty() && pending.front().due <= now) {
      Pending p = std::move(pending.front());
      pending.pop_front();
      if (p.invalid)
        source->sendInvalid(std::move(p.bytes));
      else
        source->send(std::move(p.bytes));
    }
  }

  void reset(const std::uint8_t* data, std::size_t size) {
    in = {data, size, 0};
    pending.clear();
    now = pauses = requests = 0;
    const auto settings = qb::BuildSettingsData(FactoryConfigTable[0], 0);
    lastSettings.assign(settings.begin(), settings.end());
    lastIdentity.clear();
    lastPatchbay.clear();
  }

  void receive(const Bytes& m) {
    const qb::RequestKind kind = qb::ClassifyRequest(m.data(), m.size());
    check(kind != qb::RequestKind::Unknown);
    switch (kind) {
      case qb::RequestKind::SettingsData: {
        qb::SettingsDataMessage msg;
        std::copy(m.begin(), m.end(), msg.begin());
        ConfigRecord sent{};
        int programIndex = 0;
        qb::DecodeSettingsData(msg, sent, programIndex);
        checkInRange(sent);
        check(programIndex >= -1 && programIndex < kPatchbayProgramCount);
        break;
      }
      case qb::RequestKind::WriterStart: {
        qb::WriterStartMessage msg;
        std::copy(m.begin(), m.end(), msg.begin());
        ConfigRecord sent = FactoryConfigTable[0];
        qb::DecodeWriterStart(msg, sent);
        checkInRange(sent);
        break;
      }
      case qb::RequestKind::PatchbayData:
      case qb::RequestKind::PatchbayRequest:
        check(m[qb::kProgramNumberPosition] >= 1 &&
              m[qb::kProgramNumberPosition] <= kPatchbayProgramCount);
        if (kind == qb::RequestKind::PatchbayRequest) answer(m, kind);
        break;
      case qb::RequestKind::SettingsRequest:
      case qb::RequestKind::IdentityRequest:
        answer(m, kind);
        break;
      default:
        break;
    }
  }

 private:
  static void checkInRange(const ConfigRecord& sent) {
    ConfigRecord repaired = sent;
    for (const FieldRepair& r : RepairSettings(repaired, FactoryConfigTable[0])) {
      std::fprintf(stderr, "device_link_fuzz: the unit was sent %s = %d\n", r.field, r.found);
      std::abort();
    }
  }

  // A whole reply of the request's kind, its data bytes from the input (below 80).
  Bytes wholeReply(const Bytes& request, qb::RequestKind kind) {
    Bytes r;
    if (kind == qb::RequestKind::SettingsRequest) {
      const auto m = qb::BuildSettingsData(FactoryConfigTable[0], 0);
      r.assign(m.begin(), m.end());
      for (int i = 10; i < qb::kSettingsDataLength - 1; ++i)
        r[i] = in.next() & 0x7F;
      lastSettings = r;
    } else if (kind == qb::RequestKind::PatchbayRequest) {
      PatchbayProgram program{};
      for (auto& crossing : program)
        crossing = in.next() & 1;
      const auto m = qb::BuildPatchbayData(program, request[qb::kProgramNumberPosition] - 1);
      r.assign(m.begin(), m.end());
      lastPatchbay = r;
    } else {
      const std::uint8_t family = in.next() & 1 ? 0x04 : 0x03;
      const std::uint8_t major = in.next() & 0x7F;
      const auto m = qb::BuildIdentityReply(family, {major, 0, 1, 0});
      r.assign(m.begin(), m.end());
      lastIdentity = r;
    }
    return r;
  }

  Bytes lastReply(const Bytes& request, qb::RequestKind kind) {
    const Bytes& last = kind == qb::RequestKind::SettingsRequest   ? lastSettings
                        : kind == qb::RequestKind::PatchbayRequest ? lastPatchbay
                                                                   : lastIdentity;
    if (last.empty()) return wholeReply(request, kind);
    Bytes r = last;
    if (kind == qb::RequestKind::PatchbayRequest)  // the program asked for
      r[qb::kProgramNumberPosition] = request[qb::kProgramNumberPosition];
    return r;
  }

  void schedule(std::uint64_t delay, Bytes bytes, bool invalid = false) {
    if (bytes.empty()) return;
    const std::uint64_t due = now + delay;
    // Kept in order of their time; one sent later never overtakes one sent earlier.
    const std::uint64_t last = pending.empty() ? 0 : pending.back().due;
    pending.push_back({due > last ? due : last, std::move(bytes), invalid});
  }

  void answer(const Bytes& request, qb::RequestKind kind) {
    ++requests;
    if (in.empty()) return;  // a silent unit
    const std::uint8_t how = in.next();
    // Mostly prompt, sometimes after the deadline: a late reply meets the next request.
    const std::uint8_t d = in.next();
    const std::uint64_t delay = d < 0xE0 ? d % 8 : d;
    switch (how % 9) {
      case 0:
        break;  // silence
      case 1:
        schedule(delay, wholeReply(request, kind));
        break;
      case 2:
      case 3:  // the same again, so that a confirmed read can be confirmed
        schedule(delay, lastReply(request, kind));
        break;
      case 4: {  // cut short, or run on past its length
        Bytes r = lastReply(request, kind);
        const std::size_t n = in.next() % (r.size() + 8);
        r.resize(n, in.next() & 0x7F);
        if (in.next() & 1) r.push_back(qb::kSysExEnd);
        schedule(delay, std::move(r));
        break;
      }
      case 5:  // handed over broken by the transport
        schedule(delay, lastReply(request, kind), true);
        break;
      case 6: {  // any bytes at all, as one message
        const std::size_t n = in.next();
        Bytes r;
        for (std::size_t i = 0; i < n && !in.empty(); ++i)
          r.push_back(in.next());
        schedule(delay, std::move(r));
        break;
      }
      case 7: {  // a flood: copies of a reply among short messages and other System Exclusive
        const unsigned n = in.next() + 1u;
        const Bytes r = lastReply(request, kind);
        for (unsigned i = 0; i < n; ++i) {
          schedule(0, r);
          if (i % 3 == 0) schedule(0, {0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40});
          if (i % 5 == 0) schedule(0, {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7});
        }
        break;
      }
      case 8:  // time code, as a running writer sends it, then the reply
        for (int i = 0; i < 8; ++i)
          schedule(0, {qb::kMtcQuarterFrame, static_cast<std::uint8_t>(i << 4)});
        schedule(delay, lastReply(request, kind));
        break;
    }
  }
};

Unit& TheUnit() {
  static Unit* unit = [] {
    kvmidi::virt::activate();
    // Delivered on this thread at each send: no thread hand-over per message.
    kvmidi::virt::setSynchronousDelivery(true);
    auto* u = new Unit;
    u->source = kvmidi::virt::createSource(qb::kUsbInputPortName);
    static auto sink =
        kvmidi::virt::createSink(qb::kUsbOutputPortName, [u](const Bytes& m) { u->receive(m); });
    return u;
  }();
  return *unit;
}

int ProgramIndex(Input& in) {
  return static_cast<std::int8_t>(in.next());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Unit& unit = TheUnit();
  unit.reset(data, size);
  Input& in = unit.in;
  CDeviceLink link;
  link.SetReadClock(unit);
  // The start-up synchronisation is skipped when the input says so, or has run out.
  link.SetSyncProgress(
      [](void* context, int) {
        Input& i = *static_cast<Input*>(context);
        return !i.empty() && i.next() % 16 != 0;
      },
      &in);
  const CDeviceLink::KeepGoing keepGoing = [&in] { return !in.empty() && in.next() % 32 != 0; };

  (void)link.OpenDevice();  // the device is always there; what it answers is the input's
  CDeviceLink::Session held = link.SaveSession();
  while (!in.empty()) {
    switch (in.next() % 17) {
      case 0:
        (void)link.OpenDevice();
        break;
      case 1:
        link.SetFormat(in.value());
        break;
      case 2:
        link.SetFlywheel(in.value());
        break;
      case 3:
        link.SetStartHours(in.value());
        break;
      case 4:
        link.SetStartMinutes(in.value());
        break;
      case 5:
        link.SetStartSeconds(in.value());
        break;
      case 6:
        link.SetStartFrames(in.value());
        break;
      case 7: {
        std::uint8_t bits[kUserBitsBlockSize];
        for (auto& b : bits)
          b = in.next();
        link.SetUserBits(bits);
        break;
      }
      case 8: {
        const int index = ProgramIndex(in);
        PatchbayProgram program{};
        for (auto& crossing : program)
          crossing = in.next() % 3 == 0 ? 0 : in.next();
        link.SetPatchbayProgram(index, program.data());
        break;
      }
      case 9:
        link.SelectPatchbayProgram(ProgramIndex(in));
        break;
      case 10: {
        int program = -1;
        (void)link.ReadCurrentPatchbayProgram(program);
        break;
      }
      case 11: {
        ConfigRecord settings{};
        int programIndex = 0;
        const unsigned count = in.next() % 5, limit = in.next() % 16;
        (void)link.ReadSettings(settings, programIndex, count, limit, keepGoing);
        break;
      }
      case 12: {
        PatchbayProgram program{};
        const int index = in.next() % kPatchbayProgramCount;
        const unsigned count = in.next() % 5, limit = in.next() % 16;
        if (link.ReadPatchbayProgram(index, program, count, limit, keepGoing))
          for (auto crossing : program)
            check(crossing <= 1);
        break;
      }
      case 13: {
        qb::IdentityReplyMessage reply;
        (void)link.ReadIdentityOnce(reply);
        break;
      }
      case 14:
        (void)(in.next() & 1 ? link.StartWriter() : link.StopWriter());
        break;
      case 15:
        if (in.next() & 1) {
          held = link.SaveSession();
        } else {
          link.CloseDevice();
          (void)link.RestoreSession(held);
        }
        break;
      case 16:
        link.PutBackSettings(held);
        break;
    }
    // Each single read ends by its deadline of the clock's time: a few pauses apiece, plus
    // one per message the unit was given to send.
    check(unit.pauses <= 300 * (unit.requests + 1) + unit.in.at * 2);
  }
  link.CloseDevice();
  return 0;
}
