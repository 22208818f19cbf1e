// A preloaded library that makes the file system behave like ones murv
// meets in the field, so the tests can reach the code written for them:
//
//   MURV_FAKE_NO_NOREPLACE=1   renameat2 refuses RENAME_NOREPLACE (EINVAL),
//                              as on many FUSE and network file systems
//   MURV_FAKE_NO_LINKS=1       linkat fails with EPERM, as on FAT and others
//   MURV_FAKE_KILL_AFTER_LINK=N  the process is killed right after its Nth
//                              successful linkat, before it can unlink
//   MURV_FAKE_KILL_AFTER_MKDIR=N  the process is killed right after its
//                              Nth successful mkdirat
//   MURV_FAKE_KILL_AFTER_RENAME=N  the process is killed right after its
//                              Nth successful renameat2
//   MURV_FAKE_FULL_AFTER_WRITES=N  every write to a file other than the
//                              standard streams fails with ENOSPC after the
//                              first N such writes, as on a disk that fills up
//   MURV_FAKE_NO_BTIME=1       statx reports no birth time
//   MURV_FAKE_COUNT_WRITES=F   at exit, the number of writes to standard
//                              output is written to the file F
//   MURV_FAKE_JOURNAL_FULL_AT=N  the disk of the journals fills up at the Nth
//                              write to a journal: it writes half its bytes,
//                              and every later write to a journal fails with
//                              ENOSPC (writing over bytes in place still works)
//   MURV_FAKE_KILL_AT=N        the process is killed right before its Nth
//                              change: a write to a journal, a write in place,
//                              a cut, a rename, a link, an unlink or a mkdir
//   MURV_FAKE_STOP_AT=N        the process stops itself (SIGSTOP) right before
//                              its Nth change, until it is continued
//   MURV_FAKE_SWAP_FOLDER=A    right after the first open of the path A (as
//   MURV_FAKE_SWAP_WITH=B      spelled), A and B trade places, as another
//                              user who can write in their parent would
//                              make them at the worst moment
//   MURV_FAKE_SLOW_READ_OF=NAME  every statx, fstatat and openat of an entry
//                              named NAME ("*": of every entry) first sleeps
//                              MURV_FAKE_SLOW_MS milliseconds (200 unless
//                              given), as a file on a share that hangs
//   MURV_FAKE_UNREADABLE=NAME  statx and openat of an entry named NAME fail
//                              with EACCES, as for another user's file
//   MURV_FAKE_NO_DTYPE=1       a listing gives no entry's type, as many FUSE
//                              file systems list
//   MURV_FAKE_COUNT_READS_AT_ONCE=F  at exit, the most of those reads that
//                              were under way at one time is written to F
#include <dirent.h>

//   MURV_FAKE_SHRINK_AT_READ=N  the file read by the Nth pread is cut to
//                              nothing just before that read, as when
//                              another program empties it meanwhile
//   MURV_FAKE_READ_ERROR_AT=N  the Nth pread fails with EIO, as on a
//                              damaged disk
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Links = 0;
int Folders = 0;
int Renames = 0;
long FileWrites = 0;
long StandardOutputWrites = 0;
long Changes = 0;
long JournalWrites = 0;
// Counted from any thread: the pool of workers reads photos too.
std::atomic<long> Preads{0};

long Number(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::atol(value) : 0;
}

/// Counts a change about to be made, and kills or stops the process before
/// the one the environment names.
void BeforeChange() {
  ++Changes;
  if (Changes == Number("MURV_FAKE_KILL_AT")) kill(getpid(), SIGKILL);
  if (Changes == Number("MURV_FAKE_STOP_AT")) kill(getpid(), SIGSTOP);
}

/// True when `fd` is open on a journal, a file whose name ends in ".journal".
bool IsJournal(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 8) return false;
  return std::memcmp(target + length - 8, ".journal", 8) == 0;
}

/// Kills the process when `count` has reached the number `name` holds.
void KillAt(const char* name, int count) {
  const char* at = std::getenv(name);
  if (at && *at && count == std::atoi(at)) kill(getpid(), SIGKILL);
}

/// Trades the places of the folders the environment names, once, after the
/// first open of the first of them.
void SwapAfterOpening(const char* path) {
  static bool swapped = false;
  const char* folder = std::getenv("MURV_FAKE_SWAP_FOLDER");
  const char* with = std::getenv("MURV_FAKE_SWAP_WITH");
  if (swapped || !folder || !with || !*folder || std::strcmp(path, folder) != 0) return;
  swapped = true;
  // The system call itself: the change is the other user's, not murv's.
  syscall(SYS_renameat2, AT_FDCWD, folder, AT_FDCWD, with, RENAME_EXCHANGE);
}

/// The mode argument of an open that creates a file.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

struct WriteCounter {
  ~WriteCounter() {
    const char* path = std::getenv("MURV_FAKE_COUNT_WRITES");
    if (!path || !*path) return;
    if (FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%ld\n", StandardOutputWrites);
      std::fclose(file);
    }
  }
} Counter;

std::atomic<int> ReadsUnderWay{0};
std::atomic<int> MostReadsAtOnce{0};

struct ReadCounter {
  ~ReadCounter() {
    const char* path = std::getenv("MURV_FAKE_COUNT_READS_AT_ONCE");
    if (!path || !*path) return;
    if (FILE* file = std::fopen(path, "w")) {
      std::fprintf(file, "%d\n", MostReadsAtOnce.load());
      std::fclose(file);
    }
  }
} Reads;

/// True when the last name of `path` is the one the variable `name` holds
/// ("*" holds every name).
bool Names(const char* name, const char* path) {
  const char* wanted = std::getenv(name);
  if (!wanted || !*wanted || !path) return false;
  if (std::strcmp(wanted, "*") == 0) return true;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, wanted) == 0;
}

