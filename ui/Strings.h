// Every text the program shows and every registry name it uses, in one place: the string
// table by number, and the fixed texts of the windows by what they label.
#pragma once

#include <QString>

// String table numbers.
enum : int {
  IDS_HARDWARE_NOT_FOUND = 102,
  IDS_CONFIRM_EXIT = 103,
  IDS_CONFIRM_EXIT_CAPTION = 104,
  IDS_MAKER_KEY = 105,
  IDS_DIALOG_SETTINGS_KEY = 106,
  IDS_APP_KEY = 107,
  IDS_VAL_FORMAT = 109,
  IDS_VAL_FLYWHEEL = 110,
  IDS_VAL_START_FRAMES = 111,
  IDS_VAL_START_HOURS = 112,
  IDS_VAL_START_MINUTES = 113,
  IDS_VAL_START_SECONDS = 114,
  IDS_VAL_USER_BITS = 115,
  IDS_VAL_WIN_TOP = 116,
  IDS_VAL_WIN_LEFT = 117,
  IDS_VAL_WIN_RIGHT = 118,
  IDS_VAL_WIN_BOTTOM = 119,
  IDS_VAL_WIN_FLAGS = 120,
  IDS_VAL_WIN_SHOW = 121,
  IDS_VAL_CONFIRM_ON_EXIT = 122,
  IDS_VAL_ALWAYS_ON_TOP = 123,
  IDS_USER_CONFIGURATIONS_KEY = 124,
  IDS_ACTIVE_CONFIGURATION_NAME = 125,
  IDS_STOP_WRITING = 126,
  IDS_START_WRITING = 127,
  IDS_CANNOT_DELETE_FACTORY = 129,
  IDS_SELECT_TO_DELETE = 131,
  IDS_WARNING = 132,
  IDS_HARDWARE_NOT_FOUND_CAPTION = 133,
  IDS_HARDWARE_CONFIGURATION_NAME = 135,
  IDS_CONFIRM_RELOAD = 137,
  IDS_CONFIRM_RELOAD_CAPTION = 139,
  IDS_SAVE_BEFORE_LOAD = 140,
  IDS_LOAD_CONFIGURATION = 142,
  IDS_SAVE_BEFORE_EXIT = 144,
  IDS_EXITING = 146,
  IDS_SETTINGS_READ_ONLY = 900,
  IDS_NAME_HAS_BACKSLASH = 901,
  IDS_SAVE_FAILED = 902,        // %1 the file, %2 the reason
  IDS_REPLACE_SAME_NAME = 903,  // %1 the stored name
  IDS_SEND_AWAY_CHANGES = 904,
  IDS_UNIT_BACK = 905,
  IDS_NAME_HAS_CONTROL = 906,
  IDS_OUT_OF_RANGE = 907,            // %1 the values
  IDS_OUT_OF_RANGE_NOT_SAVED = 908,  // %1 the values
  IDS_BACKUP_CAPTION = 909,
  IDS_RESTORE_CAPTION = 910,
  IDS_BACKUP_DONE = 911,         // %1 the file
  IDS_BACKUP_FAILED = 912,       // %1 why
  IDS_RESTORE_REFUSED = 913,     // %1 the file, %2 why
  IDS_RESTORE_UNREAD = 914,      // %1 why
  IDS_RESTORE_CHANGES = 915,     // %1 the file, %2 the changes, a line each
  IDS_RESTORE_NO_CHANGES = 916,  // %1 the file
  IDS_RESTORE_DONE = 917,        // %1 the file
  IDS_RESTORE_INCOMPLETE = 918,  // %1 the file, %2 what happened, a line each
  IDS_TRAFFIC_NOT_SAVED = 930,   // %1 the file, %2 why
};

