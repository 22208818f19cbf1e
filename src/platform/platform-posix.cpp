#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>

#include "platform/platform.h"

namespace {

bool StandardOutputWasClosed = false;

// Beyond this a folder's size is no hint worth reserving for.
constexpr off_t MaxListingHint = off_t{1} << 30;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

/// Keeps a closed standard descriptor closed to the program's own files:
/// otherwise the next folder or file opened would take its number.
void OccupyIfClosed(int fd) {
  if (IsOpen(fd)) return;
  int null = open("/dev/null", O_RDWR);
  if (null >= 0 && null != fd) {
    dup2(null, fd);
    close(null);
  }
}

OsError MapErrno(int error) {
  switch (error) {
    case EBADF: return {105, true};
    case ENOENT: return {2, true};
    case ENOTDIR:
    case ENAMETOOLONG: return {3, true};
    case EMFILE:
    case ENFILE: return {4, true};
    case EACCES:
    case EPERM:
    case EROFS: return {5, true};
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return {101, true};
    default: return {error, false};
  }
}

bool WriteAll(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

/// A name of a listing as the C library takes it; valid until the next
/// call in the same thread (the dates of a batch are read by several).
const char* CString(std::string_view name) {
  thread_local std::string text;
  text.assign(name);
  return text.c_str();
}

std::string LangInfo(nl_item item) {
  const char* text = nl_langinfo(item);
  return text ? text : "";
}

void ReadName(nl_item item, std::string& field) {
  std::string text = LangInfo(item);
  if (!text.empty()) field = text;
}

/// True when the process may take away other users' files from a folder
/// with the sticky bit, as the system judges it: CAP_FOWNER in force.
bool MayRemoveOthersFiles() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

/// The mount of an open file or folder, as a move across mounts sees it;
/// the device where the system gives no mount id (before Linux 5.8). A
/// bind mount of a folder of the same file system is a mount of its own.
bool MountOf(int fd, std::uint64_t& mount) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0) return false;
  mount = (status.stx_mask & STATX_MNT_ID)
              ? status.stx_mnt_id
              : (std::uint64_t{1} << 63) | makedev(status.stx_dev_major, status.stx_dev_minor);
  return true;
}

/// True when the descriptors lie on two mounts; false when either cannot be read.
bool OnTwoMounts(int fd, int other) {
  std::uint64_t mount = 0, otherMount = 0;
  return MountOf(fd, mount) && MountOf(other, otherMount) && mount != otherMount;
}

/// True when a flag of the entry `name` of the folder `fd` (or "" for the
/// folder itself) forbids removing it, whoever asks: immutable or append-only.
bool HeldByFlags(int fd, const char* name) {
  constexpr std::uint64_t held = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  struct statx status;
  int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
  return statx(fd, name, flags, 0, &status) == 0 && (status.stx_attributes & held) != 0;
}

/// True when the system keeps the caller from taking `entry`, the entry
/// `name` of the folder `fd`, out of it (EPERM) although the folder may be
/// written: an append-only folder, an immutable or append-only entry, or
/// the folder's sticky bit where neither the entry nor the folder is the
/// caller's and the caller holds no right over other users' files.
bool RulesForbidTaking(int fd, const char* name, const struct stat& entry) {
  struct stat folder;
  if (fstat(fd, &folder) != 0) return false;
  uid_t self = geteuid();
  bool sticky = (folder.st_mode & S_ISVTX) && entry.st_uid != self && folder.st_uid != self &&
                !MayRemoveOthersFiles();
  return sticky || HeldByFlags(fd, "") || HeldByFlags(fd, name);
}

/// The base of the user's state folders: XDG_STATE_HOME, or ~/.local/state.
bool StateHome(std::string& base, std::string& reason) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_STATE_HOME is invalid and ignored, as the convention says.
  if (state && state[0] == '/')
    base = state;
  else if (home && home[0] == '/')
    base = std::string(home) + "/.local/state";
  else {
    reason = "no home folder is set";
    return false;
  }
  return true;
}

