// CDeviceLink: the program's mirror of the unit, and the operations that talk to it.
// One class; its members are split across files by role: DeviceLink.cpp (construction,
// closing and getters), LinkOps.cpp (setters and patchbay operations), MessageSet.cpp
// (builders and the writer), ReadBack.cpp (confirmed reads), Discovery.cpp (finding and
// opening the unit, start-up synchronisation) and LinkStore.cpp (the configuration store).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "device/Protocol.h"
#include "device/ReadClock.h"

// The settings registry's key handle (config/registry/Registry.h), declared here so that the
// registry stays out of every file that uses the device link.
enum class HKEY : std::uintptr_t;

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
  // The active entry of the configuration list; null when none is.
  POSITION ActiveConfiguration() const { return g_activeConfig; }
  // 24 for format 1; 29 for formats 2, 3 and 4; 23 for format 0 and any other value.
  static int MaxFrameNumber(int format);
  int IsInputOpen() const { return inputOpen; }
  int IsOutputOpen() const { return outputOpen; }
  // Bounded copies in the manner of strncpy: NUL-filled to `length`, and no terminator
  // when the name is `length` characters or longer.
  int GetInputPortName(char* dest, int length) const;
  int GetOutputPortName(char* dest, int length) const;
  // The whole names of the open pair; empty until opened.
  std::string GetInputPortName() const { return inputPortName != nullptr ? inputPortName : ""; }
  std::string GetOutputPortName() const { return outputPortName != nullptr ? outputPortName : ""; }

  // ---- Discovery and start-up synchronisation. Looks up both built-in port pairs (USB
  // first, never a mixed pair); when neither is there, asks the MIDI outputs for their
  // identity (the remembered pair's output first, see SetRememberedPorts). Opens the pair
  // found, input first, stops the writer and reads the unit's settings and eight patchbay
  // programs. With ports chosen (SetChosenPorts) only that pair is opened. 1 when both
  // ports are open. Closes an open pair first.
  int OpenDevice();
  // How the open pair was found.
  enum class FoundBy { None, BuiltInNames, Chosen, Probe };
  FoundBy GetFoundBy() const { return m_eFoundBy; }
  // The pair that worked last time: its output is asked first when the built-in names are
  // not there. Empty names: none.
  void SetRememberedPorts(std::string input, std::string output) {
    m_strRememberedInput = std::move(input);
    m_strRememberedOutput = std::move(output);
  }
  // The pair to open instead of looking: OpenDevice opens exactly these names (both must
  // exist). Empty names: look as usual.
  void SetChosenPorts(std::string input, std::string output) {
    m_strChosenInput = std::move(input);
    m_strChosenOutput = std::move(output);
  }
  // Whether the unit answered the settings read of the last OpenDevice: only then is the
  // open pair known to reach the unit. False before any open, after a failed one, and when
  // that read went unanswered or was skipped.
  [[nodiscard]] bool SettingsAnswered() const { return m_bSettingsAnswered; }
  // The open pair and what the link holds of the unit, to go back to without reading the
  // unit again: after the ports were closed for a probe, or another pair did not answer.
  struct Session {
    std::string input, output;  // the open pair; empty when none was open
    FoundBy foundBy = FoundBy::None;
    bool settingsAnswered = false;
    ConfigRecord current{};
    PatchbayProgram programs[kPatchbayProgramCount]{};
    int changed = 0;
    int currentProgram = -1;
    POSITION active = nullptr;
  };
  Session SaveSession() const;
  // Puts the saved mirror back and opens the saved pair again by its names, sending and
  // reading nothing. 1 when both ports are open; 0 when no pair was saved or it would not
  // open (the mirror is put back all the same). Closes an open pair first.
  [[nodiscard]] int RestoreSession(const Session& session);
  // Closes both ports, whether or not they were open, and forgets their names.
  void CloseDevice();
  // Called with what is read next (0: the settings, 1..8: patchbay program n) before each
  // step of the start-up synchronisation and before every single read within a step, so at
  // least every 250 ms; returning false skips the remaining reads and keeps what was
  // already read. Unset, every read runs.
  using SyncProgress = bool (*)(void* context, int step);
  void SetSyncProgress(SyncProgress progress, void* context) {
    m_pfnSyncProgress = progress;
    m_pSyncContext = context;
  }

  // ---- Setters of the current configuration: compare; on a difference store, mark changed
  // and send the whole settings. The byte fields take the low 8 bits of the argument.
  int SetFormat(int format);  // also lowers startFrames to the new format's maximum
  int SetFlywheel(int flywheel);
  int SetStartHours(int hours);
  int SetStartMinutes(int minutes);
  int SetStartSeconds(int seconds);
  int SetStartFrames(int frames);             // no clamp
  int SetUserBits(const std::uint8_t* bits);  // nine bytes: userBits, userBitsExtra

  // ---- Patchbay. Indexes 0..7.
  int GetPatchbayProgram(int index, std::uint8_t* dest) const;  // needs both ports open
  int SetPatchbayProgram(int index, const std::uint8_t* source);
  static int GetDefaultPatchbayProgram(int index, std::uint8_t* dest);
  int SelectPatchbayProgram(int index);
  [[nodiscard]] int ReadCurrentPatchbayProgram(int& program);

  // ---- Configuration store (LinkStore.cpp, over config/ConfigStore.h): the named configurations
  // in g_configList, the active one in g_activeConfig, kept below "User Configurations" in the
  // settings registry. Every registry access opens the application's key chain (theApp) first and
  // closes it before returning. 1 for success, 0 for failure or refusal.
  // At start: reads the list, writing the factory set first when the registry has none, and
  // copies the active configuration into `current` without sending it.
  int LoadConfigurations();
  // Names `current` after the first entry with equal settings and makes it active; with
  // none, nothing is active, `changed` is set and 0 is returned.
  int MatchCurrentConfiguration();
  // Stores `current`'s settings under `name` (cut to 255 characters), in the entry of that
  // exact name or a new one at the tail; it becomes active. Nothing is sent.
  // 0, and nothing saved, while `current` holds values outside the unit's ranges.
  int SaveConfigurationAs(const char* name);
  // The values the unit reported outside its ranges, in words; empty when there are none.
  std::string UnitValuesOutOfRange() const { return OutOfRangeText(current, currentProgram); }
  // Makes the entry current and active and sends it.
  int ApplyConfiguration(POSITION position);
  // Refuses factory configurations. Deleting the active entry makes the head entry active
  // and sends it.
  int DeleteConfiguration(POSITION position);
  // Puts a factory configuration's built-in settings back; 0 for any other entry.
  int RestoreFactoryConfiguration(POSITION position);
  // Makes the settings of `held` (SaveSession) current again, with their changed mark and
  // active configuration, and sends them; the send's result. Programs and ports stay as they
  // are. The configuration list must not have changed since the session was saved.
  int PutBackSettings(const Session& held);
  // Why the last save, delete or restore above could not write the settings file: the file
  // and an errno value. `error` is 0 when it wrote, or wrote nothing. A delete that could not
  // write keeps its entry and returns 0, as for a factory configuration: this tells them apart.
  struct SaveFailure {
    std::string file;
    int error = 0;
  };
  const SaveFailure& LastSaveFailure() const { return m_saveFailure; }
  // At exit, in this order; both write nothing when the list is empty. SaveAllConfigurations
  // writes the entries this program changed and could not write at once, each save, delete
  // and restore having written its own key then; an entry as it was read is left as the file
  // holds it, so a configuration another program deleted meanwhile is not brought back.
  [[nodiscard]] int SaveActiveConfigurationName();
  [[nodiscard]] int SaveAllConfigurations();
  // The steps of the above, one registry access each.
  [[nodiscard]] int ReadUserConfigurations();
  [[nodiscard]] int LoadActiveConfiguration();
  [[nodiscard]] int WriteFactoryConfigurations();
  [[nodiscard]] int WriteConfigurationKey(const ConfigRecord& record);
  int ReadConfigurationKey(HKEY userConfigurations, const char* name, ConfigRecord& record);
  [[nodiscard]] int DeleteConfigurationKey(const char* name);
  // Frees every entry, empties the list and leaves nothing active.
  static void FreeConfigurationList();

  // ---- Message builders; each sends through kvOutputLongMessage.
  // SendSettings and SendPatchbayProgram return 1 whatever the library returns, but send
  // nothing and return 0 for values outside the unit's ranges, as StartWriter does; StartWriter
  // and StopWriter pass the library's result on.
  int SendSettings(const ConfigRecord& config, int programIndex);
  int SendPatchbayProgram(int programIndex);
  int StartWriter();
  int StopWriter();

  // ---- Confirmed read-back. A single read sends one request and waits up to 250 ms
  // after the send for the reply; a confirmed read accepts a value only after count + 1
  // consecutive single reads returned identical copies, spending at most `limit` reads.
  [[nodiscard]] int ReadSettingsOnce(ConfigRecord& settings, int& programIndex);
  [[nodiscard]] int ReadPatchbayProgramOnce(int programIndex, PatchbayProgram& program);
  // The unit's answer to IdentityRequest, waited for as a single read is; needs both ports open.
  [[nodiscard]] int ReadIdentityOnce(qb::IdentityReplyMessage& reply);
  // `keepGoing`, when set, is asked before every single read; false ends the read as a
  // failure (the start-up synchronisation's Skip).
  using KeepGoing = std::function<bool()>;
  [[nodiscard]] int ReadSettings(ConfigRecord& settings, int& programIndex, unsigned count,
                                 unsigned limit, const KeepGoing& keepGoing = {});
  [[nodiscard]] int ReadPatchbayProgram(int programIndex, PatchbayProgram& program, unsigned count,
                                        unsigned limit, const KeepGoing& keepGoing = {});

  // The clock of the single reads; the steady system clock unless a test sets another.
  void SetReadClock(qb::ReadClock& clock) { m_pClock = &clock; }
  qb::ReadClock& GetReadClock() const { return *m_pClock; }

  static constexpr std::uint64_t kReplyTimeoutMs = 250;
  static constexpr unsigned short kReadBufferCount = 4;
  static constexpr unsigned short kReadBufferSize = 128;

  // ---- The mirror's data. Plain fields: the link, setter and store operations work on
  // them directly.
  PatchbayProgram programs[kPatchbayProgramCount];  // the unit's programs 1..8
  ConfigRecord current;  // the unit's SMPTE settings and the configuration's name
  int changed;           // 1 when current changed since last loaded or saved
  int currentProgram;    // active program 0..7, -1 while none is known
  int inputOpen;         // as returned by kvOpenMidiInput
  int outputOpen;        // as returned by kvOpenMidiOutput
  // The names the pair was opened by: a built-in name or the found name held below;
  // null until opened.
  const char* inputPortName;
  const char* outputPortName;

 private:
  // Starts capture, empties both queues and sends `request`; returns the deadline.
  std::uint64_t BeginExchange(std::uint8_t* request, unsigned long length);
  // Feeds received bytes to `recogniser` until it completes (1) or the deadline passes
  // while nothing is waiting (0). Capture is stopped either way.
  template <class Recogniser>
  int AwaitReply(Recogniser& recogniser, std::uint64_t deadline);

  // Keeps why a store operation's write failed.
  void NoteSaveResult(int written);

  qb::ReadClock* m_pClock;
  SaveFailure m_saveFailure;
  // False once the start-up synchronisation is to stop.
  bool KeepSyncing();

  // The start-up synchronisation of the pair just opened: the writer stopped, the settings
  // and the eight programs read.
  void SyncOpenedPair();
  // Opens the pair by name, sending nothing; never leaves half a pair open. 1 when both are.
  int OpenPorts(const char* inName, const char* outName);

  FoundBy m_eFoundBy = FoundBy::None;
  std::string m_strRememberedInput, m_strRememberedOutput;
  std::string m_strChosenInput, m_strChosenOutput;
  std::string m_strFoundInput, m_strFoundOutput;  // what inputPortName/outputPortName show
  SyncProgress m_pfnSyncProgress = nullptr;
  void* m_pSyncContext = nullptr;
  int m_nSyncStep = 0;  // the step being read during OpenDevice
  bool m_bSyncSkipped = false;
  bool m_bSettingsAnswered = false;
};

