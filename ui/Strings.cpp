/*
 * Turns a string number into its text by searching one constant table from top to bottom. The rows
 * are messages and captions, registry names taken from the configuration headers, and the menu
 * commands' prompts. QbString in the header decodes the result as UTF-8, so the texts must be
 * UTF-8. Texts with %1 or %2 come back with the markers still in them, for the caller to fill in.
 * Nothing here changes at run time, so the lookup needs no set-up call.
 */
#include "ui/Strings.h"

#include "config/DialogSettings.h"
#include "config/RegistryNames.h"

namespace {

// One row, filled by position: the number first, then the text. The table is constexpr, so both
// must be known at compile time; a text built at run time, such as a QString, cannot stand here.
struct Entry {
  // A plain int, because the numbers come from two unnamed enums: the strings (102 to 930) and the
  // menu commands (32771 to 32782). The ranges do not overlap, so one table serves both. A new
  // number must differ from those in both enums.
  int id;
  // Points at constant characters that the row does not own. In a text with two markers, %1 and %2
  // must keep the meanings given beside the number in the header, whatever their order in the
  // sentence.
  const char* text;
};

// The registry's names are defined beside the code that reads and writes them; the table
// lists them under their numbers all the same.
constexpr Entry kTable[] = {
    {IDS_HARDWARE_NOT_FOUND,
     "Quillbeck Harware Not Found.\n\nIt is possible to continue, however changes will have no "
     "effect\nuntil the device is installed and the program is restarted.\n\nDo you want to "
     "continue?"},
    {IDS_CONFIRM_EXIT,
     "Do you really want to exit?\n\nClick YES to Exit or NO to return to the application."},
    {IDS_CONFIRM_EXIT_CAPTION, "Confirm Program Exit"},
    {IDS_MAKER_KEY, kMakerKeyName},
    {IDS_DIALOG_SETTINGS_KEY, kDialogSettingsKey},
    {IDS_APP_KEY, kAppKeyName},
    {IDS_VAL_FORMAT, kValFormat},
    {IDS_VAL_FLYWHEEL, kValFlywheel},
    {IDS_VAL_START_FRAMES, kValStartFrames},
    {IDS_VAL_START_HOURS, kValStartHours},
    {IDS_VAL_START_MINUTES, kValStartMinutes},
    {IDS_VAL_START_SECONDS, kValStartSeconds},
    {IDS_VAL_USER_BITS, kValUserBits},
    {IDS_VAL_WIN_TOP, kValWinTop},
    {IDS_VAL_WIN_LEFT, kValWinLeft},
    {IDS_VAL_WIN_RIGHT, kValWinRight},
    {IDS_VAL_WIN_BOTTOM, kValWinBottom},
    {IDS_VAL_WIN_FLAGS, kValWinFlags},
    {IDS_VAL_WIN_SHOW, kValWinShow},
    {IDS_VAL_CONFIRM_ON_EXIT, kValConfirmOnExit},
    {IDS_VAL_ALWAYS_ON_TOP, kValAlwaysOnTop},
    {IDS_USER_CONFIGURATIONS_KEY, kUserConfigurationsKey},
    {IDS_ACTIVE_CONFIGURATION_NAME, kActiveConfigurationName},
    {IDS_STOP_WRITING, "Stop\nWriting"},
    {IDS_START_WRITING, "Start\nWriting"},
    {IDS_CANNOT_DELETE_FACTORY,
     "You cannot delete factory configurations.\n\nHowever, you can restore the default values "
     "for a factory\nconfiguration using the \"Restore Selection To Default\" button\nin the "
     "Load Configuration Dialog."},
    {IDS_SELECT_TO_DELETE, "Select Configuration to DELETE"},
    {IDS_WARNING, "Warning"},
    {IDS_HARDWARE_NOT_FOUND_CAPTION, "Hardware Not Found"},
    {IDS_HARDWARE_CONFIGURATION_NAME, kHardwareConfigurationName},
    {IDS_CONFIRM_RELOAD,
     "Do you want to discard your changes and\nrevert to the saved configuration values?"},
    {IDS_CONFIRM_RELOAD_CAPTION, "Confirm Configuration Reload"},
    {IDS_SAVE_BEFORE_LOAD,
     "Do you want to save the changes to the current\nconfiguration before loading the new one?"},
    {IDS_LOAD_CONFIGURATION, "Load Configuration"},
    {IDS_SAVE_BEFORE_EXIT,
     "Do you want to save changes to the current\nconfiguration before exiting?"},
    {IDS_EXITING, "Exiting"},
    {IDS_SETTINGS_READ_ONLY,
     "The settings file is read-only.\n\nYour configurations and the window's place were "
     "read from it,\nbut changes to them cannot be saved."},
    {IDS_NAME_HAS_BACKSLASH,
     "A configuration name cannot contain a backslash (\\).\n\nPlease choose another name."},
    {IDS_NAME_HAS_CONTROL,
     "A configuration name cannot contain tabs, line breaks or other control characters."
     "\n\nPlease choose another name."},
    {IDS_SAVE_FAILED, "The settings could not be saved to %1: %2"},
    {IDS_OUT_OF_RANGE,
     "The unit reported settings it cannot hold: %1.\n\n"
     "They show as unknown and are not sent back to the unit. Choose each of them,\n"
     "or load a configuration, to set the unit."},
    {IDS_OUT_OF_RANGE_NOT_SAVED,
     "The unit's settings hold values it cannot hold (%1), so they were not saved.\n\n"
     "Choose each of them, or load a configuration, first."},
    {IDS_REPLACE_SAME_NAME,
     "A configuration named \"%1\" already exists, and names that differ only in\n"
     "letter case name the same configuration.\n\nDo you want to replace it?"},
    {IDS_SEND_AWAY_CHANGES,
     "The unit is back. You changed its SMPTE settings while it was away,\n"
     "and it still holds its own.\n\n"
     "Do you want to send your changes to the unit?\n"
     "Yes sends them; No takes the unit's settings instead."},
    {IDS_UNIT_BACK, "Unit Reconnected"},
    {IDS_BACKUP_CAPTION, "Back Up Unit"},
    {IDS_RESTORE_CAPTION, "Restore Unit"},
    {IDS_BACKUP_DONE, "The unit's settings and its 8 patchbay programs are backed up to\n%1."},
    {IDS_BACKUP_FAILED, "Nothing was backed up: %1."},
    {IDS_RESTORE_REFUSED, "%1 cannot be restored: %2.\n\nNothing was sent to the unit."},
    {IDS_RESTORE_UNREAD,
     "The unit did not send what it holds (%1), so what a restore would change\n"
     "cannot be shown.\n\nNothing was sent to the unit."},
    {IDS_RESTORE_CHANGES, "Restoring %1 changes the unit:\n\n%2\n\nSend it to the unit?"},
    {IDS_RESTORE_NO_CHANGES,
     "The unit already holds what %1 holds.\n\nSend it to the unit all the same?"},
    {IDS_RESTORE_DONE,
     "%1 is restored: the unit confirmed its settings and all 8 patchbay programs."},
    {IDS_RESTORE_INCOMPLETE, "%1 is not restored completely.\n\n%2"},
    {IDS_TRAFFIC_NOT_SAVED, "The MIDI traffic could not be saved to %1:\n%2"},
    // The menu commands' prompts.
    {ID_FILE_LOAD_CONFIG, "Load a different configuration"},
    {ID_FILE_SAVE_CONFIG, "Save the current configuration"},
    {ID_HELP_ABOUT, "Display program information"},
    {ID_HARDWARE_STATUS, "Query device status"},
    {ID_HARDWARE_PATCHBAY, "Display device patchbay settings"},
    {ID_HARDWARE_SMPTE_TEST, "Perform device SMPTE test"},
    {ID_FILE_DELETE_CONFIG, "Delete the current configuration"},
    {ID_FILE_CONFIRM_EXIT, "Toggle confirmation when exiting"},
    {ID_FILE_EXIT, "Exit the program"},
    {ID_FILE_ALWAYS_ON_TOP, "Toggle Always On Top status"},
    {ID_FILE_BACKUP_UNIT, "Save the unit's settings and patchbay programs to a file"},
    {ID_FILE_RESTORE_UNIT, "Send a backup file's settings and patchbay programs to the unit"},
};

}  // namespace

// Hands back the table's own pointer, not a copy, so it stays valid for the whole run and must not
// be freed. For example, 32779 (ID_FILE_EXIT) passes the IDS_ rows and gives "Exit the program",
// while 108 has no row and reaches the end.
const char* LoadQbString(int id) {
  for (const Entry& entry : kTable) {
    // The first match wins, so a second row with the same number would never be reached. The rows
    // need no sorting.
    if (entry.id == id) return entry.text;
  }
  // Empty rather than null, so the result can be decoded at once; a forgotten row shows as blank
  // text, not as an error.
  return "";
}
