// The undo: the newest sort of a folder taken back from its journal.
#include <algorithm>
#include <unordered_map>

#include "console/console.h"
#include "sorting/journal.h"
#include "sorting/sorting.h"
#include "sorting/tree_walk.h"

namespace {

/// The bytes of the open journal `file`, read a piece at a time where asked.
JournalSource FileSource(FileHandle file) {
  return [file](std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got,
                std::string& why) { return ReadFileAt(file, offset, buffer, size, got, why); };
}

/// The newest journal of the folder with `identity` that is not undone,
/// found in `directory`, read, and left open for reading in `opened`, as
/// the undo reads its moves' identities again; false with the reason when
/// there is none, or with `refused` set and the line to show in `reason` when the newest
/// journal of the folder cannot be read whole or breaks the rules of a
/// journal: it is never passed over for an older one.
bool FindJournal(const std::string& identity, JournalFolder& directory, std::string& name,
                 SortJournal& journal, FileHandle& opened, std::string& reason, bool& refused) {
  refused = false;
  // No journal folder means no sort has been kept at all; a folder without
  // an identity has none.
  if (!identity.empty() && OpenJournalFolder(directory, reason, false)) {
    const std::string digest = JournalDigest(identity);
    for (const std::string& file : JournalFiles(directory)) {
      // Another folder's journal is not read at all, whatever it holds.
      if (!IsJournalOf(file, digest)) continue;
      name = file;
      const std::string path = directory.Path + PathSeparator + file;
      // Only a name that says whose journal it is makes it this folder's
      // before it is read.
      const bool named = !IsJournalOf(file, std::string());
      FileHandle handle = OpenJournalFile(directory, file, false, reason);
      // Read a piece at a time: the text of a large sort's journal would
      // take more room than the moves it tells of.
      const JournalSource source = FileSource(handle);
      JournalProblem problem;
      char first = 0;
      std::size_t got = 0;
      JournalRead read = JournalRead::Unreadable;
      if (handle != NoFile && ReadFileAt(handle, 0, &first, 1, got, reason))
        read = got == 0 ? JournalRead::Good : ReadJournal(source, journal, &problem, reason);
      bool good = read == JournalRead::Good && got != 0;
      if (good && IsIdentityOf(journal.Identity, identity) && !journal.Undone) {
        opened = handle;
        return true;
      }
      CloseFile(handle);
      if (read == JournalRead::Unreadable) {
        if (!named) continue;
        refused = true;
        reason = "murv: cannot undo: " + path + ": the journal cannot be read: " + reason;
        return false;
      }
      // A sort stopped before its first record changed nothing.
      if (got == 0 || good) continue;
      // An older name's journal whose header does not say it is this
      // folder's is not this folder's to judge.
      if (!named && !IsIdentityOf(journal.Identity, identity)) continue;
      refused = true;
      reason = "murv: cannot undo: " + path + ":" + std::to_string(problem.Line) +
               ": the journal holds " + problem.What;
      return false;
    }
  } else if (!reason.empty()) {
    // A folder that is not the user's own is never read: anyone else who
    // can write in it could plant a journal there.
    reason += ", so no journal in it is read";
    return false;
  }
  reason = "no sort of it is left to undo";
  return false;
}

/// True when the subfolder `key` of `folder` is a real folder that holds
/// `entries` entries, no more.
bool FolderHoldsOnly(const Folder& folder, const std::string& key, std::size_t entries) {
  Folder keyFolder;
  std::string reason;
  if (ProbeKeyFolder(folder, key, keyFolder, reason) != KeyState::Folder) return false;
  CloseFolder(keyFolder);
  Folder opened;
  FileList list;
  if (!OpenFolder(folder.Path + PathSeparator + key, opened, reason)) return false;
  bool listed = SearchFolder(opened, "*", list, reason);
  CloseFolder(opened);
  std::size_t count = 0;
  for (std::size_t i = 0; i < list.Ends.size(); ++i)
    if (NameAt(list, i) != "." && NameAt(list, i) != "..") ++count;
  return listed && count == entries;
}

/// One undo over an open folder.
struct Undo {
  const Folder& Top;
  const SortJournal& Journal;
  bool DryRun;
  KeyFolders OpenKeys;
  std::unordered_map<std::string, std::size_t> MovedOut;  // by key, for a dry run
  /// In a dry run: key, NUL, name of each file moved back out of a key's
  /// subfolder, which in a tree may be a folder a file goes back into.
  FolderNames LeftKeys;
  std::size_t Stayed = 0;      // files still in their subfolders for a reason that may pass
  std::size_t Considered = 0;  // files with a line of their own, for the closing count
  /// A sort of a tree's: the source folder last opened, by its number.
  std::uint32_t SourceIndex = 0;
  Folder Source;
  std::string SourceReason;  // why it could not be opened; empty when open
};

/// The path below the sorted folder of the source folder `index`, names
/// joined by the separator; empty for the sorted folder itself.
std::string SourcePath(const SortJournal& journal, std::uint32_t index) {
  std::string path;
  for (; index != 0; index = journal.Sources[index - 1].Parent)
    path.insert(
        0, journal.Sources[index - 1].Name + (path.empty() ? "" : std::string(1, PathSeparator)));
  return path;
}

/// A move the undo takes back, with what the journal tells of it beyond
/// what it holds of every move.
struct TakenMove {
  const JournalMove& Move;
  std::uint32_t From;  // the folder its file came from (FromOf)
  /// Its identity as the sort recorded it; nullptr when the journal could
  /// not be read again, for the reason `Unread`.
  const EntryIdentity* Recorded;
  const std::string& Unread;
};

/// The folder the file of `move` came from, open: the sorted folder, or a
/// source folder of a sort of a tree found down from it by the identity of
/// each folder on the way; nullptr with the reason when it cannot be.
const Folder* HomeOf(Undo& undo, const TakenMove& move, std::string& reason) {
  if (move.From == 0) return &undo.Top;
  if (move.From != undo.SourceIndex) {
    CloseFolder(undo.Source);
    undo.SourceIndex = move.From;
    std::vector<PathStep> steps;
    for (std::uint32_t at = move.From; at != 0; at = undo.Journal.Sources[at - 1].Parent) {
      const SourceFolder& source = undo.Journal.Sources[at - 1];
      steps.insert(steps.begin(), PathStep{source.Name, source.Identity});
    }
    undo.SourceReason.clear();
    if (!OpenByIdentity(undo.Top, steps, undo.Source, undo.SourceReason) &&
        undo.SourceReason.empty())
      undo.SourceReason = ReplacedReason;
  }
  reason = undo.SourceReason;
  return reason.empty() ? &undo.Source : nullptr;
}

/// The subfolder the sort moved a file of `key` into, open; nullptr when
/// it is gone (`gone`) or cannot be opened, with the reason.
const Folder* SubfolderOf(Undo& undo, const std::string& key, bool& gone, std::string& reason) {
  if (const Folder* open = FindKeyFolder(undo.OpenKeys, key)) return open;
  Folder folder;
  KeyState state = ProbeKeyFolder(undo.Top, key, folder, reason);
  gone = state == KeyState::Missing;
  if (state != KeyState::Folder) return nullptr;
  return KeepKeyFolder(undo.OpenKeys, key, std::move(folder));
}

/// True when the subfolder `key` of the folder is the one the sort created,
/// by the identity its journal recorded, and is a real folder.
bool IsCreatedSubfolder(const Undo& undo, const std::string& key) {
  auto recorded = undo.Journal.CreatedIds.find(key);
  if (recorded == undo.Journal.CreatedIds.end()) {
    // A subfolder announced but never recorded as made is the user's when
    // its creation failed: the records after the announcement say so. Only
    // where none follows (the sort was cut short right there) and in a
    // journal of version 1, which records no creation, is an empty folder
    // all that can be asked for.
    if (key == undo.Journal.CutAfterSubfolder) return true;
    return undo.Journal.Version1 &&
           std::find(undo.Journal.Created.begin(), undo.Journal.Created.end(), key) !=
               undo.Journal.Created.end();
  }
  Folder folder;
  std::string reason;
  if (ProbeKeyFolder(undo.Top, key, folder, reason) != KeyState::Folder) return false;
  EntryIdentity now;
  bool same = ReadFolderIdentity(folder, now) &&
              MatchIdentity(recorded->second, now) == IdentityMatch::Same;
  CloseFolder(folder);
  return same;
}

/// Where a file of the sort is now.
enum class Found { There, Gone, Another, Changed, Unreachable };

/// Looks for the file the sort moved by `move` in its subfolder. Only a
/// file that is not there is Gone: whatever else keeps it from being
/// looked at or told from another file is a reason that may pass.
Found Find(Undo& undo, const TakenMove& taken, const Folder*& from, std::string& reason) {
  const JournalMove& move = taken.Move;
  bool gone = false;
  from = SubfolderOf(undo, KeyOf(undo.Journal, move), gone, reason);
  if (!from) return gone ? Found::Gone : Found::Unreachable;
  // Without the identity the sort recorded, the file cannot be told from
  // another at its place: it waits for the next undo.
  if (!taken.Recorded) {
    reason = "its journal cannot be read again: " + taken.Unread;
    return Found::Unreachable;
  }
  EntryIdentity now;
  const bool generation = taken.Recorded->Parts & EntryIdentity::Generation;
  switch (ReadEntryIdentity(*from, NewNameOf(undo.Journal, move), generation, now, reason)) {
    case EntryLook::Found: break;
    case EntryLook::Missing: return Found::Gone;
    case EntryLook::Unreadable: return Found::Unreachable;
  }
  switch (MatchMove(*taken.Recorded, now)) {
    case MoveMatch::Same: return Found::There;
    case MoveMatch::Another: return Found::Another;
    case MoveMatch::Changed: return Found::Changed;
    case MoveMatch::Unknown: break;
  }
  if (reason.empty()) reason = "the file system no longer tells which file it is";
  return Found::Unreachable;
}

/// True when the file of `move` is at its old name in the folder: that
/// same file, where the journal knows it.
bool AtOldName(const Undo& undo, const TakenMove& taken, const Folder* home) {
  EntryIdentity now;
  std::string reason;
  if (!home || !taken.Recorded) return false;
  const bool generation = taken.Recorded->Parts & EntryIdentity::Generation;
  return ReadEntryIdentity(*home, NameOf(undo.Journal, taken.Move), generation, now, reason) ==
             EntryLook::Found &&
         MatchMove(*taken.Recorded, now) == MoveMatch::Same;
}

/// Moves one file back, or says on standard error why it stays.
void MoveBack(Undo& undo, const TakenMove& taken, const std::string& folderPath, bool terminal) {
  const JournalMove& move = taken.Move;
  std::string reason, line;
  const Folder* from = nullptr;
  Found found = Find(undo, taken, from, reason);
  const std::string_view name = NameOf(undo.Journal, move), newName = NewNameOf(undo.Journal, move);
  std::string homeReason;
  const Folder* home = HomeOf(undo, taken, homeReason);
  // A file of a subfolder is named by its path below the folder, shown as
  // its name is: the journal keeps the folders' names as it keeps names.
  const std::string below = ShownName(undo.Top, SourcePath(undo.Journal, taken.From));
  std::string shown = ShownName(undo.Top, name);
  if (!below.empty()) shown.insert(0, below + PathSeparator);
  // A file the sort found at its target already is back once its old name
  // holds it again, under both names.
  if (move.Joined && found == Found::There && AtOldName(undo, taken, home)) return;
  // Moved back by an undo that was cut short; or, in a sort that was cut
  // short, perhaps never moved at all.
  if (found != Found::There && (move.MovedBack || !undo.Journal.Ended) &&
      AtOldName(undo, taken, home))
    return;
  if (found == Found::Gone && move.MovedBack) return;
  ++undo.Considered;
  switch (found) {
    case Found::There: break;
    case Found::Unreachable: ++undo.Stayed; return WriteNotMovedBackLine(shown, reason);
    case Found::Another:
      return WriteNotMovedBackLine(shown, "another file has its name in the subfolder now");
    case Found::Gone: return WriteNotMovedBackLine(shown, "it is no longer in its subfolder");
    case Found::Changed:
      return WriteNotMovedBackLine(shown,
                                   "it was changed after the sort, and the file system cannot "
                                   "tell it from a new file at its place");
  }
  // The subfolder it came from is gone or another one now: the file stays
  // where the sort put it, as a file gone from there would.
  if (!home && homeReason == ReplacedReason)
    return WriteNotMovedBackLine(shown, "the subfolder it came from is gone or was replaced");
  if (!home) {
    ++undo.Stayed;
    return WriteNotMovedBackLine(shown, homeReason);
  }
  line.assign("file: ");
  AppendShownName(line, shown, terminal);
  line.append(" moved back to: ").append(folderPath).append(1, PathSeparator);
  if (!below.empty()) line.append(below).append(1, PathSeparator);
  WriteLine(line);
  // A file that stood at its target already gets its old name back as a
  // further name, and keeps the one it had in the subfolder.
  // A file found under both names, where no move of the sort can have left
  // it so, is a hard link of the user's that the sort never came to: both
  // names stay.
  bool bothNames = false;
  // A name an earlier file left free in a key's subfolder that is this
  // file's own: the folder was written to already.
  const bool freed = undo.DryRun && !below.empty() &&
                     below.find(PathSeparator) == std::string::npos &&
                     HasName(undo.LeftKeys, std::string(below).append(1, '\0').append(name));
  MoveOutcome outcome = undo.DryRun
                            ? ProbeMove(*from, newName, freed ? nullptr : home, name, reason)
                        : move.Joined ? LinkEntry(*from, newName, *home, name, reason)
                                      : MoveEntry(*from, newName, *home, name, reason, &bothNames);
  if (bothNames && outcome == MoveOutcome::NameTaken) return;
  // The old name may be a subfolder the sort made after the file had
  // gone: emptied by the moves back so far, it gives the name back.
  if (outcome == MoveOutcome::NameTaken && home == &undo.Top &&
      IsCreatedSubfolder(undo, std::string(name))) {
    if (!undo.DryRun && RemoveEmptyFolder(undo.Top, std::string(name)))
      outcome = MoveEntry(*from, newName, undo.Top, name, reason);
    else if (undo.DryRun &&
             FolderHoldsOnly(undo.Top, std::string(name), undo.MovedOut[std::string(name)]))
      outcome = ProbeMove(*from, newName, nullptr, name, reason);
  }
  if (outcome == MoveOutcome::Moved) {
    if (!move.Joined) ++undo.MovedOut[KeyOf(undo.Journal, move)];
    if (undo.DryRun && !move.Joined)
      AddName(undo.LeftKeys, KeyOf(undo.Journal, move) + '\0' + std::string(newName));
  } else {
    ++undo.Stayed;
    WriteNotMovedBackLine(shown, reason);
  }
}

/// Removes the subfolders the sort created, newest first, where each is
/// still that same folder and empty.
void RemoveCreated(const Undo& undo) {
  const std::vector<std::string>& created = undo.Journal.Created;
  for (auto key = created.rbegin(); key != created.rend(); ++key)
    if (IsCreatedSubfolder(undo, *key)) RemoveEmptyFolder(undo.Top, *key);
}

/// Opens the folder and takes its lock, waiting for another murv that
/// holds it; false with a line on standard error when it cannot be read.
bool OpenAndLock(const std::string& folderPath, Folder& folder, bool dryRun) {
  std::string reason;
  if (!IsFolder(folderPath) || !OpenFolder(folderPath, folder, reason)) {
    WriteNotice("murv: nothing to undo: " + folderPath + " is no folder that can be read");
    return false;
  }
  if (!dryRun) WaitForFolder(folder, folderPath);
  return true;
}

/// What to do when files wait in their subfolders for another undo.
std::string UndoAgainAdvice(const std::string& folderPath) {
  return "; mend what is said above and run murv --undo " + folderPath +
         " again, or move them out of their subfolders yourself";
}

}  // namespace

