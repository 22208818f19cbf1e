// Property test over random folders: every run is predicted by the model
// and must match it in standard output, standard error, exit status and the
// whole tree afterwards; independently of the model, no file content may be
// lost or doubled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <set>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

// Pieces that names are made of: plain text, blanks and control characters,
// dashes and dots, valid and invalid UTF-8, shell and pattern characters.
const std::vector<std::string> NamePieces = {"a",
                                             "b",
                                             "m",
                                             "x",
                                             "Y",
                                             "Z",
                                             "0",
                                             "7",
                                             "report",
                                             "notes",
                                             "é",
                                             "日本",
                                             "ß",
                                             " ",
                                             "  ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "-",
                                             ".",
                                             "..",
                                             "\x80",
                                             "\xff",
                                             "\xc3",
                                             "\xed\xa0\x80",
                                             "\xf4\x90\x80\x80",
                                             "\xe2\x82",
                                             "'",
                                             "\"",
                                             "\\",
                                             "*",
                                             "?",
                                             "[",
                                             "]",
                                             "~",
                                             ":",
                                             "#",
                                             "%",
                                             "$",
                                             ";"};

const std::vector<std::string> Endings = {".txt", ".TXT", ".tar.gz", ".noExt", ".", "..", ". ",
                                          ".pdf", ".é",   ".\xff",   "",       "",  ""};

const std::vector<std::string> FolderNames = {"sorted",    "with blank", "-dash",    ".dot",
                                              "tab\tname", "new\nline",  "é-folder", "trail.",
                                              " lead",     "a.b.c"};

const std::vector<std::string> Masks = {
    "*",      "*",      "*",  "*.*",  "*.*",       "*.txt", ".*",    "-*",  "?",    "??*",
    "[a-m]*", "*[0-9]", "*.", "*\\*", "nomatch-*", "*é*",   "[!.]*", "* *", "*\n*", "[]*"};

// Content that names its file, so that a lost or doubled file shows.
std::string UniqueContent(Rng& rng, std::uint64_t& counter) {
  std::string content = "file " + std::to_string(++counter) + "\n";
  std::size_t extra = rng.Below(64);
  for (std::size_t i = 0; i < extra; ++i) content += static_cast<char>(rng.Below(256));
  return content;
}

/// The UTC second of a calendar hour (`day` 0 is the last of the month before).
std::int64_t UtcSecond(int year, int month, int day, int hour) {
  struct tm moment {};
  moment.tm_year = year - 1900;
  moment.tm_mon = month - 1;
  moment.tm_mday = day;
  moment.tm_hour = hour;
  return timegm(&moment);
}

/// The day of the month of the `nth` Sunday (5: the last).
int Sunday(int year, int month, int nth) {
  time_t first = static_cast<time_t>(UtcSecond(year, month, 1, 12)),
         last = static_cast<time_t>(UtcSecond(year, month + 1, 0, 12));
  struct tm day, end;
  gmtime_r(&first, &day);
  gmtime_r(&last, &end);
  int sunday = 1 + (7 - day.tm_wday) % 7 + 7 * (nth - 1);
  while (sunday > end.tm_mday) sunday -= 7;
  return sunday;
}

/// A creation second for a file on a file system without birth times. Most
/// fall within two days of a summer-time change of the suite's zones, so
/// that the local day depends on the offset in force at that second, on
/// either side of the change; the rest anywhere in the date key's span.
std::int64_t VariedSecond(Rng& rng) {
  int year = 1981 + static_cast<int>(rng.Below(125));
  std::int64_t change;
  switch (rng.Below(5)) {
    case 0:  // Central Europe, spring and autumn: 01:00 UTC
      change = UtcSecond(year, 3, Sunday(year, 3, 5), 1);
      break;
    case 1: change = UtcSecond(year, 10, Sunday(year, 10, 5), 1); break;
    case 2:  // Eastern North America: 02:00 local, standard then summer time
      change = UtcSecond(year, 3, Sunday(year, 3, 2), 7);
      break;
    case 3: change = UtcSecond(year, 11, Sunday(year, 11, 1), 6); break;
    default: return UtcSecond(year, 1, 1, 0) + static_cast<std::int64_t>(rng.Below(365 * 86400));
  }
  return change + static_cast<std::int64_t>(rng.Below(4 * 86400)) - 2 * 86400;
}

