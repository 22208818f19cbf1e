// murv_reliability: runs the built program over random folders, kills it,
// changes its folder under it and breaks its standard output, checks that
// no file is ever lost, and prints what it covered.
//
//   murv_reliability --murv PATH [--full | --quick | --smoke] [--seed N] [--keep]
//                    [--legs regressions,random,trees,crash,concurrent,output]
//                    [--fake-fs LIBRARY]
//
// --fake-fs takes the tests' preloaded stand-in for file systems without
// RENAME_NOREPLACE or hard links; without it no run takes those paths.
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "legs.h"

namespace reliability {

void PreloadFakeFileSystem(const Suite& suite, Launch& launch,
                           const std::vector<std::string>& settings) {
  launch.Environment.push_back("LD_PRELOAD=" + suite.FakeFs);
  // A sanitized murv insists on its runtime coming first; the stand-in only
  // forwards to the C library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  launch.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? asan : "") +
                               (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  launch.Environment.insert(launch.Environment.end(), settings.begin(), settings.end());
}

void Suite::Fail(const std::string& leg, const std::string& what) {
  ++Failures;
  std::cerr << "FAILED [" << leg << "] " << what << std::flush;
  if (!what.empty() && what.back() != '\n') std::cerr << "\n";
}

namespace {

int Usage() {
  std::cerr
      << "usage: murv_reliability --murv PATH [--full | --quick | --smoke] [--seed N] [--keep]\n"
         "                        [--legs regressions,random,trees,crash,concurrent,output]\n"
         "                        [--fake-fs LIBRARY]\n";
  return 2;
}

/// A copy of `file` named `name` that the unprivileged user can reach; the
/// program's copy keeps the name murv, so that its failure report names the
/// same module.
std::string CopyForNobody(const std::string& file, const std::string& scratch,
                          const std::string& name) {
  std::string folder = scratch + "/bin", copy = folder + "/" + name;
  mkdir(folder.c_str(), 0755);
  auto bytes = ReadFile(file);
  if (!bytes || !WriteFile(copy, *bytes, 0755)) throw std::runtime_error("cannot copy " + file);
  return copy;
}

}  // namespace

}  // namespace reliability

int main(int argc, char** argv) {
  using namespace reliability;
  Suite suite;
  Sizes sizes;
  std::string legs = "regressions,random,trees,crash,concurrent,output";
  suite.Seed = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count() % 1000000007);
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    bool hasValue = i + 1 < argc;
    if (option == "--murv" && hasValue) {
      suite.Murv.Path = argv[++i];
    } else if (option == "--fake-fs" && hasValue) {
      suite.FakeFs = argv[++i];
    } else if (option == "--seed" && hasValue) {
      suite.Seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (option == "--legs" && hasValue) {
      legs = argv[++i];
    } else if (option == "--keep") {
      suite.KeepFailures = true;
    } else if (option == "--full") {
      sizes = Sizes();
    } else if (option == "--quick") {
      sizes = {200, 1, 2, 2, 3000, 3, 2000, 12, 48, 40, 30};
    } else if (option == "--smoke") {
      sizes = {10, 1, 1, 1, 400, 1, 300, 4, 2, 3, 3};
    } else {
      return Usage();
    }
  }
  if (suite.Murv.Path.empty()) return Usage();
  // Runs start in other working folders.
  char* absolute = realpath(suite.Murv.Path.c_str(), nullptr);
  if (!absolute) {
    std::cerr << "murv_reliability: no program at " << suite.Murv.Path << "\n";
    return 2;
  }
  suite.Murv.Path = absolute;
  std::free(absolute);
  // The suite reads pipes whose writer may go; that must not end it.
  signal(SIGPIPE, SIG_IGN);
  auto wanted = [&](const char* leg) {
    return ("," + legs + ",").find(std::string(",") + leg + ",") != std::string::npos;
  };
  try {
    suite.Scratch = MakeScratchFolder("murv-reliability");
    std::cout << "murv reliability suite, seed " << suite.Seed << "\n" << std::flush;
    if (RunningAsRoot()) {
      // Root passes every permission: read-only folders need runs as nobody.
      suite.Murv.NobodyPath = CopyForNobody(suite.Murv.Path, suite.Scratch, "murv");
      Launch banner;
      banner.AsNobody = true;
      suite.Nobody = Run(suite.Murv, banner, suite.Scratch).Status == 0;
      if (!suite.Nobody) std::cout << "  (no runs as nobody: the user cannot run the program)\n";
    }
    if (!suite.FakeFs.empty()) {
      // A copy every user can read, for runs as nobody too.
      suite.FakeFs = CopyForNobody(suite.FakeFs, suite.Scratch, "murv_fake_fs.so");
    } else {
      std::cout << "  (no moves by link and unlink, nor by check and rename: no --fake-fs)\n";
    }
    // A locale that is not installed turns into the C locale, in the runs
    // and in the model alike: its runs would pass and test less. CI
    // installs them all.
    for (const std::string& locale : Locales()) {
      locale_t opened = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
      if (opened) {
        freelocale(opened);
        continue;
      }
      if (std::getenv("CI"))
        suite.Fail("locales", locale + " is not installed");
      else
        std::cout << "  (" << locale << " is not installed: its runs use the C locale)\n";
    }
    auto started = std::chrono::steady_clock::now();
    if (wanted("regressions")) Regressions(suite);
    if (wanted("random")) RandomFolders(suite, sizes.RandomFolders, sizes.MasksPerSwitch);
    if (wanted("random") || wanted("undo")) DryRunAndUndo(suite, sizes.UndoFolders);
    if (wanted("trees")) RandomTrees(suite, sizes.RandomTrees, sizes.TreeKills);
    if (wanted("crash"))
      CrashAndRerun(suite, sizes.CrashFolders, sizes.KillsPerFolder, sizes.CrashFiles);
    if (wanted("concurrent")) ConcurrentChange(suite, sizes.ConcurrentRuns, sizes.ConcurrentFiles);
    if (wanted("output")) OutputFailures(suite, sizes.OutputRuns);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    RemoveTree(suite.Scratch);
    for (const auto& [figure, count] : suite.Counts)
      std::printf("  %-48s %llu\n", figure.c_str(), static_cast<unsigned long long>(count));
    std::printf("  %-48s %lld\n", "seconds", static_cast<long long>(seconds));
  } catch (const std::exception& error) {
    std::cerr << "murv_reliability: " << error.what() << "\n";
    return 2;
  }
  if (suite.Failures) {
    std::printf("%d checks FAILED (seed %llu)\n", suite.Failures,
                static_cast<unsigned long long>(suite.Seed));
    return 1;
  }
  std::printf("every check passed: no file lost, doubled or changed\n");
  return 0;
}
