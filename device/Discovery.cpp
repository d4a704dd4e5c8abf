// Discovery and start-up synchronisation of CDeviceLink, and the port lookups by name.
#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

#include <cstring>

#include "device/DeviceLink.h"

namespace {

constexpr unsigned kSyncCount = 3;
constexpr unsigned kSyncLimit = 100;

template <typename Count, typename NameOf>
int PortExists(const char* name, Count count, NameOf nameOf) {
  if (name == nullptr) return 0;
  const unsigned n = count();
  for (unsigned i = 0; i < n; ++i) {
    char product[kvmidi::kDeviceNameMax + 1];
    if (nameOf(static_cast<int>(i), product) != 0) continue;
    if (std::strcmp(product, name) == 0) return 1;
  }
  return 0;
}

}  // namespace

int InputPortExists(const char* name) {
  return PortExists(name, kvmidi::inputDeviceCount, kvmidi::inputProductName);
}

int OutputPortExists(const char* name) {
  return PortExists(name, kvmidi::outputDeviceCount, kvmidi::outputProductName);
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

int CDeviceLink::OpenDevice() {
  for (int i = 0; i < kPatchbayProgramCount; ++i)
    programs[i] = DefaultPatchbayTable[i];

  const UnitPortPair pair = FindUnitPorts();
  if (!pair.found()) return 0;
  const char* inName = pair.input;
  const char* outName = pair.output;

  inputOpen = kvOpenMidiInput(const_cast<char*>(inName));
  outputOpen = kvOpenMidiOutput(const_cast<char*>(outName));
  inputPortName = inName;
  outputPortName = outName;

  if (!inputOpen || !outputOpen) {
    CloseDevice();  // never a half-open pair
    return 0;
  }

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
