// Property test over random folders: every run is predicted by the model
// and must match it in standard output, standard error, exit status and the
// whole tree afterwards; independently of the model, no file content may be
// lost or doubled.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

/// Builds one random folder at `root`/`folder`, with entries named like the
/// keys that `sortSwitch` will produce, and a folder `outside` beside it.
void BuildFolder(Rng& rng, const std::string& root, const std::string& folder, Switch sortSwitch,
                 const std::string& locale, std::uint64_t& counter) {
  std::string outside = root + "/outside";
  mkdir(outside.c_str(), 0755);
  WriteFile(outside + "/kept", UniqueContent(rng, counter));
  std::string base = root + "/" + folder;
  mkdir(base.c_str(), 0755);

  std::set<std::string> used;
  auto fresh = [&](const std::string& name) {
    return !name.empty() && used.insert(name).second ? name : std::string();
  };
  std::vector<std::string> files, subfolders;
  std::size_t fileCount = rng.Chance(10) ? rng.Below(120) : rng.Below(30);
  for (std::size_t i = 0; i < fileCount; ++i) {
    std::string name = fresh(RandomName(rng));
    if (name.empty()) continue;
    if (WriteFile(base + "/" + name, UniqueContent(rng, counter), rng.Chance(15) ? 0444 : 0644))
      files.push_back(name);
  }
  std::vector<std::string> readOnly;
  std::size_t folderCount = rng.Below(4);
  for (std::size_t i = 0; i < folderCount; ++i) {
    std::string name = fresh(RandomName(rng));
    if (name.empty() || mkdir((base + "/" + name).c_str(), 0755) != 0) continue;
    subfolders.push_back(name);
    if (rng.Chance(50)) WriteFile(base + "/" + name + "/inner", UniqueContent(rng, counter));
    if (rng.Chance(30)) readOnly.push_back(base + "/" + name);
  }
  // Links: to a file, to a folder inside, out of the folder, and dangling.
  // "escape.link" can never be a key: keys hold no dot, one character or a date.
  if (rng.Chance(40) && !files.empty())
    symlink(rng.Pick(files).c_str(), (base + "/" + fresh("link to " + rng.Pick(files))).c_str());
  if (rng.Chance(30)) symlink("../outside/kept", (base + "/" + fresh("kept.link")).c_str());
  if (rng.Chance(30) && !subfolders.empty())
    symlink(rng.Pick(subfolders).c_str(), (base + "/" + fresh("folder.link")).c_str());
  if (rng.Chance(30)) symlink("../outside", (base + "/" + fresh("escape.link")).c_str());
  if (rng.Chance(30)) symlink("missing.target", (base + "/" + fresh("dangling")).c_str());

  // Entries that stand where a file's subfolder would go.
  std::size_t keyEntries = rng.Chance(60) ? 1 + rng.Below(3) : 0;
  for (std::size_t i = 0; i < keyEntries && !files.empty(); ++i) {
    const std::string& owner = rng.Pick(files);
    std::string key = sortSwitch == Switch::FirstChar   ? FirstCharacterOf(owner)
                      : sortSwitch == Switch::Extension ? ExtensionOf(owner)
                                                        : DateFolderOf(std::time(nullptr), locale);
    if (key.empty() || key == "." || key == ".." || !used.insert(key).second) continue;
    std::string path = base + "/" + key;
    switch (rng.Below(7)) {
      case 0:
        WriteFile(path, UniqueContent(rng, counter));
        break;
      case 1:
        symlink(owner.c_str(), path.c_str());
        break;
      case 2:
        symlink("missing.target", path.c_str());
        break;
      case 3:
        if (!subfolders.empty()) symlink(rng.Pick(subfolders).c_str(), path.c_str());
        break;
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

/// Every file content under `folder` of a tree, with how often it occurs.
std::map<std::string, int> Contents(const Tree& tree, const std::string& folder) {
  std::map<std::string, int> contents;
  for (const auto& [path, node] : tree)
    if (node.Kind == 'f' && path.rfind(folder + "/", 0) == 0) ++contents[node.Content];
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
  if (result.Hung) problems += "  the run hung\n";
  if (result.Status != 0) problems += "  exit status " + std::to_string(result.Status) + "\n";
  std::string out = CompleteOutput(input, steps);
  if (result.Out != out)
    problems += "  standard output\n    expected " + Printable(out) + "\n    actual   " +
                Printable(result.Out) + "\n";
  std::string err = NotMovedLines(steps, steps.size());
  if (result.Err != err)
    problems += "  standard error\n    expected " + Printable(err) + "\n    actual   " +
                Printable(result.Err) + "\n";
  std::string difference = DescribeDifference(expected, after);
  if (!difference.empty()) problems += "  tree\n" + difference;
  // Independent of the model: the same contents, each exactly once.
  std::map<std::string, int> was = Contents(before, input.Folder),
                             is = Contents(after, input.Folder);
  lost = 0;
  for (const auto& [content, count] : was)
    if (is[content] != count) ++lost;
  if (lost) problems += "  " + std::to_string(lost) + " file contents lost or doubled\n";
  return problems;
}

namespace {

/// One run over a freshly built folder.
void RunOne(Suite& suite, std::uint64_t folderSeed, Switch sortSwitch, std::size_t maskIndex) {
  Rng design(folderSeed);
  Rng run(folderSeed * 7919 + static_cast<std::uint64_t>(sortSwitch) * 31 + maskIndex);
  std::string locale = run.Pick(Locales());
  std::string zone = run.Pick(TimeZones());
  UseTimeZone(zone);
  std::string folder = design.Pick(FolderNames);
  std::string root = MakeScratchFolder("murv-random");
  std::uint64_t counter = 0;
  BuildFolder(design, root, folder, sortSwitch, locale, counter);
  BuildFolder(run, root + "/" + folder, "nested", sortSwitch, locale, counter);

  bool asNobody = suite.Nobody && run.Chance(40);
  bool permissionsApply = asNobody || !RunningAsRoot();
  if (permissionsApply && run.Chance(5)) chmod((root + "/" + folder).c_str(), 0555);
  if (asNobody) ChownTree(root, NobodyId);

  std::vector<std::string> names = ListingOrder(root + "/" + folder);
  std::string mask = run.Pick(Masks);
  if (maskIndex == 0) mask = run.Chance(50) ? "*" : "*.*";
  if (run.Chance(10) && names.size() > 2) mask = run.Pick(names);  // one name, no wildcard

  Launch launch;
  launch.Environment = RunEnvironment(locale, zone);
  launch.AsNobody = asNobody;
  std::string folderArgument;
  switch (run.Below(5)) {
    case 0:
      folderArgument = root + "/" + folder;
      break;
    case 1:
      folderArgument = root + "/" + folder + "/";
      break;
    case 2:
      folderArgument = folder;
      break;
    case 3:
      folderArgument = "./" + folder;
      break;
    default:
      folderArgument = folder + "/";
      break;
  }
  if (folderArgument[0] != '/') launch.WorkingDirectory = root;
  launch.Arguments = {folderArgument, mask, SwitchArgument(sortSwitch)};

  PassInput input;
  input.Sort = sortSwitch;
  input.Mask = mask;
  input.FolderArgument = folderArgument;
  input.Folder = folder;
  input.Listing = names;
  input.Locale = locale;
  input.PermissionsApply = permissionsApply;
  std::string base = root + "/" + folder;
  input.Key = [&](const std::string& name) { return KeyOf(sortSwitch, base, name, locale); };

  Tree before = Snapshot(root);
  std::vector<Step> steps;
  std::size_t lost = 0;
  std::string problems = RunAgainstModel(suite, root, input, launch, steps, lost);

  suite.Count("random runs");
  suite.Count("random files handled", steps.size());
  for (const Step& step : steps)
    suite.Count(step.Target.empty() ? "random files kept in place" : "random files moved");
  suite.Count("random files lost", lost);
  for (const auto& [path, node] : before) {
    if (node.Kind == 'l') suite.Count("random links");
    if (node.Kind == 'd' && (node.Mode & 0200) == 0) suite.Count("random read-only folders");
  }
  if (asNobody) suite.Count("random runs as nobody");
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

void RandomFolders(Suite& suite, std::size_t folders, std::size_t masks) {
  for (std::size_t i = 0; i < folders; ++i) {
    std::uint64_t folderSeed = suite.Seed * 1000003 + i;
    suite.Count("random folders");
    for (Switch sortSwitch : AllSwitches)
      for (std::size_t maskIndex = 0; maskIndex < masks; ++maskIndex)
        RunOne(suite, folderSeed, sortSwitch, maskIndex);
  }
}

}  // namespace reliability
