// Another process creates, deletes and renames files in the folder while
// a pass runs. Every file must survive exactly once, in place or in its
// key's subfolder, unless that other process deleted it; the pass must end.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

const std::vector<std::string> StableEndings = {".txt", ".log", "", ".tar.gz", ".jpg"};
// Dotted names are never a subfolder the pass makes, so renaming or deleting
// one can never touch the pass's own folders.
const std::vector<std::string> ChangedEndings = {".txt", ".log", ".dat"};

bool StopRequested(int stopFd) {
  pollfd wanted{stopFd, POLLIN, 0};
  return poll(&wanted, 1, 0) != 0;
}

std::string ChangedName(char first, std::uint64_t id, Rng& rng) {
  std::string name(1, first);
  name += std::to_string(id);
  name += rng.Pick(ChangedEndings);
  return name;
}

/// The other process: changes `base` until `stopFd` closes, then writes
/// "C id name", "R id name" and "D id name" lines for what succeeded into
/// `logPath` (a rename with the name the file had before).
[[noreturn]] void ChangeFolder(std::uint64_t seed, const std::string& base,
                               const std::vector<std::string>& blockers, int stopFd,
                               const std::string& logPath) {
  Rng rng(seed);
  struct Mine {
    std::uint64_t Id;
    std::string Name;
    bool Blocker;
  };
  std::vector<Mine> mine;
  std::set<std::string> blockersUsed;
  std::uint64_t next = 0;
  std::string log;
  while (!StopRequested(stopFd)) {
    std::size_t choice = rng.Below(10);
    if (choice < 4 || mine.empty()) {
      std::uint64_t id = ++next;
      // A blocker's name is used once: unlinking it later must not hit a
      // newer file of the same name.
      std::string name = ChangedName('m', id, rng);
      bool blocker = rng.Chance(10);
      if (blocker) {
        name = rng.Pick(blockers);
        blocker = blockersUsed.insert(name).second;
        if (!blocker) continue;
      }
      if (WriteFile(base + "/" + name, "changed " + std::to_string(id))) {
        log += "C " + std::to_string(id) + " " + name + "\n";
        mine.push_back({id, name, blocker});
      }
      continue;
    }
    std::size_t index = rng.Below(mine.size());
    Mine& file = mine[index];
    std::string path = base + "/" + file.Name;
    // A blocker's name may have become the pass's subfolder: it is only
    // ever unlinked, which leaves a folder alone.
    if (choice < 7 || file.Blocker) {
      if (unlink(path.c_str()) == 0) log += "D " + std::to_string(file.Id) + " " + file.Name + "\n";
    } else {
      std::string renamed = ChangedName('r', ++next, rng);
      if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (base + "/" + renamed).c_str(),
                    RENAME_NOREPLACE) == 0) {
        log += "R " + std::to_string(file.Id) + " " + file.Name + "\n";
        file.Name = renamed;
        continue;
      }
    }
    // Deleted, or moved away by the pass: no longer this process's file.
    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(index));
  }
  WriteFile(logPath, log);
  _exit(0);
}

