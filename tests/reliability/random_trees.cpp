// Random trees sorted whole (-r): nested subfolders, names that clash
// across them, byte-identical twins, files already in their key's
// subfolder and deeper in it, links to folders inside and outside, and a
// subfolder murv may not list. A model of its own predicts every line of
// the dry run, the real run and a second run, with and without
// --keep-both and -i, and the whole tree after each; an undo must give
// the tree back as it was. Sorts and undos killed at a random change
// lose and double nothing, and a re-run or an undo finishes them.
#include <fcntl.h>
#include <fnmatch.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <set>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

const std::string Leg = "random trees";
const std::string Done = "Finished !\n";
const std::string DryDone = "Finished ! (dry run: nothing was moved)\n";

// A subfolder that murv may not list: unreadable to the unprivileged
// user, or to root through the stand-in. No other entry is named so.
const std::string LockedName = "locked";

// Names of subfolders, a camera's among them.
const std::vector<std::string> SubfolderNames = {"DCIM",    "100APPLE", "101APPLE", "card",
                                                 "a",       "B",        "sub dir",  "-x",
                                                 ".hidden", "é",        "x\ny",     "2019"};

// Names of files, chosen so that they clash across subfolders, differ
// only in case, and now and then name the folder itself as their key.
const std::vector<std::string> FileNames = {
    "IMG_0001.JPG", "IMG_0001.jpg",  "IMG_0002.JPG", "img_0002.jpg", "a.txt",
    "A.TXT",        "b.txt",         "notes",        "Notes",        "report.pdf",
    "x.tar.gz",     ".profile",      "weird.",       "é.pdf",        "É.PDF",
    "tab\t.txt",    "new\nline.txt", "\xff.bin",     "-dash.txt",    "m",
    " lead.txt",    "IMG_0003.HEIC", "movie.MOV"};

const std::vector<std::string> TreeMasks = {"*",    "*",     "*",      "*.*", "*.JPG",
                                            "IMG*", "*.txt", "[a-m]*", "*1*", "?*.*"};

const std::vector<std::string> TopNames = {"tree", "photo backup", "é-tree"};

/// The lower case of `text` as the locale's characters have it; bytes that
/// are no character stay as they are.
std::string LowerIn(const std::string& text, const std::string& locale) {
  // Kept until the process ends, and never destroyed: reachable to the end.
  static auto* opened = new std::map<std::string, locale_t>;
  auto found = opened->find(locale);
  if (found == opened->end()) {
    locale_t made = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
    if (!made) made = newlocale(LC_ALL_MASK, "C", nullptr);
    found = opened->emplace(locale, made).first;
  }
  locale_t previous = uselocale(found->second);
  std::string out;
  std::size_t at = 0;
  std::mbstate_t state{};
  while (at < text.size()) {
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      out.push_back(text[at++]);
      state = std::mbstate_t{};
      continue;
    }
    if (length == 0) length = 1;
    wint_t lower = std::towlower(static_cast<wint_t>(character));
    char bytes[MB_LEN_MAX];
    std::mbstate_t written{};
    std::size_t size = lower == static_cast<wint_t>(character)
                           ? static_cast<std::size_t>(-1)
                           : std::wcrtomb(bytes, static_cast<wchar_t>(lower), &written);
    if (size == static_cast<std::size_t>(-1))
      out.append(text, at, length);
    else
      out.append(bytes, size);
    at += length;
  }
  uselocale(previous);
  return out;
}

