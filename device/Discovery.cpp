// Discovery and start-up synchronisation of CDeviceLink, and the port lookups by name.
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/MidiDevice.h"

namespace {

constexpr unsigned kSyncCount = 3;
constexpr unsigned kSyncLimit = 100;

int PortExists(const char* name, bool inputs) {
  return MidiDeviceFound(inputs, name) ? 1 : 0;
}

}  // namespace

int InputPortExists(const char* name) {
  return PortExists(name, true);
}

int OutputPortExists(const char* name) {
  return PortExists(name, false);
}

UnitPortPair FindUnitPorts() {
  using namespace qb;
  // All four lookups, always, in this order.
  const bool usbOut = OutputPortExists(kUsbOutputPortName);
  const bool usbIn = InputPortExists(kUsbInputPortName);
  const bool slashSOut = OutputPortExists(kSlashSOutputPortName);
  const bool slashSIn = InputPortExists(kSlashSInputPortName);
  if (usbIn && usbOut) return {kUsbInputPortName, kUsbOutputPortName};
  if (slashSIn && slashSOut) return {kSlashSInputPortName, kSlashSOutputPortName};
  return {};
}

namespace {

using ProbeClock = kvmidi::DeviceProbe::Clock;
using namespace std::chrono_literals;

// One probe run: requests sent, answers awaited, and what was asked.
class IdentitySearch {
 public:
  explicit IdentitySearch(kvmidi::DeviceProbe& probe)
      : probe_(probe), asked_(probe.outputNames().size(), false) {}

  // Sends IdentityRequest to every output of `outputs` at once and waits `wait` after it has
  // gone out, but not past `end`, for the unit's IdentityReply on `input` (any input with
  // -1): the input it came on, or -1. The wait starts once the request is out, as readying
  // a port for it takes graph changes that a loaded machine may make slow.
  int Ask(const std::vector<std::size_t>& outputs, ProbeClock::duration wait,
          ProbeClock::time_point end, int input = -1) {
    for (const std::size_t output : outputs)
      asked_[output] = true;
    if (probe_.sendToAll(outputs, qb::kIdentityRequest.data(), qb::kIdentityRequest.size()) == 0)
      return -1;
    sent_ = ProbeClock::now();
    const ProbeClock::time_point deadline = std::min(sent_ + wait, end);
    std::size_t from = 0;
    std::vector<std::uint8_t> message;
    while (probe_.take(from, message, deadline)) {
      if (input >= 0 && from != static_cast<std::size_t>(input)) continue;
      qb::IdentityReplyRecogniser recogniser;
      for (const std::uint8_t byte : message)
        if (recogniser.Feed(byte)) return static_cast<int>(from);
    }
    return -1;
  }
  // How long the last answer took after its request had gone out.
  ProbeClock::duration SinceSent() const { return ProbeClock::now() - sent_; }
  int OutputsAsked() const {
    return static_cast<int>(std::count(asked_.begin(), asked_.end(), true));
  }

 private:
  kvmidi::DeviceProbe& probe_;
  std::vector<bool> asked_;
  ProbeClock::time_point sent_;
};

}  // namespace