/// A second near the ends of the date key's span (local 1980 to 2107),
/// usable in some time zones and not in others, or far outside it.
std::int64_t EdgeSecond(Rng& rng) {
  std::int64_t edge = rng.Chance(50) ? UtcSecond(1980, 1, 1, 0) : UtcSecond(2108, 1, 1, 0);
  if (rng.Chance(20)) return rng.Chance(50) ? -86400 * 400 : UtcSecond(2150, 6, 1, 0);
  return edge + static_cast<std::int64_t>(rng.Below(30 * 3600)) - 15 * 3600;
}

/// Gives an entry (a link itself, not its target) the modification time
/// `second`, which stands for its creation on a file system without birth
/// times.
void SetTime(const std::string& path, std::int64_t second) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(second);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

/// Builds one random folder at `root`/`folder`, with entries named like the
/// keys that `sortSwitch` will produce, and a folder `outside` beside it.
/// With `varied`, files and links get varied creation times, and now and
/// then one near the ends of what a date key can hold.
void BuildFolder(Rng& rng, const std::string& root, const std::string& folder, Switch sortSwitch,
                 const std::string& locale, bool varied, std::uint64_t& counter) {
  std::string outside = root + "/outside";
  mkdir(outside.c_str(), 0755);
  WriteFile(outside + "/kept", UniqueContent(rng, counter));
  std::string base = root + "/" + folder;
  mkdir(base.c_str(), 0755);
  auto dated = [&](const std::string& path) {
    if (varied) SetTime(path, VariedSecond(rng));
  };
  auto link = [&](const std::string& target, const std::string& name) {
    if (!name.empty() && symlink(target.c_str(), (base + "/" + name).c_str()) == 0)
      dated(base + "/" + name);
  };

  std::set<std::string> used;
  auto fresh = [&](const std::string& name) {
    return !name.empty() && used.insert(name).second ? name : std::string();
  };
  std::vector<std::string> files, subfolders;
  std::size_t fileCount = rng.Chance(10) ? rng.Below(120) : rng.Below(30);
  for (std::size_t i = 0; i < fileCount; ++i) {
    std::string name = fresh(RandomName(rng));
    if (name.empty()) continue;
    if (WriteFile(base + "/" + name, UniqueContent(rng, counter), rng.Chance(15) ? 0444 : 0644)) {
      files.push_back(name);
      dated(base + "/" + name);
    }
  }
  if (varied && !files.empty() && rng.Chance(15))
    SetTime(base + "/" + rng.Pick(files), EdgeSecond(rng));
  std::vector<std::string> readOnly;
  std::size_t folderCount = rng.Below(4);
  for (std::size_t i = 0; i < folderCount; ++i) {
    std::string name = fresh(RandomName(rng));
    if (name.empty() || mkdir((base + "/" + name).c_str(), 0755) != 0) continue;
    subfolders.push_back(name);
    if (rng.Chance(50)) WriteFile(base + "/" + name + "/inner", UniqueContent(rng, counter));
    if (rng.Chance(30)) readOnly.push_back(base + "/" + name);
  }
  // Links: to a file, to a folder inside, out of the folder (relative and
  // absolute), and dangling. "escape.link" can never be a key: keys hold no
  // dot, one character or a date.
  if (rng.Chance(40) && !files.empty()) link(rng.Pick(files), fresh("link to " + rng.Pick(files)));
  if (rng.Chance(30)) link("../outside/kept", fresh("kept.link"));
  if (rng.Chance(30) && !subfolders.empty()) link(rng.Pick(subfolders), fresh("folder.link"));
  if (rng.Chance(30)) link("../outside", fresh("escape.link"));
  if (rng.Chance(20)) link(outside, fresh("absolute.link"));
  if (rng.Chance(30)) link("missing.target", fresh("dangling"));
  // A link to a key's subfolder that the pass is yet to create.
  auto keyOf = [&](const std::string& owner) {
    std::optional<std::int64_t> created = CreationSecond(base + "/" + owner);
    if (sortSwitch == Switch::Date && !(created && DateUsable(*created))) return std::string();
    std::string key = sortSwitch == Switch::FirstChar   ? FirstCharacterOf(owner)
                      : sortSwitch == Switch::Extension ? ExtensionOf(owner)
                                                        : DateFolderOf(*created, locale);
    return key == "." || key == ".." ? std::string() : key;
  };
  if (rng.Chance(25) && !files.empty()) {
    std::string key = keyOf(rng.Pick(files));
    if (!key.empty() && !used.count(key)) link(key, fresh("ahead.link"));
  }

  // Entries that stand where a file's subfolder would go: a file, links to
  // a file, to nothing, to a folder inside and to folders outside (the
  // parent, relative and absolute), and real folders.
  std::size_t keyEntries = rng.Chance(60) ? 1 + rng.Below(3) : 0;
  for (std::size_t i = 0; i < keyEntries && !files.empty(); ++i) {
    const std::string& owner = rng.Pick(files);
    std::string key = keyOf(owner);
    if (key.empty() || !used.insert(key).second) continue;
    std::string path = base + "/" + key;
    switch (rng.Below(12)) {
      case 0: WriteFile(path, UniqueContent(rng, counter)); break;
      case 1: link(owner, key); break;
      case 2: link("missing.target", key); break;
      case 3:
        if (!subfolders.empty()) link(rng.Pick(subfolders), key);
        break;
      case 4: link("..", key); break;
      case 5: link("../outside", key); break;
      case 6: link(outside, key); break;
      case 7: link(root + "/missing", key); break;
      default:
        mkdir(path.c_str(), 0755);
        // The same name inside: that file's move must not replace it.
        if (rng.Chance(60)) WriteFile(path + "/" + owner, UniqueContent(rng, counter));
        if (rng.Chance(35)) readOnly.push_back(path);
        break;
    }
  }
  for (const std::string& path : readOnly) chmod(path.c_str(), 0555);
}