// The unit's port pair found by name: both built-in pairs are looked up (all four lookups,
// in this order: USB output, USB input, /S output, /S input); the USB pair wins, and a pair is
// never mixed from the two variants. Both null when neither pair is complete.
struct UnitPortPair {
  const char* input = nullptr;  // a built-in name, never a copy
  const char* output = nullptr;
  bool found() const { return input != nullptr; }
};
UnitPortPair FindUnitPorts();

// The unit's port pair found by its answer to IdentityRequest.
struct ProbedPorts {
  std::string input;
  std::string output;
  int outputsAsked = 0;  // how many outputs were sent a request
  bool found() const { return !output.empty(); }
};
inline constexpr std::chrono::milliseconds kProbeBudget{2000};
// Finds the unit's pair by its answer to IdentityRequest while capturing on every input: asks
// `first` alone when there is such an output, then every output at once, and narrows the
// outputs down by halves to the one whose requests the unit answers, on the input its first
// answer came on. That output must answer there when asked alone, twice in a row, so a late
// answer to an earlier request is never taken for its own. Sends nothing but IdentityRequest,
// and takes at most `budget` in all (a transport that hangs in an open may stretch the last
// step). The port library's own input and output must be closed.
ProbedPorts ProbeUnitPorts(const std::string& first = {},
                           std::chrono::milliseconds budget = kProbeBudget);
// The same, asking only those of `outputs` that are there (none when it is empty).
ProbedPorts ProbeUnitPortsAmong(const std::vector<std::string>& outputs,
                                const std::string& first = {},
                                std::chrono::milliseconds budget = kProbeBudget);

// 1 when some MIDI input (output) device's name equals `name` exactly.
int InputPortExists(const char* name);
int OutputPortExists(const char* name);
