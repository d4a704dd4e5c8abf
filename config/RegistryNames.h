// Names of the configuration store's registry keys and values, and the name given to settings
// that match no configuration. Kept here until the program has its string table.
#pragma once

// Below the application key: one subkey per configuration and the active one's name.
inline constexpr const char kUserConfigurationsKey[] = "User Configurations";          // 124
inline constexpr const char kActiveConfigurationName[] = "Active Configuration Name";  // 125

// The values of a configuration's key: REG_BINARY, one byte each but "User Bits" (nine).
inline constexpr const char kValFormat[] = "Format";                      // 109
inline constexpr const char kValFlywheel[] = "Flywheel";                  // 110
inline constexpr const char kValStartFrames[] = "Start Time Offset FF";   // 111
inline constexpr const char kValStartHours[] = "Start Time Offset HH";    // 112
inline constexpr const char kValStartMinutes[] = "Start Time Offset MM";  // 113
inline constexpr const char kValStartSeconds[] = "Start Time Offset SS";  // 114
inline constexpr const char kValUserBits[] = "User Bits";                 // 115

// The name of the unit's settings when no configuration holds them.
inline constexpr const char kHardwareConfigurationName[] = "Current Harware Configuration";  // 135
