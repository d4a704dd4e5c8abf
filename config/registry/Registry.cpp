/*
 * Provides registry-style keys and values kept in one settings file. The QbReg functions check
 * their arguments and pass an operation to the single Store, whose Call runs it under a mutex. The
 * first access through HKEY_CURRENT_USER begins a transaction: the file is locked and parsed into
 * a fresh tree. Further calls work on that tree in memory through handles, and closing the last
 * handle writes the file if something changed and releases the lock. A change is therefore on disk
 * only after that last close, and a handle left open keeps other programs waiting.
 */
#include "config/registry/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "config/registry/RegistryFile.h"

namespace {

// Set once by the program's start, before the store is first used.
const char* g_programName = "QbRemote";
// Turns off only the read-only notice on stderr; changes are refused and recorded as failures
// either way.
bool g_noteReadOnly = true;

constexpr std::string_view kAppKeyName = "Quillbeck8x8RC";
constexpr std::size_t kAppKeyDepth = 3;  // HKEY_CURRENT_USER\Software\Vorlane\Quillbeck8x8RC
constexpr std::size_t kMaxWarnings = 20;

// An open key. The shared pointer keeps the node alive after its key was deleted, so later calls
// on the handle find the deleted mark instead of freed memory.
struct Handle {
  std::shared_ptr<RegNode> node;
  std::uint32_t access = 0;
  std::size_t depth = 0;  // levels below HKEY_CURRENT_USER
};

// Tries QBREMOTE_REGISTRY, then XDG_CONFIG_HOME, then HOME and last the user's entry in the
// password database. A relative XDG_CONFIG_HOME is ignored. With only HOME=/home/u set, the result
// is /home/u/.config/Vorlane/Quillbeck8x8RC.reg; the empty string means that no place was found.
std::string DefaultStoreFile() {
  const char* override = std::getenv("QBREMOTE_REGISTRY");
  if (override && *override) return override;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeDir = home ? home : "";
    if (homeDir.empty()) {
      struct passwd pw;
      struct passwd* found = nullptr;
      std::vector<char> buf(16384);
      if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
          found->pw_dir) {
        homeDir = found->pw_dir;
      }
    }
    if (homeDir.empty()) return "";
    base = homeDir + "/.config";
  }
  return base + "/Vorlane/Quillbeck8x8RC.reg";
}

// Owns the tree, the open handles and the file lock. The public methods take the mutex, except
// Open, SetValue and DeleteTree, which run inside an operation given to Call and rely on the lock
// it holds.
class Store {
 public:
  // Never destroyed: objects of static storage duration write settings while they are torn
  // down, after a function-local static would already be gone.
  static Store& Instance() {
    static Store* store = new Store;
    return *store;
  }

  // Runs `op` on the handle `key` inside a transaction, beginning one when no key is open
  // and ending it when none is left open afterwards.
  template <typename Op>
  RegStatus Call(HKEY key, Op op) {
    // The mutex is not recursive, so an operation must not call back into a method that locks it.
    std::lock_guard lock(mutex_);
    Handle handle;
    if (key == HKEY_CURRENT_USER) {
      if (!in_transaction_) {
        if (RegStatus status = Begin(); status != kRegOk) return status;
      }
      handle = {root_, KEY_ALL_ACCESS, 0};
    } else {
      auto it = handles_.find(static_cast<std::uintptr_t>(key));
      if (it == handles_.end()) return kRegInvalidHandle;
      handle = it->second;
    }
    // With no handle left open the transaction ends even when the operation failed; otherwise a
    // failed open would leave the file locked. The operation's own error is reported ahead of an
    // error from saving.
    RegStatus status = op(handle);
    if (handles_.empty()) {
      RegStatus ended = End();
      if (status == kRegOk) status = ended;
    }
    return status;
  }

