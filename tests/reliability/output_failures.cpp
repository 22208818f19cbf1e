// Large passes whose standard output fails: /dev/full, no standard output
// at all, a pipe without a reader and a reader that leaves early. The pass
// must stop at the write-out that failed, with exactly the failure report
// and status 1, and leave every file moved or in place, whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

/// The capacity of a pipe: what a writer can put in before a reader takes any.
std::size_t PipeCapacity() {
  int ends[2];
  if (pipe(ends) != 0) return std::size_t{64} * 1024;
  int capacity = fcntl(ends[0], F_GETPIPE_SZ);
  close(ends[0]);
  close(ends[1]);
  return capacity > 0 ? static_cast<std::size_t>(capacity) : std::size_t{64} * 1024;
}

const std::vector<Output> Modes = {Output::DevFull, Output::Closed, Output::NoReader,
                                   Output::EarlyReader};

std::string ModeName(Output mode) {
  switch (mode) {
    case Output::DevFull: return "/dev/full";
    case Output::Closed: return "closed";
    case Output::NoReader: return "pipe without reader";
    case Output::EarlyReader: return "reader that leaves early";
    case Output::Capture: return "file";
  }
  return "";
}

/// The tree when the write-out at `point` is the one that fails.
Tree TreeAt(const Tree& before, const std::vector<Step>& steps, const FlushPoint& point) {
  Tree tree = ApplySteps(before, steps, point.StepsDone);
  if (point.NextFolderMade) tree[steps[point.StepsDone].CreatedFolder] = Node{'d', "", 0755};
  return tree;
}

}  // namespace

void OutputFailures(Suite& suite, std::size_t runs) {
  const std::size_t pipeCapacity = PipeCapacity();
  for (std::size_t r = 0; r < runs; ++r) {
    std::uint64_t seed = suite.Seed * 6151 + r;
    Rng rng(seed);
    Output mode = Modes[r % Modes.size()];
    Switch sortSwitch = AllSwitches[(r / Modes.size()) % AllSwitches.size()];
    std::string locale = rng.Pick(Locales()), zone = rng.Pick(TimeZones());
    UseTimeZone(zone);
    std::string root = MakeScratchFolder("murv-output");
    std::string folder = "folder";
    std::string base = root + "/" + folder;
    mkdir(base.c_str(), 0755);
    // From a few lines to several buffers full; some files find their
    // name taken in their subfolder, which writes standard output out early.
    std::size_t files = rng.Pick(std::vector<std::size_t>{20, 700, 3000, 6000});
    bool conflicts = rng.Chance(50);
    for (std::size_t i = 0; i < files; ++i) {
      std::string name = RandomName(rng);
      if (!WriteFile(base + "/" + name, "out " + std::to_string(i))) continue;
      if (!conflicts || !rng.Chance(1)) continue;
      std::string key = KeyOf(sortSwitch, base, name, locale);
      if (key.empty() || key == "." || key == ".." || key == name) continue;
      mkdir((base + "/" + key).c_str(), 0755);
      WriteFile(base + "/" + key + "/" + name, "taken " + std::to_string(i));
    }

    PassInput input;
    input.Sort = sortSwitch;
    input.Mask = "*";
    input.FolderArgument = base;
    input.Folder = folder;
    input.Listing = ListingOrder(base);
    input.Locale = locale;
    input.PermissionsApply = !RunningAsRoot();
    input.Key = [&](const std::string& name) { return KeyOf(sortSwitch, base, name, locale); };
    Tree before = Snapshot(root);
    std::vector<Step> steps = PredictPass(before, input);
    std::vector<FlushPoint> points = FlushPoints(input, steps);
    std::string out = CompleteOutput(input, steps);

    Launch launch;
    launch.Environment = RunEnvironment(locale, zone);
    launch.Arguments = {base, "*", SwitchArgument(sortSwitch)};
    launch.Stdout = mode;
    launch.ReaderBytes = rng.Below(out.size());
    Finished result = Run(suite.Murv, launch, suite.Scratch);
    Tree after = Snapshot(root);

    std::string message = mode == Output::DevFull  ? "Disk full."
                          : mode == Output::Closed ? "I/O error 105."
                                                   : "I/O error 32.";
    std::string problems;
    if (result.Hung) problems += "  the run hung\n";
    if (mode == Output::Closed) {
      // The heading line already fails: nothing is done.
      if (result.Status != 1 || !IsFailureReport(result.Err, "EInOutError", message))
        problems += "  status " + std::to_string(result.Status) + ", standard error " +
                    Printable(result.Err) + "\n";
      std::string difference = DescribeDifference(before, after);
      if (!difference.empty()) problems += "  tree\n" + difference;
    } else {
      // The write-outs that may fail: the first one unless a reader took
      // some bytes; then any whose bytes before it fit what the reader
      // took plus what the pipe held.
      std::size_t taken = result.Out.size();
      if (out.compare(0, taken, result.Out) != 0) problems += "  the reader got other bytes\n";
      bool matched = false;
      for (std::size_t j = 0; j < points.size() && !matched; ++j) {
        const FlushPoint& point = points[j];
        if (mode != Output::EarlyReader && j > 0) break;
        if (point.BytesBefore + point.Bytes < taken || point.BytesBefore > taken + pipeCapacity)
          continue;
        std::string err = NotMovedLines(steps, point.NotMovedShown);
        matched = result.Status == 1 && result.Err.compare(0, err.size(), err) == 0 &&
                  IsFailureReport(result.Err.substr(err.size()), "EInOutError", message) &&
                  DescribeDifference(TreeAt(before, steps, point), after).empty();
        if (matched)
          suite.Count(point.StepsDone < steps.size() ? "output runs stopped mid-pass"
                                                     : "output runs stopped at the end");
      }
      // A reader that took all but what the pipe held saw a complete run.
      if (!matched && mode == Output::EarlyReader && out.size() <= taken + pipeCapacity &&
          result.Status == 0 &&
          result.Err == NotMovedLines(steps, steps.size()) + StayedCountLine(steps) &&
          DescribeDifference(ApplySteps(before, steps, steps.size()), after).empty())
        matched = true;
      if (!matched)
        problems += "  no write-out explains the outcome: status " + std::to_string(result.Status) +
                    ", standard error " + Printable(result.Err.substr(0, 400)) + "\n" +
                    DescribeDifference(TreeAt(before, steps, points.front()), after);
    }
    suite.Count("output runs");
    suite.Count("output files", steps.size());
    if (problems.empty()) {
      RemoveTree(root);
    } else {
      suite.Fail("output failures", "seed " + std::to_string(seed) + " switch " +
                                        SwitchArgument(sortSwitch) + " output " + ModeName(mode) +
                                        " files " + std::to_string(steps.size()) + "\n" + problems +
                                        (suite.KeepFailures ? "  kept in " + root + "\n" : ""));
      if (!suite.KeepFailures) RemoveTree(root);
    }
  }
}

}  // namespace reliability