// Menu commands; each command's prompt stands in the string table under its number.
enum : int {
  ID_FILE_LOAD_CONFIG = 32771,
  ID_FILE_SAVE_CONFIG = 32772,
  ID_HELP_ABOUT = 32773,
  ID_HARDWARE_STATUS = 32774,
  ID_HARDWARE_PATCHBAY = 32775,
  ID_HARDWARE_SMPTE_TEST = 32776,
  ID_FILE_DELETE_CONFIG = 32777,
  ID_FILE_CONFIRM_EXIT = 32778,
  ID_FILE_EXIT = 32779,
  ID_FILE_ALWAYS_ON_TOP = 32780,
  ID_FILE_BACKUP_UNIT = 32781,
  ID_FILE_RESTORE_UNIT = 32782,
};

// The text of string `id`, letter for letter; empty for a number the table does not hold.
const char* LoadQbString(int id);
inline QString QbString(int id) {
  return QString::fromUtf8(LoadQbString(id));
}

// The fixed texts of the windows.
namespace qbtext {

inline constexpr char kProgramName[] = "QbRemote";

// Main window.
inline constexpr char kMainCaption[] = "Quillbeck 8x8/s - Remote Control";
inline constexpr char kFormatGroup[] = "Format";
inline constexpr char kFlywheelGroup[] = "Flywheel";
inline constexpr char kWriterGroup[] = "Writer";
inline constexpr const char* kFormatButtons[] = {"24", "25", "30 DF", "30", "29.97"};  // 1000 + n
inline constexpr char kFlywheelInitial[] = "Jam";
inline constexpr char kJam[] = "JAM";
inline constexpr char kStartTimeCaption[] = "Start Time";
inline constexpr char kUserBitsCaption[] = "User Bits";
inline constexpr char kStartTimeInitial[] = "00:01:00:00";
inline constexpr char kUserBitsInitial[] = "0:0:0:0:0:0:0:0";
inline constexpr char kConfigNameCaption[] = "Configuration Name:";
inline constexpr char kConfigNameInitial[] = "Audio/Video Broadcast (USA)";
inline constexpr char kChangedMark[] = " *";

// Menu 130.
inline constexpr char kMenuFile[] = "&File";
inline constexpr char kMenuHardware[] = "Ha&rdware";
inline constexpr char kMenuHelp[] = "&Help";
inline constexpr char kItemLoadConfig[] = "&Load Config";
inline constexpr char kItemSaveConfig[] = "&Save Config";
inline constexpr char kItemDeleteConfig[] = "&Delete Config";
inline constexpr char kItemConfirmExit[] = "&Confirm Exit";
inline constexpr char kItemAlwaysOnTop[] = "&Always on top";
inline constexpr char kItemExit[] = "E&xit";
inline constexpr char kItemBackUpUnit[] = "&Back Up Unit\u2026";
inline constexpr char kItemRestoreUnit[] = "&Restore Unit\u2026";
// Why those two are disabled.
inline constexpr char kNeedsUnit[] = "Needs the unit, which is not connected";
inline constexpr char kItemStatus[] = "&Current Status";
inline constexpr char kItemPatchbay[] = "&Patchbay";
inline constexpr char kItemSmpteTest[] = "&SMPTE Test";
inline constexpr char kItemAbout[] = "&About";

// About box.
inline constexpr char kAboutCaption[] = "";
inline constexpr char kAboutTitle[] = "Quillbeck 8x8/s Remote Control";
inline constexpr char kAboutNotice[] = "Copyright (C) Vorlane";
inline constexpr char kAboutVersion[] = "Version 1.0 Build 35";

// Buttons.
inline constexpr char kOk[] = "OK";
inline constexpr char kCancel[] = "Cancel";
inline constexpr char kDelete[] = "Delete";

// Configuration list.
inline constexpr char kConfigListCaption[] = "Select a Configuration to Load";
inline constexpr char kRestoreDefault[] = "Restore Selection to Default";
inline constexpr const char* kConfigListColumns[] = {"Configuration Name", "Format (fps)",
                                                     "Flywheel", "Start Time", "User Bits"};

// Save configuration.
inline constexpr char kSaveCaption[] = "Save Current Configuration";
inline constexpr char kSavePrompt[] = "Enter Configuration Name:";

// Start time and user bits.
inline constexpr char kStartTimeDlgCaption[] = "Enter the SMPTE Start Time Offset";
inline constexpr const char* kStartTimeLabels[] = {"Hours:", "Minutes:", "Seconds:", "Frames:"};
inline constexpr char kUserBitsDlgCaption[] = "Enter User Bit Values";
inline constexpr char kUserBitsSeparator[] = ":";

// Patchbay.
inline constexpr char kPatchbayCaption[] = "Select Patchbay Settings";
inline constexpr char kPatchbayProgramLabel[] = "Current Patchbay Program:";
inline constexpr char kPatchbayRestore[] = "Restore Program to Default";
inline constexpr char kPatchbayInput[] = "IN %1";    // every box of input n's column
inline constexpr char kPatchbayOutput[] = "OUT %1";  // the caption of output m's row
// What a screen reader says of a box: the crossing it stands for.
inline constexpr char kPatchbayCrossing[] = "IN %1 to OUT %2";
// Under the boxes once the unit has gone while the window is open.
inline constexpr char kPatchbayUnitGone[] =
    "Unit disconnected: changes made here do not reach the unit.";

// SMPTE test. The initial texts stay until the first display update.
inline constexpr char kSmpteTestCaption[] = "SMPTE Test";
inline constexpr char kSmpteTimeInitial[] = "SMPTE Status:  Not Locked.";
inline constexpr char kSmpteFormatInitial[] = "Format: Unknown";
inline constexpr char kSmpteTime[] = "SMPTE Input:  %02d:%02d:%02d:%02d";
inline constexpr char kSmpteNotLocked[] = "SMPTE Input:  Not Locked";
inline constexpr char kSmpteFormat[] = "Format:  %s";
inline constexpr char kSmpteFormatUnknown[] = "Format:  Unknown";
inline constexpr char kSmpteUnitGone[] = "SMPTE Input:  Unit disconnected";

// Device status. The initial texts are replaced as the window opens.
inline constexpr char kStatusCaption[] = "Quillbeck8x8/s Status";
inline constexpr char kStatusInputInitial[] = "MIDI Input Driver:  Not Found.";
inline constexpr char kStatusOutputInitial[] = "MIDI Output Driver:  Not Found.";
inline constexpr char kStatusHardwareInitial[] = "Hardware:  Not Found.";
inline constexpr char kStatusInput[] = "MIDI Input Driver:  %s";
inline constexpr char kStatusOutput[] = "MIDI Output Driver:  %s";
inline constexpr char kStatusPortNotFound[] = "Not Found";
inline constexpr char kStatusHardwareNotFound[] = "Hardware:  Not Found";
inline constexpr char kStatusHardwareOk[] = "Hardware: OK.  (Version %d.%d)";
inline constexpr char kStatusHardwareGone[] = "Hardware:  Unit disconnected";

// The start-up progress window.
inline constexpr char kSyncCaption[] = "Contacting the unit";
inline constexpr char kSyncSettings[] = "Reading the unit's SMPTE settings...";
inline constexpr char kSyncProgram[] = "Reading patchbay program %1 of 8...";
inline constexpr char kSyncSkip[] = "Skip";

// The unit's connection, under the main window's controls.
inline constexpr char kUnitDisconnected[] =
    "Unit disconnected: working offline. Changes are kept; when the unit is back you choose "
    "whether to send them.";
// A pair chosen in Choose Ports that did not answer the settings read.
inline constexpr char kChosenPortsSilent[] =
    "The chosen ports did not answer; the previous ports are open again.";
inline constexpr char kChosenPortsSilentOffline[] =
    "The chosen ports did not answer: working offline.";

// Choosing the unit's ports: the Hardware menu's item and its window.
inline constexpr char kItemChoosePorts[] = "C&hoose Ports\u2026";
inline constexpr char kChoosePortsPrompt[] = "Choose the MIDI ports of the unit";
inline constexpr char kChoosePortsCaption[] = "Choose Ports";
inline constexpr char kChoosePortsInputs[] = "MIDI &inputs (from the unit):";
inline constexpr char kChoosePortsOutputs[] = "MIDI &outputs (to the unit):";
inline constexpr char kDetect[] = "&Detect";
inline constexpr char kDetectName[] = "Detect";  // what a screen reader calls the button
inline constexpr char kDetectDescription[] =
    "Ask every MIDI output for its identity and mark the unit's ports";
inline constexpr char kAnsweredMark[] = "\u2714 ";  // before the name of a port that answered
inline constexpr char kAnsweredName[] = "answered as the unit";  // the mark in words
inline constexpr char kDetectAsking[] = "Asking the MIDI outputs…";
inline constexpr char kDetectFound[] =
    "The unit answered: its ports are marked \u2714 and selected.";
inline constexpr char kDetectNotFound[] = "No device answered as the unit.";

// Backing up and restoring the unit: the file dialog and the progress window.
inline constexpr char kSysExFilter[] = "SysEx files (*.syx)";
inline constexpr char kAllFilesFilter[] = "All files (*)";
inline constexpr char kBackupFileName[] = "unit-backup.syx";
inline constexpr char kBackupCaption[] = "Back Up Unit";
inline constexpr char kRestoreCaption[] = "Restore Unit";
inline constexpr char kReadingSettings[] = "Reading the unit's settings\u2026";
inline constexpr char kReadingProgram[] = "Reading patchbay program %1 of 8\u2026";
inline constexpr char kSendingProgram[] = "Sending patchbay program %1 of 8\u2026";
inline constexpr char kSendingSettings[] = "Sending the settings\u2026";
inline constexpr char kCancelling[] = "Cancelling after the message under way\u2026";
// The restore's summary, a line each.
inline constexpr char kRestoreConfirmed[] = "Sent and confirmed by the unit: %1.";
inline constexpr char kRestoreUnconfirmed[] = "Sent but not confirmed by the unit: %1.";
inline constexpr char kRestoreNotSent[] = "Not sent: %1.";
inline constexpr char kRestoreCancelled[] = "The restore was cancelled.";
inline constexpr char kRestoreGone[] = "The restore stopped: %1.";
inline constexpr char kRestoreNone[] = "nothing";
inline constexpr char kRestoreNotSentKept[] = "What was not sent is as the unit held it before.";
inline constexpr char kRestoreUnconfirmedUnknown[] =
    "What the unit did not confirm may or may not have reached it.";
// The unit's traffic: the Hardware menu's item and its window.
inline constexpr char kItemMidiTraffic[] = "MIDI &Traffic\u2026";
inline constexpr char kMidiTrafficPrompt[] = "List every message to and from the unit";
inline constexpr char kTrafficCaption[] = "MIDI Traffic";
inline constexpr char kTrafficListName[] = "MIDI messages to and from the unit";
inline constexpr char kTrafficListDescription[] =
    "One row per message: time in milliseconds since the window opened, direction, bytes in "
    "hexadecimal, meaning";
inline constexpr char kTrafficTime[] = "Time (ms)";
inline constexpr char kTrafficDirection[] = "Direction";
inline constexpr char kTrafficBytes[] = "Bytes";
inline constexpr char kTrafficMeaning[] = "Meaning";
inline constexpr char kTrafficPause[] = "&Pause";
inline constexpr char kTrafficResume[] = "&Resume";
inline constexpr char kTrafficClear[] = "C&lear";
inline constexpr char kTrafficCopy[] = "&Copy";
inline constexpr char kTrafficSave[] = "&Save\u2026";
inline constexpr char kTrafficClose[] = "Cl&ose";
inline constexpr char kTrafficSaveTitle[] = "Save MIDI Traffic";
inline constexpr char kTrafficSaveFilter[] = "Text files (*.txt);;All files (*)";
inline constexpr char kTrafficPaused[] = "Paused: %1 new messages held";

}  // namespace qbtext