/// Opens the journals' folder `path` without entering a link at its name,
/// and judges what was opened, not the path looked at once more: it must be
/// a folder of the user's own that no one else may write to. Another user
/// could plant a journal in it, and an undo would then move the user's
/// files as that journal says. -1 with the reason; with an empty reason
/// when nothing is there.
int OpenOwnFolder(const std::string& path, std::string& reason) {
  // O_PATH first: a link at the name is then opened itself and named as
  // such, and a folder that cannot be read is still judged.
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    reason = errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
      !(status.st_mode & (S_IWGRP | S_IWOTH))) {
    // Reopened through the handle judged, never by the path again, so that
    // the folder listed and written is the one judged.
    int usable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (usable < 0) reason = path + ": " + std::strerror(errno);
    close(fd);
    return usable;
  }
  if (S_ISLNK(status.st_mode))
    reason = path + " is a symbolic link, not a folder of the user's own";
  else if (!S_ISDIR(status.st_mode))
    reason = path + ": " + std::strerror(ENOTDIR);
  else if (status.st_uid != geteuid())
    reason = path + " belongs to another user";
  else if (status.st_mode & (S_IWGRP | S_IWOTH))
    reason = path + " can be written by other users";
  else
    return fd;
  close(fd);
  return -1;
}

}  // namespace

LeadByteSet LeadBytes;

void StartPlatform() {
  setlocale(LC_ALL, "");
  LeadBytes = ReadLeadByteSet();
  // A reader that has gone must show as a write error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  StandardOutputWasClosed = !IsOpen(STDOUT_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) OccupyIfClosed(fd);
}

LeadByteSet ReadLeadByteSet() {
  LeadByteSet set;
  // Only a double-byte character set has lead bytes; UTF-8 sequences never
  // hold an ASCII byte, so it needs none.
  if (MB_CUR_MAX != 2) return set;
  for (unsigned value = 0x80; value <= 0xFF; ++value) {
    char byte = static_cast<char>(value);
    std::mbstate_t state{};
    if (std::mbrlen(&byte, 1, &state) == static_cast<std::size_t>(-2)) set.set(value);
  }
  return set;
}

LocaleDateSettings ReadLocaleDateSettings() {
  LocaleDateSettings settings;
  // The C library writes the locale's own date: its era years, its digits
  // and formats that no short date pattern can say. The pattern stays for
  // a locale that gives no format at all.
  settings.CFormat = WithoutBlankPadding(LangInfo(D_FMT));
  for (int i = 0; i < 12; ++i) {
    ReadName(static_cast<nl_item>(ABMON_1 + i), settings.MonthAbbrev[i]);
    ReadName(static_cast<nl_item>(MON_1 + i), settings.MonthFull[i]);
  }
  for (int i = 0; i < 7; ++i) {
    ReadName(static_cast<nl_item>(ABDAY_1 + i), settings.DayAbbrev[i]);
    ReadName(static_cast<nl_item>(DAY_1 + i), settings.DayFull[i]);
  }
  return settings;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ProgramPath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return "";
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsSameFolder(const std::string& path, const std::string& other) {
  struct stat first, second;
  if (path.empty() || other.empty()) return false;
  if (stat(path.c_str(), &first) != 0 || stat(other.c_str(), &second) != 0) return false;
  return S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool OpenFolder(const std::string& path, Folder& folder, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  folder.Path = path;
  folder.Descriptor = fd;
  return true;
}

std::size_t OpenFoldersAllowed() {
  // Half of what is left after the standard descriptors, the journal and
  // the listing, so a file has descriptors to spare for its move.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return limit.rlim_cur > 16 ? (limit.rlim_cur - 8) / 2 : 1;
}

bool LockFolder(const Folder& folder, bool wait) {
  // An advisory lock on the folder itself: every spelling of the folder
  // meets the same lock, and it goes with the process however it ends.
  int result;
  do result = flock(folder.Descriptor, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (result != 0 && errno == EINTR);
  // A file system without locks cannot keep two runs apart; it stops none.
  return result == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
}

void CloseFolder(Folder& folder) {
  if (folder.Descriptor >= 0) close(folder.Descriptor);
  folder.Descriptor = -1;
}

bool SearchFolder(const Folder& folder, const std::string& mask, FileList& names,
                  std::string& reason, bool ignoreCase) {
  // "*.*" is the classic mask for every name, with or without a dot. A
  // mask of stars alone matches every name too (fnmatch falls back to bytes
  // for a name that is no valid multibyte text); skipping fnmatch spares
  // the wide-character conversion it makes for each name.
  bool everyName =
      mask == "*.*" || (!mask.empty() && mask.find_first_not_of('*') == std::string::npos);
  // A copy of the descriptor (reopening "." would need search rights that
  // a folder may not give), rewound: it shares the position of earlier
  // listings.
  int fd = dup(folder.Descriptor);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  rewinddir(dir);
  // The folder's size bounds its names' total on most file systems: the
  // list, sized from it up front, does not grow by copying a large buffer,
  // and pages it does not fill stay untouched.
  struct stat status;
  if (names.Ends.empty() && fstat(fd, &status) == 0 && status.st_size > 0)
    ReserveList(names, static_cast<std::size_t>(std::min<off_t>(status.st_size, MaxListingHint)));
  bool complete = true;
  const int flags = FNM_NOESCAPE | (ignoreCase ? FNM_CASEFOLD : 0);
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) {
        reason = std::strerror(errno);
        complete = false;
      }
      break;
    }
    if (!everyName && fnmatch(mask.c_str(), entry->d_name, flags) != 0) continue;
    EntryKind kind = entry->d_type == DT_DIR                                  ? EntryKind::Folder
                     : entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN ? EntryKind::Unknown
                                                                              : EntryKind::File;
    // The listing gives each file's inode at no cost: the journal keeps it,
    // so that an undo moves back that file and no other.
    AppendName(names, entry->d_name, kind, entry->d_ino);
  }
  closedir(dir);
  return complete;
}

