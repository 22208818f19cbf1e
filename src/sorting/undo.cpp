// The undo: the newest sort of a folder taken back from its journal.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cli/console.h"
#include "sorting/journal.h"
#include "sorting/sorting.h"

namespace {

/// The newest journal of the folder with `identity` that is not undone.
bool FindJournal(const std::string& identity, std::string& path, SortJournal& journal,
                 std::string& reason) {
  std::string directory, text;
  // No journal folder means no sort has been kept at all.
  if (JournalDirectory(directory, reason, false)) {
    for (const std::string& name : JournalFiles(directory)) {
      path = directory + PathSeparator + name;
      if (ReadWholeFile(path, text) && ParseJournal(text, journal) &&
          journal.Identity == identity && !journal.Undone)
        return true;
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

/// True when `key` names a subfolder inside the folder, which an undo may
/// move files out of and remove.
bool NamesASubfolder(const std::string& key) {
  return !KeyIsTheFolderItself(key) && !KeyLeadsOutside(key);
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
  std::unordered_set<std::string> Created;                // subfolders the sort made
  std::unordered_map<std::string, std::size_t> MovedOut;  // by key, for a dry run
};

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

/// Moves one file back, or says on standard error why it stays.
void MoveBack(Undo& undo, const JournalMove& move, const std::string& folderPath, bool terminal) {
  std::string reason, line;
  bool gone = false;
  const Folder* from = SubfolderOf(undo, move.Key, gone, reason);
  if (from && !EntryExists(*from, move.NewName)) {
    gone = true;
    from = nullptr;
  }
  if (!from) {
    if (!gone) return WriteNotMovedBackLine(move.Name, reason);
    // Moved back by an undo that was cut short; or, in a sort that was
    // cut short, perhaps never moved at all.
    if (move.MovedBack || (!undo.Journal.Ended && EntryExists(undo.Top, move.Name))) return;
    return WriteNotMovedBackLine(move.Name, "it is no longer in its subfolder");
  }
  line.assign("file: ");
  AppendShownName(line, move.Name, terminal);
  line.append(" moved back to: ").append(folderPath).append(1, PathSeparator);
  WriteLine(line);
  MoveOutcome outcome = undo.DryRun ? ProbeMove(*from, move.NewName, &undo.Top, move.Name, reason)
                                    : MoveEntry(*from, move.NewName, undo.Top, move.Name, reason);
  // The old name may be a subfolder the sort made after the file had
  // gone: emptied by the moves back so far, it gives the name back.
  if (outcome == MoveOutcome::NameTaken && undo.Created.count(move.Name)) {
    if (!undo.DryRun && RemoveEmptyFolder(undo.Top, move.Name))
      outcome = MoveEntry(*from, move.NewName, undo.Top, move.Name, reason);
    else if (undo.DryRun && FolderHoldsOnly(undo.Top, move.Name, undo.MovedOut[move.Name]))
      outcome = ProbeMove(*from, move.NewName, nullptr, move.Name, reason);
  }
  if (outcome == MoveOutcome::Moved) ++undo.MovedOut[move.Key];
  if (outcome != MoveOutcome::Moved) WriteNotMovedBackLine(move.Name, reason);
}

}  // namespace

bool RunUndo(const std::string& folderPath, bool dryRun) {
  Folder folder;
  std::string reason, journalPath;
  SortJournal journal;
  if (!IsFolder(folderPath) || !OpenFolder(folderPath, folder, reason)) {
    WriteNotice("murv: nothing to undo: " + folderPath + " is no folder that can be read");
    return false;
  }
  if (!FindJournal(FolderIdentity(folder), journalPath, journal, reason)) {
    CloseFolder(folder);
    WriteNotice("murv: nothing to undo for " + folderPath + ": " + reason);
    return false;
  }
  std::vector<const JournalMove*> moves;
  for (const JournalMove& move : journal.Moves)
    if (!move.Stayed && NamesASubfolder(move.Key)) moves.push_back(&move);
  JournalWriter writer;
  // Written ahead, so that an undo cut short and run again knows which
  // files it has moved back already.
  if (!dryRun && (!OpenJournal(writer, journalPath) || !RecordMovingBack(writer, moves))) {
    CloseJournal(writer);
    CloseFolder(folder);
    return false;
  }
  const PassSettings* pass = FindPass(journal.Switch);
  std::string_view heading = pass ? pass->Heading : "Processing, sort ";
  heading.remove_prefix(std::min(heading.size(), std::string_view("Processing, ").size()));
  WriteLine("Processing, undo of " + std::string(heading) + journal.Mask + "...");
  const bool terminal = StandardOutputIsTerminal();
  Undo undo{folder, journal, dryRun, {}, {journal.Created.begin(), journal.Created.end()}, {}};
  for (auto move = moves.rbegin(); move != moves.rend(); ++move)
    MoveBack(undo, **move, folderPath, terminal);
  CloseKeyFolders(undo.OpenKeys);
  bool marked = true;
  if (!dryRun) {
    for (auto key = journal.Created.rbegin(); key != journal.Created.rend(); ++key)
      if (NamesASubfolder(*key)) RemoveEmptyFolder(folder, *key);
    marked = RecordUndone(writer);
  }
  CloseJournal(writer);
  CloseFolder(folder);
  WriteLine(dryRun ? "Finished ! (dry run: nothing was moved)" : "Finished !");
  return marked;
}
