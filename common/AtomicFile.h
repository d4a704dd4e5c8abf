// Replaces a file so that a crash at any instant leaves the old file or the new one, whole:
// the content goes to a temporary file in the same folder, is flushed to disk, and is
// renamed over the target; then the folder is flushed so the rename lasts.
//
// The temporary is created exclusively under a fresh name and never through a symbolic
// link, so nothing planted in the folder can redirect the write or be overwritten by it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// Length of the random part at the end of a temporary file's name.
inline constexpr std::size_t kTempUniqueLength = 6;

struct AtomicFileOptions {
  // The temporary file is the target's path with this appended, then a dot and six random
  // letters or digits (kTempUniqueLength).
  std::string tempSuffix = ".tmp";
  mode_t mode = 0666;     // permissions of a new file, before the umask
  bool keepMode = false;  // an existing target's permission bits pass to the new file
};

// What a write came to. On failure the target is as it was and no temporary file is left,
// unless only the final flush of the folder failed (`replaced`).
struct [[nodiscard]] AtomicFileResult {
  int error = 0;           // 0, or the errno value of the step that failed
  std::string failedPath;  // the file or folder that step worked on (the temporary's name)
  bool replaced = false;   // the target holds the new content
  bool ok() const { return error == 0; }
  // "<failedPath>: <system message>", or "" when it went well.
  std::string text() const;
};

AtomicFileResult WriteFileAtomically(const std::string& path, std::string_view content,
                                     const AtomicFileOptions& options = {});

// The folder of `path`: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

}  // namespace qb