namespace {

/// Every file content under `folder` of a tree (everywhere when it is
/// empty), with how often it occurs.
std::map<std::string, int> Contents(const Tree& tree, const std::string& folder) {
  std::map<std::string, int> contents;
  for (const auto& [path, node] : tree)
    if (node.Kind == 'f' && (folder.empty() || path.rfind(folder + "/", 0) == 0))
      ++contents[node.Content];
  return contents;
}

}  // namespace

std::string RunAgainstModel(Suite& suite, const std::string& root, const PassInput& input,
                            const Launch& launch, std::vector<Step>& steps, std::size_t& lost) {
  Tree before = Snapshot(root);
  steps = PredictPass(before, input);
  Tree expected = ApplySteps(before, steps, steps.size());
  Finished result = Run(suite.Murv, launch, suite.Scratch);
  Tree after = Snapshot(root);

  std::string problems;
  bool dateFailure = EndsInDateFailure(steps);
  if (result.Hung) problems += "  the run hung\n";
  if (result.Status != (dateFailure ? 1 : 0))
    problems += "  exit status " + std::to_string(result.Status) + "\n";
  std::string out = CompleteOutput(input, steps);
  if (result.Out != out)
    problems += "  standard output\n    expected " + Printable(out) + "\n    actual   " +
                Printable(result.Out) + "\n";
  std::string err = CompleteError(before, input, steps);
  bool errMatches = dateFailure
                        ? result.Err.compare(0, err.size(), err) == 0 &&
                              IsFailureReport(result.Err.substr(err.size()), "EConvertError",
                                              "Invalid argument to date encode.")
                        : result.Err == err;
  if (!errMatches)
    problems += "  standard error\n    expected " + Printable(err) +
                (dateFailure ? " and the date failure report" : "") + "\n    actual   " +
                Printable(result.Err) + "\n";
  std::string difference = DescribeDifference(expected, after);
  if (!difference.empty()) problems += "  tree\n" + difference;
  // Independent of the model: the same contents, each exactly once, and
  // none of them anywhere outside the folder.
  std::map<std::string, int> was = Contents(before, input.Folder),
                             is = Contents(after, input.Folder), everywhere = Contents(after, "");
  lost = 0;
  std::size_t escaped = 0;
  for (const auto& [content, count] : was) {
    if (is[content] != count) ++lost;
    if (everywhere[content] != is[content]) ++escaped;
  }
  if (lost) problems += "  " + std::to_string(lost) + " file contents lost or doubled\n";
  if (escaped)
    problems += "  " + std::to_string(escaped) + " file contents moved out of the folder\n";
  return problems;
}