/// The file that the last line of `lines` names, "file: NAME has no usable
/// creation date", with that line taken off; empty when the last line is
/// another.
std::string TakeNoDateLine(std::string& lines) {
  const std::string head = "file: ", tail = " has no usable creation date\n";
  std::size_t start = lines.empty() ? 0 : lines.rfind('\n', lines.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  std::string last = lines.substr(start);
  if (last.size() <= head.size() + tail.size() || last.compare(0, head.size(), head) != 0 ||
      last.compare(last.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  lines.erase(start);
  return last.substr(head.size(), last.size() - head.size() - tail.size());
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ConcurrentChange(Suite& suite, std::size_t runs, std::size_t files) {
  for (std::size_t r = 0; r < runs; ++r) {
    std::uint64_t seed = suite.Seed * 4099 + r;
    Rng rng(seed);
    Switch sortSwitch = AllSwitches[r % AllSwitches.size()];
    std::string locale = rng.Pick(Locales()), zone = rng.Pick(TimeZones());
    UseTimeZone(zone);
    std::string root = MakeScratchFolder("murv-concurrent");
    std::string base = root + "/folder";
    mkdir(base.c_str(), 0755);
    std::map<std::string, bool> alive;  // content -> must exist
    for (std::size_t i = 0; i < files; ++i) {
      std::string content = "stable " + std::to_string(i);
      WriteFile(base + "/s" + std::to_string(i) + rng.Pick(StableEndings), content);
      alive[content] = true;
    }
    // Files that the other process puts where the pass wants a subfolder.
    std::vector<std::string> blockers = {"txt", "log", "gz", "jpg", "noExt", "s", "m", "r"};
    blockers.push_back(DateFolderOf(std::time(nullptr), locale));

    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string logPath = root + "/changes.log";
    pid_t changer = fork();
    if (changer == 0) {
      close(stop[1]);
      ChangeFolder(seed, base, blockers, stop[0], logPath);
    }
    close(stop[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Launch launch;
    launch.Environment = RunEnvironment(locale, zone);
    launch.Arguments = {base, "*", SwitchArgument(sortSwitch)};
    Finished result = Run(suite.Murv, launch, suite.Scratch);
    close(stop[1]);
    waitpid(changer, nullptr, 0);

    std::istringstream log(ReadFile(logPath).value_or(""));
    unlink(logPath.c_str());
    std::string op, name;
    std::uint64_t id;
    std::set<std::string> gone;  // names the other process took away
    while (log >> op >> id >> name) {
      std::string content = "changed " + std::to_string(id);
      if (op == "C") alive[content] = true, suite.Count("concurrent files created");
      if (op == "D") alive[content] = false, suite.Count("concurrent files deleted");
      if (op == "R") suite.Count("concurrent files renamed");
      if (op != "C") gone.insert(name);
    }

    std::string problems;
    if (result.Hung) problems += "  the pass hung\n";
    bool finished = result.Status == 0 && result.Out.size() >= 11 &&
                    result.Out.substr(result.Out.size() - 11) == "Finished !\n";
    // A file deleted after the listing has no creation date: the date pass
    // ends through the failure report, as it must, and the line before the
    // report names that file. Any other date failure is a fault.
    std::size_t report = result.Err.find("Exception ");
    bool dateFailure = sortSwitch == Switch::Date && result.Status == 1 &&
                       report != std::string::npos &&
                       IsFailureReport(result.Err.substr(report), "EConvertError",
                                       "Invalid argument to date encode.");
    std::string lines = result.Err.substr(0, report);
    if (dateFailure) {
      std::string vanished = TakeNoDateLine(lines);
      // Nothing may stand at its name: the other process never uses a name
      // twice, and a pass that found a folder there (one of its own, made
      // after the file had gone) must pass over it, not end.
      struct stat status;
      bool standing = !vanished.empty() && lstat((base + "/" + vanished).c_str(), &status) == 0;
      if (vanished.empty())
        problems += "  a date failure without the line that names its file\n";
      else if (!gone.count(vanished) || standing)
        problems += "  a date failure for " + Printable(vanished) + ", which " +
                    (!gone.count(vanished)     ? "the other process never took away"
                     : S_ISDIR(status.st_mode) ? "is a folder now"
                                               : "stands there again") +
                    "\n";
      else
        suite.Count("concurrent date passes ended by a vanished file");
    }
    if (!finished && !dateFailure)
      problems += "  status " + std::to_string(result.Status) + ", standard error " +
                  Printable(result.Err.substr(0, 300)) + "\n";
    // A finished pass in which files stayed ends with their count.
    std::size_t stayed = 0;
    for (std::size_t at = lines.find(" not moved: "); at != std::string::npos;
         at = lines.find(" not moved: ", at + 1))
      ++stayed;
    if (finished && stayed > 0) {
      const std::string tail = " files stayed where they were\n";
      std::size_t last = lines.rfind("\nmurv: " + std::to_string(stayed) + " of ");
      if (last == std::string::npos || lines.size() < tail.size() ||
          lines.compare(lines.size() - tail.size(), tail.size(), tail) != 0)
        problems += "  no count of the " + std::to_string(stayed) + " files that stayed\n";
      else
        lines.erase(last + 1);
    }
    std::istringstream err(lines);
    for (std::string line; std::getline(err, line);) {
      // Gone, taken, or a blocker where the subfolder goes. A blocker that
      // went after the listing leaves its name free for the pass's own key
      // folder; the pass must then pass over that name, a folder now, and
      // never try to move it (into itself, "Invalid argument", or into
      // another key's folder, "misplaced" below).
      const std::set<std::string> reasons = {ErrorText(ENOENT, locale), ErrorText(EEXIST, locale),
                                             TakenByFile, "its key names the folder itself"};
      std::size_t split = line.find(" not moved: ");
      if (line.rfind("file: ", 0) != 0 || split == std::string::npos ||
          !reasons.count(line.substr(split + 12)))
        problems += "  unexpected line on standard error: " + Printable(line) + "\n";
    }

    std::map<std::string, int> seen;
    for (const auto& [path, node] : Snapshot(base)) {
      if (node.Kind != 'f') continue;
      ++seen[node.Content];
      std::size_t slash = path.find('/');
      if (slash == std::string::npos) continue;
      std::string name = BaseName(path), folder = path.substr(0, slash);
      if (path.find('/', slash + 1) != std::string::npos ||
          KeyOf(sortSwitch, base + "/" + folder, name, locale) != folder)
        problems += "  misplaced: " + Printable(path) + "\n";
    }
    for (const auto& [content, mustExist] : alive) {
      int count = seen.count(content) ? seen[content] : 0;
      if (count != (mustExist ? 1 : 0))
        problems += "  " + Printable(content) + " found " + std::to_string(count) + " times\n";
    }
    for (const auto& [content, count] : seen)
      if (!alive.count(content)) problems += "  unknown file " + Printable(content) + "\n";

    suite.Count("concurrent runs");
    suite.Count("concurrent stable files", files);
    if (problems.empty()) {
      RemoveTree(root);
    } else {
      suite.Fail("concurrent change", "seed " + std::to_string(seed) + " switch " +
                                          SwitchArgument(sortSwitch) + " locale " + locale + "\n" +
                                          problems +
                                          (suite.KeepFailures ? "  kept in " + root + "\n" : ""));
      if (!suite.KeepFailures) RemoveTree(root);
    }
  }
}

}  // namespace reliability
