#include "sorting/journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <unordered_set>

namespace {

/// Appends a tab and then `field` escaped.
void AppendField(std::string& out, std::string_view field) {
  out.push_back('\t');
  AppendEscaped(out, field);
}

/// Appends one record: its kind, then each field escaped after a tab.
void AppendRecord(std::string& out, std::string_view kind,
                  std::initializer_list<std::string_view> fields) {
  out.append(kind);
  for (std::string_view field : fields) AppendField(out, field);
  out.push_back('\n');
}

/// Appends one record of a pass: its kind, then each of `names` (keys and
/// file names) as the journal keeps it, then `plain`, a field that is no
/// name, escaped as well, where there is one.
void AppendNameRecord(std::string& out, std::string_view kind,
                      std::initializer_list<std::string_view> names, std::string_view plain = {}) {
  std::string buffer;
  out.append(kind);
  for (std::string_view name : names) AppendField(out, JournalText(name, buffer));
  if (!plain.empty()) AppendField(out, plain);
  out.push_back('\n');
}

std::string Now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

constexpr std::string_view JournalEnding = ".journal";
constexpr std::size_t StampLength = 20;
constexpr std::size_t DigestLength = 16;

/// A file name that sorts by the time it was made, nanoseconds since 1970,
/// and names the folder sorted by `digest`.
std::string NewJournalName(const std::string& digest) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string stamp =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return std::string(StampLength - std::min(StampLength, stamp.size()), '0') + stamp + "-" +
         digest + std::string(JournalEnding);
}

/// The digest of the folder that the journal `name` names; empty for a
/// name of the form before folders were named, "STAMP.journal".
std::string_view DigestInName(std::string_view name) {
  if (name.size() != StampLength + 1 + DigestLength + JournalEnding.size() ||
      name[StampLength] != '-')
    return {};
  std::string_view digest = name.substr(StampLength + 1, DigestLength);
  bool hex = std::all_of(digest.begin(), digest.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex ? digest : std::string_view();
}

/// True when the text of a journal has its sort's "end" or "undone" line:
/// every line end is escaped inside a record, so either can only be a line.
bool SortHasEnded(std::string_view text) {
  return text.find("\nend\n") != std::string_view::npos ||
         text.find("\nundone\n") != std::string_view::npos;
}

/// The identity line of a journal's header, as written; empty when none.
std::string_view HeaderIdentity(std::string_view text) {
  constexpr std::string_view Line = "\nidentity\t";
  std::size_t at = text.find(Line);
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + Line.size());
  return text.substr(0, text.find('\n'));
}

/// Makes room for one more journal: removes the oldest journals beyond the
/// newest JournalsKept - 1, but only those whose sort has ended, that no
/// murv holds, and that are not the newest of their folder unless undone.
/// `digest` is the folder of the journal about to be made, which will be
/// that folder's newest.
void Prune(const JournalFolder& directory, const std::string& digest) {
  std::vector<std::string> names = JournalFiles(directory);
  std::unordered_set<std::string> folders{digest};
  std::string text, reason;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string folder(DigestInName(names[i]));
    bool newest = !folder.empty() && folders.insert(folder).second;
    if (i + 1 < JournalsKept) continue;
    FileHandle file = OpenJournalFile(directory, names[i], false, reason);
    if (file == NoFile) continue;
    // Held while it is judged and removed, so no murv takes it meanwhile.
    bool removable =
        LockJournalFile(file) && ReadWholeFile(file, text, reason) && SortHasEnded(text);
    if (removable && folder.empty()) {
      // A name that does not tell its folder: the header does.
      folder = JournalDigest(HeaderIdentity(text));
      newest = folders.insert(folder).second;
    }
    if (removable && (!newest || text.find("\nundone\n") != std::string::npos))
      RemoveJournalFile(directory, names[i]);
    CloseFile(file);
  }
}

/// The second line of a sort's journal: the word after the tab is
/// overwritten in place, which takes no more room on a full disk.
constexpr std::string_view MissingNone = "missing\tnone\n";
constexpr std::string_view MissingSome = "some";

