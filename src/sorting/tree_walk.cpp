#include "sorting/tree_walk.h"

#include <algorithm>

namespace {

// The top, the folder being left and the one being entered, and one more
// while a closed folder is opened again name by name.
constexpr std::size_t MinimumBudget = 4;

/// A folder on the path from the top to where the walk is.
struct Frame {
  PathStep Step;  // its name in the folder above, and its identity
  Folder Open;    // Descriptor -1 while closed to spare descriptors
  std::vector<std::string> Subfolders;
  std::size_t Next = 0;
  std::size_t BelowSize = 0;  // bytes of the path below the top, up to it
};

bool IsOpen(const Folder& folder) { return folder.Descriptor >= 0; }

/// Lists `folder` whole into `list`, and its subfolders in byte order of
/// their names into `names`; false with the reason when the folder cannot
/// be listed. The visit is handed the same listing, so a folder is listed
/// once for its subfolders and its files alike.
bool ListSubfolders(const Folder& folder, FileList& list, std::vector<std::string>& names,
                    std::string& reason) {
  bool listed = SearchFolder(folder, "*", list, reason);
  for (std::size_t i = 0; listed && i < list.Ends.size(); ++i) {
    std::string_view name = NameAt(list, i);
    if (name != "." && name != ".." && IsFolderEntry(folder, name, KindAt(list, i)))
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return listed;
}

/// Hands the folder just listed to the visit, then lets its listing go.
void VisitFolder(const TreeWalk& walk, const Folder& open, std::string_view below,
                 const EntryIdentity& identity, FileList& listing) {
  WalkedFolder folder{open, below, identity, listing};
  if (walk.Visit) walk.Visit(folder);
  ClearList(listing);
}

/// True when `identity` is one of the folders never entered.
bool NeverEntered(const TreeWalk& walk, const EntryIdentity& identity) {
  return std::any_of(walk.NeverEnter.begin(), walk.NeverEnter.end(), [&](const EntryIdentity& x) {
    return (x.Parts & EntryIdentity::Place) && MatchIdentity(x, identity) == IdentityMatch::Same;
  });
}

/// The walk's state: the frames from the top down, and how many are open.
struct Walker {
  const TreeWalk& Walk;
  std::vector<Frame> Frames;  // Frames[0] is the top, borrowed and never closed
  std::string Below;
  std::size_t OpenCount = 1;

  /// Closes open frames nearest the top, never the top nor `keep`, until
  /// `more` folders may be opened within the budget.
  void MakeRoom(std::size_t keep, std::size_t more) {
    const std::size_t budget = std::max<std::size_t>(Walk.OpenBudget, MinimumBudget);
    for (std::size_t i = 1; i < Frames.size() && OpenCount + more > budget; ++i)
      if (i != keep && IsOpen(Frames[i].Open)) {
        CloseFolder(Frames[i].Open);
        --OpenCount;
      }
  }

  /// Opens frame `index` again from the deepest open frame above it;
  /// false with the reason when a folder on the way was replaced.
  bool Reopen(std::size_t index, std::string& reason) {
    std::size_t from = index;
    while (!IsOpen(Frames[from - 1].Open)) --from;
    --from;
    // The way down holds two folders at once: the last one opened and the next.
    MakeRoom(from, 2);
    std::vector<PathStep> steps;
    for (std::size_t i = from + 1; i <= index; ++i) steps.push_back(Frames[i].Step);
    if (!OpenByIdentity(Frames[from].Open, steps, Frames[index].Open, reason)) return false;
    ++OpenCount;
    return true;
  }

  /// Leaves the deepest frame.
  void Pop() {
    Frame& frame = Frames.back();
    if (Frames.size() > 1 && IsOpen(frame.Open)) {
      CloseFolder(frame.Open);
      --OpenCount;
    }
    Frames.pop_back();
    Below.resize(Frames.empty() ? 0 : Frames.back().BelowSize);
  }

  void Skip(const std::string& reason) {
    if (Walk.Skipped) Walk.Skipped(Below, reason);
  }

  /// Takes the next subfolder of the deepest frame, or leaves the frame.
  void Step() {
    std::size_t index = Frames.size() - 1;
    if (Frames[index].Next == Frames[index].Subfolders.size()) return Pop();
    std::string name = Frames[index].Subfolders[Frames[index].Next++];
    std::string reason;
    if (!IsOpen(Frames[index].Open) && !Reopen(index, reason)) {
      // Its remaining subfolders cannot be reached: it is left as skipped.
      Skip(reason);
      return Pop();
    }
    MakeRoom(index, 1);
    Frame child;
    child.Step.Name = name;
    std::size_t size = Below.size();
    if (!Below.empty()) Below.append(1, PathSeparator);
    Below.append(name);
    child.BelowSize = Below.size();
    SubfolderOpen opened = OpenSubfolder(Frames[index].Open, name, child.Open, reason);
    bool entered = opened == SubfolderOpen::Opened;
    if (entered && !ReadFolderIdentity(child.Open, child.Step.Identity)) {
      reason = "its identity cannot be read";
      opened = SubfolderOpen::Unreadable;
      entered = false;
    }
    if (entered && NeverEntered(Walk, child.Step.Identity)) entered = false;
    FileList listing;
    if (entered && !ListSubfolders(child.Open, listing, child.Subfolders, reason)) {
      opened = SubfolderOpen::Unreadable;
      entered = false;
    }
    if (!entered) {
      ClearList(listing);
      CloseFolder(child.Open);
      if (opened == SubfolderOpen::Unreadable) Skip(reason);
      Below.resize(size);
      return;
    }
    ++OpenCount;
    Frames.push_back(std::move(child));
    const Frame& visited = Frames.back();
    VisitFolder(Walk, visited.Open, Below, visited.Step.Identity, listing);
  }
};

}  // namespace

bool OpenByIdentity(const Folder& from, const std::vector<PathStep>& steps, Folder& folder,
                    std::string& reason) {
  const Folder* parent = &from;
  Folder step;
  for (const PathStep& down : steps) {
    Folder next;
    EntryIdentity now;
    SubfolderOpen opened = OpenSubfolder(*parent, down.Name, next, reason);
    bool same = opened == SubfolderOpen::Opened && ReadFolderIdentity(next, now) &&
                MatchIdentity(down.Identity, now) == IdentityMatch::Same;
    CloseFolder(step);
    if (!same) {
      CloseFolder(next);
      if (opened != SubfolderOpen::Unreadable) reason = ReplacedReason;
      return false;
    }
    step = next;
    parent = &step;
  }
  // No step down: the folder itself, opened once more for the caller.
  if (steps.empty() && OpenSubfolder(from, ".", step, reason) != SubfolderOpen::Opened)
    return false;
  folder = step;
  return true;
}

void WalkTree(const Folder& top, const TreeWalk& walk) {
  Walker walker{walk, {}, {}, 1};
  Frame first;
  first.Open = top;
  std::string reason;
  FileList listing;
  if (!ListSubfolders(top, listing, first.Subfolders, reason)) {
    ClearList(listing);
    walker.Skip(reason);
    return;
  }
  walker.Frames.push_back(std::move(first));
  VisitFolder(walk, top, {}, walker.Frames.back().Step.Identity, listing);
  while (!walker.Frames.empty()) walker.Step();
}