bool IsFolderEntry(const Folder& folder, std::string_view name, EntryKind kind) {
  if (kind != EntryKind::Unknown) return kind == EntryKind::Folder;
  if (name == "." || name == "..") return true;
  struct stat status;
  return fstatat(folder.Descriptor, CString(name), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

MoveOutcome MoveEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason, bool* joined) {
  // Kept from move to move, so that a move allocates nothing.
  static std::string source, target;
  source.assign(name);
  target.assign(newName);
  int fromFd = from.Descriptor, toFd = to.Descriptor;
  if (renameat2(fromFd, source.c_str(), toFd, target.c_str(), RENAME_NOREPLACE) == 0)
    return MoveOutcome::Moved;
  int error = errno;
  // Where the rename itself refuses to replace, no move of murv's ever
  // left a file under both names.
  bool refusedItself = error == EEXIST;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    // The file system refuses the flag: a hard link fails on an existing
    // target just as the flag would.
    if (linkat(fromFd, source.c_str(), toFd, target.c_str(), 0) == 0) {
      if (unlinkat(fromFd, source.c_str(), 0) == 0) return MoveOutcome::Moved;
      error = errno;
      unlinkat(toFd, target.c_str(), 0);
    } else {
      error = errno;
      if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
        // No hard links either. Checking first and renaming after leaves a
        // short window in which another process could create the target;
        // it is still the only way left that never overwrites knowingly.
        struct stat status;
        if (fstatat(toFd, target.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
          error = EEXIST;
        else if (errno != ENOENT)
          error = errno;  // a name too long, a folder that cannot be searched
        else if (renameat(fromFd, source.c_str(), toFd, target.c_str()) == 0)
          return MoveOutcome::Moved;
        else
          error = errno;
      }
    }
  }
  if (error == EEXIST && fromFd != toFd) {
    // The same file under both names: a move by link and unlink was cut
    // short between the two, or a hard link of the user's. Removing the old
    // name finishes it. Within one folder the two names may be one and the
    // same, so never there.
    struct stat old, moved;
    if (fstatat(fromFd, source.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstatat(toFd, target.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        old.st_dev == moved.st_dev && old.st_ino == moved.st_ino) {
      // The caller is told first, to journal it, where no move was cut short.
      if (joined && refusedItself) {
        *joined = true;
        reason = std::strerror(EEXIST);
        return MoveOutcome::NameTaken;
      }
      if (unlinkat(fromFd, source.c_str(), 0) == 0) {
        if (joined) *joined = true;
        return MoveOutcome::Moved;
      }
    }
  }
  reason = std::strerror(error);
  return error == EEXIST ? MoveOutcome::NameTaken : MoveOutcome::Failed;
}

MoveOutcome LinkEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason) {
  std::string source(name), target(newName);
  if (linkat(from.Descriptor, source.c_str(), to.Descriptor, target.c_str(), 0) == 0)
    return MoveOutcome::Moved;
  int error = errno;
  reason = std::strerror(error);
  return error == EEXIST ? MoveOutcome::NameTaken : MoveOutcome::Failed;
}

KeyState ProbeKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                        std::string& reason) {
  // O_PATH is enough to work inside the folder; O_NOFOLLOW with
  // O_DIRECTORY refuses a link, wherever it points.
  int fd = openat(folder.Descriptor, key.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    keyFolder.Path = folder.Path;
    keyFolder.Path.append(1, PathSeparator).append(key);
    keyFolder.Descriptor = fd;
    return KeyState::Folder;
  }
  int error = errno;
  struct stat status;
  if (fstatat(folder.Descriptor, key.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return KeyState::Missing;
    reason = std::strerror(errno);
  } else if (!S_ISDIR(status.st_mode)) {
    reason = S_ISLNK(status.st_mode) ? "the subfolder's name is taken by a symbolic link"
                                     : "the subfolder's name is taken by a file";
  } else {
    reason = std::strerror(error);
  }
  return KeyState::Blocked;
}

bool IsReservedKey(const std::string&) { return false; }

bool OpenKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                   std::string& reason) {
  KeyState state = ProbeKeyFolder(folder, key, keyFolder, reason);
  if (state == KeyState::Missing) {
    if (mkdirat(folder.Descriptor, key.c_str(), 0777) != 0 && errno != EEXIST) {
      // The creation's own failure is the reason (a read-only folder).
      reason = std::strerror(errno);
      return false;
    }
    state = ProbeKeyFolder(folder, key, keyFolder, reason);
    // Made and gone again before it could be opened.
    if (state == KeyState::Missing) reason = std::strerror(ENOENT);
  }
  return state == KeyState::Folder;
}

namespace {

/// The device and the mount of the folder open as `fd`: a bind mount keeps
/// the device of the file system it shows, so only the mount tells it.
bool ReadMount(int fd, const char* name, int flags, struct statx& status) {
  return statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &status) == 0;
}

}  // namespace