  RegStatus Open(const Handle& from, const char* subKey, std::uint32_t access, bool create,
                 HKEY* result, bool* created) {
    if (from.node->deleted) return kRegKeyDeleted;
    Handle target;
    RegStatus status = Walk(from, subKey, create, &target, created);
    if (status != kRegOk) return status;
    // The new handle has the access asked for here, not that of the key it was opened from.
    target.access = access;
    // Numbers count upwards and are not handed out again after a close, so a stale handle is
    // reported as invalid instead of reaching another key.
    std::uintptr_t id = next_id_++;
    handles_.emplace(id, target);
    *result = HKEY{id};
    return kRegOk;
  }

  RegStatus SetValue(const Handle& h, std::string_view name, std::uint32_t type,
                     const std::uint8_t* data, std::uint32_t size) {
    if (h.node->deleted) return kRegKeyDeleted;
    if (!(h.access & KEY_WRITE) || IsFixed(h.node.get())) return kRegAccessDenied;
    if (!RegIsValidValueName(name)) return kRegInvalidName;
    std::vector<std::uint8_t> bytes(data, data + size);
    // Storing what is already there succeeds without marking the tree changed. The file is then
    // not rewritten, and the call works even when the settings are read only.
    if (RegValue* value = h.node->FindValue(name);
        value && value->type == type && value->data == bytes) {
      return kRegOk;
    }
    if (read_only_) return Refused();
    RegValue& value = h.node->SetValue(name);
    value.type = type;
    value.data = std::move(bytes);
    dirty_ = true;
    return kRegOk;
  }

  RegStatus DeleteTree(const Handle& h, std::string_view subKey) {
    if (h.node->deleted) return kRegKeyDeleted;
    if (!(h.access & KEY_WRITE)) return kRegAccessDenied;
    // Splits at the last backslash: "A\B" looks for the parent "A" and deletes "B" there, while a
    // plain "B" is deleted directly below the handle's key.
    std::size_t sep = subKey.rfind('\\');
    if (sep == 0) return kRegInvalidName;
    std::string parentPath(sep == std::string_view::npos ? "" : subKey.substr(0, sep));
    std::string_view leaf = sep == std::string_view::npos ? subKey : subKey.substr(sep + 1);
    if (!RegIsValidKeyName(leaf)) return kRegInvalidName;
    Handle parent;
    if (RegStatus status = Walk(h, parentPath.c_str(), false, &parent, nullptr); status != kRegOk) {
      return status;
    }
    RegNode* doomed = parent.node->FindSubkey(leaf);
    if (!doomed) return kRegNotFound;
    if (IsFixed(doomed)) return kRegAccessDenied;
    if (read_only_) return Refused();
    // Marking comes first because removal may free the node that this pointer refers to. Handles
    // still open on the key then get kRegKeyDeleted.
    RegMarkDeleted(*doomed);
    (void)parent.node->RemoveSubkey(leaf);  // found just above
    dirty_ = true;
    return kRegOk;
  }

  RegStatus Close(HKEY key) {
    // Goes through Call so that closing the last handle ends the transaction; the result of that
    // close is the result of the save.
    return Call(key, [&](const Handle&) {
      handles_.erase(static_cast<std::uintptr_t>(key));
      return kRegOk;
    });
  }

  RegStatus SetStoreFile(const char* path) {
    std::lock_guard lock(mutex_);
    // The tree in memory belongs to the file of the running transaction, so the path cannot change
    // until all keys are closed. A null or empty path goes back to the default location.
    if (in_transaction_) return kRegAccessDenied;
    explicit_file_ = path ? path : "";
    warned_content_.reset();
    warned_read_only_.clear();
    read_only_ = false;
    return kRegOk;
  }

  std::string StoreFile() {
    std::lock_guard lock(mutex_);
    return explicit_file_.empty() ? DefaultStoreFile() : explicit_file_;
  }

  std::size_t OpenKeyCount() {
    std::lock_guard lock(mutex_);
    return handles_.size();
  }

  bool ReadOnly() {
    std::lock_guard lock(mutex_);
    return read_only_;
  }