/// Gives up a journal whose write failed: the part of a record that got
/// through is cut off, and a sort's journal says that records are missing.
/// A journal with no whole line yet is removed.
void GiveUp(JournalWriter& writer, bool markShort) {
  writer.Failed = true;
  std::string ignored;
  if (writer.Size == 0) {
    CloseFile(writer.File);
    writer.File = NoFile;
    RemoveJournalFile(writer.Directory, writer.Name);
  } else if (CutFile(writer.File, writer.Size) && markShort) {
    WriteInPlace(writer.File, JournalMagic.size() + 1 + MissingNone.find('\t') + 1, MissingSome,
                 ignored);
  }
}

/// How many bytes of an undo's records are written at a time.
constexpr std::size_t RecordPiece = 64 * 1024;

/// A dry undo's journal, open as the real undo's: false with the reason
/// when `bytes` more of its records would find no room.
bool ForeseeRoom(JournalWriter& writer, std::uint64_t bytes, std::string& reason) {
  writer.Failed = true;
  if (HasRoomFor(writer.File, writer.Size, bytes, reason)) return true;
  reason = writer.Path + ": " + reason;
  return false;
}

/// Writes `records`, creating a sort's journal first when this is its first
/// record; false once a write has failed, with the failure in `reason`.
bool Write(JournalWriter& writer, std::string records, std::string& reason) {
  if (writer.Failed) return false;
  if (writer.Predicted && writer.File != NoFile) return ForeseeRoom(writer, records.size(), reason);
  if (writer.Predicted) {
    // Nothing more to foresee after the first record. The journals' folder
    // is murv's own, so a dry run makes it as the real run would, and meets
    // what that would meet.
    writer.Failed = true;
    bool can = OpenJournalFolder(writer.Directory, reason, true) &&
               CanCreateJournal(writer.Directory, reason);
    CloseJournalFolder(writer.Directory);
    if (can) return true;
    reason = "no journal can be kept: " + reason;
    return false;
  }
  bool sort = !writer.Header.empty();
  if (writer.File == NoFile) {
    if (!OpenJournalFolder(writer.Directory, reason, true)) {
      reason = "no journal can be kept: " + reason;
      writer.Failed = true;
      return false;
    }
    Prune(writer.Directory, writer.Digest);
    writer.Name = NewJournalName(writer.Digest);
    writer.Path = writer.Directory.Path + PathSeparator + writer.Name;
    writer.File = CreateJournalFile(writer.Directory, writer.Name, reason);
    if (writer.File == NoFile) {
      // The folder, not the new file's name: a dry run can name it too.
      reason = "no journal can be kept: " + writer.Directory.Path + ": " + reason;
      writer.Failed = true;
      return false;
    }
    // Held while the sort runs, so that no other murv prunes it meanwhile.
    LockJournalFile(writer.File);
    records.insert(0, writer.Header);
  }
  if (!WriteToFile(writer.File, records, reason)) {
    reason = writer.Path + ": " + reason;
    GiveUp(writer, sort);
    return false;
  }
  writer.Size += records.size();
  return true;
}

/// Writes a sort's records; a journal that cannot be written is given up
/// with one notice, and the sort goes on without it.
void WriteForSort(JournalWriter* writer, std::string records) {
  std::string reason;
  if (!writer || writer->Failed || Write(*writer, std::move(records), reason)) return;
  if (!writer->Notify) return;
  if (writer->Size == 0)
    writer->Notify("murv: this sort cannot be undone: " + reason);
  else
    writer->Notify(
        "murv: the journal of this sort ends here, so the moves after this line cannot "
        "be undone: " +
        reason);
}

}  // namespace

std::string JournalDigest(std::string_view identity) {
  // FNV-1a, 64 bits: stable across builds and systems, unlike std::hash.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : identity) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static const char Hex[] = "0123456789abcdef";
  std::string digest(DigestLength, '0');
  for (std::size_t i = DigestLength; i-- > 0; hash >>= 4) digest[i] = Hex[hash & 15];
  return digest;
}

bool IsJournalOf(std::string_view name, const std::string& digest) {
  std::string_view named = DigestInName(name);
  return named.empty() || named == digest;
}

