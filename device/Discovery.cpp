// Discovery and start-up synchronisation of CDeviceLink, and the port lookups by name.
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <algorithm>
#include <numeric>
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

// Waits for an accepted IdentityReply until `deadline`; the input it came on, or -1.
int AwaitIdentity(kvmidi::DeviceProbe& probe, ProbeClock::time_point deadline) {
  std::size_t input = 0;
  std::vector<std::uint8_t> message;
  while (probe.take(input, message, deadline)) {
    qb::IdentityReplyRecogniser recogniser;
    for (const std::uint8_t byte : message)
      if (recogniser.Feed(byte)) return static_cast<int>(input);
  }
  return -1;
}

bool SendIdentityRequest(kvmidi::DeviceProbe& probe, std::size_t output) {
  return probe.sendTo(output, qb::kIdentityRequest.data(), qb::kIdentityRequest.size());
}

}  // namespace

ProbedPorts ProbeUnitPorts(const std::string& first, std::chrono::milliseconds budget) {
  const auto start = ProbeClock::now();
  const auto end = start + budget;
  // A reply takes a few milliseconds; a loaded machine may take far longer. With few
  // outputs each may have this long, and the budget is shared out among more.
  constexpr auto kLongestWait = std::chrono::milliseconds(400);
  ProbedPorts result;
  kvmidi::DeviceProbe probe;
  const auto& outputs = probe.outputNames();
  if (outputs.empty() || probe.capturingInputs() == 0) return result;
  std::vector<std::size_t> order(outputs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto preferred = std::find(outputs.begin(), outputs.end(), first);
  if (!first.empty() && preferred != outputs.end())
    std::rotate(order.begin(), order.begin() + (preferred - outputs.begin()),
                order.begin() + (preferred - outputs.begin()) + 1);
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The time left, shared by the outputs not yet asked and one confirmation.
    const auto left = end - ProbeClock::now();
    if (left <= ProbeClock::duration::zero()) break;
    const auto wait = std::min<ProbeClock::duration>(
        kLongestWait, left / static_cast<long>(order.size() - k + 1));
    const std::size_t output = order[k];
    ++result.outputsAsked;
    if (!SendIdentityRequest(probe, output)) continue;
    const int input = AwaitIdentity(probe, ProbeClock::now() + wait);
    if (input < 0) continue;
    // Again, to be sure the answer is this output's: capture was emptied before the send.
    if (!SendIdentityRequest(probe, output)) continue;
    if (AwaitIdentity(probe, ProbeClock::now() + wait) != input) continue;
    result.input = probe.inputNames()[static_cast<std::size_t>(input)];
    result.output = outputs[output];
    break;
  }
  return result;
}

int CDeviceLink::OpenDevice() {
  if (inputOpen || outputOpen) CloseDevice();
  m_eFoundBy = FoundBy::None;
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    programs[i] = DefaultPatchbayTable[i];

  if (!m_strChosenInput.empty() || !m_strChosenOutput.empty()) {
    if (!OutputPortExists(m_strChosenOutput.c_str()) || !InputPortExists(m_strChosenInput.c_str()))
      return 0;
    m_strFoundInput = m_strChosenInput;
    m_strFoundOutput = m_strChosenOutput;
    m_eFoundBy = FoundBy::Chosen;
    return OpenPair(m_strFoundInput.c_str(), m_strFoundOutput.c_str());
  }
  const UnitPortPair pair = FindUnitPorts();
  if (pair.found()) {
    m_eFoundBy = FoundBy::BuiltInNames;
    return OpenPair(pair.input, pair.output);
  }
  const ProbedPorts probed = ProbeUnitPorts(m_strRememberedOutput);
  if (!probed.found()) return 0;
  m_strFoundInput = probed.input;
  m_strFoundOutput = probed.output;
  m_eFoundBy = FoundBy::Probe;
  return OpenPair(m_strFoundInput.c_str(), m_strFoundOutput.c_str());
}

int CDeviceLink::OpenPair(const char* inName, const char* outName) {
  inputOpen = kvOpenMidiInput(const_cast<char*>(inName));
  outputOpen = kvOpenMidiOutput(const_cast<char*>(outName));
  inputPortName = inName;
  outputPortName = outName;

  if (!inputOpen || !outputOpen) {
    CloseDevice();  // never a half-open pair
    m_eFoundBy = FoundBy::None;
    return 0;
  }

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
    (void)ReadSettings(current, currentProgram, kSyncCount, kSyncLimit, keepSyncing);
  MatchCurrentConfiguration();
  for (int i = 0; i < kPatchbayProgramCount; ++i) {
    m_nSyncStep = i + 1;
    if (!KeepSyncing()) break;
    (void)ReadPatchbayProgram(i, programs[i], kSyncCount, kSyncLimit, keepSyncing);
  }
  return 1;
}

bool CDeviceLink::KeepSyncing() {
  if (m_pfnSyncProgress == nullptr) return true;
  if (!m_bSyncSkipped && !m_pfnSyncProgress(m_pSyncContext, m_nSyncStep)) m_bSyncSkipped = true;
  return !m_bSyncSkipped;
}
