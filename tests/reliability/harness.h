// What every leg of the reliability suite shares: a seeded random source,
// scratch folders, snapshots of a folder tree, and runs of the program
// under test with its output sent where a leg wants it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace reliability {

/// A seeded random source with the few draws the generators need.
class Rng {
 public:
  /// Starts the sequence of `seed`.
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  /// A number from 0 to `bound` - 1.
  std::size_t Below(std::size_t bound);
  /// True in `percent` of the draws.
  bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }
  /// One element of `items`.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

/// Where standard output of a run goes.
enum class Output {
  Capture,      // a file, read back afterwards
  DevFull,      // /dev/full: every write fails with "no space"
  Closed,       // no descriptor 1 at all
  NoReader,     // a pipe whose reader closed before the start
  EarlyReader,  // a pipe whose reader takes `ReaderBytes` and then closes
};

/// How to start one run of the program under test.
struct Launch {
  std::vector<std::string> Arguments;    // after the program's name
  std::vector<std::string> Environment;  // the whole environment, "NAME=value"
  std::string WorkingDirectory;          // empty: the suite's own
  Output Stdout = Output::Capture;
  std::size_t ReaderBytes = 0;
  bool AsNobody = false;      // drop to the unprivileged user before the start
  std::size_t OpenFiles = 0;  // a lower limit of open descriptors; 0: the suite's own
};

/// What a finished run left behind.
struct Finished {
  std::string Out;  // what was captured, or what the early reader took
  std::string Err;
  int Status = -1;  // exit status, or 128 + signal
  bool Hung = false;
};

/// The program under test, and a copy that the unprivileged user may run.
struct Program {
  std::string Path;
  std::string NobodyPath;
};

/// A run in progress, for the legs that kill it or change its folder.
struct Running {
  pid_t Pid = -1;
  std::string ErrPath, OutPath;
  int ReaderFd = -1;
  Output Stdout = Output::Capture;
  std::size_t ReaderBytes = 0;
};

/// The user id that runs under `AsNobody`.
inline constexpr uid_t NobodyId = 65534;

/// True when the suite runs as root, so permissions stop nobody but the
/// runs made as the unprivileged user.
bool RunningAsRoot();

/// Starts a run of `program`; `scratch` holds its captured output.
Running Start(const Program& program, const Launch& launch, const std::string& scratch);

/// Waits for a started run, at most `seconds`, and collects what it left.
Finished Wait(Running& run, int seconds = 60);

/// Starts and waits.
Finished Run(const Program& program, const Launch& launch, const std::string& scratch);

/// The environment of a run under `locale` and time zone `zone`, with the
/// sanitizer settings of the suite's own environment passed on.
std::vector<std::string> RunEnvironment(const std::string& locale, const std::string& zone);

/// A new empty folder under `base` (by default the system's temporary
/// folder), open to every user, so that runs as the unprivileged user can
/// reach what is inside.
std::string MakeScratchFolder(const std::string& prefix, const std::string& base = "");

/// Mounts a new ramfs, a file system that keeps no birth time, on a new
/// folder; the folder, or empty with the reason when it cannot be mounted.
std::string MountRamfs(std::string& reason);

/// Unmounts what MountRamfs mounted and removes its folder.
void UnmountRamfs(const std::string& folder);

/// Removes a folder and everything below it, read-only folders included.
void RemoveTree(const std::string& path);

/// Gives every entry below and including `path` to `user` (links not followed).
void ChownTree(const std::string& path, uid_t user);

/// Creates a file holding `content` with permission bits `mode`; false when
/// the name cannot be created.
bool WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);

/// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

/// One entry of a snapshot.
struct Node {
  char Kind = 'f';      // 'f' file, 'd' folder, 'l' symbolic link
  std::string Content;  // a file's bytes, a link's target
  unsigned Mode = 0;    // permission bits (not kept for links)
};

/// Every entry below a folder, by path relative to it ("sub/name").
using Tree = std::map<std::string, Node>;

/// Walks `root` without following links.
Tree Snapshot(const std::string& root);

/// Names in a folder in the order the system lists them, "." and ".." included.
std::vector<std::string> ListingOrder(const std::string& folder);

/// A readable report of how two trees differ; empty when they are equal.
std::string DescribeDifference(const Tree& expected, const Tree& actual);

/// Text with control and non-ASCII bytes escaped, for messages.
std::string Printable(const std::string& text);

/// True when `err` is exactly the failure report of an uncaught failure of
/// class `className` with `message` (its end mark included).
bool IsFailureReport(const std::string& err, const std::string& className,
                     const std::string& message);

}  // namespace reliability