std::vector<std::string> JournalFiles(const JournalFolder& directory) {
  std::vector<std::string> names = JournalFileNames(directory);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.size() <= JournalEnding.size() ||
                                      name.compare(name.size() - JournalEnding.size(),
                                                   JournalEnding.size(), JournalEnding) != 0;
                             }),
              names.end());
  std::sort(names.rbegin(), names.rend());
  return names;
}

void StartJournal(JournalWriter& writer, const Folder& folder, std::string_view sortSwitch,
                  const std::string& mask, bool predicted) {
  auto notify = writer.Notify;
  writer = JournalWriter();
  writer.Notify = notify;
  writer.Predicted = predicted;
  writer.Header.append(JournalMagic).append("\n").append(MissingNone);
  AppendRecord(writer.Header, "folder", {AbsolutePath(folder.Path)});
  // From the handle the sort works through, never from the path again.
  std::string identity = FolderIdentity(folder);
  writer.Digest = JournalDigest(identity);
  AppendRecord(writer.Header, "identity", {identity});
  AppendRecord(writer.Header, "switch", {sortSwitch});
  AppendRecord(writer.Header, "mask", {mask});
  AppendRecord(writer.Header, "time", {Now()});
}

bool OpenJournal(JournalWriter& writer, JournalFolder& directory, const std::string& name,
                 std::uint64_t size, bool predicted, std::string& reason) {
  auto notify = writer.Notify;
  writer = JournalWriter();
  writer.Notify = notify;
  std::swap(writer.Directory, directory);
  writer.Name = name;
  writer.Path = writer.Directory.Path + PathSeparator + name;
  writer.Size = size;
  writer.Predicted = predicted;
  // A dry run opens it as the real undo must, so it meets what that meets.
  writer.File = OpenJournalFile(writer.Directory, name, true, reason);
  if (writer.File != NoFile && !predicted) LockJournalFile(writer.File);
  // A line cut short by a crash is no record; it goes, so that the undo's
  // records do not continue it.
  if (writer.File != NoFile && (predicted || CutFile(writer.File, size))) return true;
  if (writer.File != NoFile) reason = "it cannot be cut to its last whole line";
  CloseFile(writer.File);
  writer.File = NoFile;
  writer.Failed = true;
  reason = "murv: cannot undo: its journal " + writer.Path + " cannot be written: " + reason;
  return false;
}

namespace {

/// What the journal keeps of a file's identity: its place with what tells
/// one life of the place from the next; where the file system tells
/// neither, or its inode numbers cannot be trusted, the contents' size and
/// time too, or alone.
EntryIdentity Kept(const MoveRecord& move) {
  EntryIdentity kept = move.Identity;
  constexpr unsigned lives = EntryIdentity::Birth | EntryIdentity::Generation;
  if (!move.PlaceTold)
    kept.Parts &= EntryIdentity::Contents;
  else if ((kept.Parts & lives) || kept.OneLife)
    kept.Parts &= ~EntryIdentity::Contents;
  return kept;
}

}  // namespace

void RecordMoves(JournalWriter* writer, const std::vector<MoveRecord>& moves) {
  if (!writer) return;
  std::string records;
  records.reserve(moves.size() * 80);
  for (const MoveRecord& move : moves) {
    if (!IsOneName(move.Key)) continue;
    // None where it could not be read: the name alone then tells the file.
    std::string identity = IdentityText(Kept(move));
    AppendNameRecord(records, "M", {move.Key, move.Name}, identity);
  }
  if (!records.empty()) WriteForSort(writer, std::move(records));
}

void RecordSourceFolder(JournalWriter* writer, std::uint32_t parent, std::string_view name,
                        const EntryIdentity& identity) {
  if (!writer) return;
  std::string record, number = std::to_string(parent), buffer;
  record.append("P");
  AppendField(record, number);
  AppendField(record, JournalText(name, buffer));
  AppendField(record, IdentityText(identity));
  record.push_back('\n');
  WriteForSort(writer, std::move(record));
}

void RecordInFolder(JournalWriter* writer, std::uint32_t index) {
  if (!writer) return;
  std::string record;
  AppendRecord(record, "S", {std::to_string(index)});
  WriteForSort(writer, std::move(record));
}