  RegFailure LastFailure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // The levels above the application key are built anew by Begin and not written by End, so a
  // value or another key stored there would be lost.
  bool IsFixed(const RegNode* node) const {
    return node == root_.get() || node == software_ || node == maker_;
  }

  RegStatus Walk(const Handle& from, const char* subKey, bool create, Handle* out, bool* created) {
    if (created) *created = false;
    // The whole path is split and checked before the tree is touched, so a bad name in a later
    // part leaves no half-created keys. A null or empty path leads to the starting key itself.
    std::vector<std::string_view> parts;
    for (std::string_view path = subKey ? subKey : ""; !path.empty();) {
      std::size_t sep = path.find('\\');
      std::string_view part = path.substr(0, sep);
      if (!RegIsValidKeyName(part)) return kRegInvalidName;
      parts.push_back(part);
      if (sep == std::string_view::npos) break;
      path.remove_prefix(sep + 1);
      if (path.empty()) return kRegInvalidName;  // a trailing backslash
    }
    if (from.depth + parts.size() > kAppKeyDepth + kRegMaxKeyDepth) return kRegInvalidName;
    std::shared_ptr<RegNode> node = from.node;
    bool isNew = false;
    for (std::string_view part : parts) {
      if (std::shared_ptr<RegNode> found = node->FindSubkeyShared(part)) {
        node = std::move(found);
        isNew = false;
        continue;
      }
      if (!create) return kRegNotFound;
      if (!(from.access & KEY_WRITE)) return kRegAccessDenied;
      if (read_only_) return Refused();
      // A name that compares equal to the application key's is created in the constant's spelling.
      // Nothing else can be created directly below the fixed levels.
      bool appKey = node.get() == maker_ && RegCompareNames(part, kAppKeyName) == 0;
      if (IsFixed(node.get()) && !appKey) return kRegAccessDenied;
      auto child = std::make_shared<RegNode>(appKey ? kAppKeyName : part);
      node->AttachSubkey(child);
      node = std::move(child);
      isNew = true;
      dirty_ = true;
    }
    out->node = std::move(node);
    out->depth = from.depth + parts.size();
    // Tells about the last part only: with "A" present and "A\B" new it is true, with both present
    // false.
    if (created) *created = isNew;
    return kRegOk;
  }

  void Warn(const char* what, int error) {
    std::fprintf(stderr, "%s: %s %s: %s\n", QbRegProgramName(), what, file_.c_str(),
                 std::strerror(error));
    failure_ = {file_, error};
  }

  // A change refused because the file cannot be written.
  RegStatus Refused() {
    failure_ = {file_, read_only_error_};
    return kRegAccessDenied;
  }

  RegStatus Begin() {
    file_ = explicit_file_.empty() ? DefaultStoreFile() : explicit_file_;
    // Cleared at the start, so that LastFailure speaks of this transaction and not of an earlier
    // one.
    failure_ = {};
    if (file_.empty()) {
      std::fprintf(stderr, "%s: no home folder for the settings file\n", QbRegProgramName());
      failure_ = {file_, ENOENT};
      return kRegIoError;
    }
    if (int error = RegCreateParentFolders(file_); error != 0) {
      Warn("cannot create the folder of", error);
      return kRegIoError;
    }
    // The lock is taken before the file is read. Read the other way round, another program could
    // save in between, and its change would be overwritten at the end.
    if (RegStatus status = Lock(); status != kRegOk) return status;
    std::string text;
    // A missing file is no error: the settings start out empty and the first save creates it.
    if (int error = RegReadWholeFile(file_, &text); error != 0 && error != ENOENT) {
      Warn("cannot read", error);
      Unlock();
      return kRegIoError;
    }
    RegFileContent content = RegParseFile(text);
    root_ = std::make_shared<RegNode>("HKEY_CURRENT_USER");
    // software_ and maker_ point into the tree that root_ owns. Replacing it here leaves no handle
    // behind, as a transaction begins only when none is open.
    software_ = root_->AddSubkey("Software");
    maker_ = software_->AddSubkey("Vorlane");
    if (content.app) maker_->AttachSubkey(content.app);
    // A file in a foreign form is rewritten in ours: the original is kept beside it.
    backup_pending_ = !content.issues.empty() || content.foreign;
    if (backup_pending_) {
      // Each damaged file is reported once, not at every access that reads it.
      if (warned_content_ != text) {
        ReportIssues(content.issues);
        warned_content_ = text;
      }
      loaded_text_ = std::move(text);
    } else {
      loaded_text_.clear();
    }
    in_transaction_ = true;
    dirty_ = false;
    return kRegOk;
  }

