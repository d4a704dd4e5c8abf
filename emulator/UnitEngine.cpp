#include "emulator/UnitEngine.h"

#include <algorithm>

namespace qb::emu {

namespace {

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& m) {
  return Bytes(m.begin(), m.end());
}

// A classified message as its typed form; `data` holds exactly Message's length.
template <class Message>
Message As(const std::uint8_t* data) {
  Message m;
  std::copy(data, data + m.size(), m.begin());
  return m;
}

}  // namespace

UnitEngine::UnitEngine(OutputFn output) : programs{}, output_(std::move(output)) {
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    programs[i] = DefaultPatchbayTable[i];
  CopySettings(settings.smpte, FactoryConfigTable[0]);
}

void UnitEngine::receive(const std::uint8_t* data, std::size_t length, std::uint64_t nowUs) {
  advance(nowUs);
  if (length == 0 || data[0] != kSysExStart) return;  // short messages mean nothing here

  switch (ClassifyRequest(data, length)) {
    case RequestKind::SettingsRequest:
      ++settingsRequests;
      replySettings(nowUs);
      break;
    case RequestKind::PatchbayRequest: {
      ++patchbayRequests;
      const int program = DecodePatchbayRequest(As<PatchbayRequestMessage>(data));
      if (program >= 0 && program < kPatchbayProgramCount) replyPatchbay(program, nowUs);
      break;
    }
    case RequestKind::IdentityRequest:
      ++identityRequests;
      reply(ToBytes(BuildIdentityReply(familyMember, revision)), nowUs);
      break;
    case RequestKind::SettingsData: {
      ++settingsApplied;
      int program = -1;
      DecodeSettingsData(As<SettingsDataMessage>(data), settings.smpte, program);
      // 00 means "no known program": the active program stays.
      if (program >= 0 && program < kPatchbayProgramCount) settings.activeProgram = program;
      break;
    }
    case RequestKind::PatchbayData: {
      const int program = static_cast<int>(data[kProgramNumberPosition]) - 1;
      if (program >= 0 && program < kPatchbayProgramCount) {
        ++patchbayApplied;
        DecodePatchbayData(As<PatchbayDataMessage>(data), programs[program]);
      }
      break;
    }
    case RequestKind::WriterStart:
      ++writerStarts;
      startWriter(As<WriterStartMessage>(data), nowUs);
      break;
    case RequestKind::WriterStop:
      ++writerStops;
      writer_.running = false;
      break;
    case RequestKind::Unknown:
      ++unknownMessages;
      break;
  }
}

void UnitEngine::replySettings(std::uint64_t nowUs) {
  UnitSettings answer = settings;
  if (!settingsScript.empty()) {
    std::optional<UnitSettings> scripted = settingsScript.front();
    settingsScript.pop_front();
    if (!scripted) return;
    answer = *scripted;
  }
  Bytes message = ToBytes(BuildSettingsData(answer.smpte, answer.activeProgram));
  // Any byte of positions 10..25 passes the reply recogniser.
  if (!flakyPass(message, 10, 16, 0x7F)) return;
  reply(std::move(message), nowUs);
}

void UnitEngine::replyPatchbay(int programIndex, std::uint64_t nowUs) {
  PatchbayProgram answer = programs[programIndex];
  int named = programIndex;
  if (faults.wrongProgram) {
    named = (programIndex + 1) % kPatchbayProgramCount;
    answer = programs[named];
  }
  if (!patchbayScript.empty()) {
    std::optional<PatchbayProgram> scripted = patchbayScript.front();
    patchbayScript.pop_front();
    if (!scripted) return;
    answer = *scripted;
  }
  Bytes message = ToBytes(BuildPatchbayData(answer, named));
  // The matrix nibbles, positions 11..26, must stay below 10.
  if (!flakyPass(message, 11, 16, 0x0F)) return;
  reply(std::move(message), nowUs);
}