SubfolderOpen OpenSubfolder(const Folder& folder, std::string_view name, Folder& subfolder,
                            std::string& reason) {
  int fd = openat(folder.Descriptor, CString(name),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    // A link, or a name that is no folder (any more): never entered, and no
    // concern of the walk.
    if (error == ELOOP || error == ENOTDIR || error == ENOENT) return SubfolderOpen::NotEntered;
    reason = std::strerror(error);
    return SubfolderOpen::Unreadable;
  }
  // A folder that may be listed but not searched lets no file in it be
  // looked at or moved: it is one that may not be read.
  if (faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    reason = std::strerror(errno);
    close(fd);
    return SubfolderOpen::Unreadable;
  }
  struct statx parent, child;
  if (!ReadMount(folder.Descriptor, "", AT_EMPTY_PATH, parent) ||
      !ReadMount(fd, "", AT_EMPTY_PATH, child)) {
    reason = std::strerror(errno);
    close(fd);
    return SubfolderOpen::Unreadable;
  }
  bool mounts = (parent.stx_mask & child.stx_mask & STATX_MNT_ID) != 0;
  if (parent.stx_dev_major != child.stx_dev_major || parent.stx_dev_minor != child.stx_dev_minor ||
      (mounts && parent.stx_mnt_id != child.stx_mnt_id)) {
    close(fd);
    return SubfolderOpen::NotEntered;
  }
  subfolder.Path = folder.Path;
  subfolder.Path.append(1, PathSeparator).append(name);
  subfolder.Descriptor = fd;
  return SubfolderOpen::Opened;
}

