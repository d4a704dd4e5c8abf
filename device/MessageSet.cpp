// The message builders of CDeviceLink. Each message is assembled in a buffer of its own
// and handed to kvOutputLongMessage, which sends a copy before it returns.
#include "portlib/include/kvmidi/KvMidi32.h"

#include "device/DeviceLink.h"

namespace {

// The builders do not mask their values. A value of 80 or more (which no control makes, and
// which the store refuses from the settings file) would end the message early on the wire:
// such a message is not sent at all.
template <std::size_t N>
int Send(std::array<std::uint8_t, N> message) {
  if (!qb::IsWellFormedSysEx(message.data(), N)) return 0;
  return kvOutputLongMessage(reinterpret_cast<char*>(message.data()), N);
}

}  // namespace

int CDeviceLink::SendSettings(const ConfigRecord& config, int programIndex) {
  Send(qb::BuildSettingsData(config, programIndex));
  return 1;
}

// An index outside 0..7 would read past `programs`; it sends nothing.
int CDeviceLink::SendPatchbayProgram(int programIndex) {
  if (programIndex < 0 || programIndex >= kPatchbayProgramCount) return 1;
  Send(qb::BuildPatchbayData(programs[programIndex], programIndex));
  return 1;
}

int CDeviceLink::StartWriter() {
  return Send(qb::BuildWriterStart(current));
}

int CDeviceLink::StopWriter() {
  return Send(qb::kWriterStop);
}
