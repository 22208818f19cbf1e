/*
 * Runs a program as a child process, collects what it leaves behind, and builds, snapshots and
 * compares folder trees around such runs. Start prepares files, pipe and argument arrays, forks
 * and returns a Running. Wait takes that record, drains the early reader's pipe if there is one,
 * kills a run that overstays, reaps it and reads back its output files. The tree functions share
 * ListingOrder for their walks, and Snapshot's result feeds DescribeDifference. Failed setup calls
 * mostly throw through Fail with the errno text, while the file helpers report failure in their
 * return value.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace reliability {

namespace {

// Reads errno, so call it straight after the failing call, before cleanup can overwrite the value.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The result borrows the buffers of `texts`, which must stay alive and unchanged for as long as
// the pointers are used. The closing null marks the end of the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The mode 0600 does not hinder a run as the unprivileged user: the child inherits the open
// descriptor and never opens the path itself.
int OpenForRun(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open " + path);
  return fd;
}

void ReadUpTo(int fd, std::size_t limit, std::string& into, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (into.size() < limit && std::chrono::steady_clock::now() < deadline) {
    // Polling in slices of 100 ms lets the loop look at the deadline again even when the writer
    // stays silent.
    pollfd wanted{fd, POLLIN, 0};
    if (poll(&wanted, 1, 100) <= 0) continue;
    // Never asks for more than is still wanted: with a limit of 5000, a full first read takes 4096
    // bytes and the next asks for at most 904.
    ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit - into.size()));
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

/// Waits until the process ends, at most `seconds`; false when it did not.
bool EndsWithin(pid_t pid, int seconds) {
  // A descriptor of the process wakes the wait the moment it ends.
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    pollfd ended{process, POLLIN, 0};
    int ready;
    do ready = poll(&ended, 1, seconds * 1000);
    while (ready < 0 && errno == EINTR);
    close(process);
    return ready != 0;
  }
  // Kernels before 5.3 have no such descriptor: look every millisecond.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitid also returns 0 when the child is still running, and then si_pid stays
    // 0. Hence the zeroed structure and the comparison with `pid`. WNOWAIT leaves the ended child
    // unreaped, so that Wait can still fetch its status.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    usleep(1000);
  }
  return false;
}

}  // namespace

// A bound of 0 gives 0 without drawing, as `bound - 1` would wrap round to the largest size_t. The
// standard leaves the distribution's algorithm open, so a seed repeats its sequence only with the
// same standard library.
std::size_t Rng::Below(std::size_t bound) {
  if (bound == 0) return 0;
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
}

bool RunningAsRoot() { return geteuid() == 0; }

Running Start(const Program& program, const Launch& launch, const std::string& scratch) {
  static unsigned counter = 0;
  Running run;
  run.Stdout = launch.Stdout;
  run.ReaderBytes = launch.ReaderBytes;
  // The counter keeps the output files of several runs in one scratch folder apart: run1.err and
  // run1.out, then run2.err and run2.out.
  std::string stem = scratch + "/run" + std::to_string(++counter);
  run.ErrPath = stem + ".err";
  run.OutPath = stem + ".out";

  std::vector<std::string> argv = {launch.AsNobody ? program.NobodyPath : program.Path};
  argv.insert(argv.end(), launch.Arguments.begin(), launch.Arguments.end());
  std::vector<std::string> envp = launch.Environment;
  // The journal of each sort goes to the scratch folder, apart from the
  // trees the legs compare; the unprivileged user gets a folder of its own.
  std::string state = scratch + (launch.AsNobody ? "/state-nobody" : "/state");
  // mkdir succeeds only for the first run that needs the folder, so ownership is set once and
  // later runs reuse the folder as it is.
  if (mkdir(state.c_str(), 0700) == 0 && launch.AsNobody &&
      chown(state.c_str(), NobodyId, static_cast<gid_t>(NobodyId)) != 0)
    Fail("chown " + state);
  envp.push_back("XDG_STATE_HOME=" + state);
  // Built before the fork because these vectors allocate, which the child must not do. Both source
  // vectors have to be complete by now, since a later push_back could move the strings.
  std::vector<char*> argvPointers = Pointers(argv), envpPointers = Pointers(envp);

  int err = OpenForRun(run.ErrPath);
  int out = -1;
  int pipeFds[2] = {-1, -1};
  switch (launch.Stdout) {
    case Output::Capture: out = OpenForRun(run.OutPath); break;
    case Output::DevFull: out = open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case Output::Closed: break;
    case Output::NoReader:
    case Output::EarlyReader:
      // Close-on-exec keeps the original pipe ends out of the started program; the copy that dup2
      // places on descriptor 1 does not inherit the flag.
      if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
      out = pipeFds[1];
      if (launch.Stdout == Output::NoReader)
        close(pipeFds[0]);
      else
        run.ReaderFd = pipeFds[0];
      break;
  }
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

  run.Pid = fork();
  if (run.Pid < 0) Fail("fork");
  if (run.Pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    signal(SIGPIPE, SIG_DFL);  // the program must guard itself
    umask(022);
    // From here exit status 126 means that the child's setup failed, and 127 below that execve
    // did. Wait reports both like a status of the program itself.
    if (!launch.WorkingDirectory.empty() && chdir(launch.WorkingDirectory.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(err, STDERR_FILENO);
    if (out >= 0)
      dup2(out, STDOUT_FILENO);
    else
      close(STDOUT_FILENO);
    if (launch.OpenFiles > 0) {
      // Sets the soft and the hard limit together, so an unprivileged program cannot raise its
      // limit again.
      struct rlimit limit = {launch.OpenFiles, launch.OpenFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (launch.AsNobody) {
      gid_t group = NobodyId;
      // The order matters: after setuid the process no longer has the privilege to change its
      // groups, so setuid comes last.
      if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(NobodyId) != 0) _exit(126);
    }
    execve(argvPointers[0], argvPointers.data(), envpPointers.data());
    _exit(127);
  }
  close(err);
  close(in);
  // The parent must give up its copy of the write end, or the early reader would never see end of
  // file after the child exits.
  if (out >= 0) close(out);
  return run;
}

Finished Wait(Running& run, int seconds) {
  Finished result;
  if (run.ReaderFd >= 0) {
    ReadUpTo(run.ReaderFd, run.ReaderBytes, result.Out, seconds);
    // Closing before the wait is what makes the reader an early one: whatever the program writes
    // after this meets a pipe without a reader.
    close(run.ReaderFd);
    run.ReaderFd = -1;
  }
  if (!EndsWithin(run.Pid, seconds)) {
    result.Hung = true;
    // The waitpid below still has to reap the killed process. Unless it ended by itself just
    // before, Status becomes 128 + 9 = 137.
    kill(run.Pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(run.Pid, &status, 0) < 0)
    if (errno != EINTR) Fail("waitpid");
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Err = ReadFile(run.ErrPath).value_or("");
  unlink(run.ErrPath.c_str());
  if (run.Stdout == Output::Capture) {
    result.Out = ReadFile(run.OutPath).value_or("");
    unlink(run.OutPath.c_str());
  }
  return result;
}

Finished Run(const Program& program, const Launch& launch, const std::string& scratch) {
  Running run = Start(program, launch, scratch);
  return Wait(run);
}

std::vector<std::string> RunEnvironment(const std::string& locale, const std::string& zone) {
  std::vector<std::string> environment = {"LC_ALL=" + locale, "TZ=" + zone, "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  return environment;
}

std::string MakeScratchFolder(const std::string& prefix, const std::string& base) {
  const char* temporary = std::getenv("TMPDIR");
  // An explicit `base` wins, then a TMPDIR that is set and not empty, then /tmp.
  std::string under = !base.empty() ? base : temporary && *temporary ? temporary : "/tmp";
  std::string pattern = under + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards. It
  // creates the folder with mode 0700, which the chmod then opens to other users.
  if (!mkdtemp(pattern.data())) Fail("mkdtemp");
  if (chmod(pattern.c_str(), 0755) != 0) Fail("chmod");
  return pattern;
}

std::string MountRamfs(std::string& reason) {
  if (!RunningAsRoot()) {
    reason = "mounting needs root";
    return "";
  }
  std::string folder = MakeScratchFolder("murv-ramfs");
  if (mount("murv-reliability", folder.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    reason = std::string("mount: ") + std::strerror(errno);
    rmdir(folder.c_str());
    return "";
  }
  return folder;
}

void UnmountRamfs(const std::string& folder) {
  // MNT_DETACH takes the mount out of the tree even while something still uses it. The folder is
  // removed only once the mount is gone from it.
  if (umount2(folder.c_str(), MNT_DETACH) == 0) rmdir(folder.c_str());
}

void RemoveTree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    // Deleting entries needs write and search permission on the folder itself, which a read-only
    // folder denies even to its owner.
    chmod(path.c_str(), 0700);
    for (const std::string& name : ListingOrder(path))
      if (name != "." && name != "..") RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void ChownTree(const std::string& path, uid_t user) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (lchown(path.c_str(), user, static_cast<gid_t>(user)) != 0) Fail("lchown " + path);
  if (S_ISDIR(status.st_mode))
    for (const std::string& name : ListingOrder(path))
      if (name != "." && name != "..") ChownTree(path + "/" + name, user);
}

bool WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  // O_EXCL refuses any existing name, a symbolic link included, so nothing already there is
  // overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The creation mask must not decide which bits the suite asked for. Set
  // through the descriptor: by its path, the file may have moved already
  // (murv sorts the folder the concurrent-change leg writes into).
  bool moded = fchmod(fd, mode) == 0;
  close(fd);
  return moded && written;
}

std::optional<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

namespace {

// `relative` is empty at the top and grows with each level: for root "/t", the entry "a" in folder
// "sub" gets the key "sub/a". Keys without the root let trees from different places be compared.
void SnapshotInto(const std::string& root, const std::string& relative, Tree& tree) {
  std::string folder = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : ListingOrder(folder)) {
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + path;
    struct stat status;
    if (lstat(full.c_str(), &status) != 0) continue;  // gone while walking
    Node node;
    node.Mode = status.st_mode & 07777;
    if (S_ISLNK(status.st_mode)) {
      node.Kind = 'l';
      node.Mode = 0;
      std::string target(4096, '\0');
      ssize_t length = readlink(full.c_str(), target.data(), target.size());
      // readlink adds no terminator and returns the length, or -1 on failure, which leaves an
      // empty target here.
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      node.Content = target;
    } else if (S_ISDIR(status.st_mode)) {
      node.Kind = 'd';
      tree[path] = node;
      SnapshotInto(root, path, tree);
      continue;
    } else {
      // The marker keeps a file that cannot be opened distinct from an empty one.
      node.Content = ReadFile(full).value_or("<unreadable>");
    }
    tree[path] = node;
  }
}

}  // namespace

Tree Snapshot(const std::string& root) {
  Tree tree;
  SnapshotInto(root, "", tree);
  return tree;
}

// A folder that cannot be opened gives an empty list, so the walks above treat it as having no
// entries. The list is complete before it is returned, so RemoveTree can delete entries without
// disturbing an open listing.
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

std::string Printable(const std::string& text) {
  std::string out;
  // The unsigned type matters: as a signed char, byte C3 would be negative and print as FFFFFFC3
  // instead of \xC3. Doubling the backslash keeps a literal "\x41" in a name apart from an escape.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c >= 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string DescribeDifference(const Tree& expected, const Tree& actual) {
  std::string report;
  int shown = 0;
  auto note = [&](const std::string& line) {
    // Counts past 20 but stops adding text, so 23 differences give 20 lines and then "... 3 more".
    if (++shown <= 20) report += "    " + line + "\n";
  };
  for (const auto& [path, node] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) {
      note("missing  " + Printable(path));
    } else if (found->second.Kind != node.Kind || found->second.Content != node.Content ||
               found->second.Mode != node.Mode) {
      char modes[64];
      std::snprintf(modes, sizeof modes, " (kind %c/%c, mode %o/%o)", node.Kind, found->second.Kind,
                    node.Mode, found->second.Mode);
      note("differs  " + Printable(path) + modes);
    }
  }
  // The first pass sees only the paths of `expected`; this one adds those that exist in `actual`
  // alone.
  for (const auto& [path, node] : actual)
    if (!expected.count(path)) note("extra    " + Printable(path));
  if (shown > 20) report += "    ... " + std::to_string(shown - 20) + " more\n";
  return report;
}

bool IsFailureReport(const std::string& err, const std::string& className,
                     const std::string& message) {
  static const std::regex head("Exception ([A-Za-z]+) in module murv at [0-9A-F]{8}\\.\n");
  std::smatch match;
  std::size_t end = err.find('\n');
  if (end == std::string::npos) return false;
  std::string first = err.substr(0, end + 1);
  // regex_match must cover the whole first line, and the rest must equal the message plus two
  // newlines, so any further output before or after makes the result false.
  return std::regex_match(first, match, head) && match[1] == className &&
         err.substr(end + 1) == message + "\n\n";
}

}  // namespace reliability
