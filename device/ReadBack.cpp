// Confirmed read-back of the unit's settings and patchbay programs. Only the port
// library's exports are used, plus the injectable ReadClock.
#include "portlib/include/kvmidi/KvMidi32.h"

#include "device/DeviceLink.h"

namespace {

// The confirming loop shared by both reads. The k-th single read of a call (k from 0)
// goes into slot k mod 2; a value is accepted after count + 1 consecutive successful
// reads gave the same copy. Every single read counts against limit, and a failed read
// or a difference starts a fresh run (the last copy is not reused as its baseline). The
// outputs are written only on success.
//
// A run is accepted only once its baseline read succeeded, so with count 0 one successful
// read is needed too, instead of "success" with nothing read.
//
// `proceed` is asked before every single read; false ends the call as a failure, unless the
// reads so far have already confirmed a value.
template <class Copy, class Proceed, class ReadOnce, class Same, class Deliver>
int ConfirmedRead(unsigned count, unsigned limit, Proceed proceed, ReadOnce readOnce, Same same,
                  Deliver deliver) {
  Copy slot[2]{};
  unsigned reads = 0;
  unsigned matches = 0;
  bool runOk = false;
  while (reads < limit) {
    // A value confirmed by the last read is kept whatever the hook would say now.
    if (runOk && matches >= count) break;
    if (!proceed()) return 0;
    runOk = readOnce(slot[reads % 2]) == 1;  // the baseline of a new run
    ++reads;
    matches = 0;
    if (reads >= limit) break;
    while (runOk && matches < count) {
      if (!proceed()) return 0;
      runOk = readOnce(slot[reads % 2]) == 1;
      ++reads;
      if (!runOk) break;
      if (same(slot[0], slot[1])) {
        ++matches;
      } else {
        runOk = false;
      }
      if (reads >= limit) break;
    }
  }
  if (!runOk || matches < count) return 0;
  deliver(slot[(reads - 1) % 2]);  // the last copy; with count > 0 both slots agree
  return 1;
}

struct SettingsCopy {
  ConfigRecord settings;
  int programIndex;
};

}  // namespace

std::uint64_t CDeviceLink::BeginExchange(std::uint8_t* request, unsigned long length) {
  kvStartMidiInput(kReadBufferCount, kReadBufferSize);
  while (kvShortDataReady())
    kvInputShortMsg();
  // Stale bytes from before the request are discarded, never matched. The library
  // reports nothing waiting once at the end of each received message, so one pass would
  // stop after the first stale message and leave the next to be taken for the reply; go
  // on while a further message is waiting.
  do {
    while (kvInputReady())
      kvInputDataByte();
  } while (kvInputReady());
  kvOutputLongMessage(reinterpret_cast<char*>(request), length);
  return m_pClock->nowMs() + kReplyTimeoutMs;
}

// The deadline is tested only when no byte is waiting, so a steady stream of other
// System Exclusive data keeps the read alive until it pauses. When a poll finds nothing,
// the clock's pause() lets the core idle instead of spinning.
template <class Recogniser>
int CDeviceLink::AwaitReply(Recogniser& recogniser, std::uint64_t deadline) {
  recogniser.Reset();
  for (;;) {
    if (!kvInputReady() && m_pClock->nowMs() > deadline) {
      kvStopMidiInput();
      return 0;
    }
    bool received = false;
    while (kvInputReady()) {
      received = true;
      if (recogniser.Feed(static_cast<std::uint8_t>(kvInputDataByte() & 0xFF))) {
        // Once capture is stopped nothing after the reply is consumed.
        kvStopMidiInput();
        return 1;
      }
    }
    if (!received) m_pClock->pause();
  }
}

int CDeviceLink::ReadSettingsOnce(ConfigRecord& settings, int& programIndex) {
  qb::SettingsRequestMessage request = qb::kSettingsRequest;
  const std::uint64_t deadline = BeginExchange(request.data(), request.size());
  qb::SettingsReplyRecogniser recogniser;
  if (!AwaitReply(recogniser, deadline)) return 0;
  qb::DecodeSettingsData(recogniser.Reply(), settings, programIndex);
  return 1;
}

int CDeviceLink::ReadPatchbayProgramOnce(int programIndex, PatchbayProgram& program) {
  qb::PatchbayRequestMessage request = qb::BuildPatchbayRequest(programIndex);
  const std::uint64_t deadline = BeginExchange(request.data(), request.size());
  qb::PatchbayReplyRecogniser recogniser(programIndex);
  if (!AwaitReply(recogniser, deadline)) return 0;
  qb::DecodePatchbayData(recogniser.Reply(), program);
  return 1;
}

int CDeviceLink::ReadIdentityOnce(qb::IdentityReplyMessage& reply) {
  if (!inputOpen || !outputOpen) return 0;
  qb::IdentityRequestMessage request = qb::kIdentityRequest;
  const std::uint64_t deadline = BeginExchange(request.data(), request.size());
  qb::IdentityReplyRecogniser recogniser;
  if (!AwaitReply(recogniser, deadline)) return 0;
  reply = recogniser.Reply();
  return 1;
}

int CDeviceLink::ReadSettings(ConfigRecord& settings, int& programIndex, unsigned count,
                              unsigned limit, const KeepGoing& keepGoing) {
  if (!inputOpen || !outputOpen) return 0;
  return ConfirmedRead<SettingsCopy>(
      count, limit, [&] { return !keepGoing || keepGoing(); },
      [this](SettingsCopy& copy) { return ReadSettingsOnce(copy.settings, copy.programIndex); },
      [](const SettingsCopy& a, const SettingsCopy& b) {
        return a.programIndex == b.programIndex && SameSettings(a.settings, b.settings);
      },
      [&](const SettingsCopy& copy) {
        CopySettings(settings, copy.settings);
        programIndex = copy.programIndex;
      });
}

int CDeviceLink::ReadPatchbayProgram(int programIndex, PatchbayProgram& program, unsigned count,
                                     unsigned limit, const KeepGoing& keepGoing) {
  return ConfirmedRead<PatchbayProgram>(
      count, limit, [&] { return !keepGoing || keepGoing(); },
      [&](PatchbayProgram& copy) { return ReadPatchbayProgramOnce(programIndex, copy); },
      [](const PatchbayProgram& a, const PatchbayProgram& b) { return a == b; },
      [&](const PatchbayProgram& copy) { program = copy; });
}