namespace {

/// One run over a freshly built folder; on `ramfs` (when not empty) with
/// varied creation times.
void RunOne(Suite& suite, std::uint64_t folderSeed, Switch sortSwitch, std::size_t maskIndex,
            const std::string& ramfs) {
  Rng design(folderSeed);
  Rng run(folderSeed * 7919 + static_cast<std::uint64_t>(sortSwitch) * 31 + maskIndex);
  std::string locale = run.Pick(Locales());
  std::string zone = run.Pick(TimeZones());
  UseTimeZone(zone);
  std::string folder = design.Pick(FolderNames);
  bool varied = !ramfs.empty();
  std::string root = MakeScratchFolder("murv-random", ramfs);
  std::uint64_t counter = 0;
  BuildFolder(design, root, folder, sortSwitch, locale, varied, counter);
  BuildFolder(run, root + "/" + folder, "nested", sortSwitch, locale, varied, counter);

  bool asNobody = suite.Nobody && run.Chance(40);
  bool permissionsApply = asNobody || !RunningAsRoot();
  if (permissionsApply && run.Chance(5))
    chmod((root + "/" + folder).c_str(), 0555);
  else if (permissionsApply && run.Chance(3))
    chmod((root + "/" + folder).c_str(), 0333);
  if (asNobody) ChownTree(root, NobodyId);

  std::vector<std::string> names = ListingOrder(root + "/" + folder);
  std::string mask = run.Pick(Masks);
  if (run.Chance(3)) mask = run.Pick(std::vector<std::string>{"nested/*", "../*", "*/", "/"});
  if (maskIndex == 0) mask = run.Chance(50) ? "*" : "*.*";
  if (run.Chance(10) && names.size() > 2) mask = run.Pick(names);  // one name, no wildcard

  Launch launch;
  launch.Environment = RunEnvironment(locale, zone);
  launch.AsNobody = asNobody;
  std::string folderArgument;
  switch (run.Below(5)) {
    case 0: folderArgument = root + "/" + folder; break;
    case 1: folderArgument = root + "/" + folder + "/"; break;
    case 2: folderArgument = folder; break;
    case 3: folderArgument = "./" + folder; break;
    default: folderArgument = folder + "/"; break;
  }
  if (folderArgument[0] != '/') launch.WorkingDirectory = root;
  // As on file systems without RENAME_NOREPLACE, some of them without hard
  // links too: the outcome must be the same.
  if (!suite.FakeFs.empty() && run.Chance(25)) {
    bool noLinks = run.Chance(40);
    PreloadFakeFileSystem(
        suite, launch,
        noLinks ? std::vector<std::string>{"MURV_FAKE_NO_NOREPLACE=1", "MURV_FAKE_NO_LINKS=1"}
                : std::vector<std::string>{"MURV_FAKE_NO_NOREPLACE=1"});
    suite.Count(noLinks ? "random runs moving by check and rename"
                        : "random runs moving by link and unlink");
  }
  launch.Arguments = {folderArgument, mask, SwitchArgument(sortSwitch)};

  PassInput input;
  input.Sort = sortSwitch;
  input.Mask = mask;
  input.FolderArgument = folderArgument;
  input.Folder = folder;
  input.Listing = names;
  input.Locale = locale;
  input.PermissionsApply = permissionsApply;
  input.Root = root;
  std::string base = root + "/" + folder;
  input.Key = [&](const std::string& name) { return KeyOf(sortSwitch, base, name, locale); };

  Tree before = Snapshot(root);
  std::vector<Step> steps;
  std::size_t lost = 0;
  std::string problems = RunAgainstModel(suite, root, input, launch, steps, lost);

  suite.Count("random runs");
  if (varied) suite.Count("random runs with varied creation times");
  if (EndsInDateFailure(steps)) suite.Count("random date runs ended by a file without a date");
  if (!ListingNotice(before, input).empty()) suite.Count("random runs that list nothing");
  std::set<std::string> keys;
  for (const Step& step : steps) {
    bool isLink = before.at(step.Source).Kind == 'l';
    std::string kind = isLink ? "random links " : "random files ";
    suite.Count(kind + "handled");
    if (!step.NoDate) suite.Count(kind + (step.Target.empty() ? "kept in place" : "moved"));
    keys.insert(step.Key);
    auto standing = before.find(input.Folder + "/" + step.Key);
    if (standing != before.end() && standing->second.Kind == 'l')
      suite.Count("random files whose key's name is a link");
  }
  if (sortSwitch == Switch::Date && keys.size() > 1)
    suite.Count("random date runs with several keys");
  suite.Count("random files lost", lost);
  if (asNobody) {
    suite.Count("random runs as nobody");
    for (const auto& [path, node] : before)
      if (node.Kind == 'd' && (node.Mode & 0200) == 0)
        suite.Count("random read-only folders as nobody");
  }
  if (!problems.empty()) {
    suite.Fail("random folders",
               "seed " + std::to_string(folderSeed) + " switch " + SwitchArgument(sortSwitch) +
                   " mask " + Printable(mask) + " locale " + locale + " TZ " + zone + " folder " +
                   Printable(folderArgument) + (asNobody ? " as nobody" : "") + "\n" + problems +
                   (suite.KeepFailures ? "  kept in " + root + "\n" : ""));
    if (suite.KeepFailures) return;
  }
  RemoveTree(root);
}

}  // namespace

