// Dry runs and undos over random folders. A dry run changes nothing, not
// even a time stamp, and says what the real run that follows says. An undo
// gives the tree back as it was before the sort: after a whole sort, after
// a sort killed midway, and when the undo itself is killed and run again.
// When the folder changed between the sort and the undo, nothing is lost
// and standard error names exactly the files that could not go back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include "legs.h"
#include "model.h"

namespace reliability {

namespace {

const std::string Leg = "dry run and undo";
const std::string Done = "Finished !\n";
const std::string DryDone = "Finished ! (dry run: nothing was moved)\n";

const std::vector<std::string> UndoMasks = {"*", "*", "*", "*.*", "*.txt", "[!.]*", "* *", "?"};

const std::vector<std::string> UndoFolderNames = {"sorted",    "with blank", "-dash",
                                                  "new\nline", "é-folder",   "trail."};

/// What lstat says of an entry: enough to see that anything was touched.
struct Stamp {
  ino_t Inode = 0;
  nlink_t Links = 0;
  bool Folder = false;
  std::int64_t Modified = 0, Changed = 0;  // nanoseconds
  bool operator==(const Stamp&) const = default;
};

/// Every entry below a folder, by path relative to it, links not followed.
using Stamps = std::map<std::string, Stamp>;

void StampInto(const std::string& root, const std::string& relative, Stamps& stamps) {
  for (const std::string& name : ListingOrder(relative.empty() ? root : root + "/" + relative)) {
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat status;
    if (lstat((root + "/" + path).c_str(), &status) != 0) continue;
    Stamp& stamp = stamps[path];
    stamp.Inode = status.st_ino;
    stamp.Links = status.st_nlink;
    stamp.Folder = S_ISDIR(status.st_mode);
    stamp.Modified = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    stamp.Changed = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
    if (stamp.Folder) StampInto(root, path, stamps);
  }
}

Stamps StampsOf(const std::string& root) {
  Stamps stamps;
  StampInto(root, "", stamps);
  return stamps;
}

/// The paths whose entries differ between two walks, a few of them.
std::string StampDifference(const Stamps& before, const Stamps& after) {
  std::string report;
  for (const auto& [path, stamp] : before) {
    auto found = after.find(path);
    if (found == after.end() || !(found->second == stamp))
      report += "    touched " + Printable(path) + "\n";
  }
  for (const auto& [path, stamp] : after)
    if (!before.count(path)) report += "    appeared " + Printable(path) + "\n";
  return report.substr(0, 2000);
}

/// Every file content and every link target of a tree, with how often.
std::map<std::string, int> Holdings(const Tree& tree) {
  std::map<std::string, int> holdings;
  for (const auto& [path, node] : tree)
    if (node.Kind != 'd') ++holdings[node.Kind + node.Content];
  return holdings;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

/// Standard error with the code position of a failure report left out.
std::string WithoutCodePosition(const std::string& err) {
  static const std::regex position("( in module murv) at [0-9A-F]{8}\\.\n");
  return std::regex_replace(err, position, "$1 at XXXXXXXX.\n");
}

/// What differs between a preview and the real run that followed it: the
/// same output but for the last line, the same exit status.
std::string PreviewDifference(const Finished& preview, const Finished& real) {
  std::string problems, expected = real.Out;
  if (EndsWith(expected, Done))
    expected.replace(expected.size() - Done.size(), Done.size(), DryDone);
  if (preview.Out != expected)
    problems += "  standard output of the preview\n    expected " + Printable(expected) +
                "\n    actual   " + Printable(preview.Out) + "\n";
  if (WithoutCodePosition(preview.Err) != WithoutCodePosition(real.Err))
    problems += "  standard error of the preview\n    real run " + Printable(real.Err) +
                "\n    preview  " + Printable(preview.Err) + "\n";
  if (preview.Status != real.Status || preview.Hung || real.Hung)
    problems += "  exit status " + std::to_string(preview.Status) + " of the preview, " +
                std::to_string(real.Status) + " of the real run\n";
  return problems;
}

/// One entry the sort moved: its name at the top of the folder, where it
/// stands now below the folder, and what the change before the undo did.
struct Moved {
  std::string Name, Path;
  // Replaced: removed from its subfolder and a new file written at its
  // place there, which a file system may give the removed file's inode.
  bool Removed = false, Taken = false, Replaced = false;
};

/// One random folder under one switch, and how every run over it starts.
struct Case {
  Case(Suite& suite, std::uint64_t seed) : Of(suite), Draw(seed) {}
  Suite& Of;
  Rng Draw;
  Switch Sort = Switch::FirstChar;
  std::string Root, Folder, Base, Argument, Mask, Scratch, State, Label, Locale;
  std::string Shown;  // Argument as the lines show it, without a final "/"
  Launch Plain;
  std::vector<std::string> Options;  // the sort's, before the operands
  bool LinkMoves = false;            // the stand-in file system moves by link and unlink
  std::string Problems;
  Tree Original;
  Stamps OriginalStamps;
  std::chrono::steady_clock::duration SortSpan{}, UndoSpan{};

  /// The operands, after "--" when the folder could pass for an option.
  std::vector<std::string> Operands(std::vector<std::string> arguments) const {
    if (Argument[0] == '-') arguments.push_back("--");
    arguments.push_back(Argument);
    return arguments;
  }
  std::vector<std::string> SortArguments(bool dryRun) {
    std::vector<std::string> options = Options;
    if (dryRun)
      options.insert(options.begin() + static_cast<std::ptrdiff_t>(Draw.Below(options.size() + 1)),
                     Draw.Chance(50) ? "-n" : "--dry-run");
    std::vector<std::string> arguments = Operands(options);
    arguments.push_back(Mask);
    arguments.push_back(SwitchArgument(Sort));
    return arguments;
  }
  std::vector<std::string> UndoArguments(bool dryRun) const {
    return Operands(dryRun ? std::vector<std::string>{"-n", "--undo"}
                           : std::vector<std::string>{"--undo"});
  }
  Launch With(std::vector<std::string> arguments) const {
    Launch launch = Plain;
    launch.Arguments = std::move(arguments);
    return launch;
  }
  Finished Run(const Launch& launch) const { return reliability::Run(Of.Murv, launch, Scratch); }
  /// Runs and measures how long it took into `span`.
  Finished Timed(const Launch& launch, std::chrono::steady_clock::duration& span) const {
    auto started = std::chrono::steady_clock::now();
    Finished result = Run(launch);
    span = std::chrono::steady_clock::now() - started;
    return result;
  }
  /// Starts a run and kills it: after its `link`th hard link when the
  /// stand-in file system is in, else after a random part of `span`.
  Finished Killed(Launch launch, std::size_t links, std::chrono::steady_clock::duration span) {
    bool atLink = LinkMoves && links > 0 && Draw.Chance(60);
    if (atLink)
      launch.Environment.push_back("MURV_FAKE_KILL_AFTER_LINK=" +
                                   std::to_string(1 + Draw.Below(links)));
    Running running = Start(Of.Murv, launch, Scratch);
    if (!atLink) {
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
      // The start of a process takes a part of the span that no kill is aimed at.
      std::this_thread::sleep_for(std::chrono::microseconds(micros / 5 + Draw.Below(micros + 1)));
      kill(running.Pid, SIGKILL);
    }
    Finished result = Wait(running);
    if (result.Status == 128 + SIGKILL)
      Of.Count(atLink ? "undo leg kills after a link" : "undo leg kills");
    return result;
  }
  std::size_t Journals() const {
    std::size_t count = 0;
    for (const std::string& name : ListingOrder(State + "/murv"))
      count += EndsWith(name, ".journal");
    return count;
  }
  void Check(bool good, const std::string& problem) {
    if (!good) Problems += "  " + problem + "\n";
  }
  void CheckTree(const Tree& expected, const std::string& when) {
    std::string difference = DescribeDifference(expected, Snapshot(Root));
    if (!difference.empty()) Problems += "  the tree " + when + "\n" + difference;
  }
};

/// An undo after a kill of the sort or of an earlier undo: every file goes
/// back, or is back already, without a line on standard error; only where
/// nothing is left to undo, the one line that says so.
void CheckQuietUndo(Case& c, const Finished& undo, const std::string& when) {
  const std::string& err = undo.Err;
  bool nothing = undo.Status == 1 &&
                 err.rfind("murv: nothing to undo for " + c.Shown + ": ", 0) == 0 &&
                 Occurrences(err, "\n") == 1 + Occurrences(c.Argument, "\n") && err.back() == '\n';
  c.Check(undo.Status == 0 ? err.empty() : nothing,
          when + ": status " + std::to_string(undo.Status) + ", standard error " + Printable(err));
}

/// The entries of the folder's top that the sort moved, found by inode.
std::vector<Moved> MovedEntries(const Case& c, const Stamps& before, const Stamps& after) {
  std::map<ino_t, std::string> now;
  for (const auto& [path, stamp] : after)
    if (!stamp.Folder && path.rfind(c.Folder + "/", 0) == 0)
      now[stamp.Inode] = path.substr(c.Folder.size() + 1);
  std::vector<Moved> moved;
  for (const auto& [path, stamp] : before) {
    if (stamp.Folder || path.rfind(c.Folder + "/", 0) != 0) continue;
    std::string name = path.substr(c.Folder.size() + 1);
    auto found = now.find(stamp.Inode);
    if (name.find('/') == std::string::npos && found != now.end() && found->second != name)
      moved.push_back({name, found->second});
  }
  return moved;
}

/// The subfolders the sort made.
std::vector<std::string> CreatedFolders(const Case& c, const Tree& before, const Tree& after) {
  std::vector<std::string> created;
  for (const auto& [path, node] : after)
    // A folder at a name that a file had before is new too.
    if (node.Kind == 'd' && path.rfind(c.Folder + "/", 0) == 0 &&
        (!before.count(path) || before.at(path).Kind != 'd') &&
        path.find('/', c.Folder.size() + 1) == std::string::npos)
      created.push_back(path);
  return created;
}

bool Same(const Tree& one, const Tree& other) { return DescribeDifference(one, other).empty(); }

bool Holds(const Tree& tree, const std::string& folder) {
  auto next = tree.upper_bound(folder + "/");
  return next != tree.end() && next->first.rfind(folder + "/", 0) == 0;
}

/// The tree an undo leaves after `changed`: every moved entry that can go
/// back is at its name, the subfolders the sort made that are empty are
/// gone. An entry stays when it was removed or its name is taken, or when
/// its name is a subfolder of the sort that still holds one that stays;
/// `stays` gets the names of those that stay but were not removed.
Tree AfterUndo(const Case& c, const Tree& changed, const std::vector<Moved>& moved,
               const std::vector<std::string>& created, std::set<std::string>& stays) {
  std::set<std::string> blocked;
  for (const Moved& entry : moved)
    if (entry.Taken && !entry.Removed) blocked.insert(entry.Name);
  // The new file at a replaced one's place is no file of the sort: it stays.
  for (const Moved& entry : moved)
    if (entry.Replaced) blocked.insert(entry.Name);
  for (;;) {
    Tree expected = changed;
    for (const Moved& entry : moved)
      if (!entry.Removed && !blocked.count(entry.Name)) expected.erase(c.Folder + "/" + entry.Path);
    std::set<std::string> standing;
    for (const std::string& folder : created)
      if (Holds(expected, folder))
        standing.insert(folder);
      else
        expected.erase(folder);
    bool more = false;
    for (const Moved& entry : moved)
      if (!entry.Removed && !blocked.count(entry.Name) &&
          standing.count(c.Folder + "/" + entry.Name))
        more |= blocked.insert(entry.Name).second;
    if (more) continue;
    for (const Moved& entry : moved)
      if (!entry.Removed && !blocked.count(entry.Name))
        expected[c.Folder + "/" + entry.Name] = changed.at(c.Folder + "/" + entry.Path);
    stays = blocked;
    return expected;
  }
}

/// A dry run, the real sort, a preview of the undo and the undo; the
/// entries the sort moved.
std::vector<Moved> DryRunSortAndUndo(Case& c) {
  Suite& suite = c.Of;
  // A dry run.
  Finished dry = c.Run(c.With(c.SortArguments(true)));
  c.CheckTree(c.Original, "after the dry run");
  std::string touched = StampDifference(c.OriginalStamps, StampsOf(c.Root));
  if (!touched.empty()) c.Problems += "  the dry run touched entries\n" + touched;
  // It may make the journals' folder, as the real run would, and nothing in it.
  Tree state = Snapshot(c.State);
  state.erase("murv");
  c.Check(state.empty(), "the dry run wrote a journal");
  // The real run, and the same words but for the last line.
  Finished real = c.Timed(c.With(c.SortArguments(false)), c.SortSpan);
  std::string problems = PreviewDifference(dry, real);
  if (!problems.empty())
    c.Problems += "  the dry run said another thing than the sort\n" + problems;
  suite.Count("dry runs compared with the real run");
  suite.Count("dry run lines compared", Occurrences(real.Out + real.Err, "\n"));
  if (real.Out.find(" kept as: ") != std::string::npos)
    suite.Count("dry runs naming kept-as names");
  if (real.Err.find(" not moved: ") != std::string::npos)
    suite.Count("dry runs with not-moved lines");
  if (real.Err.find("Exception ") != std::string::npos)
    suite.Count("dry runs ended by a failure report");
  if (c.Plain.AsNobody) suite.Count("dry runs as nobody");

  Tree sorted = Snapshot(c.Root);
  Stamps sortedStamps = StampsOf(c.Root);
  c.Check(Holdings(sorted) == Holdings(c.Original), "the sort lost or doubled a file or link");
  std::vector<Moved> moved = MovedEntries(c, c.OriginalStamps, sortedStamps);
  bool journal = c.Journals() > 0;
  c.Check(journal || Same(sorted, c.Original), "the sort changed the folder and kept no journal");

  // The preview of the undo changes nothing, its journal neither.
  state = Snapshot(c.State);
  Stamps stateStamps = StampsOf(c.State);
  Finished preview = c.Run(c.With(c.UndoArguments(true)));
  c.CheckTree(sorted, "after the preview of the undo");
  touched = StampDifference(sortedStamps, StampsOf(c.Root)) +
            StampDifference(stateStamps, StampsOf(c.State));
  if (!touched.empty() || !Same(state, Snapshot(c.State)))
    c.Problems += "  the preview of the undo touched entries or the journal\n" + touched;
  Finished undo = c.Timed(c.With(c.UndoArguments(false)), c.UndoSpan);
  problems = PreviewDifference(preview, undo);
  if (!problems.empty())
    c.Problems += "  the preview said another thing than the undo\n" + problems;
  suite.Count("undo previews compared with the undo");

  c.CheckTree(c.Original, "after the undo");
  c.Check(undo.Status == (journal ? 0 : 1),
          "the undo ended with status " + std::to_string(undo.Status));
  c.Check(!journal || undo.Err.empty(), "the undo said on standard error " + Printable(undo.Err));
  c.Check(Occurrences(undo.Out, " moved back to: " + c.Shown + "/\n") == moved.size(),
          "the undo did not name each of the " + std::to_string(moved.size()) + " moved files");
  if (!moved.empty()) {
    suite.Count("undos of whole sorts");
    suite.Count("undo files and links moved back", moved.size());
    if (!c.Options.empty()) suite.Count("undos of sorts with --keep-both");
    if (c.Plain.AsNobody) suite.Count("undos as nobody");
  }
  return moved;
}

/// A sort killed at a random point, then an undo.
void KilledSort(Case& c, std::size_t moves) {
  Finished killed = c.Killed(c.With(c.SortArguments(false)), moves, c.SortSpan);
  Tree between = Snapshot(c.Root);
  Stamps stamps = StampsOf(c.Root);
  if (std::any_of(stamps.begin(), stamps.end(),
                  [](const auto& entry) { return entry.second.Links > 1 && !entry.second.Folder; }))
    c.Of.Count("undos of sorts killed between link and unlink");
  Finished undo = c.Run(c.With(c.UndoArguments(false)));
  c.CheckTree(c.Original,
              "after a sort killed with status " + std::to_string(killed.Status) + " and an undo");
  c.Check(undo.Status == 0 || (undo.Status == 1 && Same(between, c.Original)),
          "the undo after the killed sort ended with status " + std::to_string(undo.Status) + ": " +
              Printable(undo.Err));
  CheckQuietUndo(c, undo, "the undo after the killed sort");
  c.Of.Count("undos of killed sorts");
  if (!Same(between, c.Original)) c.Of.Count("undos of sorts killed after a change");
}

/// A whole sort, an undo killed at a random point, and the undo again.
void KilledUndo(Case& c, std::size_t moves) {
  c.Run(c.With(c.SortArguments(false)));
  Tree sorted = Snapshot(c.Root);
  Finished killed = c.Killed(c.With(c.UndoArguments(false)), moves, c.UndoSpan);
  Tree between = Snapshot(c.Root);
  Finished again = c.Run(c.With(c.UndoArguments(false)));
  c.CheckTree(c.Original, "after an undo killed with status " + std::to_string(killed.Status) +
                              " and the undo again");
  c.Check(again.Status == 0 || (again.Status == 1 && Same(between, c.Original)),
          "the undo run again ended with status " + std::to_string(again.Status) + ": " +
              Printable(again.Err));
  CheckQuietUndo(c, again, "the undo run again after the killed undo");
  c.Of.Count("undos killed and run again");
  if (!Same(between, sorted) && !Same(between, c.Original)) c.Of.Count("undos killed in mid-undo");
}

/// A whole sort, then files removed from their subfolders and old names
/// taken by new files, then the undo.
void ChangedFolder(Case& c) {
  Stamps before = StampsOf(c.Root);
  c.Run(c.With(c.SortArguments(false)));
  Tree sorted = Snapshot(c.Root);
  std::vector<Moved> moved = MovedEntries(c, before, StampsOf(c.Root));
  if (moved.empty()) return;
  std::vector<std::string> created = CreatedFolders(c, c.Original, sorted);
  // Now and then one file both: nothing is left to move back, and its
  // name holds another file.
  bool both = c.Draw.Chance(25);
  std::size_t changes = 0;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    Moved& entry = moved[i];
    std::size_t choice = c.Draw.Below(100);
    bool remove = choice < 20 || (both && i == 0),
         take = (choice >= 20 && choice < 40) || (both && i == 0),
         replace = choice >= 40 && choice < 50 && !(both && i == 0);
    if (changes == 0 && i + 1 == moved.size()) remove = true;
    if (remove) {
      // Deleted, or taken out of the folder.
      std::string path = c.Base + "/" + entry.Path;
      entry.Removed = c.Draw.Chance(50)
                          ? unlink(path.c_str()) == 0
                          : rename(path.c_str(),
                                   (c.Root + "/outside/removed " + std::to_string(i)).c_str()) == 0;
    }
    if (take) entry.Taken = WriteFile(c.Base + "/" + entry.Name, "new at " + entry.Name);
    if (replace) {
      // Made right after the removal, the new file is likely to get the
      // removed one's inode where the file system hands them out again.
      std::string path = c.Base + "/" + entry.Path;
      entry.Replaced = unlink(path.c_str()) == 0 && WriteFile(path, "replaced " + entry.Name);
      if (entry.Replaced && c.Plain.AsNobody) chown(path.c_str(), NobodyId, NobodyId);
    }
    changes += entry.Removed || entry.Taken || entry.Replaced;
  }
  Tree changed = Snapshot(c.Root);
  std::set<std::string> stays;
  Tree expected = AfterUndo(c, changed, moved, created, stays);

  Finished undo = c.Run(c.With(c.UndoArguments(false)));
  Tree after = Snapshot(c.Root);
  c.Check(Holdings(after) == Holdings(changed),
          "the undo of the changed folder lost or doubled a file or link");
  std::string difference = DescribeDifference(expected, after);
  if (!difference.empty())
    c.Problems += "  the tree after the undo of a changed folder\n" + difference;
  // A file whose old name is taken waits in its subfolder for the next
  // undo, and the sort with it; a file that is gone holds nothing up.
  bool waits = std::any_of(moved.begin(), moved.end(), [&](const Moved& entry) {
    return !entry.Removed && !entry.Replaced && stays.count(entry.Name);
  });
  c.Check(undo.Status == (waits ? 1 : 0),
          "the undo of the changed folder ended with status " + std::to_string(undo.Status));
  std::size_t named = 0;
  for (const Moved& entry : moved) {
    if (!entry.Removed && !stays.count(entry.Name)) continue;
    ++named;
    const std::string line = "file: " + entry.Name + " not moved back: ";
    c.Check(undo.Err.find(line) != std::string::npos,
            std::string("no line on standard error for ") + Printable(entry.Name) +
                (entry.Removed ? ", removed" : "") + (entry.Taken ? ", its name taken" : "") +
                (entry.Replaced ? ", replaced in its subfolder" : ""));
    // A replaced file is another file, told by its identity; where only
    // its size and time tell it, a changed one.
    if (entry.Replaced)
      c.Check(
          undo.Err.find(line + "another file has its name in the subfolder now\n") !=
                  std::string::npos ||
              undo.Err.find(line + "it was changed after the sort") != std::string::npos,
          "a file replaced in its subfolder was not named as another file: " + Printable(undo.Err));
    c.Of.Count(entry.Removed && entry.Taken ? "undo files removed and their names taken"
               : entry.Removed              ? "undo files removed before the undo"
               : entry.Replaced             ? "undo files replaced in their subfolders"
               : entry.Taken                ? "undo files whose names were taken"
                                            : "undo files whose names hold a subfolder");
  }
  c.Check(
      Occurrences(undo.Err, " not moved back: ") == named,
      "standard error names other files than those that cannot go back: " + Printable(undo.Err));
  c.Of.Count("undos of changed folders");
}

/// As nobody: a sort, then one subfolder it filled made unsearchable. The
/// undo moves back the rest, names each file of that subfolder with the
/// system's reason and ends with status 1; the sort stays the newest to
/// undo, and once the subfolder can be searched again, the next undo gives
/// back the whole tree.
void UnsearchableSubfolder(Case& c) {
  Stamps before = StampsOf(c.Root);
  c.Run(c.With(c.SortArguments(false)));
  std::vector<Moved> moved = MovedEntries(c, before, StampsOf(c.Root));
  if (moved.empty()) return;
  const std::string key = moved[c.Draw.Below(moved.size())].Path;
  const std::string locked = c.Base + "/" + key.substr(0, key.find('/'));
  std::size_t inside = 0;
  for (const Moved& entry : moved)
    inside += entry.Path.rfind(key.substr(0, key.find('/') + 1), 0) == 0;
  Tree sorted = Snapshot(c.Root);
  chmod(locked.c_str(), 0600);
  Finished first = c.Run(c.With(c.UndoArguments(false)));
  chmod(locked.c_str(), 0755);
  Tree between = Snapshot(c.Root);
  c.Check(Holdings(between) == Holdings(sorted),
          "an undo past an unsearchable subfolder lost or "
          "doubled a file or link");
  c.Check(first.Status == 1, "an undo past an unsearchable subfolder ended with status " +
                                 std::to_string(first.Status));
  c.Check(
      Occurrences(first.Err, " not moved back: " + ErrorText(EACCES, c.Locale) + "\n") == inside,
      "an undo past an unsearchable subfolder named other files than its " +
          std::to_string(inside) + ": " + Printable(first.Err));
  Finished second = c.Run(c.With(c.UndoArguments(false)));
  c.Check(second.Status == 0 && second.Err.empty(),
          "the undo after the subfolder could be searched again: status " +
              std::to_string(second.Status) + ", " + Printable(second.Err));
  c.CheckTree(c.Original, "after the undo once the subfolder could be searched again");
  c.Of.Count("undos past an unsearchable subfolder");
}

/// As nobody: a sort of the folder made read-only, so that no subfolder can
/// be made; then folders of the user's at the keys' names. The undo takes
/// back what the sort moved into existing subfolders and leaves the user's
/// folders where they are.
void FailedCreations(Case& c) {
  chmod(c.Base.c_str(), 0555);
  c.Run(c.With(c.SortArguments(false)));
  chmod(c.Base.c_str(), 0755);
  Tree sorted = Snapshot(c.Root);
  std::size_t made = 0;
  for (const std::string& name : ListingOrder(c.Base)) {
    std::string key = KeyOf(c.Sort, c.Base, name, c.Locale);
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
        key == NoUsableDate)
      continue;
    std::string folder = c.Base + "/" + key;
    if (mkdir(folder.c_str(), 0755) == 0) {
      chown(folder.c_str(), NobodyId, NobodyId);
      ++made;
    }
  }
  if (made == 0) return;
  Tree expected = Snapshot(c.Root);
  Finished undo = c.Run(c.With(c.UndoArguments(false)));
  Tree after = Snapshot(c.Root);
  c.Check(Holdings(after) == Holdings(sorted),
          "the undo of a sort whose subfolders could not be "
          "made lost or doubled a file or link");
  for (const auto& [path, node] : expected)
    if (node.Kind == 'd')
      c.Check(after.count(path) && after.at(path).Kind == 'd',
              "the undo removed a folder the sort could not make: " + Printable(path));
  c.Of.Count("undos of sorts whose subfolders could not be made");
}

/// Two sorts of the folder started at once, then two undos: one murv at a
/// time works in it, the other waits and says so once, and the two undos
/// give back the tree the sorts started from, no empty subfolder left.
void ConcurrentRuns(Case& c) {
  Running first = Start(c.Of.Murv, c.With(c.SortArguments(false)), c.Scratch);
  Running second = Start(c.Of.Murv, c.With(c.SortArguments(false)), c.Scratch);
  Finished sorts[] = {Wait(first), Wait(second)};
  c.Check(Holdings(Snapshot(c.Root)) == Holdings(c.Original),
          "two sorts at once lost or doubled a file or link");
  Running undoFirst = Start(c.Of.Murv, c.With(c.UndoArguments(false)), c.Scratch);
  Running undoSecond = Start(c.Of.Murv, c.With(c.UndoArguments(false)), c.Scratch);
  Finished undos[] = {Wait(undoFirst), Wait(undoSecond)};
  for (const Finished& run : {sorts[0], sorts[1], undos[0], undos[1]}) {
    c.Check(!run.Hung, "a run of two at once hung");
    c.Check(Occurrences(run.Err, "murv: waiting for another murv in ") <= 1,
            "a run that waited said so more than once: " + Printable(run.Err));
  }
  c.CheckTree(c.Original, "after two sorts at once and two undos at once");
  c.Of.Count("undo leg sorts and undos two at once");
}

/// A whole sort, then the folder removed and a new one made at its path,
/// holding subfolders and files such as a sort leaves: the new folder
/// inherits nothing, whatever inode it gets, and its undo touches nothing.
void RecreatedFolder(Case& c) {
  c.Run(c.With(c.SortArguments(false)));
  RemoveTree(c.Base);
  mkdir(c.Base.c_str(), 0755);
  for (const char* key : {"txt", "pdf", "a", "noExt"}) {
    mkdir((c.Base + "/" + key).c_str(), 0755);
    WriteFile(c.Base + "/" + key + "/" + key + " file", std::string("the new folder's ") + key);
  }
  WriteFile(c.Base + "/a.txt", "the new folder's own a.txt");
  if (c.Plain.AsNobody) ChownTree(c.Root, NobodyId);
  Tree recreated = Snapshot(c.Root);
  Finished undo = c.Run(c.With(c.UndoArguments(false)));
  c.CheckTree(recreated, "of a new folder at a removed folder's path after its undo");
  c.Check(undo.Status == 1 && undo.Err.rfind("murv: nothing to undo for " + c.Shown + ": ", 0) == 0,
          "the undo of a new folder at a removed folder's path ended with status " +
              std::to_string(undo.Status) + ": " + Printable(undo.Err));
  c.Of.Count("undos of a new folder at a removed folder's path");
}

/// Writes `content` over the file at `path`, which keeps its owner and mode.
bool Overwrite(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  return written;
}

/// The path of the newest journal of a case, as murv names it; empty when
/// there is none.
std::string NewestJournal(const Case& c) {
  std::string newest;
  for (const std::string& name : ListingOrder(c.State + "/murv"))
    if (EndsWith(name, ".journal") && name > newest) newest = name;
  return newest.empty() ? newest : c.State + "/murv/" + newest;
}

/// A whole sort, then its journal damaged as a crash, a copy or an editor
/// may leave it: the undo refuses it with the line the model gives, moves
/// nothing, and takes back no older sort in its place; mended, it is undone
/// as ever.
void DamagedJournal(Case& c) {
  c.Run(c.With(c.SortArguments(false)));
  Tree sorted = Snapshot(c.Root);
  std::string path = NewestJournal(c);
  std::optional<std::string> text = path.empty() ? std::nullopt : ReadFile(path);
  std::size_t time = text ? text->find("\ntime\t") : std::string::npos;
  if (time == std::string::npos) return;
  // The model: the damaged text, and the line the reader stops at with why.
  std::string damaged, what;
  std::size_t line = 1;
  switch (c.Draw.Below(4)) {
    case 0: {
      // Cut inside the header, anywhere after its first byte: the whole
      // lines left are good, and then it ends.
      damaged = text->substr(0, 1 + c.Draw.Below(time + 6));
      line = Occurrences(damaged, "\n") + 1;
      what = "the header ends early";
      break;
    }
    case 1:
      damaged = "murv-journal 9" + text->substr(text->find('\n'));
      what = "no murv journal";
      break;
    case 2:
      for (char byte : *text) damaged += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
      what = "no murv journal";
      break;
    default:
      damaged = "murv-journal 1" + text->substr(text->find('\n'));
      line = 2;
      what = "no \"folder\" line in its place";
  }
  if (!Overwrite(path, damaged)) return;
  Finished refused = c.Run(c.With(c.UndoArguments(false)));
  c.CheckTree(sorted, "after the undo of a damaged journal");
  c.Check(refused.Status == 1 && refused.Out.empty() &&
              refused.Err == "murv: cannot undo: " + path + ":" + std::to_string(line) +
                                 ": the journal holds " + what + "\n",
          "the undo of a damaged journal ended with status " + std::to_string(refused.Status) +
              " and said " + Printable(refused.Out + refused.Err));
  c.Check(Overwrite(path, *text), "the journal could not be mended");
  Finished undo = c.Run(c.With(c.UndoArguments(false)));
  c.CheckTree(c.Original, "after the undo of the mended journal");
  c.Check(undo.Status == 0, "the undo of the mended journal ended with status " +
                                std::to_string(undo.Status) + ": " + Printable(undo.Err));
  c.Of.Count("undos refused for a damaged journal");
}

/// Builds the case of folder `seed` under `sortSwitch`.
void RunCase(Suite& suite, std::uint64_t seed, Switch sortSwitch, std::size_t form,
             const std::string& ramfs) {
  Rng design(seed);
  Case c(suite, seed * 31 + static_cast<std::uint64_t>(sortSwitch));
  c.Sort = sortSwitch;
  std::string locale = c.Draw.Pick(Locales()), zone = c.Draw.Pick(TimeZones());
  c.Locale = locale;
  UseTimeZone(zone);
  c.Root = MakeScratchFolder("murv-undo", ramfs);
  c.Folder = design.Pick(UndoFolderNames);
  c.Base = c.Root + "/" + c.Folder;
  std::uint64_t counter = 0;
  BuildFolder(design, c.Root, c.Folder, sortSwitch, locale, !ramfs.empty(), counter);
  // Kills want a pass long enough to land in.
  if (form != 2)
    for (std::size_t i = 0, bulk = 100 + c.Draw.Below(500); i < bulk; ++i)
      WriteFile(c.Base + "/" + RandomName(c.Draw), "bulk " + std::to_string(i));
  // Where the suite sets creation times, now and then a file of 1975, which
  // no date key can hold: the date pass ends in its failure report, and the
  // undo takes back what it moved before.
  std::vector<std::string> names = ListingOrder(c.Base), files;
  for (const std::string& name : names) {
    struct stat status;
    if (lstat((c.Base + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
      files.push_back(name);
  }
  if (!ramfs.empty() && sortSwitch == Switch::Date && !files.empty() && c.Draw.Chance(50)) {
    struct timespec times[2] = {{170000000, 0}, {170000000, 0}};
    utimensat(AT_FDCWD, (c.Base + "/" + c.Draw.Pick(files)).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // Under --keep-both, names already taken in their key's subfolder, so
  // that files are kept under other names and an undo takes those back.
  if (c.Draw.Chance(40)) c.Options.push_back("--keep-both");
  for (std::size_t i = 0; !c.Options.empty() && i < 4 && !files.empty(); ++i) {
    std::string name = c.Draw.Pick(files), key = KeyOf(sortSwitch, c.Base, name, locale);
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
        key == NoUsableDate)
      continue;
    mkdir((c.Base + "/" + key).c_str(), 0755);
    WriteFile(c.Base + "/" + key + "/" + name, "taken in the subfolder " + std::to_string(i));
  }
  c.Plain.AsNobody = suite.Nobody && c.Draw.Chance(40);
  if (c.Plain.AsNobody && c.Draw.Chance(5)) chmod(c.Base.c_str(), 0555);
  if (c.Plain.AsNobody) ChownTree(c.Root, NobodyId);
  c.Scratch = MakeScratchFolder("journals", suite.Scratch);
  c.State = c.Scratch + (c.Plain.AsNobody ? "/state-nobody" : "/state");
  c.Mask = c.Draw.Pick(UndoMasks);
  c.Argument = c.Draw.Chance(50) ? c.Base : c.Folder + (c.Draw.Chance(50) ? "/" : "");
  c.Shown = c.Argument.back() == '/' ? c.Argument.substr(0, c.Argument.size() - 1) : c.Argument;
  if (c.Argument[0] != '/') c.Plain.WorkingDirectory = c.Root;
  c.Plain.Environment = RunEnvironment(locale, zone);
  // Now and then every run under a low descriptor limit: more keys than
  // the limit lets a run keep open, so subfolders are closed and opened again.
  if (c.Draw.Chance(25)) {
    c.Plain.OpenFiles = 24;
    c.Label += " under ulimit -n 24";
    c.Of.Count("undo leg cases under a low descriptor limit");
  }
  // Kills by link count want moves by link and unlink.
  if (!suite.FakeFs.empty() && c.Draw.Chance(form == 2 ? 25 : 50)) {
    std::vector<std::string> settings = {"MURV_FAKE_NO_NOREPLACE=1"};
    if (c.Draw.Chance(25)) settings.push_back("MURV_FAKE_NO_LINKS=1");
    c.LinkMoves = settings.size() == 1;
    PreloadFakeFileSystem(suite, c.Plain, settings);
    for (const std::string& setting : settings) c.Label += " " + setting;
  }
  c.Label = "suite seed " + std::to_string(suite.Seed) + ", case seed " + std::to_string(seed) +
            " switch " + SwitchArgument(sortSwitch) + " mask " + Printable(c.Mask) + " locale " +
            locale + " TZ " + zone + " folder " + Printable(c.Argument) +
            (c.Options.empty() ? "" : " --keep-both") + (c.Plain.AsNobody ? " as nobody" : "") +
            c.Label;
  c.Original = Snapshot(c.Root);
  c.OriginalStamps = StampsOf(c.Root);

  std::vector<Moved> moved = DryRunSortAndUndo(c);
  // The rest starts from the tree the undo gave back.
  if (c.Problems.empty() && !moved.empty()) {
    if (form == 0) KilledSort(c, moved.size());
    if (form == 1) KilledUndo(c, moved.size());
    // As nobody, permissions bind: now and then a subfolder the undo cannot
    // search, or a sort that can make no subfolder.
    if (form == 2 && c.Plain.AsNobody && c.Draw.Chance(40))
      c.Draw.Chance(50) ? UnsearchableSubfolder(c) : FailedCreations(c);
    else if (form == 2)
      ChangedFolder(c);
    if (form == 3) ConcurrentRuns(c);
    if (form == 4) RecreatedFolder(c);
    if (form == 5) DamagedJournal(c);
  }
  if (!c.Problems.empty()) {
    suite.Fail(Leg, c.Label + "\n" + c.Problems +
                        (suite.KeepFailures ? "  kept in " + c.Root + "\n" : ""));
    if (suite.KeepFailures) return;
  }
  RemoveTree(c.Root);
  RemoveTree(c.Scratch);
}

}  // namespace

void DryRunAndUndo(Suite& suite, std::size_t folders) {
  std::string reason;
  std::string ramfs = MountRamfs(reason);
  for (std::size_t i = 0; i < folders; ++i) {
    std::uint64_t seed = suite.Seed * 1000033 + i;
    suite.Count("undo leg folders");
    for (std::size_t s = 0; s < AllSwitches.size(); ++s)
      RunCase(suite, seed, AllSwitches[s], (i + s) % 6, i % 2 ? ramfs : std::string());
  }
  ReleaseRamfs(suite, ramfs);
}

}  // namespace reliability
