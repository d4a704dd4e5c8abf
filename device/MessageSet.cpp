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

// A value outside the unit's ranges (a unit that reported nonsense, read back into `current`)
// is never sent back: nothing is sent, and 0 says so.
int CDeviceLink::SendSettings(const ConfigRecord& config, int programIndex) {
  if (!SettingsInRange(config) || programIndex < -1 || programIndex >= kPatchbayProgramCount)
    return 0;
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
  // The writer takes the format and start time; one out of range is not sent.
  ConfigRecord timeOnly{};
  timeOnly.format = current.format;
  timeOnly.startHours = current.startHours;
  timeOnly.startMinutes = current.startMinutes;
  timeOnly.startSeconds = current.startSeconds;
  timeOnly.startFrames = current.startFrames;
  if (!SettingsInRange(timeOnly)) return 0;
  return Send(qb::BuildWriterStart(current));
}

int CDeviceLink::StopWriter() {
  return Send(qb::kWriterStop);
}