namespace {

// How much two names share: the length of their common beginning and end.
std::size_t Likeness(const std::string& a, const std::string& b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t front = 0;
  while (front < most && a[front] == b[front])
    ++front;
  std::size_t back = 0;
  while (back < most - front && a[a.size() - 1 - back] == b[b.size() - 1 - back])
    ++back;
  return front + back;
}

// The probe over the outputs named in `only`, or over every output when it is null.
ProbedPorts Probe(const std::string& first, std::chrono::milliseconds budget,
                  const std::vector<std::string>* only) {
  const auto end = ProbeClock::now() + budget;
  // A reply takes a few milliseconds; a loaded machine may take far longer.
  constexpr ProbeClock::duration kLongestWait = 400ms;
  // An answer not come within this many round trips of the first answer is taken for none.
  constexpr int kRoundTrips = 4;
  constexpr ProbeClock::duration kShortestWait = 30ms;
  ProbedPorts result;
  kvmidi::DeviceProbe probe;
  const auto& outputs = probe.outputNames();
  if (outputs.empty() || probe.capturingInputs() == 0) return result;
  IdentitySearch search(probe);
  const auto left = [&] { return end - ProbeClock::now(); };
  const auto found = [&](std::size_t output, int input) {
    result.input = probe.inputNames()[static_cast<std::size_t>(input)];
    result.output = outputs[output];
    result.outputsAsked = search.OutputsAsked();
    return result;
  };

  // The remembered output first, alone: asked again, it must answer again on the same input.
  const auto included = [&](const std::string& name) {
    return only == nullptr || std::find(only->begin(), only->end(), name) != only->end();
  };
  const auto preferred = std::find(outputs.begin(), outputs.end(), first);
  if (!first.empty() && preferred != outputs.end() && included(first)) {
    const auto output = static_cast<std::size_t>(preferred - outputs.begin());
    const auto wait = std::min<ProbeClock::duration>(kLongestWait, left() / 4);
    const int input = search.Ask({output}, wait, end);
    if (input >= 0 && search.Ask({output}, wait, end, input) == input) return found(output, input);
  }

  // Every output at once: whether the unit is there, and on which input it answers.
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (included(outputs[i])) all.push_back(i);
  if (all.empty()) return result;
  const int input = search.Ask(all, end - ProbeClock::now(), end);
  result.outputsAsked = search.OutputsAsked();
  if (input < 0) return result;
  const ProbeClock::duration firstWait = std::max(kShortestWait, kRoundTrips * search.SinceSent());
  ProbeClock::duration wait = firstWait;

  // A device's output is usually named like its input ("… (capture)" and "… (playback)",
  // "In-…" and "Out-…"): the output most like the answering input is asked alone first, and
  // must answer twice in a row. When it does not, the halving below finds the output.
  if (all.size() > 1) {
    const std::string& heard = probe.inputNames()[static_cast<std::size_t>(input)];
    std::stable_sort(all.begin(), all.end(), [&](std::size_t a, std::size_t b) {
      return Likeness(outputs[a], heard) > Likeness(outputs[b], heard);
    });
    if (Likeness(outputs[all.front()], heard) > 0 &&
        search.Ask({all.front()}, wait, end, input) == input &&
        search.Ask({all.front()}, wait, end, input) == input)
      return found(all.front(), input);
  }

  // Then halves of the outputs until one is left, which must answer on that input asked
  // alone, twice in a row, so a late answer to an earlier request is never taken for its
  // own. When it does not, the search starts again with longer waits.
  while (left() > ProbeClock::duration::zero()) {
    std::vector<std::size_t> candidates = all;
    // Answers of the one candidate asked alone, in a row; a single output was asked alone.
    int answersAlone = all.size() == 1 && wait == firstWait ? 1 : 0;
    while (candidates.size() > 1 && left() > ProbeClock::duration::zero()) {
      const std::size_t half = (candidates.size() + 1) / 2;
      std::vector<std::size_t> asked(candidates.begin(), candidates.begin() + half);
      if (search.Ask(asked, wait, end, input) == input) {
        candidates = std::move(asked);
        answersAlone = candidates.size() == 1 ? 1 : 0;
      } else {
        candidates.erase(candidates.begin(), candidates.begin() + half);
      }
    }
    while (answersAlone < 2 && left() > ProbeClock::duration::zero() &&
           search.Ask(candidates, wait, end, input) == input)
      ++answersAlone;
    if (answersAlone >= 2) return found(candidates.front(), input);
    wait *= 2;
  }
  result.outputsAsked = search.OutputsAsked();
  return result;
}

}  // namespace

ProbedPorts ProbeUnitPorts(const std::string& first, std::chrono::milliseconds budget) {
  return Probe(first, budget, nullptr);
}

ProbedPorts ProbeUnitPortsAmong(const std::vector<std::string>& outputs, const std::string& first,
                                std::chrono::milliseconds budget) {
  if (outputs.empty()) return {};
  return Probe(first, budget, &outputs);
}

