// The setters of the current configuration and the patchbay operations of CDeviceLink.
#include "portlib/include/kvmidi/KvMidi32.h"

#include <cstring>

#include "device/DeviceLink.h"

namespace {
// Changes the mirror in memory first, then sends the unit whole messages built from it. The byte
// setters share one compare, store, mark and send path, so setting an unchanged value costs no
// traffic; patchbay writes and program selection skip the compare and send every time. The send
// results are dropped, so a 1 from a setter means the mirror holds the value, not that the unit
// received it.
constexpr unsigned kSyncCount = 3;
constexpr unsigned kCurrentProgramLimit = 10;
}  // namespace

namespace {

// Every setter: compare (the stored byte, zero-extended, with the argument); on a
// difference store the low 8 bits, apply `extra`, mark changed and send the whole settings.
template <typename Extra>
int SetSetting(CDeviceLink& link, std::uint8_t ConfigRecord::*field, int value, Extra extra) {
  // The full int is compared with the stored byte, so an argument above 255 never matches: 300 is
  // stored as 44, and passing 300 again stores and sends once more.
  if (link.current.*field == value) return 1;
  link.current.*field = static_cast<std::uint8_t>(value);
  // Runs between the store and the send, so a dependent field goes out corrected in the same
  // message.
  extra();
  link.changed = 1;
  link.SendSettings(link.current, link.currentProgram);
  return 1;
}

int SetSetting(CDeviceLink& link, std::uint8_t ConfigRecord::*field, int value) {
  return SetSetting(link, field, value, [] {});
}

}  // namespace

int CDeviceLink::SetFlywheel(int value) {
  return SetSetting(*this, &ConfigRecord::flywheel, value);
}
int CDeviceLink::SetStartHours(int value) {
  return SetSetting(*this, &ConfigRecord::startHours, value);
}
int CDeviceLink::SetStartMinutes(int value) {
  return SetSetting(*this, &ConfigRecord::startMinutes, value);
}
int CDeviceLink::SetStartSeconds(int value) {
  return SetSetting(*this, &ConfigRecord::startSeconds, value);
}
int CDeviceLink::SetStartFrames(int value) {
  return SetSetting(*this, &ConfigRecord::startFrames, value);
}

int CDeviceLink::SetFormat(int format) {
  return SetSetting(*this, &ConfigRecord::format, format, [this] {
    // Reads the format just stored: going from format 2 to 1 with startFrames 29 lowers it to 24.
    const int maxFrame = MaxFrameNumber(current.format);
    if (current.startFrames > maxFrame) current.startFrames = static_cast<std::uint8_t>(maxFrame);
  });
}

int CDeviceLink::SetUserBits(const std::uint8_t* bits) {
  if (bits == nullptr) return 0;
  std::uint8_t stored[kUserBitsBlockSize];
  GetUserBits(stored);
  if (std::memcmp(stored, bits, kUserBitsBlockSize) == 0) return 1;
  std::memcpy(current.userBits, bits, kUserBitsCount);
  current.userBitsExtra = bits[kUserBitsCount];
  changed = 1;
  SendSettings(current, currentProgram);
  return 1;
}

int CDeviceLink::GetPatchbayProgram(int index, std::uint8_t* dest) const {
  if (!inputOpen || !outputOpen || index < 0 || index >= kPatchbayProgramCount || !dest) return 0;
  std::memcpy(dest, programs[index].data(), kPatchbaySize);
  return 1;
}

int CDeviceLink::SetPatchbayProgram(int index, const std::uint8_t* source) {
  if (index < 0 || index >= kPatchbayProgramCount || source == nullptr) return 0;
  // Leaves `changed` alone, as that mark covers only `current`.
  std::memcpy(programs[index].data(), source, kPatchbaySize);
  SendPatchbayProgram(index);
  return 1;
}

int CDeviceLink::GetDefaultPatchbayProgram(int index, std::uint8_t* dest) {
  if (index < 0 || index >= kPatchbayProgramCount || dest == nullptr) return 0;
  std::memcpy(dest, DefaultPatchbayTable[index].data(), kPatchbaySize);
  return 1;
}

int CDeviceLink::SelectPatchbayProgram(int index) {
  if (index < 0 || index >= kPatchbayProgramCount) return 0;
  currentProgram = index;
  SendSettings(current, index);  // always, also for the program already active
  return 1;
}

int CDeviceLink::ReadCurrentPatchbayProgram(int& program) {
  // The settings read land in a copy, so edits in `current` survive; only currentProgram is
  // refreshed.
  ConfigRecord scratch = current;
  // A count of 3 needs four identical reads in a row, within ten reads at most.
  const int ok = ReadSettings(scratch, currentProgram, kSyncCount, kCurrentProgramLimit);
  if (ok) program = currentProgram;
  return ok;
}
