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
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

/// Kills the process when `count` has reached the number `name` holds.
void KillAt(const char* name, int count) {
  const char* at = std::getenv(name);
  if (at && *at && count == std::atoi(at)) kill(getpid(), SIGKILL);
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

}  // namespace

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) && Set("MURV_FAKE_NO_NOREPLACE")) {
    errno = EINVAL;
    return -1;
  }
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static Renameat2 next = Next<Renameat2>("renameat2");
  int result = next(olddirfd, oldpath, newdirfd, newpath, flags);
  if (result == 0) KillAt("MURV_FAKE_KILL_AFTER_RENAME", ++Renames);
  return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  using Mkdirat = int (*)(int, const char*, mode_t);
  static Mkdirat next = Next<Mkdirat>("mkdirat");
  int result = next(dirfd, path, mode);
  if (result == 0) KillAt("MURV_FAKE_KILL_AFTER_MKDIR", ++Folders);
  return result;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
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
  int result = next(dirfd, path, flags, mask, status);
  if (result == 0 && Set("MURV_FAKE_NO_BTIME")) status->stx_mask &= ~STATX_BTIME;
  return result;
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
  return next(fd, buffer, count);
}

}  // extern "C"