bool MaskTakes(const std::string& mask, const std::string& name, bool ignoreCase,
               const std::string& locale) {
  if (mask == "*" || mask == "*.*") return true;
  if (!ignoreCase) return MaskMatches(mask, name, locale);
  locale_t opened = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
  if (!opened) opened = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t previous = uselocale(opened);
  bool takes = fnmatch(mask.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
  uselocale(previous);
  freelocale(opened);
  return takes;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

/// "NAME (n).EXT": before the last dot, unless that dot opens the name.
std::string KeptName(const std::string& name, unsigned n) {
  std::size_t dot = name.rfind('.');
  std::size_t split = dot != std::string::npos && dot > 0 ? dot : name.size();
  return name.substr(0, split) + " (" + std::to_string(n) + ")" + name.substr(split);
}

/// Gives an entry the modification time that stands for its creation on a
/// file system without birth times.
void SetSecond(const std::string& path, std::int64_t second) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(second);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// A second on one of a few days, so that date keys are shared and clash.
std::int64_t SharedDaySecond(Rng& rng) {
  static const std::int64_t days[] = {1562932800, 1000000000, 1710000000, 1262304000};
  return days[rng.Below(4)] + static_cast<std::int64_t>(rng.Below(30 * 3600));
}

/// What the builder made that the model is not told by the tree alone.
struct Built {
  std::set<std::string> FolderLinks;  // tree paths of links to folders
  std::string Locked;                 // tree path of the folder murv may not list, or empty
};

/// Builds a random tree at `root`/`top`, with a folder "outside" beside it.
Built BuildTree(Rng& rng, const std::string& root, const std::string& top, Switch sortSwitch,
                const std::string& locale, bool varied, bool locked, bool keepBoth,
                std::uint64_t& counter) {
  Built built;
  std::string outside = root + "/outside";
  mkdir(outside.c_str(), 0755);
  WriteFile(outside + "/IMG_0001.JPG", "outside " + std::to_string(++counter));
  std::string base = root + "/" + top;
  mkdir(base.c_str(), 0755);

  // Subfolders up to four levels deep.
  std::vector<std::string> folders = {""};  // below `base`
  std::size_t subfolders = 1 + rng.Below(7);
  for (std::size_t i = 0; i < subfolders; ++i) {
    const std::string& parent = rng.Pick(folders);
    if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
    std::string path = (parent.empty() ? "" : parent + "/") + rng.Pick(SubfolderNames);
    if (mkdir((base + "/" + path).c_str(), 0755) == 0) folders.push_back(path);
  }
  auto full = [&](const std::string& below) { return below.empty() ? base : base + "/" + below; };
  auto keyOf = [&](const std::string& folder, const std::string& name) {
    return KeyOf(sortSwitch, full(folder), name, locale);
  };

  // Files: the same names in several folders, some of them with the same bytes.
  std::map<std::string, std::string> contentOf;            // a name's last content
  std::vector<std::pair<std::string, std::string>> files;  // folder, name
  std::size_t count = 4 + rng.Below(rng.Chance(15) ? 60 : 20);
  for (std::size_t i = 0; i < count; ++i) {
    std::string folder = rng.Pick(folders), name = rng.Pick(FileNames);
    // A copy of ".profile" is kept as ".profile (2)", whose extension is
    // another: a later -t run moves it on. Open, so left out.
    if (keepBoth && sortSwitch == Switch::Extension && name == ".profile") continue;
    std::string content = contentOf.count(name) && rng.Chance(35)
                              ? contentOf[name]
                              : "tree file " + std::to_string(++counter) + "\n";
    if (!WriteFile(full(folder) + "/" + name, content, rng.Chance(15) ? 0444 : 0644)) continue;
    contentOf[name] = content;
    files.emplace_back(folder, name);
    if (varied) SetSecond(full(folder) + "/" + name, SharedDaySecond(rng));
  }
  // Some files already in their key's subfolder at the top, or deeper in it.
  for (auto& [folder, name] : files) {
    if (!rng.Chance(20)) continue;
    std::string key = keyOf(folder, name);
    if (key.empty() || key == "." || key == ".." || key == NoUsableDate) continue;
    std::string into = key + (rng.Chance(30) ? "/old" : "");
    std::string keyPath = base + "/" + key;
    struct stat status;
    if (lstat(keyPath.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) continue;
    mkdir(keyPath.c_str(), 0755);
    mkdir((base + "/" + into).c_str(), 0755);
    if (rename((full(folder) + "/" + name).c_str(), (base + "/" + into + "/" + name).c_str()) == 0)
      folder = into;
    // Now and then a copy kept by an earlier --keep-both beside it, most
    // often of the same date; one of another date leaves its name free for
    // a file that comes later.
    std::string kept = base + "/" + key + "/" + KeptName(name, 2);
    if (rng.Chance(15) &&
        WriteFile(kept,
                  rng.Chance(50) ? contentOf[name] : "kept " + std::to_string(++counter) + "\n") &&
        varied && rng.Chance(70)) {
      struct stat original;
      if (lstat((base + "/" + folder + "/" + name).c_str(), &original) == 0)
        SetSecond(kept, original.st_mtim.tv_sec);
    }
  }
  // A file of another day in a day's subfolder, under the name of a file of
  // that day in a subfolder: it moves out and leaves its name free, for the
  // real run and the dry run alike.
  if (sortSwitch == Switch::Date && varied && rng.Chance(40) && !files.empty()) {
    const auto& [folder, name] = rng.Pick(files);
    std::string key = keyOf(folder, name);
    struct stat status;
    if (!folder.empty() && key != NoUsableDate &&
        (lstat((base + "/" + key).c_str(), &status) != 0 || S_ISDIR(status.st_mode))) {
      mkdir((base + "/" + key).c_str(), 0755);
      std::string path = base + "/" + key + "/" + name;
      if (WriteFile(path, "another day " + std::to_string(++counter) + "\n"))
        SetSecond(path, SharedDaySecond(rng) + 3 * 86400);
    }
  }
  // Links to a folder inside and to one outside, never entered, never moved.
  auto link = [&](const std::string& target, const std::string& at) {
    if (symlink(target.c_str(), (base + "/" + at).c_str()) == 0)
      built.FolderLinks.insert(top + "/" + at);
  };
  if (rng.Chance(50)) {
    std::string at = rng.Pick(folders);
    link(full(rng.Pick(folders)), (at.empty() ? "" : at + "/") + "inside.link");
  }
  if (rng.Chance(50)) {
    std::string at = rng.Pick(folders);
    link(rng.Chance(50) ? outside : "/" + root.substr(1) + "/outside",
         (at.empty() ? "" : at + "/") + "outside.link");
  }
  // Something else standing at a key's name at the top: a file, or a link
  // to a folder.
  if (rng.Chance(20) && !files.empty()) {
    const auto& [folder, name] = rng.Pick(files);
    std::string key = keyOf(folder, name);
    struct stat status;
    if (!key.empty() && key != "." && key != ".." && key != NoUsableDate &&
        lstat((base + "/" + key).c_str(), &status) != 0) {
      if (rng.Chance(50))
        WriteFile(base + "/" + key, "in the way " + std::to_string(++counter) + "\n");
      else
        link(outside, key);
    }
  }
  // A subfolder murv may not list, with a file that stays in it.
  if (locked) {
    std::string at = rng.Pick(folders);
    std::string path = (at.empty() ? "" : at + "/") + LockedName;
    if (mkdir(full(path).c_str(), 0755) == 0) {
      WriteFile(full(path) + "/IMG_0001.JPG", "locked " + std::to_string(++counter) + "\n");
      built.Locked = top + "/" + path;
    }
  }
  return built;
}

/// One -r run as the model sees it.
struct TreeRun {
  Switch Sort = Switch::FirstChar;
  std::string Mask = "*";
  bool KeepBoth = false;
  bool IgnoreCase = false;
  std::string Locale = "C";
  std::string Root;            // the tree's place on disk
  std::string Top;             // the sorted folder as a tree path
  std::string FolderArgument;  // as typed
  Built Made;
};

/// What the model says a run does.
struct Prediction {
  std::string Out;  // without the closing line
  std::string Err;
  Tree After;
  std::size_t Moved = 0, Stayed = 0;
};

/// The model of a sort of a whole tree.
class TreeModel {
 public:
  TreeModel(const TreeRun& run, const Tree& before) : run_(run), tree_(before) {}

  Prediction Predict() {
    shown_ = run_.FolderArgument;
    while (shown_.size() > 1 && shown_.back() == '/') shown_.pop_back();
    // Every file's key, from the file where it is before the run.
    for (const auto& [path, node] : tree_)
      if (node.Kind == 'f' && path.rfind(run_.Top + "/", 0) == 0)
        keys_[path] = KeyOf(run_.Sort, run_.Root + "/" + ParentOf(path), NameOf(path), run_.Locale);
    // With -i, the subfolders at the top that a key names in any case.
    if (run_.IgnoreCase)
      for (const std::string& name : Children(run_.Top, true)) {
        std::string lower = LowerIn(name, run_.Locale);
        auto [found, added] = caseKeys_.try_emplace(lower, name);
        if (!added && found->second != lower && (name == lower || name < found->second))
          found->second = name;
      }
    Visit(run_.Top, "");
    if (stayed_ > 0)
      err_ += "murv: " + std::to_string(stayed_) + " of " + std::to_string(considered_) +
              " files stayed where they were\n";
    return {HeadingLine(run_.Sort, run_.Mask) + "\n" + out_, err_, tree_, moved_, stayed_};
  }

 private:
  /// The names in `folder` that are folders: real ones, and with `links`
  /// the links to folders too.
  std::vector<std::string> Children(const std::string& folder, bool links) const {
    std::vector<std::string> names;
    for (auto it = tree_.upper_bound(folder + "/"); it != tree_.end(); ++it) {
      if (it->first.compare(0, folder.size() + 1, folder + "/") != 0) break;
      std::string rest = it->first.substr(folder.size() + 1);
      if (rest.find('/') != std::string::npos) continue;
      if (it->second.Kind == 'd' || (links && run_.Made.FolderLinks.count(it->first)))
        names.push_back(rest);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void Stay(const std::string& shown, const std::string& reason) {
    err_ += "file: " + shown + " not moved: " + reason + "\n";
    ++stayed_;
  }

  void Visit(const std::string& folder, const std::string& below) {
    // Listed before it is visited: a folder made meanwhile is not entered.
    std::vector<std::string> subfolders = Children(folder, false);
    std::vector<std::string> listing = ListingOrder(run_.Root + "/" + folder);
    for (const std::string& name : listing) {
      std::string path = folder + "/" + name;
      auto node = tree_.find(path);
      if (name == "." || name == ".." || node == tree_.end() || node->second.Kind == 'd' ||
          run_.Made.FolderLinks.count(path) ||
          !MaskTakes(run_.Mask, name, run_.IgnoreCase, run_.Locale))
        continue;
      std::string key = keys_.at(path);
      if (run_.IgnoreCase)
        key = caseKeys_.try_emplace(LowerIn(key, run_.Locale), LowerIn(key, run_.Locale))
                  .first->second;
      std::string shown = below.empty() ? name : below + "/" + name;
      if (key.empty() || key == ".") {
        ++considered_;
        Stay(shown, "its key names the folder itself");
        continue;
      }
      if (!below.empty() && key == below) continue;  // already where it belongs
      ++considered_;
      out_ += "file: " + shown + " moved to: " + shown_ + "/" + key + "/\n";
      std::string subfolder = run_.Top + "/" + key;
      auto standing = tree_.find(subfolder);
      if (standing == tree_.end()) {
        tree_[subfolder] = Node{'d', "", 0755};
      } else if (standing->second.Kind == 'l') {
        Stay(shown, TakenByLink);
        continue;
      } else if (standing->second.Kind != 'd') {
        Stay(shown, TakenByFile);
        continue;
      }
      std::string target = subfolder + "/" + name;
      const Node source = node->second;
      auto twin = [&](const std::string& at) {
        const Node& there = tree_.at(at);
        return there.Kind == 'f' && source.Kind == 'f' && there.Content == source.Content;
      };
      if (tree_.count(target)) {
        if (twin(target)) {
          Stay(shown, "the same file is already in " + key + "/");
          continue;
        }
        if (!run_.KeepBoth) {
          Stay(shown, ErrorText(EEXIST, run_.Locale));
          continue;
        }
        bool same = false;
        for (unsigned n = 2;; ++n) {
          target = subfolder + "/" + KeptName(name, n);
          if (!tree_.count(target)) break;
          if (twin(target)) {
            same = true;
            break;
          }
        }
        if (same) {
          Stay(shown, "the same file is already in " + key + "/");
          continue;
        }
        out_ += "file: " + shown + " kept as: " + NameOf(target) + "\n";
      }
      tree_[target] = source;
      tree_.erase(path);
      ++moved_;
    }
    for (const std::string& name : subfolders) {
      std::string path = folder + "/" + name, deeper = below.empty() ? name : below + "/" + name;
      if (path == run_.Made.Locked) {
        err_ += "murv: cannot read folder " + shown_ + "/" + deeper + ": " +
                ErrorText(EACCES, run_.Locale) + "\n";
        continue;
      }
      Visit(path, deeper);
    }
  }

  const TreeRun& run_;
  Tree tree_;
  std::string shown_, out_, err_;
  std::map<std::string, std::string> keys_, caseKeys_;
  std::size_t considered_ = 0, stayed_ = 0, moved_ = 0;
};

/// Problems of a run against its prediction.
std::string Compare(const std::string& what, const Finished& result, const std::string& out,
                    const std::string& err, const Tree& expected, const Tree& actual) {
  std::string problems;
  if (result.Hung) problems += "  " + what + ": hung\n";
  if (result.Status != 0)
    problems += "  " + what + ": exit status " + std::to_string(result.Status) + "\n";
  if (result.Out != out)
    problems += "  " + what + ": standard output\n    expected " + Printable(out) +
                "\n    actual   " + Printable(result.Out) + "\n";
  if (result.Err != err)
    problems += "  " + what + ": standard error\n    expected " + Printable(err) +
                "\n    actual   " + Printable(result.Err) + "\n";
  std::string difference = DescribeDifference(expected, actual);
  if (!difference.empty()) problems += "  " + what + ": tree\n" + difference;
  return problems;
}

/// Every file content below `top`, with how often it occurs.
std::map<std::string, int> ContentsBelow(const Tree& tree, const std::string& top) {
  std::map<std::string, int> contents;
  for (const auto& [path, node] : tree)
    if (node.Kind == 'f' && path.rfind(top + "/", 0) == 0) ++contents[node.Content];
  return contents;
}

/// Problems with the rule that a sort cut short at any point lost and
/// doubled nothing: every content as often as before, every entry that is
/// not a file where it was, a file that left its place only in a
/// subfolder directly below the top, and nothing outside changed.
std::string CheckWhole(const Tree& before, const Tree& now, const std::string& top) {
  std::string problems;
  if (ContentsBelow(before, top) != ContentsBelow(now, top))
    problems += "  file contents lost or doubled\n";
  for (const auto& [path, node] : before) {
    bool inside = path.rfind(top + "/", 0) == 0;
    auto found = now.find(path);
    if ((!inside || node.Kind != 'f') && (found == now.end() || found->second.Kind != node.Kind ||
                                          found->second.Content != node.Content))
      problems += "  changed: " + Printable(path) + "\n";
  }
  for (const auto& [path, node] : now) {
    if (before.count(path) || node.Kind == 'd') continue;
    if (ParentOf(ParentOf(path)) != top) problems += "  misplaced: " + Printable(path) + "\n";
  }
  return problems.substr(0, 3000);
}

/// A tree, the run's settings and its launch, built from one seed.
struct Case {
  std::string Root;
  TreeRun Run;
  Launch Sort;  // the real sort, with the options of the run
  std::string Zone;
  bool AsNobody = false;
  bool ThroughStandIn = false;
  std::string Label;
};

Case MakeCase(Suite& suite, std::uint64_t seed, Switch sortSwitch, const std::string& ramfs) {
  Rng rng(seed);
  Case made;
  made.Run.Sort = sortSwitch;
  made.Run.Locale = rng.Pick(Locales());
  made.Zone = rng.Pick(TimeZones());
  UseTimeZone(made.Zone);
  made.Run.Top = rng.Pick(TopNames);
  made.Root = MakeScratchFolder("murv-tree", ramfs);
  made.Run.Root = made.Root;
  made.Run.KeepBoth = rng.Chance(50);
  bool locked = rng.Chance(30);
  made.AsNobody = locked && suite.Nobody && rng.Chance(50);
  made.ThroughStandIn = locked && !made.AsNobody && RunningAsRoot() && !suite.FakeFs.empty();
  if (locked && !made.AsNobody && !made.ThroughStandIn && RunningAsRoot()) locked = false;
  std::uint64_t counter = 0;
  made.Run.Made = BuildTree(rng, made.Root, made.Run.Top, sortSwitch, made.Run.Locale,
                            !ramfs.empty(), locked, made.Run.KeepBoth, counter);
  if (made.AsNobody) ChownTree(made.Root, NobodyId);
  // Unreadable to the user who runs murv; root reads it through everything.
  if ((made.AsNobody || !RunningAsRoot()) && !made.Run.Made.Locked.empty())
    chmod((made.Root + "/" + made.Run.Made.Locked).c_str(), 0);
  made.Run.Mask = rng.Chance(60) ? "*" : rng.Pick(TreeMasks);
  made.Run.IgnoreCase = rng.Chance(30);
  bool relative = rng.Chance(40);
  made.Run.FolderArgument =
      (relative ? made.Run.Top : made.Root + "/" + made.Run.Top) + (rng.Chance(25) ? "/" : "");
  Launch& launch = made.Sort;
  launch.Environment = RunEnvironment(made.Run.Locale, made.Zone);
  launch.AsNobody = made.AsNobody;
  if (relative) launch.WorkingDirectory = made.Root;
  if (made.ThroughStandIn)
    PreloadFakeFileSystem(suite, launch, {"MURV_FAKE_UNREADABLE=" + LockedName});
  launch.Arguments = {"-r"};
  if (made.Run.KeepBoth) launch.Arguments.push_back("--keep-both");
  if (made.Run.IgnoreCase) launch.Arguments.push_back("-i");
  launch.Arguments.insert(launch.Arguments.end(),
                          {made.Run.FolderArgument, made.Run.Mask, SwitchArgument(sortSwitch)});
  made.Label = "seed " + std::to_string(seed) + " switch " + SwitchArgument(sortSwitch) + " mask " +
               Printable(made.Run.Mask) + (made.Run.KeepBoth ? " --keep-both" : "") +
               (made.Run.IgnoreCase ? " -i" : "") + " locale " + made.Run.Locale + " TZ " +
               made.Zone + (made.AsNobody ? " as nobody" : "") +
               (made.ThroughStandIn ? " through the stand-in" : "") +
               (ramfs.empty() ? "" : " on ramfs");
  return made;
}

/// The undo of the last sort of the case's folder, run as the sort was.
Launch UndoOf(const Suite& suite, const Case& made, std::size_t killAt = 0) {
  Launch undo;
  undo.Environment = RunEnvironment(made.Run.Locale, made.Zone);
  if (killAt > 0)
    PreloadFakeFileSystem(suite, undo, {"MURV_FAKE_KILL_AT=" + std::to_string(killAt)});
  undo.AsNobody = made.AsNobody;
  undo.Arguments = {"--undo", made.Root + "/" + made.Run.Top};
  return undo;
}

void Finish(Suite& suite, const Case& made, const std::string& problems) {
  if (problems.empty()) {
    RemoveTree(made.Root);
    return;
  }
  suite.Fail(Leg, made.Label + "\n" + problems +
                      (suite.KeepFailures ? "  kept in " + made.Root + "\n" : ""));
  if (!suite.KeepFailures) RemoveTree(made.Root);
}

/// The dry run, the real run, a second run and the undo of one tree.
void SortOneTree(Suite& suite, std::uint64_t seed, Switch sortSwitch, const std::string& ramfs) {
  Case made = MakeCase(suite, seed, sortSwitch, ramfs);
  Tree before = Snapshot(made.Root);
  Prediction first = TreeModel(made.Run, before).Predict();

  Launch dry = made.Sort;
  dry.Arguments.insert(dry.Arguments.begin(), "-n");
  // Each run ends before the tree is taken.
  Finished preview = Run(suite.Murv, dry, suite.Scratch);
  std::string problems =
      Compare("dry run", preview, first.Out + DryDone, first.Err, before, Snapshot(made.Root));
  Finished sort = Run(suite.Murv, made.Sort, suite.Scratch);
  problems += Compare("sort", sort, first.Out + Done, first.Err, first.After, Snapshot(made.Root));

  // A second run finds every file it can move where it belongs.
  Tree sorted = Snapshot(made.Root);
  Prediction second = TreeModel(made.Run, sorted).Predict();
  Finished again = Run(suite.Murv, made.Sort, suite.Scratch);
  Tree afterSecond = Snapshot(made.Root);
  problems +=
      Compare("second run", again, second.Out + Done, second.Err, second.After, afterSecond);
  if (first.Err.empty() &&
      (again.Out != HeadingLine(sortSwitch, made.Run.Mask) + "\n" + Done || !again.Err.empty()))
    problems += "  second run: more than its heading and \"Finished !\": " + Printable(again.Out) +
                " " + Printable(again.Err) + "\n";
  if (first.Stayed == 0 && second.Moved != 0)
    problems += "  the model's second run moves files: " + Printable(second.Out) + "\n";

  // The undo takes back the sort; a second run that kept files where they
  // were has a journal of its own, taken back first, which moves nothing.
  // A sort that moved and kept nothing has none: its undo finds nothing.
  const std::string nothing = "murv: nothing to undo for " + made.Root + "/" + made.Run.Top +
                              ": no sort of it is left to undo\n";
  std::string difference = DescribeDifference(before, Snapshot(made.Root));
  for (int undos = 0; !difference.empty() && undos < 3; ++undos) {
    Finished undone = Run(suite.Murv, UndoOf(suite, made), suite.Scratch);
    difference = DescribeDifference(before, Snapshot(made.Root));
    if (undone.Status == 1 && undone.Err == nothing) break;
    if (undone.Status != 0 || !undone.Err.empty())
      problems += "  undo: status " + std::to_string(undone.Status) + ", standard error " +
                  Printable(undone.Err) + "\n";
  }
  if (!difference.empty()) problems += "  undo: the tree is not as it was\n" + difference;

  suite.Count("tree sorts");
  suite.Count("tree files moved", first.Moved);
  suite.Count("tree files kept in place for a reason", first.Stayed);
  if (made.Run.KeepBoth) suite.Count("tree sorts with --keep-both");
  if (made.Run.IgnoreCase) suite.Count("tree sorts with -i");
  if (!made.Run.Made.Locked.empty()) suite.Count("tree sorts with a folder it may not list");
  if (!made.Run.Made.FolderLinks.empty()) suite.Count("tree sorts with links to folders");
  if (first.Err.find("the same file is already in") != std::string::npos)
    suite.Count("tree sorts that found a twin");
  if (first.Out.find(" kept as: ") != std::string::npos) suite.Count("tree sorts that kept both");
  Finish(suite, made, problems);
}

/// A sort killed at a random change, then run again to the end, or undone,
/// or undone with the undo killed too and run again.
void KillOneTree(Suite& suite, std::uint64_t seed, Switch sortSwitch, const std::string& ramfs) {
  Case made = MakeCase(suite, seed, sortSwitch, ramfs);
  Rng rng(seed * 31 + 7);
  Tree before = Snapshot(made.Root);
  Prediction whole = TreeModel(made.Run, before).Predict();
  std::size_t changes = 4 + 2 * whole.Moved;
  std::size_t at = 1 + rng.Below(changes);
  Launch killed = made.Sort;
  PreloadFakeFileSystem(suite, killed, {"MURV_FAKE_KILL_AT=" + std::to_string(at)});
  Finished cut = Run(suite.Murv, killed, suite.Scratch);
  std::string label = "killed at change " + std::to_string(at);
  Tree now = Snapshot(made.Root);
  std::string problems = CheckWhole(before, now, made.Run.Top);
  if (!problems.empty()) problems = "  after the sort " + label + "\n" + problems;
  suite.Count(cut.Status == 128 + SIGKILL ? "tree sorts killed"
                                          : "tree sorts not reached by the kill");

  std::size_t way = rng.Below(3);
  if (way == 0) {
    // The run again is a sort of the tree the kill left: an entry that
    // stood at a key's name may have moved away meanwhile, so it can
    // differ from one whole run, never from the model.
    Prediction rest = TreeModel(made.Run, now).Predict();
    Finished again = Run(suite.Murv, made.Sort, suite.Scratch);
    problems += Compare("the re-run after " + label, again, rest.Out + Done, rest.Err, rest.After,
                        Snapshot(made.Root));
    suite.Count("tree sorts killed and run again");
  } else {
    if (way == 2) {
      // Aimed within the undo: a move back for each file the sort moved,
      // and a few writes to its journal.
      std::size_t movedAway = 0;
      for (const auto& [path, node] : now) movedAway += node.Kind == 'f' && !before.count(path);
      Finished undoCut =
          Run(suite.Murv, UndoOf(suite, made, 1 + rng.Below(movedAway + 3)), suite.Scratch);
      std::string broken = CheckWhole(before, Snapshot(made.Root), made.Run.Top);
      if (!broken.empty()) problems += "  after the undo was killed\n" + broken;
      if (undoCut.Status == 128 + SIGKILL) suite.Count("tree undos killed");
    }
    Finished undone = Run(suite.Murv, UndoOf(suite, made), suite.Scratch);
    if (undone.Err.find(" not moved back: ") != std::string::npos)
      problems += "  the undo after " + label + ": " + Printable(undone.Err) + "\n";
    std::string difference = DescribeDifference(before, Snapshot(made.Root));
    if (!difference.empty())
      problems += "  the undo after " + label + " did not give the tree back\n" + difference;
    suite.Count(way == 2 ? "tree sorts killed, their undo killed and run again"
                         : "tree sorts killed and undone");
  }
  Finish(suite, made, problems);
}

}  // namespace

void RandomTrees(Suite& suite, std::size_t trees, std::size_t kills) {
  std::string reason;
  std::string ramfs = MountRamfs(reason);
  if (ramfs.empty())
    std::cout << "  (no random trees with varied creation times: " << reason << ")\n" << std::flush;
  for (std::size_t i = 0; i < trees; ++i) {
    std::uint64_t seed = suite.Seed * 1000033 + i;
    suite.Count("random trees");
    for (Switch sortSwitch : AllSwitches)
      SortOneTree(suite, seed * 3 + static_cast<std::uint64_t>(sortSwitch), sortSwitch,
                  i % 2 ? ramfs : std::string());
  }
  if (suite.FakeFs.empty()) {
    std::cout << "  (no tree sorts killed: no --fake-fs)\n";
  } else {
    for (std::size_t i = 0; i < kills; ++i) {
      std::uint64_t seed = suite.Seed * 1000037 + i;
      KillOneTree(suite, seed, AllSwitches[i % AllSwitches.size()], i % 2 ? ramfs : std::string());
    }
  }
  ReleaseRamfs(suite, ramfs);
}

}  // namespace reliability
