// CDeviceLink: the program's mirror of the unit, and the operations that talk to it.
// One class; its members are split across files by role: DeviceLink.cpp (construction
// and getters), MessageSet.cpp (builders), ReadBack.cpp (confirmed reads).
#pragma once

#include <cstdint>

#include "Protocol.h"
#include "ReadClock.h"
#include "records.h"

class CDeviceLink {
 public:
  CDeviceLink();
  virtual ~CDeviceLink();

  CDeviceLink(const CDeviceLink&) = delete;
  CDeviceLink& operator=(const CDeviceLink&) = delete;

  // ---- State getters.
  int GetFormat(int& format) const;
  int GetStartHours(int& hours) const;
  int GetStartMinutes(int& minutes) const;
  int GetStartSeconds(int& seconds) const;
  int GetStartFrames(int& frames) const;
  int GetUserBits(std::uint8_t* userBits) const;  // nine bytes: userBits, userBitsExtra
  int GetCurrentConfig(ConfigRecord& config) const;
  int IsChanged() const { return changed; }
  // 24 for format 1; 29 for formats 2, 3 and 4; 23 for format 0 and any other value.
  static int MaxFrameNumber(int format);
  int IsInputOpen() const { return inputOpen; }
  int IsOutputOpen() const { return outputOpen; }
  // Bounded copies in the manner of strncpy: NUL-filled to `length`, and no terminator
  // when the name is `length` characters or longer.
  int GetInputPortName(char* dest, int length) const;
  int GetOutputPortName(char* dest, int length) const;

  // ---- Message builders; each sends through kvOutputLongMessage.
  // SendSettings and SendPatchbayProgram return 1 whatever the library returns;
  // StartWriter and StopWriter pass its result on.
  int SendSettings(const ConfigRecord& config, int programIndex);
  int SendPatchbayProgram(int programIndex);
  int StartWriter();
  int StopWriter();

  // ---- Confirmed read-back. A single read sends one request and waits up to 250 ms
  // after the send for the reply; a confirmed read accepts a value only after count + 1
  // consecutive single reads returned identical copies, spending at most `limit` reads.
  int ReadSettingsOnce(ConfigRecord& settings, int& programIndex);
  int ReadPatchbayProgramOnce(int programIndex, PatchbayProgram& program);
  int ReadSettings(ConfigRecord& settings, int& programIndex, unsigned count, unsigned limit);
  int ReadPatchbayProgram(int programIndex, PatchbayProgram& program, unsigned count,
                          unsigned limit);

  // The clock of the single reads; the steady system clock unless a test sets another.
  void SetReadClock(qb::ReadClock& clock) { m_pClock = &clock; }

  static constexpr std::uint64_t kReplyTimeoutMs = 250;
  static constexpr unsigned short kReadBufferCount = 4;
  static constexpr unsigned short kReadBufferSize = 128;

  // ---- The mirror's data. Plain fields: the link, setter and store operations work on
  // them directly.
  PatchbayProgram programs[kPatchbayProgramCount];  // the unit's programs 1..8
  ConfigRecord current;       // the unit's SMPTE settings and the configuration's name
  int changed;                // 1 when current changed since last loaded or saved
  int currentProgram;         // active program 0..7, -1 while none is known
  int inputOpen;              // as returned by kvOpenMidiInput
  int outputOpen;             // as returned by kvOpenMidiOutput
  const char* inputPortName;  // a built-in port name, never a copy; null until opened
  const char* outputPortName;

 private:
  // Starts capture, empties both queues and sends `request`; returns the deadline.
  std::uint64_t BeginExchange(std::uint8_t* request, unsigned long length);
  // Feeds received bytes to `recogniser` until it completes (1) or the deadline passes
  // while nothing is waiting (0). Capture is stopped either way.
  template <class Recogniser>
  int AwaitReply(Recogniser& recogniser, std::uint64_t deadline);

  qb::ReadClock* m_pClock;
};
