#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "console/console.h"
#include "platform/windows_names.h"
#include "sorting/journal.h"
#include "sorting/prefetch.h"
#include "sorting/sorting.h"
#include "sorting/tree_walk.h"

const PassSettings Passes[3] = {
    {"-d", "Processing, sort by file creation date ", DateKey, true},
    {"-t", "Processing, sort by file extention ", ExtensionKey, false},
    {"-a", "Processing, sort by first character ", FirstCharKey, false},
};

const PassSettings* FindPass(std::string_view sortType) {
  for (const PassSettings& pass : Passes)
    if (pass.Switch == sortType) return &pass;
  return nullptr;
}

std::string KeepBothName(std::string_view name, unsigned n, const LeadByteSet& leadBytes) {
  // A leading dot opens a hidden name, never an extension.
  std::size_t dot = FindLastSeparator(name, ".", leadBytes);
  std::size_t split = dot > 1 ? dot - 1 : name.size();
  std::string result(name.substr(0, split));
  result.append(" (").append(std::to_string(n)).append(")").append(name.substr(split));
  return result;
}

bool KeyIsTheFolderItself(std::string_view key) { return key.empty() || key == "."; }

namespace {

// Files whose keys are formed, and journaled, before the first of them moves.
constexpr std::size_t BatchSize = 1024;

// Beyond this many taken names a file stays where it is.
constexpr unsigned MaxKeepBothTries = 10000;

/// True when `text` holds a byte no name holds; the second byte of a
/// two-byte character may have the value of "\\" and is none.
bool HoldsForbidden(std::string_view text) {
  return FindLastSeparator(text, NameForbidden, LeadBytes) != 0;
}

/// The bytes no name holds, for a message: "/" or "\", "/" or ":".
std::string ForbiddenList() {
  std::string text;
  for (std::size_t i = 0; i < NameForbidden.size(); ++i) {
    if (i > 0) text += i + 1 == NameForbidden.size() ? " or " : ", ";
    text.append(1, '"').append(1, NameForbidden[i]).append(1, '"');
  }
  return text;
}

/// Where a file of one key goes: an open folder, or, in a dry run, a folder
/// that the real pass would have created by now (`Into` nullptr).
struct Destination {
  const Folder* Into = nullptr;
};

/// A folder on the way from Top down to the one being sorted: its number
/// in the pass (from 1, in the walk's order) and in the journal, once
/// recorded there (0 until then; only folders with records are).
struct PathFrame {
  PathStep Step;
  std::uint32_t Number = 0;
  std::uint32_t Recorded = 0;
};

/// One pass over an open folder. A dry run opens existing key folders only
/// to look into them, and keeps what the real pass would have changed in
/// `Gone`, `Created` and `MovedIn`.
struct Pass {
  const Folder& Top;
  const PassOptions& Options;
  JournalWriter* Journal;          // in a dry run, one that writes nothing
  KeyFolders OpenKeys;             // by the name opened
  FolderNames Gone;                // names moved out of Top
  FolderNames Created;             // keys of the folders it made
  std::size_t LongestCreated = 0;  // bytes of the longest of them
  FolderNames MovedIn;             // key, NUL, name
  /// In a dry run of a tree: the subfolder directly under Top, NUL, name
  /// of each file moved out of it; a key's subfolder may be one.
  FolderNames MovedOut;
  /// In a dry run: the folder (by number) and name of the file that took
  /// each of MovedIn.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::string>> MovedFrom;
  /// With IgnoreCase: the subfolder of each key in lower case.
  std::unordered_map<std::string, std::string> CaseKeys;
  /// Whether the inode numbers of the folder's file system tell its files
  /// apart; found out at the first file recorded.
  std::optional<bool> PlaceTold;
  /// Whether its file system gives generation numbers, as it does for the
  /// folder itself: where it does not, no file is opened to ask.
  bool ReadsGenerations = false;
  /// The folder whose files are being sorted: Top, or with a tree one of
  /// its subfolders, then also its path below Top and its number.
  const Folder* From = nullptr;
  std::string Below;
  std::uint32_t FromIndex = 0;
  /// A tree's: the folders from Top down to From.
  std::vector<PathFrame> Path;
  std::vector<std::vector<PathStep>> Steps;  // by number less one, a dry run's way down to each
  std::uint32_t Recorded = 0;                // source folders numbered in the journal so far
  std::uint32_t JournalIn = 0;               // the folder the journal's records are of now
};

/// A file's name as the lines show it: with a tree, its path below Top.
std::string_view DisplayName(const Pass& pass, std::string_view fileName, std::string& buffer) {
  if (pass.Below.empty()) return fileName;
  buffer.assign(pass.Below).append(1, PathSeparator).append(fileName);
  return buffer;
}

/// Records the folder of the files about to be recorded, numbering it and
/// the folders above it in the journal first where they are not yet.
void RecordFrom(Pass& pass) {
  if (!pass.Journal) return;
  std::uint32_t index = 0;
  if (pass.From != &pass.Top)
    for (PathFrame& frame : pass.Path) {
      if (frame.Recorded == 0) {
        RecordSourceFolder(pass.Journal, index, frame.Step.Name, frame.Step.Identity);
        frame.Recorded = ++pass.Recorded;
      }
      index = frame.Recorded;
    }
  if (pass.JournalIn == index) return;
  RecordInFolder(pass.Journal, index);
  pass.JournalIn = index;
}

/// Takes the subfolder `folder` at `below`, of `identity`, as the one whose
/// files are sorted next, on the way down from Top.
void EnterFolder(Pass& pass, const Folder& folder, std::string_view below,
                 const EntryIdentity& identity) {
  // The walk hands the top over as a copy of its own; the pass knows it as Top.
  pass.From = below.empty() ? &pass.Top : &folder;
  pass.Below = below;
  if (below.empty()) {
    pass.FromIndex = 0;
    return;
  }
  std::size_t depth =
      1 + static_cast<std::size_t>(std::count(below.begin(), below.end(), PathSeparator));
  pass.Path.resize(depth - 1);
  PathFrame frame;
  frame.Step.Name = NamePart(below, NameDelimiters, LeadBytes);
  frame.Step.Identity = identity;
  frame.Number = static_cast<std::uint32_t>(pass.Steps.size() + 1);
  pass.Path.push_back(frame);
  // Only a dry run looks a folder left before up again (TakenBySameFile);
  // a real run keeps no way down to each of a large tree's folders.
  std::vector<PathStep> steps;
  if (pass.Options.DryRun)
    for (const PathFrame& on : pass.Path) steps.push_back(on.Step);
  pass.Steps.push_back(std::move(steps));
  pass.FromIndex = frame.Number;
}

/// The subfolders of `folder` by their names in lower case. Where several
/// differ only in case, the one named in lower case is used, else the
/// first in byte order, so the choice never hangs on the listing's order.
std::unordered_map<std::string, std::string> SubfoldersByCase(const Folder& folder) {
  std::unordered_map<std::string, std::string> subfolders;
  FileList list;
  std::string reason;
  SearchFolder(folder, "*", list, reason);
  for (std::size_t i = 0; i < list.Ends.size(); ++i) {
    std::string_view name = NameAt(list, i);
    if (name == "." || name == ".." || !IsFolderEntry(folder, name, KindAt(list, i))) continue;
    std::string lower = LowerCase(name);
    auto [found, added] = subfolders.try_emplace(lower, name);
    if (!added && found->second != lower && (name == lower || name < found->second))
      found->second = name;
  }
  return subfolders;
}

/// Keeps `key` as the name of a folder this pass made.
void NoteCreated(Pass& pass, const std::string& key) {
  AddName(pass.Created, key);
  pass.LongestCreated = std::max(pass.LongestCreated, key.size());
}

/// True when `name` is that of a folder this pass made. Keys are mostly
/// shorter than names, so most names are answered without hashing them;
/// folding may change a name's length, so a folded one is always looked up.
bool WasCreated(const Pass& pass, std::string_view name) {
  if (!pass.Created.Fold && name.size() > pass.LongestCreated) return false;
  return HasName(pass.Created, name);
}

/// Lists `folder` for `mask`; when case is ignored, looks up its subfolders
/// first, as the date key on Windows reads creation times from the last
/// listing.
bool ListForPass(const Folder& folder, const std::string& mask, bool ignoreCase, FileList& list,
                 std::unordered_map<std::string, std::string>& caseKeys, std::string& reason) {
  if (ignoreCase) caseKeys = SubfoldersByCase(folder);
  return ListFolder(folder, mask, list, reason, ignoreCase);
}

/// The subfolder a key names when case is ignored: an existing one whose
/// name is the key in any case, else the key in lower case, which every
/// later key of that name in any case then shares.
const std::string& CaseFoldedKey(Pass& pass, std::string_view key) {
  std::string lower = LowerCase(key);
  return pass.CaseKeys.try_emplace(lower, lower).first->second;
}

/// The key's subfolder for the file `entry`, opened, created or taken from
/// the open ones; no destination, with the reason, when there is none to
/// move into. A key that names the folder itself never comes here: its
/// file stays before its batch is journaled.
std::optional<Destination> DestinationFor(Pass& pass, std::string_view entry,
                                          const std::string& key, std::string& reason) {
  if (KeyLeadsOutside(key)) {
    reason = "the subfolder name leads out of the folder";
    return std::nullopt;
  }
  if (IsReservedKey(key)) {
    reason = "the subfolder name is reserved on Windows";
    return std::nullopt;
  }
  if (const Folder* open = FindKeyFolder(pass.OpenKeys, key)) return Destination{open};
  Folder folder;
  const bool dryRun = pass.Options.DryRun;
  if (dryRun && WasCreated(pass, key)) return Destination{nullptr};
  // In a dry run, a name that a file had until it was moved away is free.
  std::optional<KeyState> probed;
  if (dryRun && HasName(pass.Gone, key))
    probed = KeyState::Missing;
  else if (dryRun)
    probed = TakeProbedKey(key, folder, reason);
  KeyState state = probed ? *probed : ProbeKeyFolder(pass.Top, key, folder, reason);
  if (state == KeyState::Blocked) return std::nullopt;
  if (state == KeyState::Folder)
    return Destination{KeepKeyFolder(pass.OpenKeys, key, std::move(folder))};
  // A file whose key is its own name stands where its subfolder would go;
  // when nothing stands there, the file has gone since the listing.
  if (state == KeyState::Missing && key == entry && pass.From == &pass.Top) {
    reason = MissingReason();
    return std::nullopt;
  }
  // A file that the system keeps in place (a sticky bit, an immutable
  // file) gets no subfolder made for it, to stand empty after the move failed.
  const PrefetchedDates* ahead = dryRun ? FindProbedFile(entry) : nullptr;
  if (ahead && ahead->Probed) {
    if (!ahead->MayTake) {
      reason = ahead->TakeReason;
      return std::nullopt;
    }
  } else if (!MayTakeAway(*pass.From, entry, reason)) {
    return std::nullopt;
  }
  if (dryRun) {
    if (!CanCreateInOnce(pass.Top, reason)) return std::nullopt;
    NoteCreated(pass, key);
    return Destination{nullptr};
  }
  // Only a folder this pass creates is journaled, so an undo removes no
  // folder that was there before.
  RecordSubfolder(pass.Journal, key);
  if (!OpenKeyFolder(pass.Top, key, folder, reason)) return std::nullopt;
  RecordCreated(pass.Journal, key, folder);
  NoteCreated(pass, key);
  return Destination{KeepKeyFolder(pass.OpenKeys, key, std::move(folder))};
}

/// The row whose probe answers a dry run's move of `entry` to `newName` in
/// the destination of `key`: the file's own name, into a folder not made
/// yet or the existing folder the probe looked in; nullptr for none.
const PrefetchedDates* ProbedMove(std::string_view entry, const std::string& key,
                                  const Destination& to, std::string_view newName) {
  const PrefetchedDates* ahead = FindProbedFile(entry);
  if (!ahead || newName != NamePart(entry, NameDelimiters, LeadBytes)) return nullptr;
  if (to.Into) return ahead->IntoKey == key && !key.empty() ? ahead : nullptr;
  return ahead->Probed ? ahead : nullptr;
}

MoveOutcome Move(Pass& pass, std::string_view entry, const std::string& key, const Destination& to,
                 std::string_view newName, std::string& reason) {
  if (!pass.Options.DryRun) {
    bool joined = false;
    MoveOutcome outcome = MoveEntry(*pass.From, entry, *to.Into, newName, reason, &joined);
    // The file stands at its target already under both names: the undo
    // must give back the name removed, not take away the other. The
    // journal says so before the old name goes, where the system lets it.
    if (joined) RecordJoined(pass.Journal, key, entry);
    if (joined && outcome == MoveOutcome::NameTaken)
      outcome = MoveEntry(*pass.From, entry, *to.Into, newName, reason);
    if (outcome == MoveOutcome::Moved) RecordMoved(pass.Journal);
    return outcome;
  }
  std::string moved = key;
  moved.append(1, '\0').append(newName);
  MoveOutcome outcome;
  if (HasName(pass.MovedIn, moved)) {
    reason = NameTakenReason();
    outcome = MoveOutcome::NameTaken;
  } else if (HasName(pass.MovedOut, moved)) {
    // Its file has left: the name is free. The subfolder was entered and a
    // file moved out of it, so it is on Top's mount and may be written.
    outcome = ProbeMove(*pass.From, entry, nullptr, newName, reason);
  } else if (const PrefetchedDates* ahead = ProbedMove(entry, key, to, newName)) {
    // The disk's answer, asked ahead by the pool; what this pass would
    // have changed by now is in MovedIn and MovedOut, looked at above.
    outcome = to.Into ? ahead->Into : ahead->IntoNew;
    if (outcome != MoveOutcome::Moved) reason = to.Into ? ahead->IntoReason : ahead->IntoNewReason;
  } else {
    outcome = ProbeMove(*pass.From, entry, to.Into, newName, reason);
  }
  if (outcome == MoveOutcome::Moved) {
    if (pass.From == &pass.Top) AddName(pass.Gone, entry);
    AddName(pass.MovedIn, moved);
    pass.MovedFrom.emplace(pass.MovedIn.Fold ? pass.MovedIn.Fold(moved) : moved,
                           std::make_pair(pass.FromIndex, std::string(entry)));
    if (!pass.Below.empty() && pass.Below.find(PathSeparator) == std::string::npos)
      AddName(pass.MovedOut, std::string(pass.Below).append(1, '\0').append(entry));
  }
  return outcome;
}

/// True when the name `newName` that the move of `entry` found taken in
/// the key's subfolder is held by a file with the same bytes: a copy of it
/// would be a duplicate, and nothing is ever removed for being one.
bool TakenBySameFile(Pass& pass, std::string_view entry, const std::string& key,
                     const Destination& to, std::string_view newName) {
  if (pass.Options.DryRun) {
    // A file this dry run has moved there is still in the folder itself.
    std::string moved = key;
    moved.append(1, '\0').append(newName);
    auto found = pass.MovedFrom.find(pass.MovedIn.Fold ? pass.MovedIn.Fold(moved) : moved);
    if (found != pass.MovedFrom.end()) {
      const auto& [index, name] = found->second;
      if (index == pass.FromIndex) return SameContents(*pass.From, entry, *pass.From, name);
      if (index == 0) return SameContents(*pass.From, entry, pass.Top, name);
      // A file of a subfolder left before: found again by identity.
      Folder other;
      std::string ignored;
      if (!OpenByIdentity(pass.Top, pass.Steps[index - 1], other, ignored)) return false;
      bool same = SameContents(*pass.From, entry, other, name);
      CloseFolder(other);
      return same;
    }
  }
  return to.Into && SameContents(*pass.From, entry, *to.Into, newName);
}

/// The reason a file stays whose twin holds its name in the subfolder `key`.
std::string SameFileReason(const std::string& key) {
  std::string reason = "the same file is already in ";
  return reason.append(key).append(1, PathSeparator);
}

/// Says why a file stays, and records it: an undo must not take the file
/// that holds its name in the subfolder for it.
void Stayed(Pass& pass, const std::string& key, std::string_view entry, std::string_view fileName,
            const std::string& reason) {
  RecordStayed(pass.Journal, key, entry);
  std::string buffer;
  WriteNotMovedLine(DisplayName(pass, fileName, buffer), reason);
}

/// Moves one file whose report line is out; says on standard error why it
/// stays, or on standard output under which name it was kept.
void MoveFile(Pass& pass, std::string_view entry, std::string_view fileName, const std::string& key,
              const std::optional<Destination>& to, bool terminal, std::string& reason) {
  if (!to) return Stayed(pass, key, entry, fileName, reason);
  MoveOutcome outcome = Move(pass, entry, key, *to, fileName, reason);
  if (outcome == MoveOutcome::NameTaken && TakenBySameFile(pass, entry, key, *to, fileName))
    return Stayed(pass, key, entry, fileName, SameFileReason(key));
  if (pass.Options.KeepBoth && outcome == MoveOutcome::NameTaken) {
    std::string newName;
    for (unsigned n = 2; outcome == MoveOutcome::NameTaken && n <= MaxKeepBothTries; ++n) {
      newName = KeepBothName(fileName, n, LeadBytes);
      RecordRenamed(pass.Journal, key, entry, newName);
      outcome = Move(pass, entry, key, *to, newName, reason);
      // A copy kept under such a name before is a twin too.
      if (outcome == MoveOutcome::NameTaken && TakenBySameFile(pass, entry, key, *to, newName))
        return Stayed(pass, key, entry, fileName, SameFileReason(key));
    }
    if (outcome == MoveOutcome::Moved) {
      std::string line = "file: ", buffer;
      AppendShownName(line, DisplayName(pass, fileName, buffer), terminal);
      line.append(" kept as: ");
      AppendShownName(line, newName, terminal);
      WriteLine(line);
    }
  }
  if (outcome != MoveOutcome::Moved) Stayed(pass, key, entry, fileName, reason);
}

/// Reads the identity of the file of `record`, at `index` of the listing,
/// for its journal. The first file read also tells whether the file
/// system's inode numbers can be trusted: a listing's number of 0 or all
/// ones, or one that differs from the file's own, is none that the file
/// system keeps (FUSE file systems that hand out numbers of their own).
void ReadForRecord(Pass& pass, const FileList& list, std::size_t index, MoveRecord& record) {
  std::string reason;
  if (ReadEntryIdentity(*pass.From, record.Name, pass.ReadsGenerations, record.Identity, reason) !=
      EntryLook::Found) {
    record.Identity = EntryIdentity();
    return;
  }
  if (!pass.PlaceTold) {
    std::uint64_t listed = IdAt(list, index);
    pass.PlaceTold = listed != 0 && listed != UINT32_MAX && listed != UINT64_MAX &&
                     listed == record.Identity.Inode;
  }
  record.PlaceTold = *pass.PlaceTold;
}

/// A file of a batch, with its key formed ahead of the moves.
struct BatchEntry {
  std::size_t Index;
  std::string Key;
  bool Stays = false;  // no key: the file stays, and Key says why
};

/// In a dry run: hands the batch's moves to the pool, where one reads
/// ahead, to ask the disk what the moves will ask it one file at a time.
/// The key folders to look for are those the pass has neither open, nor
/// made, nor freed by this time; the pass takes the answers where it still
/// needs them, after what it has itself made or moved since.
void ProbeBatch(Pass& pass, const FileList& list, const std::vector<BatchEntry>& batch,
                bool keyless) {
  std::vector<BatchProbe> files;
  for (std::size_t i = 0; i + (keyless ? 1 : 0) < batch.size(); ++i) {
    const BatchEntry& file = batch[i];
    if (file.Stays || KindAt(list, file.Index) == EntryKind::Unwritable) continue;
    if (KeyLeadsOutside(file.Key) || IsReservedKey(file.Key)) continue;
    const Folder* open = FindKeyFolder(pass.OpenKeys, file.Key);
    bool probeKey = !open && !WasCreated(pass, file.Key) && !HasName(pass.Gone, file.Key);
    files.push_back({NameAt(list, file.Index), file.Key, open, probeKey});
  }
  ProbeBatchAhead(pass.Top, *pass.From, files);
}

}  // namespace