  // Takes the file's lock, or finds that it cannot be had and that the settings are then
  // read only: a lock file that cannot be created (a read-only folder) or is a symbolic
  // link. Reading without the lock is safe, as every write replaces the file whole; changes
  // are refused until the file can be written again. Also read only: a folder or a file
  // this user may not write.
  RegStatus Lock() {
    // The lock sits on a file of its own because a save replaces the settings file; a lock on that
    // file would stay with the replaced one.
    const std::string lockFile = file_ + ".lock";
    lock_fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = lock_fd_ < 0 ? errno : 0;
    if (lock_fd_ < 0 && IsRefusal(error)) {
      // A lock file that is there already locks as well when it can only be read.
      lock_fd_ = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    std::string readOnly;
    if (lock_fd_ < 0) {
      if (!IsRefusal(error) && error != ELOOP) {
        Warn("cannot open the lock file of", error);
        return kRegIoError;
      }
      readOnly = "its lock file cannot be created: " + std::string(std::strerror(error));
      read_only_error_ = error;
    } else {
      // Waits until the other program has ended its transaction; a signal that interrupts the wait
      // only starts it again.
      while (::flock(lock_fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          Warn("cannot lock", errno);
          Unlock();
          return kRegIoError;
        }
      }
    }
    if (readOnly.empty() && !MayWrite(RegFolderOf(file_))) {
      read_only_error_ = errno;
      readOnly = "its folder cannot be written: " + std::string(std::strerror(errno));
    }
    // A file that does not exist yet is no obstacle, as the folder was found writable just before.
    if (readOnly.empty() && !MayWrite(file_) && errno != ENOENT) {
      read_only_error_ = errno;
      readOnly = "it cannot be written: " + std::string(std::strerror(errno));
    }
    read_only_ = !readOnly.empty();
    if (read_only_ && warned_read_only_ != file_ && g_noteReadOnly) {
      // Said once per file, not at every access.
      std::fprintf(stderr, "%s: %s: read only, changes are not saved (%s)\n", QbRegProgramName(),
                   file_.c_str(), readOnly.c_str());
      warned_read_only_ = file_;
    }
    return kRegOk;
  }

  static bool IsRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

  // False with errno set when this user may not write `path`.
  static bool MayWrite(const std::string& path) {
    // AT_EACCESS checks with the effective user, the one that opening the file would go by, where
    // the default would take the real one.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  }

  void ReportIssues(const std::vector<RegFileIssue>& issues) {
    // With 25 issues the first 20 get a line each and the summary below counts the other 5.
    for (std::size_t i = 0; i < issues.size() && i < kMaxWarnings; ++i) {
      std::fprintf(stderr, "%s: %s:%d: skipped: %s\n", QbRegProgramName(), file_.c_str(),
                   issues[i].line, issues[i].reason.c_str());
    }
    if (issues.size() > kMaxWarnings) {
      std::fprintf(stderr, "%s: %s: %zu more unreadable lines skipped\n", QbRegProgramName(),
                   file_.c_str(), issues.size() - kMaxWarnings);
    }
  }

  RegStatus End() {
    RegStatus status = kRegOk;
    // Without a change nothing is written, so a damaged file that is only read stays as it is.
    if (dirty_) {
      if (backup_pending_) {
        // The rewrite drops the lines that could not be read: keep the original first.
        if (int error = RegWriteFileAtomically(file_ + ".bak", loaded_text_); error != 0) {
          Warn("cannot back up", error);
          // A failed backup also stops the save, since the rewrite would destroy the only copy of
          // the unreadable lines. The changes in memory are then lost, as the next transaction
          // reads the file again.
          status = kRegIoError;
        } else {
          backup_pending_ = false;
        }
      }
      if (status == kRegOk) {
        // Temporaries of saves cut short by a crash; nobody else writes them while the
        // lock is held.
        RegRemoveStaleTemporaries(file_);
        std::string text = RegFormatFile(maker_->FindSubkey(kAppKeyName));
        if (int error = RegWriteFileAtomically(file_, text); error != 0) {
          Warn("cannot save", error);
          status = kRegIoError;
        }
      }
    }
    // Released only after the new file is in place, so that the next program to get the lock reads
    // the saved state.
    Unlock();
    in_transaction_ = false;
    dirty_ = false;
    return status;
  }

  void Unlock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // closing releases the lock
    lock_fd_ = -1;
  }

  std::mutex mutex_;
  std::string explicit_file_;
  std::string file_;  // the file of the current transaction
  int lock_fd_ = -1;
  bool in_transaction_ = false;
  bool dirty_ = false;
  bool backup_pending_ = false;
  bool read_only_ = false;        // this transaction, or the last one, refuses changes
  int read_only_error_ = 0;       // why, as an errno value
  RegFailure failure_;            // the last access's failure to change the file
  std::string warned_read_only_;  // the file last reported read only
  std::string loaded_text_;       // the file as read, kept while it is damaged or foreign
  // Text of the damaged or foreign file last reported; without a value until the first report,
  // which differs from an empty text.
  std::optional<std::string> warned_content_;
  std::shared_ptr<RegNode> root_;
  RegNode* software_ = nullptr;
  RegNode* maker_ = nullptr;
  // The open keys by number. While this is not empty the transaction and its file lock go on.
  std::unordered_map<std::uintptr_t, Handle> handles_;
  std::uintptr_t next_id_ = 2;  // 0 is no key, 1 the root
};

Store& TheStore() {
  return Store::Instance();
}

}  // namespace