bool RunUndo(const std::string& folderPath, bool dryRun) {
  Folder folder;
  std::string reason, journalName;
  JournalFolder directory;
  SortJournal journal;
  FileHandle file = NoFile;
  bool refused = false;
  if (!OpenAndLock(folderPath, folder, dryRun)) return false;
  if (!FindJournal(FolderIdentity(folder), directory, journalName, journal, file, reason,
                   refused)) {
    CloseJournalFolder(directory);
    CloseFolder(folder);
    WriteNotice(refused ? reason : "murv: nothing to undo for " + folderPath + ": " + reason);
    return false;
  }
  folder.Utf8Names = !journal.Version1;
  JournalWriter writer;
  writer.Notify = WriteNotice;
  // Written ahead, so that an undo cut short and run again knows which
  // files it has moved back already. A dry run opens it and asks for room
  // for those records all the same, writing nothing, so that it stops
  // where the real undo would.
  if (!OpenJournal(writer, directory, journalName, journal.Size, dryRun, reason)) {
    WriteNotice(reason);
    CloseFile(file);
    CloseJournal(writer);
    CloseFolder(folder);
    return false;
  }
  if (!RecordMovingBack(writer, journal)) {
    CloseFile(file);
    CloseJournal(writer);
    CloseFolder(folder);
    return false;
  }
  const PassSettings* pass = FindPass(journal.Switch);
  std::string_view heading = pass ? pass->Heading : "Processing, sort ";
  heading.remove_prefix(std::min(heading.size(), std::string_view("Processing, ").size()));
  WriteLine("Processing, undo of " + std::string(heading) + journal.Mask + "...");
  const bool terminal = StandardOutputIsTerminal();
  Undo undo{folder, journal, dryRun, {}, {}, {}, 0, 0, 0, {}, {}};
  if (FoldsCase(folder)) undo.LeftKeys.Fold = FoldedName;
  // Newest first, a part of the moves at a time: the identities the sort
  // recorded are read again for each part, never held for all of them.
  const JournalSource source = FileSource(file);
  std::vector<EntryIdentity> identities;
  std::string unread;
  for (std::size_t mark = journal.Marks.size(); mark-- > 0;) {
    const std::size_t first = mark * MovesPerMark;
    unread.clear();
    const bool read = ReadMoveIdentities(source, journal, mark, identities, unread);
    for (std::size_t index = std::min(first + MovesPerMark, journal.Moves.size());
         index-- > first;) {
      const JournalMove& move = journal.Moves[index];
      if (!IsTakenBack(journal, move)) continue;
      const TakenMove taken{move, FromOf(journal, index),
                            read ? &identities[index - first] : nullptr, unread};
      MoveBack(undo, taken, folderPath, terminal);
    }
  }
  CloseFile(file);
  CloseKeyFolders(undo.OpenKeys);
  CloseFolder(undo.Source);
  // A sort is taken back only once no file waits in a subfolder for
  // another try; until then it stays the newest to undo.
  bool done = undo.Stayed == 0;
  if (!dryRun) {
    RemoveCreated(undo);
    if (done) done = RecordUndone(writer);
  }
  CloseJournal(writer);
  CloseFolder(folder);
  WriteLine(dryRun ? "Finished ! (dry run: nothing was moved)" : "Finished !");
  if (journal.Short) {
    WriteNotice(
        "murv: the journal of this sort ends early: the files it moved after its end "
        "stay sorted");
  }
  // One closing line says how many stayed and, when some may still go
  // back, what to do about them.
  WriteNotMovedBackCount(undo.Considered,
                         undo.Stayed > 0 ? UndoAgainAdvice(folderPath) : std::string());
  return done && !journal.Short;
}
