#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateAttempts = 100;

// Six letters or digits, unpredictable where the kernel gives randomness.
std::string UniquePart() {
  std::uint8_t bytes[kTempUniqueLength];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without it: unique still, by process, time and a counter.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                        (static_cast<std::uint64_t>(::getpid()) << 12) ^ counter.fetch_add(1);
    for (std::uint8_t& byte : bytes) {
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<std::uint8_t>(mix >> 56);
    }
  }
  std::string part;
  for (std::uint8_t byte : bytes)
    part.push_back(kNameChars[byte % (sizeof kNameChars - 1)]);
  return part;
}

// Creates a new temporary `base.XXXXXX` for writing: only a name that nothing holds yet is
// taken, and a symbolic link there is never followed. Returns the descriptor, or -1 with
// errno set; *name is the name it was or was last tried.
int CreateTemporary(const std::string& base, mode_t mode, std::string* name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *name = base + '.' + UniquePart();
    const int fd =
        ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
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
  std::string temp;
  const int fd = CreateTemporary(path + options.tempSuffix, options.mode, &temp);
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
