// The legs of the reliability suite and the state they share.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "harness.h"
#include "model.h"

namespace reliability {

/// What every leg needs and what it reports back.
struct Suite {
  Program Murv;
  std::uint64_t Seed = 0;
  std::string Scratch;  // where captured output goes
  bool KeepFailures = false;
  bool Nobody = false;  // runs as the unprivileged user are possible
  std::string FakeFs;   // the library that stands in for other file systems, or empty
  int Failures = 0;
  std::map<std::string, std::uint64_t> Counts;  // the coverage figures

  /// Records a failed check: prints it and counts it.
  void Fail(const std::string& leg, const std::string& what);
  /// Adds to a coverage figure.
  void Count(const std::string& figure, std::uint64_t amount = 1) { Counts[figure] += amount; }
};

/// Sizes of one run of the suite.
struct Sizes {
  std::size_t RandomFolders = 2000;
  std::size_t MasksPerSwitch = 2;
  std::size_t CrashFolders = 20;
  std::size_t KillsPerFolder = 5;
  std::size_t CrashFiles = 4000;
  std::size_t ConcurrentRuns = 30;
  std::size_t ConcurrentFiles = 3000;
  std::size_t OutputRuns = 40;
  std::size_t UndoFolders = 100;
  std::size_t RandomTrees = 400;
  std::size_t TreeKills = 150;
};

/// Runs the program as `launch` says on the folder of `input` under
/// `root` and compares it with the model: standard output, standard error,
/// exit status and the tree. Returns what differs; `steps` gets the
/// prediction and `lost` the file contents lost or doubled.
std::string RunAgainstModel(Suite& suite, const std::string& root, const PassInput& input,
                            const Launch& launch, std::vector<Step>& steps, std::size_t& lost);

/// Unmounts a ramfs from MountRamfs, unless it holds folders kept for a look.
void ReleaseRamfs(const Suite& suite, const std::string& ramfs);

/// Property test: random folders, every switch, `masks` masks each.
void RandomFolders(Suite& suite, std::size_t folders, std::size_t masks);

/// Dry runs against the real sorts that follow them, and undos, whole, killed and after changes.
void DryRunAndUndo(Suite& suite, std::size_t folders);

/// Random trees sorted whole (-r) by every switch: dry run, sort, second
/// run and undo against the model; then `kills` sorts killed at a random
/// change, run again or undone.
void RandomTrees(Suite& suite, std::size_t trees, std::size_t kills);

/// Builds one random folder at `root`/`folder` with entries named like the keys of `sortSwitch`.
void BuildFolder(Rng& rng, const std::string& root, const std::string& folder, Switch sortSwitch,
                 const std::string& locale, bool varied, std::uint64_t& counter);

/// Fixed folders for the faults this suite has found, run every time.
void Regressions(Suite& suite);

/// Kills passes over large folders at random points and runs them again.
void CrashAndRerun(Suite& suite, std::size_t folders, std::size_t kills, std::size_t files);

/// Another process changes the folder while the pass runs.
void ConcurrentChange(Suite& suite, std::size_t runs, std::size_t files);

/// Standard output that fails: a full device, closed, a reader that goes.
void OutputFailures(Suite& suite, std::size_t runs);

/// Makes `launch` run with the stand-in for other file systems preloaded,
/// with its `settings` ("MURV_FAKE_NO_NOREPLACE=1", ...).
void PreloadFakeFileSystem(const Suite& suite, Launch& launch,
                           const std::vector<std::string>& settings);

/// One random name for a folder entry, never "." or "..", at most 255 bytes.
std::string RandomName(Rng& rng);

/// The time zones the legs run under, as POSIX rules.
const std::vector<std::string>& TimeZones();

/// The locales the legs run under.
const std::vector<std::string>& Locales();

}  // namespace reliability
