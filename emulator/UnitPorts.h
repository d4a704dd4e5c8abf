// The names of the unit's two port pairs, as the computer sees them.
#pragma once

namespace qb::emu {

inline constexpr const char* kUsbInputName = "In-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kUsbOutputName = "Out-SMPTE USB Quillbeck 8x8";
inline constexpr const char* kSlashSInputName = "In-SMPTE Quillbeck 8x8/S";
inline constexpr const char* kSlashSOutputName = "Out-SMPTE Quillbeck 8x8/S";

}  // namespace qb::emu