bool CanCreateIn(const Folder& folder, std::string& reason) {
  if (faccessat(folder.Descriptor, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

bool MayTakeAway(const Folder& folder, std::string_view name, std::string& reason) {
  // Where the folder refuses every change anyway, that refusal comes first
  // and is left to the move itself.
  struct stat entry;
  if (faccessat(folder.Descriptor, ".", W_OK | X_OK, AT_EACCESS) != 0 ||
      fstatat(folder.Descriptor, CString(name), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return true;
  if (!RulesForbidTaking(folder.Descriptor, CString(name), entry)) return true;
  reason = std::strerror(EPERM);
  return false;
}

MoveOutcome ProbeMove(const Folder& from, std::string_view name, const Folder* to,
                      std::string_view newName, std::string& reason) {
  // The checks in the order the system makes them for a rename: the
  // mount, a read-only file system, the source, a taken target, the rights
  // on the folder the file leaves (its sticky bit among them), the rights
  // on the folder it enters.
  struct stat source, target;
  std::string sourceName(name), targetName(newName);
  int error = 0;
  bool writable = faccessat(from.Descriptor, ".", W_OK | X_OK, AT_EACCESS) == 0;
  int notWritable = writable ? 0 : errno;
  if (to && OnTwoMounts(to->Descriptor, from.Descriptor)) {
    error = EXDEV;
  } else if (notWritable == EROFS) {
    error = EROFS;
  } else if (fstatat(from.Descriptor, sourceName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (targetName.size() > NAME_MAX) {
    error = ENAMETOOLONG;
  } else if (to && fstatat(to->Descriptor, targetName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    // As MoveEntry: the same file under both names is a cut-short move,
    // finished by removing the old name, which needs the same rights as
    // taking the file away.
    bool sameFile = to->Descriptor != from.Descriptor && source.st_dev == target.st_dev &&
                    source.st_ino == target.st_ino;
    if (sameFile && writable && !RulesForbidTaking(from.Descriptor, sourceName.c_str(), source))
      return MoveOutcome::Moved;
    error = EEXIST;
  } else if (!writable) {
    error = notWritable;
  } else if (RulesForbidTaking(from.Descriptor, sourceName.c_str(), source)) {
    error = EPERM;
  } else if (to && faccessat(to->Descriptor, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  } else {
    return MoveOutcome::Moved;
  }
  reason = std::strerror(error);
  return error == EEXIST ? MoveOutcome::NameTaken : MoveOutcome::Failed;
}

std::string NameTakenReason() { return std::strerror(EEXIST); }

std::string MissingReason() { return std::strerror(ENOENT); }

namespace {

/// Fills the parts of `identity` that statx gives: the place, the birth
/// time where the file system keeps one, and the contents' size and time.
void FromStatx(const struct statx& status, EntryIdentity& identity) {
  identity = EntryIdentity();
  identity.Parts = EntryIdentity::Place | EntryIdentity::Contents;
  identity.Device = makedev(status.stx_dev_major, status.stx_dev_minor);
  identity.Inode = status.stx_ino;
  if (status.stx_mask & STATX_BTIME) {
    identity.Parts |= EntryIdentity::Birth;
    identity.BirthSeconds = status.stx_btime.tv_sec;
    identity.BirthNanoseconds = status.stx_btime.tv_nsec;
  }
  identity.Size = status.stx_size;
  identity.ModifiedSeconds = status.stx_mtime.tv_sec;
  identity.ModifiedNanoseconds = status.stx_mtime.tv_nsec;
}

constexpr unsigned IdentityMask = STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME | STATX_TYPE;

/// Adds the generation number of the open `fd`, which must be the inode of
/// `identity`; false with the reason when the file system gives none.
bool AddGeneration(int fd, EntryIdentity& identity, std::string& reason) {
  struct stat status;
  // An int, whatever the ioctl's name says: the kernel copies 32 bits.
  int generation = 0;
  if (fstat(fd, &status) != 0 || status.st_ino != identity.Inode) {
    reason = std::strerror(ESTALE);
    return false;
  }
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  identity.Parts |= EntryIdentity::Generation;
  identity.GenerationNumber = static_cast<std::uint32_t>(generation);
  return true;
}

/// The device whose handles last proved of no layout known here: its
/// files go straight to the ioctl, without a handle asked for in vain.
std::atomic<std::uint64_t> DeviceWithoutHandles{~std::uint64_t{0}};

/// Adds the generation number that the handle of `path` in `folder` holds,
/// where the handle's layout is the kernel's generic one and its inode is
/// that of `identity`; false where it tells none.
bool AddGenerationFromHandle(int folder, const char* path, EntryIdentity& identity) {
  if (DeviceWithoutHandles.load(std::memory_order_relaxed) == identity.Device) return false;
  // The generic handles of ext2/3/4 and XFS: a 32-bit inode number, then the
  // generation number, the very one that FS_IOC_GETVERSION gives. tmpfs and
  // others use the same types with other layouts and lengths.
  constexpr int Ino32Gen = 1, Ino32GenParent = 2;
  union {
    struct file_handle Handle;
    unsigned char Space[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  } buffer;
  buffer.Handle.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (name_to_handle_at(folder, path, &buffer.Handle, &mount, 0) != 0) {
    // Any other failure, such as the name gone meanwhile, is the open's to
    // tell.
    if (errno == EOPNOTSUPP || errno == ENOSYS)
      DeviceWithoutHandles.store(identity.Device, std::memory_order_relaxed);
    return false;
  }
  const int type = buffer.Handle.handle_type;
  const unsigned size = buffer.Handle.handle_bytes;
  std::uint32_t words[2];
  if (!((type == Ino32Gen && size == 8) || (type == Ino32GenParent && size == 16))) {
    DeviceWithoutHandles.store(identity.Device, std::memory_order_relaxed);
    return false;
  }
  std::memcpy(words, buffer.Handle.f_handle, sizeof words);
  // Another inode means another file at the name since statx read it.
  if (identity.Inode > UINT32_MAX || words[0] != identity.Inode) return false;
  identity.Parts |= EntryIdentity::Generation;
  identity.GenerationNumber = words[1];
  return true;
}

}  // namespace

EntryLook ReadEntryIdentity(const Folder& folder, std::string_view name, bool generation,
                            EntryIdentity& identity, std::string& reason) {
  struct statx status;
  const char* path = CString(name);
  if (statx(folder.Descriptor, path, AT_SYMLINK_NOFOLLOW, IdentityMask, &status) != 0) {
    int error = errno;
    reason = std::strerror(error);
    return error == ENOENT ? EntryLook::Missing : EntryLook::Unreadable;
  }
  FromStatx(status, identity);
  // Only a file or a folder is opened: opening a device or a pipe may do
  // something of its own.
  if (!generation || !(S_ISREG(status.stx_mode) || S_ISDIR(status.stx_mode)))
    return EntryLook::Found;
  if (AddGenerationFromHandle(folder.Descriptor, path, identity)) return EntryLook::Found;
  int fd =
      openat(folder.Descriptor, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return EntryLook::Found;
  }
  AddGeneration(fd, identity, reason);
  close(fd);
  return EntryLook::Found;
}

bool ReadFolderIdentity(const Folder& folder, EntryIdentity& identity) {
  struct statx status;
  if (statx(folder.Descriptor, "", AT_EMPTY_PATH, IdentityMask, &status) != 0) return false;
  FromStatx(status, identity);
  // A folder's size and times change with what it holds: they tell nothing.
  identity.Parts &= ~EntryIdentity::Contents;
  // Reopened for reading through the process's own view of the descriptor,
  // which may be one that only locates the folder; the path could lead
  // elsewhere by now.
  std::string self = "/proc/self/fd/" + std::to_string(folder.Descriptor), ignored;
  int fd = open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    AddGeneration(fd, identity, ignored);
    close(fd);
  }
  return true;
}

std::string_view JournalText(std::string_view name, std::string&) { return name; }

std::string ShownName(const Folder&, std::string_view name) { return std::string(name); }

bool RemoveEmptyFolder(const Folder& folder, const std::string& key) {
  // AT_REMOVEDIR removes neither a link nor a folder that holds anything.
  return unlinkat(folder.Descriptor, key.c_str(), AT_REMOVEDIR) == 0;
}

std::string FolderIdentity(const Folder& folder) {
  EntryIdentity identity;
  return ReadFolderIdentity(folder, identity) ? IdentityText(identity) : std::string();
}

std::string AbsolutePath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool OpenJournalFolder(JournalFolder& folder, std::string& reason, bool create) {
  folder.Handle = NoFile;
  std::string base;
  if (!StateHome(base, reason)) return false;
  folder.Path = base + "/murv";
  const std::string& path = folder.Path;
  // Each level in turn, as mkdir -p would, private to the user.
  for (std::size_t slash = 1; create && slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string level = path.substr(0, slash);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      reason = level + ": " + std::strerror(errno);
      return false;
    }
  }
  int fd = OpenOwnFolder(path, reason);
  if (fd < 0) {
    if (reason.empty() && create) reason = path + ": " + std::strerror(ENOENT);
    return false;
  }
  folder.Handle = fd;
  return true;
}

bool ReadJournalFolderIdentity(const JournalFolder& folder, EntryIdentity& identity) {
  Folder open;
  open.Path = folder.Path;
  open.Descriptor = static_cast<int>(folder.Handle);
  return folder.Handle != NoFile && ReadFolderIdentity(open, identity);
}

void CloseJournalFolder(JournalFolder& folder) {
  if (folder.Handle != NoFile) close(static_cast<int>(folder.Handle));
  folder.Handle = NoFile;
}

bool CanCreateJournal(const JournalFolder& folder, std::string& reason) {
  // As the creation of a journal in it would find.
  if (faccessat(static_cast<int>(folder.Handle), ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  reason = folder.Path + ": " + std::strerror(errno);
  return false;
}

bool WriteToFile(FileHandle file, std::string_view bytes, std::string& reason) {
  int error = 0;
  if (WriteAll(static_cast<int>(file), bytes, error)) return true;
  reason = std::strerror(error);
  return false;
}

bool WriteInPlace(FileHandle file, std::uint64_t offset, std::string_view bytes,
                  std::string& reason) {
  ssize_t written =
      pwrite(static_cast<int>(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  reason = std::strerror(written < 0 ? errno : ENOSPC);
  return false;
}

bool CutFile(FileHandle file, std::uint64_t size) {
  int fd = static_cast<int>(file);
  return ftruncate(fd, static_cast<off_t>(size)) == 0 &&
         lseek(fd, 0, SEEK_END) == static_cast<off_t>(size);
}

bool HasRoomFor(FileHandle file, std::uint64_t size, std::uint64_t bytes, std::string& reason) {
  int fd = static_cast<int>(file);
  struct stat status;
  struct statvfs disk;
  // What cannot be read cannot be foreseen; the write itself will tell.
  if (fstat(fd, &status) != 0 || fstatvfs(fd, &disk) != 0 || disk.f_frsize == 0) return true;
  std::uint64_t held = static_cast<std::uint64_t>(status.st_blocks) * 512, needed = size + bytes;
  if (needed <= held) return true;
  std::uint64_t blocks = (needed - held + disk.f_frsize - 1) / disk.f_frsize;
  // The blocks kept for root are root's to use.
  if (blocks <= (geteuid() == 0 ? disk.f_bfree : disk.f_bavail)) return true;
  reason = std::strerror(ENOSPC);
  return false;
}

void CloseFile(FileHandle file) {
  if (file != NoFile) close(static_cast<int>(file));
}

FileHandle CreateJournalFile(const JournalFolder& folder, const std::string& name,
                             std::string& reason) {
  // Not O_APPEND, which would make WriteInPlace append too.
  int fd = openat(static_cast<int>(folder.Handle), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) reason = std::strerror(errno);
  return fd < 0 ? NoFile : fd;
}

FileHandle OpenJournalFile(const JournalFolder& folder, const std::string& name, bool write,
                           std::string& reason) {
  // Never waiting on a pipe planted at a journal's name, never entering a link.
  int fd = openat(static_cast<int>(folder.Handle), name.c_str(),
                  (write ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return NoFile;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    reason = "it is no regular file";
  } else if (write && lseek(fd, 0, SEEK_END) < 0) {
    reason = std::strerror(errno);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  close(fd);
  return NoFile;
}

bool ReadWholeFile(FileHandle file, std::string& bytes, std::string& reason) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = read(static_cast<int>(file), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) reason = std::strerror(errno);
    if (got <= 0) return got == 0;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ReadFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t size,
                std::size_t& got, std::string& reason) {
  ssize_t read;
  do read = pread(static_cast<int>(file), buffer, size, static_cast<off_t>(offset));
  while (read < 0 && errno == EINTR);
  if (read < 0) reason = std::strerror(errno);
  got = read < 0 ? 0 : static_cast<std::size_t>(read);
  return read >= 0;
}

bool LockJournalFile(FileHandle file) {
  int result;
  do result = flock(static_cast<int>(file), LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  // A file system without locks cannot tell; the journal counts as free.
  return result == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
}

std::vector<std::string> JournalFileNames(const JournalFolder& folder) {
  std::vector<std::string> names;
  // A copy of the handle, which closedir closes; both read the same folder.
  int fd = fcntl(static_cast<int>(folder.Handle), F_DUPFD_CLOEXEC, 0);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (fd >= 0) close(fd);
    return names;
  }
  // The copy shares its place with the handle: from the start every time.
  rewinddir(dir);
  while (dirent* entry = readdir(dir))
    if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

bool RemoveJournalFile(const JournalFolder& folder, const std::string& name) {
  return unlinkat(static_cast<int>(folder.Handle), name.c_str(), 0) == 0;
}

std::size_t FirstCharLength(std::string_view name) {
  if (name.empty()) return 0;
  // File names are UTF-8 by convention, even under the C locale. In a
  // UTF-8 locale the C library still takes five- and six-byte forms and
  // code points above U+10FFFF as characters; the strict rule keeps a
  // name's key the same in every locale.
  if (MB_CUR_MAX == 1 || std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
    return Utf8SequenceLength(name);
  std::mbstate_t state{};
  std::size_t length = std::mbrlen(name.data(), name.size(), &state);
  if (length == 0 || length > name.size()) return 1;
  return length;
}

bool FoldsCase(const Folder& folder) {
  // Asked of the folder, not of the system: ext4 and f2fs fold case in the
  // folders marked so, and a mount of a Windows file system folds in all.
  int flags = 0;
  if (ioctl(folder.Descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL))
    return true;
  struct statfs system;
  if (fstatfs(folder.Descriptor, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x4d44:      // FAT (msdos, vfat)
    case 0x2011bab0:  // exFAT
    case 0x7366746e:  // NTFS (ntfs3)
    case 0x5346544e:  // NTFS (the older driver)
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
      return true;
    default: return false;
  }
}

std::string FoldedName(std::string_view name) { return LowerCase(name); }

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char lowered[MB_LEN_MAX];
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, text.data(), text.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      // No character of the locale: the byte stays, and decoding starts
      // afresh after it.
      out.push_back(text.front());
      text.remove_prefix(1);
      state = std::mbstate_t{};
      continue;
    }
    if (length == 0) length = 1;  // a NUL byte
    wint_t lower = std::towlower(static_cast<wint_t>(character));
    std::mbstate_t written{};
    std::size_t size = lower == static_cast<wint_t>(character)
                           ? static_cast<std::size_t>(-1)
                           : std::wcrtomb(lowered, static_cast<wchar_t>(lower), &written);
    // A character without a lower form keeps its own bytes, whatever form
    // the C library would write it in.
    if (size == static_cast<std::size_t>(-1))
      out.append(text.substr(0, length));
    else
      out.append(lowered, size);
    text.remove_prefix(length);
  }
  return out;
}

namespace {

/// The birth time (or, as `birth` false asks, the modification time) of an
/// entry itself, packed in local time.
std::uint32_t ReadEntryStamp(const Folder& folder, std::string_view name, bool birth) {
  struct statx status;
  unsigned int wanted = STATX_TYPE | STATX_MTIME | (birth ? STATX_BTIME : 0u);
  if (statx(folder.Descriptor, CString(name), AT_SYMLINK_NOFOLLOW, wanted, &status) != 0)
    return NoPackedDate;
  if (S_ISDIR(status.stx_mode)) return NoPackedDate;
  // Some file systems keep no birth time; the last change of the contents
  // is then the nearest thing to it.
  const statx_timestamp& stamp =
      birth && (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
  return PackLocalTime(stamp.tv_sec);
}

}  // namespace

std::uint32_t ReadCreationStamp(const Folder& folder, std::string_view name) {
  return ReadEntryStamp(folder, name, true);
}

std::uint32_t ReadModificationStamp(const Folder& folder, std::string_view name) {
  return ReadEntryStamp(folder, name, false);
}

FileHandle OpenEntryForReading(const Folder& folder, std::string_view name) {
  int fd = openat(folder.Descriptor, CString(name),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return NoFile;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return NoFile;
  }
  return fd;
}

namespace {

/// Reads up to `size` bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, char* bytes, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    ssize_t got = read(fd, bytes + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

}  // namespace

bool SameContents(const Folder& folder, std::string_view name, const Folder& other,
                  std::string_view otherName) {
  int first = static_cast<int>(OpenEntryForReading(folder, name));
  if (first < 0) return false;
  int second = static_cast<int>(OpenEntryForReading(other, otherName));
  struct stat one, two;
  bool same = second >= 0 && fstat(first, &one) == 0 && fstat(second, &two) == 0 &&
              one.st_size == two.st_size && (one.st_dev != two.st_dev || one.st_ino != two.st_ino);
  std::vector<char> left(same ? 1 << 16 : 0), right(left.size());
  while (same) {
    ssize_t got = ReadFull(first, left.data(), left.size());
    same = got >= 0 && ReadFull(second, right.data(), right.size()) == got &&
           std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) == 0;
    if (got == 0) break;
  }
  close(first);
  if (second >= 0) close(second);
  return same;
}

std::uint32_t PackLocalTime(std::int64_t instant) {
  time_t seconds = static_cast<time_t>(instant);
  struct tm local;
  // localtime_r applies the offset in force at that instant, summer or winter.
  if (!localtime_r(&seconds, &local)) return NoPackedDate;
  return PackDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

OutputKind StandardOutputKind() {
  if (StandardOutputWasClosed) return OutputKind::Missing;
  return isatty(STDOUT_FILENO) ? OutputKind::Terminal : OutputKind::Other;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool WriteStandardOutput(std::string_view bytes, OsError& error) {
  int code = 0;
  if (WriteAll(STDOUT_FILENO, bytes, code)) return true;
  error = MapErrno(code);
  return false;
}

void WriteStandardError(std::string_view bytes) {
  int ignored = 0;
  WriteAll(STDERR_FILENO, bytes, ignored);
}

void ConvertToOem(std::string&) {}

std::uintptr_t CodeOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fbase)
    return reinterpret_cast<std::uintptr_t>(address);
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}
