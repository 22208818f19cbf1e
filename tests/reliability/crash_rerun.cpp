// Kills passes over large folders at random points. After every kill each
// file must be where it was or in its key's subfolder, whole; a run to the
// end must then leave the tree that the model predicts for one
// uninterrupted run.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

const std::vector<std::string> Words = {
    "report", "IMG_", "notes", "-dash", ".hidden", "blank name ", "été", "x", "q", "data", "tab\t"};
const std::vector<std::string> Extensions = {".txt", ".log", ".jpg", ".tar.gz", "", ".", ".TXT"};

/// A large folder whose outcome does not depend on the order of the moves:
/// the only conflicts are files already in a key's subfolder, dot-files
/// and names ending in "." (whose keys name the folder itself), and a
/// one-letter file under -a (whose key names that file).
void BuildLargeFolder(std::uint64_t seed, const std::string& base, Switch sortSwitch,
                      const std::string& locale, std::size_t files) {
  Rng rng(seed);
  mkdir(base.c_str(), 0755);
  if (sortSwitch == Switch::FirstChar) WriteFile(base + "/q", "the key of q...");
  for (std::size_t i = 0; i < files; ++i) {
    std::string name = rng.Pick(Words) + std::to_string(i) + rng.Pick(Extensions);
    std::string content = "large " + std::to_string(seed) + " " + std::to_string(i);
    WriteFile(base + "/" + name, content);
    if (!rng.Chance(2)) continue;
    std::string key = sortSwitch == Switch::FirstChar   ? FirstCharacterOf(name)
                      : sortSwitch == Switch::Extension ? ExtensionOf(name)
                                                        : DateFolderOf(std::time(nullptr), locale);
    if (key.empty() || key == "." || key == "q") continue;
    mkdir((base + "/" + key).c_str(), 0755);
    WriteFile(base + "/" + key + "/" + name, "already there: " + content);
  }
}

/// True when two paths are one file under two names (a hard link).
bool SameFile(const std::string& path, const std::string& other) {
  struct stat first, second;
  return lstat(path.c_str(), &first) == 0 && lstat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

/// Problems with the rule that every file of the folder `base` is whole,
/// once, in place or in its key's subfolder. A move by link and unlink that
/// a kill cut short leaves one file under both names, which a re-run
/// finishes; `halfway` counts those.
std::string CheckPlaces(const std::string& base, const Tree& tree,
                        const std::map<std::string, std::string>& original,
                        const std::function<std::string(const std::string&)>& key,
                        std::size_t& halfway) {
  std::map<std::string, std::string> where;  // content -> path
  std::string problems;
  for (const auto& [path, node] : tree) {
    if (node.Kind != 'f') continue;
    auto seen = where.find(node.Content);
    if (seen == where.end()) {
      where[node.Content] = path;
      continue;
    }
    const std::string& top = seen->second.find('/') == std::string::npos ? seen->second : path;
    bool cutShort = original.count(top) && original.at(top) == node.Content &&
                    (path == key(top) + "/" + top || seen->second == key(top) + "/" + top) &&
                    SameFile(base + "/" + seen->second, base + "/" + path);
    if (cutShort)
      ++halfway;
    else
      problems += "  doubled: " + Printable(path) + "\n";
  }
  for (const auto& [name, content] : original) {
    auto found = where.find(content);
    if (found == where.end()) {
      problems += "  lost: " + Printable(name) + "\n";
    } else if (found->second != name && found->second != key(name) + "/" + name) {
      problems += "  misplaced: " + Printable(name) + " at " + Printable(found->second) + "\n";
    }
  }
  return problems;
}

std::size_t FilesAtTop(const Tree& tree) {
  std::size_t count = 0;
  for (const auto& [path, node] : tree)
    if (node.Kind == 'f' && path.find('/') == std::string::npos) ++count;
  return count;
}

}  // namespace

namespace {

/// How long one uninterrupted pass over a folder of `files` takes under
/// `sortSwitch`, measured once per switch on a folder of its own, so that
/// the kills can be aimed inside a pass.
std::chrono::steady_clock::duration PassSpan(Suite& suite, Switch sortSwitch, std::size_t files) {
  static std::map<Switch, std::chrono::steady_clock::duration> spans;
  auto known = spans.find(sortSwitch);
  if (known != spans.end()) return known->second;
  std::string root = MakeScratchFolder("murv-crash-timing");
  BuildLargeFolder(suite.Seed, root + "/folder", sortSwitch, "C", files);
  Launch launch;
  launch.Environment = RunEnvironment("C", "UTC0");
  launch.Arguments = {root + "/folder", "*", SwitchArgument(sortSwitch)};
  auto started = std::chrono::steady_clock::now();
  Run(suite.Murv, launch, suite.Scratch);
  auto span = std::chrono::steady_clock::now() - started;
  RemoveTree(root);
  return spans[sortSwitch] = span;
}

}  // namespace

