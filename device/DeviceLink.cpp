#include "device/DeviceLink.h"

#include "portlib/include/kvmidi/KvMidi32.h"

#include "config/ConfigList.h"

#include <cstring>

CDeviceLink::CDeviceLink()
    : programs{},
      current{},
      changed(0),
      currentProgram(-1),
      inputOpen(0),
      outputOpen(0),
      inputPortName(nullptr),
      outputPortName(nullptr),
      m_pClock(&qb::SystemReadClock()) {}

// Both ports are closed whether or not they were open; the configurations are written
// back only when there are any, through the application object's key chain.
CDeviceLink::~CDeviceLink() {
  CloseDevice();
  if (!g_configList.IsEmpty()) {
    // At the program's end nobody is left to tell of a failed save.
    (void)SaveActiveConfigurationName();
    (void)SaveAllConfigurations();
  }
  FreeConfigurationList();
}

void CDeviceLink::CloseDevice() {
  (void)kvCloseMidiInput();  // nothing is left to do when a close is refused
  inputOpen = 0;
  (void)kvCloseMidiOutput();
  outputOpen = 0;
  inputPortName = outputPortName = nullptr;
}

int CDeviceLink::GetFormat(int& format) const {
  format = current.format;
  return 1;
}

int CDeviceLink::GetStartHours(int& hours) const {
  hours = current.startHours;
  return 1;
}

int CDeviceLink::GetStartMinutes(int& minutes) const {
  minutes = current.startMinutes;
  return 1;
}

int CDeviceLink::GetStartSeconds(int& seconds) const {
  seconds = current.startSeconds;
  return 1;
}

int CDeviceLink::GetStartFrames(int& frames) const {
  frames = current.startFrames;
  return 1;
}

int CDeviceLink::GetUserBits(std::uint8_t* userBits) const {
  std::memcpy(userBits, current.userBits, sizeof current.userBits);
  userBits[kUserBitsCount] = current.userBitsExtra;
  return 1;
}

int CDeviceLink::GetCurrentConfig(ConfigRecord& config) const {
  config = current;
  return 1;
}

int CDeviceLink::MaxFrameNumber(int format) {
  return ::MaxFrameNumber(format);
}

namespace {

void BoundedCopy(char* dest, const char* name, int length) {
  if (dest == nullptr || length <= 0) return;
  std::strncpy(dest, name != nullptr ? name : "", static_cast<std::size_t>(length));
}

}  // namespace

int CDeviceLink::GetInputPortName(char* dest, int length) const {
  BoundedCopy(dest, inputPortName, length);
  return 1;
}

int CDeviceLink::GetOutputPortName(char* dest, int length) const {
  BoundedCopy(dest, outputPortName, length);
  return 1;
}