void RecordSubfolder(JournalWriter* writer, const std::string& key) {
  if (!writer) return;
  std::string record;
  AppendNameRecord(record, "D", {key});
  WriteForSort(writer, std::move(record));
}

void RecordCreated(JournalWriter* writer, const std::string& key, const Folder& folder) {
  if (!writer) return;
  writer->Changed = true;
  std::string identity = FolderIdentity(folder), record;
  if (identity.empty()) return;
  AppendNameRecord(record, "C", {key}, identity);
  WriteForSort(writer, std::move(record));
}

void RecordRenamed(JournalWriter* writer, const std::string& key, std::string_view name,
                   std::string_view newName) {
  if (!writer) return;
  std::string record;
  AppendNameRecord(record, "K", {key, name, newName});
  WriteForSort(writer, std::move(record));
}

void RecordJoined(JournalWriter* writer, const std::string& key, std::string_view name) {
  if (!writer || !IsOneName(key)) return;
  std::string record;
  AppendNameRecord(record, "L", {key, name});
  WriteForSort(writer, std::move(record));
}

void RecordStayed(JournalWriter* writer, const std::string& key, std::string_view name) {
  if (!writer || !IsOneName(key)) return;
  std::string record;
  AppendNameRecord(record, "F", {key, name});
  WriteForSort(writer, std::move(record));
}

void RecordMoved(JournalWriter* writer) {
  if (writer) writer->Changed = true;
}

void RecordEnd(JournalWriter* writer) {
  // A sort that recorded nothing has no journal to end.
  if (!writer || writer->File == NoFile) return;
  if (writer->Changed) {
    WriteForSort(writer, "end\n");
    return;
  }
  // Only files that stayed: there is nothing to take back, and a journal
  // left here would be the newest, so that --undo took back this sort
  // instead of the one before it. Closed first, as Windows removes no file
  // its writer holds; the folder's lock keeps this folder's undo out.
  CloseFile(writer->File);
  writer->File = NoFile;
  RemoveJournalFile(writer->Directory, writer->Name);
}

bool RecordMovingBack(JournalWriter& writer, const SortJournal& journal) {
  std::string records, reason;
  const std::uint64_t before = writer.Size;
  std::uint64_t counted = 0;
  bool written = true;
  // A sort of a tree tells each file by its folder too: the first record
  // names the folder, and each change of folder after it.
  std::uint32_t in = UINT32_MAX;
  // Written a piece at a time: all at once they would take as much room as
  // the moves themselves. A dry undo's are only counted.
  for (std::size_t index = 0; index < journal.Moves.size(); ++index) {
    const JournalMove& move = journal.Moves[index];
    if (!IsTakenBack(journal, move)) continue;
    if (!journal.Sources.empty() && FromOf(journal, index) != in) {
      in = FromOf(journal, index);
      AppendRecord(records, "S", {std::to_string(in)});
    }
    AppendRecord(records, "B", {KeyOf(journal, move), NameOf(journal, move)});
    if (records.size() < RecordPiece) continue;
    counted += records.size();
    if (!writer.Predicted) written = Write(writer, std::move(records), reason);
    records.clear();
    if (!written) break;
  }
  if (written && writer.Predicted && writer.File != NoFile)
    written = ForeseeRoom(writer, counted + records.size(), reason);
  else if (written)
    written = Write(writer, std::move(records), reason);
  if (written) return true;
  // All or none: the pieces written before the one that failed go too, so
  // that no file is taken for one an undo set out to move back.
  if (!writer.Predicted && writer.File != NoFile && writer.Size > before &&
      CutFile(writer.File, before))
    writer.Size = before;
  if (writer.Notify) writer.Notify("murv: cannot undo: its journal cannot be written: " + reason);
  return false;
}

bool RecordUndone(JournalWriter& writer) {
  std::string reason;
  if (Write(writer, "undone\n", reason)) return true;
  if (writer.Notify)
    writer.Notify("murv: the undo could not be marked done in its journal " + reason +
                  "; run --undo again to finish it");
  return false;
}

void CloseJournal(JournalWriter& writer) {
  CloseFile(writer.File);
  writer.File = NoFile;
  CloseJournalFolder(writer.Directory);
}