RegStatus QbRegOpenKey(HKEY key, const char* subKey, std::uint32_t access, HKEY* result) {
  if (!result) return kRegInvalidParameter;
  *result = HKEY{};
  // At least one access bit is needed and none outside KEY_ALL_ACCESS. The result is already
  // HKEY{} here, a number that no open key has, so using it after a failure gives
  // kRegInvalidHandle.
  if (access == 0 || (access & ~KEY_ALL_ACCESS) != 0) return kRegInvalidParameter;
  return TheStore().Call(key, [&](const Handle& h) {
    return TheStore().Open(h, subKey, access, false, result, nullptr);
  });
}

RegStatus QbRegCreateKey(HKEY key, const char* subKey, std::uint32_t access, HKEY* result,
                         bool* created) {
  if (created) *created = false;
  if (!result) return kRegInvalidParameter;
  *result = HKEY{};
  if (access == 0 || (access & ~KEY_ALL_ACCESS) != 0) return kRegInvalidParameter;
  return TheStore().Call(key, [&](const Handle& h) {
    return TheStore().Open(h, subKey, access, true, result, created);
  });
}

RegStatus QbRegQueryInfoKey(HKEY key, std::uint32_t* subKeyCount, std::uint32_t* valueCount) {
  return TheStore().Call(key, [&](const Handle& h) {
    if (h.node->deleted) return kRegKeyDeleted;
    if (!(h.access & KEY_READ)) return kRegAccessDenied;
    if (subKeyCount) *subKeyCount = static_cast<std::uint32_t>(h.node->SubkeyCount());
    if (valueCount) *valueCount = static_cast<std::uint32_t>(h.node->ValueCount());
    return kRegOk;
  });
}