// False when the reply is to be dropped; may change one data byte within `valueMask`.
bool UnitEngine::flakyPass(Bytes& message, std::size_t firstData, std::size_t dataCount,
                           std::uint8_t valueMask) {
  if (!faults.flaky) return true;
  // splitmix64 over (seed, draw number): a fixed sequence for a given seed.
  std::uint64_t z = (static_cast<std::uint64_t>(faults.flakySeed) << 32) + flakyDraws_++;
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const unsigned kind = static_cast<unsigned>(z % 8);
  if (kind == 0) return false;
  if (kind <= 2) {
    std::uint8_t& byte = message[firstData + (z >> 8) % dataCount];
    // A non-zero change inside the mask, so the byte differs and stays in range.
    const auto flip = static_cast<std::uint8_t>(1 + (z >> 16) % valueMask);
    byte = static_cast<std::uint8_t>((byte ^ flip) & valueMask);
  }
  return true;
}

void UnitEngine::reply(Bytes message, std::uint64_t nowUs) {
  if (faults.silent) return;
  // A state value of 80 or more would end the reply early on the wire: send nothing rather
  // than a malformed message. (The fault modes below break replies on purpose.)
  if (!IsWellFormedSysEx(message.data(), message.size())) {
    ++refusedReplies;
    return;
  }
  if (faults.cutReplyTo != 0 && faults.cutReplyTo < message.size()) {
    message.resize(faults.cutReplyTo);
    message.push_back(kSysExEnd);
  }
  message.insert(message.begin(), faults.prefix.begin(), faults.prefix.end());
  const std::uint64_t due = nowUs + faults.replyDelayUs;
  // Kept in due order; replies due at the same time keep their order.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                             [](std::uint64_t t, const Pending& p) { return t < p.dueUs; });
  std::vector<Pending> batch;
  for (const Bytes& other : faults.before)
    batch.push_back({due, other});
  batch.push_back({due, std::move(message)});
  pending_.insert(at, std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  advance(nowUs);
}

void UnitEngine::startWriter(const WriterStartMessage& message, std::uint64_t nowUs) {
  ConfigRecord start{};
  DecodeWriterStart(message, start);
  FrameRate rate;
  if (!FrameRateOf(start.format, rate)) {
    writer_.running = false;  // an unknown format starts nothing
    return;
  }
  const TimecodeLabel label{start.startHours, start.startMinutes, start.startSeconds,
                            start.startFrames};
  writer_.running = true;
  writer_.rate = rate;
  writer_.startUs = nowUs;
  writer_.startCount = LabelToCount(label, rate);
  writer_.next = 0;
}

// Quarter frame k goes out k / (4 x frame rate) seconds after the start, to the
// microsecond, so the long-run rate is exact (29.97 included).
std::uint64_t UnitEngine::quarterFrameDueUs(std::uint64_t index) const {
  return writer_.startUs +
         index * 1'000'000ull * writer_.rate.fpsDen / (4ull * writer_.rate.fpsNum);
}

// Quarter frames 8m .. 8m + 7 carry the time code of frame start + 2m: a full time code
// spans two frames, and it names the frame at which its piece 0 went out.
void UnitEngine::sendQuarterFrame() {
  const std::uint64_t k = writer_.next++;
  const std::uint32_t count =
      writer_.startCount + static_cast<std::uint32_t>((k / 8 * 2) % FramesPerDay(writer_.rate));
  const TimecodeLabel label = CountToLabel(count, writer_.rate);
  output_(
      {kMtcQuarterFrame, QuarterFrameData(label, static_cast<int>(k % 8), writer_.rate.rateCode)});
}

void UnitEngine::advance(std::uint64_t nowUs) {
  for (;;) {
    const bool replyDue = !pending_.empty() && pending_.front().dueUs <= nowUs;
    const bool frameDue = writer_.running && quarterFrameDueUs(writer_.next) <= nowUs;
    if (replyDue && (!frameDue || pending_.front().dueUs <= quarterFrameDueUs(writer_.next))) {
      Bytes message = std::move(pending_.front().message);
      pending_.pop_front();
      output_(message);
    } else if (frameDue) {
      sendQuarterFrame();
    } else {
      return;
    }
  }
}

std::optional<std::uint64_t> UnitEngine::nextDueUs() const {
  std::optional<std::uint64_t> due;
  if (!pending_.empty()) due = pending_.front().dueUs;
  if (writer_.running) {
    const std::uint64_t frame = quarterFrameDueUs(writer_.next);
    if (!due || frame < *due) due = frame;
  }
  return due;
}

}  // namespace qb::emu
