#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb {

namespace {

// 0 or an errno value. A write that makes no progress counts as an I/O error rather than
// being retried forever.
int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes, flushes and closes the temporary file; 0 or the errno value of the first failure.
int FillTemporary(int fd, const std::string& path, std::string_view content,
                  const AtomicFileOptions& options) {
  int result = 0;
  struct stat old;
  if (options.keepMode && ::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
    result = errno;
  if (result == 0) result = WriteAll(fd, content);
  if (result == 0 && ::fsync(fd) != 0) result = errno;
  if (::close(fd) != 0 && result == 0) result = errno;
  return result;
}

}  // namespace

std::string AtomicFileResult::text() const {
  if (error == 0) return {};
  return failedPath + ": " + std::strerror(error);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

AtomicFileResult WriteFileAtomically(const std::string& path, std::string_view content,
                                     const AtomicFileOptions& options) {
  AtomicFileResult result;
  const std::string temp = path + options.tempSuffix;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) {
    result.error = errno;
    result.failedPath = temp;
    return result;
  }
  if (const int error = FillTemporary(fd, path, content, options); error != 0) {
    ::unlink(temp.c_str());
    result.error = error;
    result.failedPath = temp;
    return result;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    result.error = errno;
    result.failedPath = path;
    ::unlink(temp.c_str());
    return result;
  }
  result.replaced = true;
  // The rename itself lasts only once the folder is on disk.
  const std::string folder = FolderOf(path);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    result.error = errno;
    result.failedPath = folder;
    return result;
  }
  if (::fsync(dir) != 0) {
    result.error = errno;
    result.failedPath = folder;
  }
  ::close(dir);
  return result;
}

}  // namespace qb