int CDeviceLink::OpenDevice() {
  if (inputOpen || outputOpen) CloseDevice();
  m_eFoundBy = FoundBy::None;
  m_bSettingsAnswered = false;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    programs[i] = DefaultPatchbayTable[i];

  bool search = false;
  {
    // One listing of the devices serves the lookups and the opens they lead to: each listing
    // walks the JACK server's whole port table. The search below lists on its own, as it
    // follows devices coming and going while it asks.
    kvmidi::DeviceListScope lists;
    if (!m_strChosenInput.empty() || !m_strChosenOutput.empty()) {
      if (!OutputPortExists(m_strChosenOutput.c_str()) ||
          !InputPortExists(m_strChosenInput.c_str()))
        return 0;
      m_strFoundInput = m_strChosenInput;
      m_strFoundOutput = m_strChosenOutput;
      m_eFoundBy = FoundBy::Chosen;
      if (!OpenPorts(m_strFoundInput.c_str(), m_strFoundOutput.c_str())) return 0;
    } else if (const UnitPortPair pair = FindUnitPorts(); pair.found()) {
      m_eFoundBy = FoundBy::BuiltInNames;
      if (!OpenPorts(pair.input, pair.output)) return 0;
    } else {
      search = true;
    }
  }
  if (search) {
    const ProbedPorts probed = ProbeUnitPorts(m_strRememberedOutput);
    if (!probed.found()) return 0;
    m_strFoundInput = probed.input;
    m_strFoundOutput = probed.output;
    m_eFoundBy = FoundBy::Probe;
    kvmidi::DeviceListScope lists;
    if (!OpenPorts(m_strFoundInput.c_str(), m_strFoundOutput.c_str())) return 0;
  }
  SyncOpenedPair();
  return 1;
}

int CDeviceLink::OpenPorts(const char* inName, const char* outName) {
  inputOpen = kvOpenMidiInput(const_cast<char*>(inName));
  outputOpen = kvOpenMidiOutput(const_cast<char*>(outName));
  inputPortName = inName;
  outputPortName = outName;

  if (!inputOpen || !outputOpen) {
    CloseDevice();  // never a half-open pair
    m_eFoundBy = FoundBy::None;
    return 0;
  }
  return 1;
}

void CDeviceLink::SyncOpenedPair() {
  // Twice in a row, as the program has always opened the unit; the device tests pin this
  // start-up traffic. No reply confirms a WriterStop, so a lost one would go unnoticed; the
  // second costs nothing, as stopping a stopped writer changes nothing.
  StopWriter();
  StopWriter();
  m_bSyncSkipped = false;
  m_nSyncStep = 0;
  const KeepGoing keepSyncing = [this] { return KeepSyncing(); };
  // Failed or skipped reads keep what the configuration list and the defaults put there.
  if (KeepSyncing())
    m_bSettingsAnswered =
        ReadSettings(current, currentProgram, kSyncCount, kSyncLimit, keepSyncing) == 1;
  MatchCurrentConfiguration();
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    m_nSyncStep = i + 1;
    if (!KeepSyncing()) break;
    (void)ReadPatchbayProgram(i, programs[i], kSyncCount, kSyncLimit, keepSyncing);
  }
}

bool CDeviceLink::KeepSyncing() {
  if (m_pfnSyncProgress == nullptr) return true;
  if (!m_bSyncSkipped && !m_pfnSyncProgress(m_pSyncContext, m_nSyncStep)) m_bSyncSkipped = true;
  return !m_bSyncSkipped;
}

CDeviceLink::Session CDeviceLink::SaveSession() const {
  Session session;
  if (inputOpen && outputOpen) {
    session.input = GetInputPortName();
    session.output = GetOutputPortName();
  }
  session.foundBy = m_eFoundBy;
  session.settingsAnswered = m_bSettingsAnswered;
  session.current = current;
  std::copy(std::begin(programs), std::end(programs), std::begin(session.programs));
  session.changed = changed;
  session.currentProgram = currentProgram;
  session.active = g_activeConfig;
  return session;
}

int CDeviceLink::RestoreSession(const Session& session) {
  if (inputOpen || outputOpen) CloseDevice();
  current = session.current;
  std::copy(std::begin(session.programs), std::end(session.programs), std::begin(programs));
  changed = session.changed;
  currentProgram = session.currentProgram;
  g_activeConfig = session.active;
  m_eFoundBy = FoundBy::None;
  m_bSettingsAnswered = false;
  if (session.output.empty()) return 0;
  m_strFoundInput = session.input;
  m_strFoundOutput = session.output;
  if (!OpenPorts(m_strFoundInput.c_str(), m_strFoundOutput.c_str())) return 0;
  m_eFoundBy = session.foundBy;
  m_bSettingsAnswered = session.settingsAnswered;
  return 1;
}
