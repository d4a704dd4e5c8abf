// The emulated unit's protocol engine: bytes in, bytes out through a function, time
// driven by the caller. It keeps no thread and no transport of its own, so the same
// engine can sit on the in-process virtual backend or on any other MIDI transport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "config/ConfigRecord.h"
#include "device/Protocol.h"
#include "emulator/Timecode.h"

namespace qb::emu {

using Bytes = std::vector<std::uint8_t>;
// Receives every message the unit sends: System Exclusive replies and F1 quarter frames.
using OutputFn = std::function<void(const Bytes& message)>;

// The SMPTE settings and the active program as the unit reports them.
struct UnitSettings {
  ConfigRecord smpte{};   // every field but `name` is used
  int activeProgram = 0;  // 0..7; -1 reports program number 00
};

// Fault modes, scriptable from tests. They apply to the SettingsData and PatchbayData
// replies; IdentityReply honours `silent`, `replyDelayUs`, `before`, `prefix` and
// `cutReplyTo` too.
struct UnitFaults {
  bool silent = false;             // answer no request
  std::uint64_t replyDelayUs = 0;  // send each reply this long after its request
  bool wrongProgram = false;       // a PatchbayData reply names the next program instead
  std::vector<Bytes> before;       // whole messages sent just ahead of each reply
  Bytes prefix;                    // bytes put in front of the reply, in the same message
                                   // (begin with F0 to stay System Exclusive data)
  std::size_t cutReplyTo = 0;      // if non-zero: only the first n bytes of a reply, then F7
  // Unreliable replies: of the SettingsData and PatchbayData replies, one in eight is not
  // sent and two in eight carry one wrong data byte (still well-formed), following a
  // pseudo-random sequence from `flakySeed`. Only a confirmed read gets the true value.
  bool flaky = false;
  std::uint32_t flakySeed = 1;
};

class UnitEngine {
 public:
  explicit UnitEngine(OutputFn output);

  // One complete message from the computer, received at time `nowUs` (microseconds of the
  // caller's clock; time never goes back). Anything the engine does not know is ignored.
  void receive(const std::uint8_t* data, std::size_t length, std::uint64_t nowUs);
  void receive(const Bytes& message, std::uint64_t nowUs) {
    receive(message.data(), message.size(), nowUs);
  }
  // Sends everything that is due by `nowUs`: delayed replies and quarter frames.
  void advance(std::uint64_t nowUs);
  // When the next delayed reply or quarter frame is due, if any.
  std::optional<std::uint64_t> nextDueUs() const;

  // ---- State.
  UnitSettings settings;
  PatchbayProgram programs[kPatchbayProgramCount];
  std::uint8_t familyMember = 0x03;                     // 03 or 04
  std::array<std::uint8_t, 4> revision = {1, 0, 0, 0};  // version 1.0
  UnitFaults faults;

  // Scripted replies: each request takes the next entry, and an empty entry means no
  // reply. Once the script is used up the engine answers from its state again.
  std::deque<std::optional<UnitSettings>> settingsScript;
  std::deque<std::optional<PatchbayProgram>> patchbayScript;

  // ---- What the engine saw.
  int settingsRequests = 0;
  int patchbayRequests = 0;
  int identityRequests = 0;
  int settingsApplied = 0;
  int patchbayApplied = 0;
  int writerStarts = 0;
  int writerStops = 0;
  int unknownMessages = 0;  // malformed messages included
  int refusedReplies = 0;   // replies not sent: the state held a value of 80 or more

  // ---- The timecode writer.
  bool writerRunning() const { return writer_.running; }
  const FrameRate& writerRate() const { return writer_.rate; }

 private:
  struct Pending {
    std::uint64_t dueUs;
    Bytes message;
  };
  struct Writer {
    bool running = false;
    FrameRate rate{};
    std::uint64_t startUs = 0;
    std::uint32_t startCount = 0;  // frame count of the start time
    std::uint64_t next = 0;        // index of the next quarter frame
  };

  void reply(Bytes message, std::uint64_t nowUs);
  void replySettings(std::uint64_t nowUs);
  void replyPatchbay(int programIndex, std::uint64_t nowUs);
  [[nodiscard]] bool flakyPass(Bytes& message, std::size_t firstData, std::size_t dataCount,
                               std::uint8_t valueMask);
  void startWriter(const WriterStartMessage& message, std::uint64_t nowUs);
  std::uint64_t quarterFrameDueUs(std::uint64_t index) const;
  void sendQuarterFrame();

  OutputFn output_;
  std::deque<Pending> pending_;  // in due order
  Writer writer_;
  std::uint64_t flakyDraws_ = 0;
};

}  // namespace qb::emu