const std::vector<std::string>& TimeZones() {
  // POSIX rules, so that no time zone database is needed.
  static const std::vector<std::string> zones = {
      "UTC0",        "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+14>-14", "<-11>11",
      "<+0530>-5:30"};
  return zones;
}

const std::vector<std::string>& Locales() {
  static const std::vector<std::string> locales = {"C",           "C.UTF-8",     "en_US.UTF-8",
                                                   "de_DE.UTF-8", "sv_SE.UTF-8", "ja_JP.UTF-8",
                                                   "ko_KR.UTF-8", "fr_FR.UTF-8"};
  return locales;
}

std::string RandomName(Rng& rng) {
  std::string name;
  std::size_t form = rng.Below(12);
  if (form == 0) name = "-";
  if (form == 1) name = ".";
  if (form == 3) {
    name = rng.Pick(NamePieces);
  } else {
    std::size_t pieces = 1 + rng.Below(6);
    for (std::size_t i = 0; i < pieces; ++i) name += rng.Pick(NamePieces);
    std::string ending = rng.Pick(Endings);
    if (form == 2 && name.size() + ending.size() < 255)
      name += std::string(255 - name.size() - ending.size(), 'x');
    name += ending;
  }
  if (name.size() > 255) name.resize(255);
  if (name == "." || name == "..") name += "x";
  return name;
}

void ReleaseRamfs(const Suite& suite, const std::string& ramfs) {
  if (ramfs.empty()) return;
  if (suite.KeepFailures && suite.Failures)
    std::cout << "  (the ramfs stays mounted at " << ramfs << " for the folders kept)\n";
  else
    UnmountRamfs(ramfs);
}

void RandomFolders(Suite& suite, std::size_t folders, std::size_t masks) {
  // Every other folder on a file system without birth times, where the
  // suite can set the time that stands for creation.
  std::string reason;
  std::string ramfs = MountRamfs(reason);
  if (ramfs.empty())
    std::cout << "  (no random folders with varied creation times: " << reason << ")\n"
              << std::flush;
  for (std::size_t i = 0; i < folders; ++i) {
    std::uint64_t folderSeed = suite.Seed * 1000003 + i;
    suite.Count("random folders");
    for (Switch sortSwitch : AllSwitches)
      for (std::size_t maskIndex = 0; maskIndex < masks; ++maskIndex)
        RunOne(suite, folderSeed, sortSwitch, maskIndex, i % 2 ? ramfs : std::string());
  }
  ReleaseRamfs(suite, ramfs);
}

}  // namespace reliability