RegStatus QbRegEnumKey(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameSize) {
  if (!name || !nameSize) return kRegInvalidParameter;
  return TheStore().Call(key, [&](const Handle& h) {
    if (h.node->deleted) return kRegKeyDeleted;
    if (!(h.access & KEY_READ)) return kRegAccessDenied;
    // The index counts in the sorted order at the time of the call, so a key created or deleted
    // between two calls shifts the ones after it.
    const std::vector<RegNode*>& sorted = h.node->SortedSubkeys();
    if (index >= sorted.size()) return kRegNoMoreItems;
    const std::string& found = sorted[index]->name;
    // The size passed in counts the terminator, the size returned on success does not. For "Live"
    // a buffer of 4 fails and reports 5; a buffer of 5 succeeds and reports 4.
    if (*nameSize < found.size() + 1) {
      *nameSize = static_cast<std::uint32_t>(found.size() + 1);
      return kRegMoreData;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameSize = static_cast<std::uint32_t>(found.size());
    return kRegOk;
  });
}

RegStatus QbRegQueryValue(HKEY key, const char* name, std::uint32_t* type, void* data,
                          std::uint32_t* size) {
  if (data && !size) return kRegInvalidParameter;
  return TheStore().Call(key, [&](const Handle& h) {
    if (h.node->deleted) return kRegKeyDeleted;
    if (!(h.access & KEY_READ)) return kRegAccessDenied;
    const RegValue* value = h.node->FindValue(name ? name : "");
    if (!value) return kRegNotFound;
    auto length = static_cast<std::uint32_t>(value->data.size());
    if (type) *type = value->type;
    // Null data asks for the type and length only. A buffer that is too small stays untouched and
    // gets the needed length in `size`, though the type has been set by then.
    if (data) {
      if (*size < length) {
        *size = length;
        return kRegMoreData;
      }
      if (length > 0) std::memcpy(data, value->data.data(), length);
    }
    if (size) *size = length;
    return kRegOk;
  });
}

RegStatus QbRegSetValue(HKEY key, const char* name, std::uint32_t type, const void* data,
                        std::uint32_t size) {
  if (!data && size > 0) return kRegInvalidParameter;
  auto bytes = static_cast<const std::uint8_t*>(data);
  return TheStore().Call(key, [&](const Handle& h) {
    return TheStore().SetValue(h, name ? name : "", type, bytes, size);
  });
}

RegStatus QbRegDeleteTree(HKEY key, const char* subKey) {
  // An empty path would mean the handle's own key, which cannot be deleted through its own handle.
  if (!subKey || !*subKey) return kRegInvalidName;
  return TheStore().Call(key, [&](const Handle& h) { return TheStore().DeleteTree(h, subKey); });
}

RegStatus QbRegCloseKey(HKEY key) {
  // The root has no entry among the handles, and passing it on could begin a transaction, with
  // lock and read, just to end it again.
  if (key == HKEY_CURRENT_USER) return kRegOk;
  return TheStore().Close(key);
}

RegStatus QbRegSetStoreFile(const char* path) {
  return TheStore().SetStoreFile(path);
}

std::string QbRegStoreFile() {
  return TheStore().StoreFile();
}

std::size_t QbRegOpenKeyCount() {
  return TheStore().OpenKeyCount();
}

bool QbRegStoreReadOnly() {
  return TheStore().ReadOnly();
}

RegFailure QbRegLastFailure() {
  return TheStore().LastFailure();
}

void QbRegSetDiagnostics(const char* program, bool noteReadOnly) {
  // Only the pointer is kept, so the text must outlive every later message; null brings back the
  // default name.
  g_programName = program != nullptr ? program : "QbRemote";
  g_noteReadOnly = noteReadOnly;
}

const char* QbRegProgramName() {
  return g_programName;
}
