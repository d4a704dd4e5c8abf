// The per-user settings registry: a tree of keys holding named values, kept in one text file
// in the registry export format (see config/registry/RegistryFile.h).
//
// Keys hold subkeys and values. Names compare without regard to letter case and keep the case
// they were created with. A key path may name several levels separated by backslashes. The
// tree holds HKEY_CURRENT_USER\Software\Vorlane\Quillbeck8x8RC and everything below it; the
// keys above it always exist and take neither values nor other subkeys.
//
// A settings file that cannot be changed (its folder or the file itself read only, or its
// lock file not to be had) is still read, without the lock; every change is then refused
// with kRegAccessDenied and QbRegStoreReadOnly() tells so.
//
// Transactions: opening the first key handle locks the file against other processes and
// reloads it; closing the last handle writes the file if anything changed and unlocks it. So
// one access, from its first open to its last close, is one transaction, and two programs
// using the file at once never lose each other's writes. Keep accesses short.
//
// Every call returns kRegOk or an error code. Calls may come from any thread; handles are
// shared by the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Handle of an open key; HKEY{} (0) is no key.
enum class HKEY : std::uintptr_t {};
// The root; always open, needs no close.
inline constexpr HKEY HKEY_CURRENT_USER{1};

// Value types, numbered as the export format numbers them (the settings file's own codes;
// RegistryFile.cpp reads and writes by these). The program writes REG_SZ and REG_BINARY only;
// values of other types found in the file are kept as they are.
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Access rights of a handle.
inline constexpr std::uint32_t KEY_READ = 1;   // query values, count and enumerate subkeys
inline constexpr std::uint32_t KEY_WRITE = 2;  // set values, create and delete subkeys
inline constexpr std::uint32_t KEY_ALL_ACCESS = KEY_READ | KEY_WRITE;

enum RegStatus : int {
  kRegOk = 0,
  kRegNotFound,          // no such key or value
  kRegMoreData,          // the caller's buffer is too small; the size needed is returned
  kRegNoMoreItems,       // enumeration index past the last subkey
  kRegAccessDenied,      // the handle lacks the right, the key or the file cannot be changed
  kRegInvalidHandle,     // not an open handle
  kRegInvalidName,       // empty level, backslash misuse, control character or too long
  kRegInvalidParameter,  // a required pointer is missing
  kRegKeyDeleted,        // the handle's key was deleted
  kRegIoError,           // the file could not be locked, read or written (details on stderr)
};

// Opens `subKey` below `key` (null or "" opens `key` itself again). On failure *result is 0.
[[nodiscard]] RegStatus QbRegOpenKey(HKEY key, const char* subKey, std::uint32_t access,
                                     HKEY* result);

// Opens `subKey` below `key`, creating every missing level. *created tells whether the last
// level was new (may be null). On failure *result is 0.
[[nodiscard]] RegStatus QbRegCreateKey(HKEY key, const char* subKey, std::uint32_t access,
                                       HKEY* result, bool* created = nullptr);

// Number of subkeys and of values; either pointer may be null. Needs KEY_READ.
[[nodiscard]] RegStatus QbRegQueryInfoKey(HKEY key, std::uint32_t* subKeyCount,
                                          std::uint32_t* valueCount);

// Name of subkey `index`; subkeys are in name order, letter case ignored. *nameSize holds the
// buffer size on entry and the name's length (without NUL) on success; when the buffer cannot
// hold the name and its NUL the call fails with kRegMoreData and sets *nameSize to the size
// needed. Needs KEY_READ.
[[nodiscard]] RegStatus QbRegEnumKey(HKEY key, std::uint32_t index, char* name,
                                     std::uint32_t* nameSize);

// Reads value `name` (null or "" is the key's default value). *size holds the buffer size on
// entry and the data size on return. With data null only the type and size are returned.
// A value longer than the buffer fails with kRegMoreData and leaves the buffer alone. `type`
// may be null. Needs KEY_READ.
[[nodiscard]] RegStatus QbRegQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data,
                                        std::uint32_t* size);

// Stores value `name` (null or "" is the default value). Needs KEY_WRITE.
[[nodiscard]] RegStatus QbRegSetValue(HKEY key, const char* name, std::uint32_t type,
                                      const void* data, std::uint32_t size);

// Deletes `subKey` below `key` with all its subkeys and values. Handles still open on the
// deleted keys fail with kRegKeyDeleted from then on. Needs KEY_WRITE on `key`.
[[nodiscard]] RegStatus QbRegDeleteTree(HKEY key, const char* subKey);

// Closes a handle. Closing the last one ends the transaction; if writing the file then fails,
// the handle is still closed and the call returns kRegIoError.
[[nodiscard]] RegStatus QbRegCloseKey(HKEY key);

// Uses the file at `path`; null restores the default: $QBREMOTE_REGISTRY if set, else
// $XDG_CONFIG_HOME (default ~/.config) + /Vorlane/Quillbeck8x8RC.reg. Refused while a key is
// open.
[[nodiscard]] RegStatus QbRegSetStoreFile(const char* path);

// The file in use ("" when no location can be found).
std::string QbRegStoreFile();

// Number of open handles, HKEY_CURRENT_USER not counted.
std::size_t QbRegOpenKeyCount();

// Whether the settings file was read only at the last access: it was read, but no change to
// it can be saved.
bool QbRegStoreReadOnly();

// Why the last access could not change the settings file: the file and an errno value
// (EACCES for a read-only file or folder, ENOSPC for a full disk, ...). `error` is 0 when
// nothing failed since that access began. Kept until the next access begins.
struct RegFailure {
  std::string file;
  int error = 0;
};
RegFailure QbRegLastFailure();

// The program named at the start of the store's diagnostics on stderr ("QbRemote" unless
// set), and whether a read-only file is reported when it is first read. A program that
// states a refused change itself sets the note off. Set before the first access.
void QbRegSetDiagnostics(const char* program, bool noteReadOnly);
const char* QbRegProgramName();