void WaitForFolder(const Folder& folder, const std::string& folderPath) {
  if (LockFolder(folder, false)) return;
  WriteNotice("murv: waiting for another murv in " + folderPath);
  LockFolder(folder, true);
}

bool KeyLeadsOutside(std::string_view key) { return key == ".." || HoldsForbidden(key); }

namespace {

/// What the sort of each folder's files shares.
struct SortRun {
  const PassSettings& Settings;
  const std::string& FolderPath;
  std::size_t Considered = 0;
  bool Terminal = false;
  std::vector<BatchEntry> Batch;
  std::vector<MoveRecord> Records;
  std::string Line;
};

/// Sorts the files of `list`, listed in the folder the pass is in (From).
void SortListed(Pass& pass, SortRun& run, FileList& list) {
  const PassSettings& settings = run.Settings;
  const PassOptions& options = pass.Options;
  const Folder& folder = *pass.From;
  const bool top = pass.From == &pass.Top;
  std::vector<BatchEntry>& batch = run.Batch;
  std::string& line = run.Line;
  std::string reason, buffer;
  const bool dates = settings.Rule == DateKey;
  const std::size_t count = list.Ends.size();
  // What was read ahead is of the listing before.
  ForgetReadAhead();
  std::size_t next = 0;
  while (next < count) {
    // Form the keys of a batch first, so that its moves are journaled in one
    // write; a file without a key ends the batch, and the run when reached.
    batch.clear();
    ForgetBatchReadAhead();
    bool keyless = false;
    for (; next < count && batch.size() < BatchSize && !keyless; ++next) {
      // Never past the batch: the entries after it are read after its moves.
      ReadAhead(folder, list, next, BatchSize - batch.size(), dates, options.DryRun);
      std::string_view entry = NameAt(list, next);
      EntryKind kind = KindAt(list, next);
      // A name this pass made a folder of is a folder now, whatever the
      // listing said of it before it went away.
      if (IsFolderEntry(folder, entry, kind) || (top && WasCreated(pass, entry))) continue;
      BatchEntry file{next, {}};
      KeyOutcome outcome = kind == EntryKind::Unwritable ? KeyOutcome::Formed
                                                         : settings.Rule(folder, entry, file.Key);
      keyless = outcome == KeyOutcome::Fails;
      file.Stays = outcome == KeyOutcome::Stays;
      // Where the system would drop a name's final dots and blanks, the date
      // key drops them itself, so the report, the folder and every later run
      // agree; the front is never trimmed.
      if (settings.TrimSubfolderPath && DropsTrailingBlanks && !file.Stays)
        file.Key = WithoutFinalDotsAndBlanks(file.Key);
      // The subfolder actually used is shown, journaled and opened.
      if (options.IgnoreCase && !keyless && !file.Stays) file.Key = CaseFoldedKey(pass, file.Key);
      // "weird." under -t, ".profile" under -a: a file is never moved into
      // the folder it is in, nor reported as if it were.
      if (!keyless && !file.Stays && KeyIsTheFolderItself(file.Key)) {
        file.Stays = true;
        file.Key = "its key names the folder itself";
      }
      // In a tree, a file already in its key's subfolder is where it
      // belongs: no line, no count.
      if (!top && !keyless && !file.Stays &&
          (file.Key == pass.Below ||
           (pass.Gone.Fold && pass.Gone.Fold(file.Key) == pass.Gone.Fold(pass.Below))))
        continue;
      batch.push_back(std::move(file));
    }
    if (options.DryRun) ProbeBatch(pass, list, batch, keyless);
    if (pass.Journal) {
      run.Records.clear();
      for (std::size_t i = 0; i + (keyless ? 1 : 0) < batch.size(); ++i)
        if (KindAt(list, batch[i].Index) != EntryKind::Unwritable && !batch[i].Stays) {
          run.Records.push_back({NameAt(list, batch[i].Index), batch[i].Key, {}, true});
          // A dry run's journal writes nothing, so it needs no identities.
          if (!options.DryRun) ReadForRecord(pass, list, batch[i].Index, run.Records.back());
        }
      if (!run.Records.empty()) {
        RecordFrom(pass);
        RecordMoves(pass.Journal, run.Records);
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::string_view entry = NameAt(list, batch[i].Index);
      std::string_view fileName = NamePart(entry, NameDelimiters, LeadBytes);
      if (KindAt(list, batch[i].Index) == EntryKind::Unwritable) {
        ++run.Considered;
        WriteNotMovedLine(DisplayName(pass, entry, buffer),
                          "its name cannot be written in the system's code page");
        continue;
      }
      if (batch[i].Stays) {
        ++run.Considered;
        WriteNotMovedLine(DisplayName(pass, fileName, buffer), batch[i].Key);
        continue;
      }
      if (top && WasCreated(pass, entry)) {
        RecordStayed(pass.Journal, batch[i].Key, entry);
        continue;
      }
      if (keyless && i + 1 == batch.size()) {
        // The failure report is fixed text; this line tells where to look.
        RecordEnd(pass.Journal);
        WriteNoDateLine(DisplayName(pass, fileName, buffer));
        RaiseConvertError(InvalidDate);
      }
      const std::string& key = batch[i].Key;
      std::optional<Destination> to = DestinationFor(pass, entry, key, reason);
      ++run.Considered;
      line.assign("file: ");
      AppendShownName(line, DisplayName(pass, fileName, buffer), run.Terminal);
      line.append(" moved to: ").append(run.FolderPath).append(1, PathSeparator);
      AppendShownName(line, key, run.Terminal);
      line.append(1, PathSeparator);
      WriteLine(line);
      MoveFile(pass, entry, fileName, key, to, run.Terminal, reason);
    }
  }
}

/// True when `mask` matches every name, as a listing reads it: "*.*", the
/// classic mask for every name, or stars alone.
bool MatchesEveryName(const std::string& mask) {
  return mask == "*.*" || (!mask.empty() && mask.find_first_not_of('*') == std::string::npos);
}

/// The identity of the journals' folder where it exists, so that a walk
/// never enters it; none otherwise.
std::vector<EntryIdentity> JournalsFolderIdentity() {
  std::vector<EntryIdentity> identities;
  JournalFolder directory;
  std::string reason;
  if (OpenJournalFolder(directory, reason, false)) {
    EntryIdentity identity;
    if (ReadJournalFolderIdentity(directory, identity)) identities.push_back(identity);
  }
  CloseJournalFolder(directory);
  return identities;
}

}  // namespace

void RunSortPass(const PassSettings& settings, const std::string& folderPath,
                 const std::string& mask, const PassOptions& options) {
  WriteLine(std::string(settings.Heading) + mask + "...");
  FileList list;
  Folder folder;
  std::string reason;
  std::unordered_map<std::string, std::string> caseKeys;
  bool opened = false;
  if (HoldsForbidden(mask)) {
    WriteNotice("murv: a mask matches names in the folder and cannot hold " + ForbiddenList());
  } else if (!OpenFolder(folderPath, folder, reason)) {
    WriteNotice("murv: cannot read folder " + folderPath + ": " + reason);
  } else {
    opened = true;
    // A dry run changes nothing, so it waits for none.
    if (!options.DryRun) WaitForFolder(folder, folderPath);
    if (!ListForPass(folder, mask, options.IgnoreCase, list, caseKeys, reason))
      WriteNotice("murv: cannot read folder " + folderPath + ": " + reason);
  }
  JournalWriter* journal = options.Journal;
  if (journal) StartJournal(*journal, folder, settings.Switch, mask, options.DryRun);
  Pass pass{folder, options, journal, {},      {}, {}, 0,  {}, {}, {},
            {},     {},      false,   &folder, {}, 0,  {}, {}, 0,  0};
  pass.CaseKeys = std::move(caseKeys);
  // Names moved and folders made are told apart as the folder tells them
  // apart: in one that takes "TXT" and "txt" for one name, so do they.
  if (FoldsCase(folder))
    pass.Gone.Fold = pass.Created.Fold = pass.MovedIn.Fold = pass.MovedOut.Fold = FoldedName;
  if (journal && !options.DryRun) {
    EntryIdentity top;
    pass.ReadsGenerations =
        ReadFolderIdentity(folder, top) && (top.Parts & EntryIdentity::Generation);
  }
  SortRun run{settings, folderPath, 0, StandardOutputIsTerminal(), {}, {}, {}};
  ReadAheadScope readAhead;
  if (!options.Recursive || !opened) {
    SortListed(pass, run, list);
  } else {
    TreeWalk walk;
    // A share of what the key folders may hold, and never fewer than a walk needs.
    walk.OpenBudget = std::max<std::size_t>(4, OpenFoldersAllowed() / 4);
    walk.NeverEnter = JournalsFolderIdentity();
    // A mask that matches every name takes the walk's own listing of a
    // subfolder, whole, instead of a second one.
    const bool everyName = MatchesEveryName(mask);
    walk.Visit = [&](WalkedFolder& at) {
      EnterFolder(pass, at.Open, at.Below, at.Identity);
      if (at.Below.empty()) return SortListed(pass, run, list);
      if (everyName) return SortListed(pass, run, at.Listing);
      FileList files;
      std::string why;
      if (!ListFolder(at.Open, mask, files, why, options.IgnoreCase)) {
        std::string path = folderPath;
        WriteNotice("murv: cannot read folder " + path.append(1, PathSeparator).append(at.Below) +
                    ": " + why);
      }
      SortListed(pass, run, files);
      ClearList(files);
    };
    walk.Skipped = [&](std::string_view below, const std::string& why) {
      std::string path = folderPath;
      WriteNotice("murv: cannot read folder " + path.append(1, PathSeparator).append(below) + ": " +
                  why);
    };
    WalkTree(folder, walk);
  }
  RecordEnd(pass.Journal);
  CloseKeyFolders(pass.OpenKeys);
  CloseFolder(folder);
  ClearList(list);
  WriteLine(options.DryRun ? "Finished ! (dry run: nothing was moved)" : "Finished !");
  WriteStayedCount(run.Considered);
}

KeyOutcome FirstCharKey(const Folder&, std::string_view name, std::string& key) {
  std::string_view part = NamePart(name, NameDelimiters, LeadBytes);
  key.assign(part.substr(0, FirstCharLength(part)));
  return KeyOutcome::Formed;
}