/// Counts a read by name while it lasts, and makes it slow where asked.
struct Read {
  explicit Read(const char* path) {
    int now = ++ReadsUnderWay;
    int most = MostReadsAtOnce.load();
    while (now > most && !MostReadsAtOnce.compare_exchange_weak(most, now)) {
    }
    if (Names("MURV_FAKE_SLOW_READ_OF", path)) {
      long ms = Number("MURV_FAKE_SLOW_MS");
      usleep(static_cast<useconds_t>((ms > 0 ? ms : 200) * 1000));
    }
  }
  ~Read() { --ReadsUnderWay; }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
};

}  // namespace

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) && Set("MURV_FAKE_NO_NOREPLACE")) {
    errno = EINVAL;
    return -1;
  }
  BeforeChange();
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static Renameat2 next = Next<Renameat2>("renameat2");
  int result = next(olddirfd, oldpath, newdirfd, newpath, flags);
  if (result == 0) KillAt("MURV_FAKE_KILL_AFTER_RENAME", ++Renames);
  return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  BeforeChange();
  using Mkdirat = int (*)(int, const char*, mode_t);
  static Mkdirat next = Next<Mkdirat>("mkdirat");
  int result = next(dirfd, path, mode);
  if (result == 0) KillAt("MURV_FAKE_KILL_AFTER_MKDIR", ++Folders);
  return result;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  BeforeChange();
  if (Set("MURV_FAKE_NO_LINKS")) {
    errno = EPERM;
    return -1;
  }
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static Linkat next = Next<Linkat>("linkat");
  int result = next(olddirfd, oldpath, newdirfd, newpath, flags);
  if (result == 0) KillAt("MURV_FAKE_KILL_AFTER_LINK", ++Links);
  return result;
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
  using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
  static Statx next = Next<Statx>("statx");
  Read read(path);
  if (Names("MURV_FAKE_UNREADABLE", path)) {
    errno = EACCES;
    return -1;
  }
  int result = next(dirfd, path, flags, mask, status);
  if (result == 0 && Set("MURV_FAKE_NO_BTIME")) status->stx_mask &= ~STATX_BTIME;
  return result;
}

int fstatat(int dirfd, const char* path, struct stat* status, int flags) {
  using Fstatat = int (*)(int, const char*, struct stat*, int);
  static Fstatat next = Next<Fstatat>("fstatat");
  Read read(path);
  return next(dirfd, path, status, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  using Openat = int (*)(int, const char*, int, ...);
  static Openat next = Next<Openat>("openat");
  Read read(path);
  if (Names("MURV_FAKE_UNREADABLE", path)) {
    errno = EACCES;
    return -1;
  }
  return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return openat(dirfd, path, flags, mode);
}

struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static Readdir next = Next<Readdir>("readdir");
  struct dirent* entry = next(dir);
  if (entry && Set("MURV_FAKE_NO_DTYPE")) entry->d_type = DT_UNKNOWN;
  return entry;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write next = Next<Write>("write");
  if (fd == STDOUT_FILENO) ++StandardOutputWrites;
  const char* full = std::getenv("MURV_FAKE_FULL_AFTER_WRITES");
  if (fd > STDERR_FILENO && full && *full && ++FileWrites > std::atol(full)) {
    errno = ENOSPC;
    return -1;
  }
  if (fd > STDERR_FILENO && IsJournal(fd)) {
    BeforeChange();
    long fullAt = Number("MURV_FAKE_JOURNAL_FULL_AT");
    if (fullAt > 0 && ++JournalWrites >= fullAt) {
      if (JournalWrites == fullAt && count > 1) return next(fd, buffer, count / 2);
      errno = ENOSPC;
      return -1;
    }
  }
  return next(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  BeforeChange();
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static Pwrite next = Next<Pwrite>("pwrite");
  return next(fd, buffer, count, offset);
}

int ftruncate(int fd, off_t length) {
  BeforeChange();
  using Ftruncate = int (*)(int, off_t);
  static Ftruncate next = Next<Ftruncate>("ftruncate");
  return next(fd, length);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  BeforeChange();
  using Renameat = int (*)(int, const char*, int, const char*);
  static Renameat next = Next<Renameat>("renameat");
  return next(olddirfd, oldpath, newdirfd, newpath);
}

int unlinkat(int dirfd, const char* path, int flags) {
  BeforeChange();
  using Unlinkat = int (*)(int, const char*, int);
  static Unlinkat next = Next<Unlinkat>("unlinkat");
  return next(dirfd, path, flags);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  using Open = int (*)(const char*, int, ...);
  static Open next = Next<Open>("open");
  int result = next(path, flags, mode);
  SwapAfterOpening(path);
  return result;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  using Open = int (*)(const char*, int, ...);
  static Open next = Next<Open>("open64");
  int result = next(path, flags, mode);
  SwapAfterOpening(path);
  return result;
}

int unlink(const char* path) {
  BeforeChange();
  using Unlink = int (*)(const char*);
  static Unlink next = Next<Unlink>("unlink");
  return next(path);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static Pread next = Next<Pread>("pread");
  const long read = ++Preads;
  if (read == Number("MURV_FAKE_READ_ERROR_AT")) {
    errno = EIO;
    return -1;
  }
  if (read == Number("MURV_FAKE_SHRINK_AT_READ")) {
    // Cut through a descriptor of its own: murv's may be open for reading only.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    using Truncate = int (*)(const char*, off_t);
    static Truncate cut = Next<Truncate>("truncate");
    cut(link, 0);
  }
  return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

}  // extern "C"