void CrashAndRerun(Suite& suite, std::size_t folders, std::size_t kills, std::size_t files) {
  for (std::size_t f = 0; f < folders; ++f) {
    std::uint64_t seed = suite.Seed * 7777 + f;
    Rng rng(seed + 1);
    Switch sortSwitch = AllSwitches[f % AllSwitches.size()];
    std::string locale = rng.Pick(Locales()), zone = rng.Pick(TimeZones());
    auto span = PassSpan(suite, sortSwitch, files);
    UseTimeZone(zone);
    std::string root = MakeScratchFolder("murv-crash");
    std::string victim = root + "/victim";
    std::string today = DateFolderOf(std::time(nullptr), locale);
    BuildLargeFolder(seed, victim, sortSwitch, locale, files);
    Tree before = Snapshot(victim);
    std::map<std::string, std::string> original;
    for (const auto& [path, node] : before)
      if (node.Kind == 'f' && path.find('/') == std::string::npos) original[path] = node.Content;
    // Keys come from the files as they are now: a date key needs the file
    // where it was created.
    std::map<std::string, std::string> keys;
    for (const auto& [name, content] : original)
      keys[name] = KeyOf(sortSwitch, victim, name, locale);
    auto key = [&](const std::string& name) { return keys.at(name); };

    PassInput input;
    input.Sort = sortSwitch;
    input.Mask = "*";
    input.FolderArgument = victim;
    input.Folder = "victim";
    input.Listing = ListingOrder(victim);
    input.Locale = locale;
    input.PermissionsApply = !RunningAsRoot();
    input.Root = root;
    input.Key = key;
    Tree start = Snapshot(root);
    std::vector<Step> steps = PredictPass(start, input);
    Tree expected = ApplySteps(start, steps, steps.size());
    std::size_t stayAtTop = 0;
    for (const Step& step : steps) stayAtTop += step.Target.empty() ? 1 : 0;
    std::string label = "seed " + std::to_string(seed) + " switch " + SwitchArgument(sortSwitch) +
                        " locale " + locale + " TZ " + zone;

    Launch launch;
    launch.Environment = RunEnvironment(locale, zone);
    launch.Arguments = {victim, "*", SwitchArgument(sortSwitch)};
    // Half the folders as on a file system without RENAME_NOREPLACE, where
    // a move is a link and an unlink; half their kills fall between the two.
    bool linkAndUnlink = !suite.FakeFs.empty() && rng.Chance(50);
    if (linkAndUnlink) PreloadFakeFileSystem(suite, launch, {"MURV_FAKE_NO_NOREPLACE=1"});
    if (linkAndUnlink) suite.Count("crash folders moved by link and unlink");
    for (std::size_t k = 0; k < kills; ++k) {
      std::size_t topBefore = FilesAtTop(Snapshot(victim));
      std::size_t left = topBefore - stayAtTop, all = original.size() - stayAtTop + 1;
      Launch attempt = launch;
      bool atLink = linkAndUnlink && left > 0 && rng.Chance(50);
      if (atLink)
        attempt.Environment.push_back("MURV_FAKE_KILL_AFTER_LINK=" +
                                      std::to_string(1 + rng.Below(left)));
      Running run = Start(suite.Murv, attempt, suite.Scratch);
      if (!atLink) {
        // A re-run has only the files left to move: it is aimed at within
        // its shorter span, so that most kills land inside a pass.
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                     static_cast<long>(rng.Below(1000) * (left + 1) / all) / 1000;
        std::this_thread::sleep_for(delay);
        kill(run.Pid, SIGKILL);
      }
      Finished killed = Wait(run);
      Tree now = Snapshot(victim);
      std::size_t topAfter = FilesAtTop(now);
      if (killed.Status == 128 + SIGKILL) suite.Count("crash kills");
      if (killed.Status == 128 + SIGKILL && topAfter < topBefore && topAfter > stayAtTop)
        suite.Count("crash kills in mid-pass");
      std::size_t halfway = 0;
      std::string problems = CheckPlaces(victim, now, original, key, halfway);
      suite.Count("crash kills between link and unlink", halfway);
      if (!problems.empty())
        suite.Fail("crash and re-run",
                   label + ", after kill " + std::to_string(k + 1) + "\n" + problems);
    }
    Finished rest = Run(suite.Murv, launch, suite.Scratch);
    std::string problems;
    if (rest.Status != 0 || rest.Hung)
      problems += "  the re-run ended with status " + std::to_string(rest.Status) + "\n";
    if (rest.Out.size() < 11 || rest.Out.substr(rest.Out.size() - 11) != "Finished !\n")
      problems += "  the re-run did not finish its output\n";
    // Files made on two sides of midnight have two date keys: no compare then.
    std::string difference = DescribeDifference(expected, Snapshot(root));
    if (DateFolderOf(std::time(nullptr), locale) != today) difference.clear();
    if (!difference.empty())
      problems += "  tree against the model's uninterrupted run\n" + difference;
    suite.Count("crash folders");
    suite.Count("crash files", original.size());
    if (problems.empty()) {
      RemoveTree(root);
    } else {
      suite.Fail("crash and re-run",
                 label + "\n" + problems + (suite.KeepFailures ? "  kept in " + root + "\n" : ""));
      if (!suite.KeepFailures) RemoveTree(root);
    }
  }
}

}  // namespace reliability
