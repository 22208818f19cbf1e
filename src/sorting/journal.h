// The journal that every sort keeps of its changes, so that the undo can
// take them back. One file a sort, one record a line:
//
//   murv-journal 3                      the format and its version
//   missing<TAB>none                    "some" once a record could not be written
//   folder<TAB>PATH                     the folder, absolute
//   identity<TAB>ID                     the folder's identity (FolderIdentity)
//   switch<TAB>-t / mask<TAB>MASK / time<TAB>2026-12-14T10:13:10Z
//   D<TAB>KEY                           the subfolder KEY is about to be created
//   C<TAB>KEY<TAB>ID                    KEY was created; ID is its identity
//   M<TAB>KEY<TAB>NAME[<TAB>ID]         NAME (identity ID) is about to move into KEY
//   K<TAB>KEY<TAB>NAME<TAB>NEW          NAME is about to move into KEY as NEW
//   F<TAB>KEY<TAB>NAME                  NAME stayed where it was
//   L<TAB>KEY<TAB>NAME                  NAME stood in KEY already (a hard link): only
//                                       the name NAME was removed
//   end                                 every move above was made or failed
//   B<TAB>KEY<TAB>NAME                  an undo is about to move NAME back
//
// A sort of a tree adds two records, so that each file goes back into the
// subfolder it came from:
//
//   P<TAB>PARENT<TAB>NAME<TAB>ID        the next source folder (numbered from 1) is
//                                       NAME, identity ID, inside folder PARENT
//                                       (0: the sorted folder itself)
//   S<TAB>INDEX                         the records that follow, of the sort or of
//                                       an undo, are of files of folder INDEX
//
// A file is then told by its folder and its name: one name may move from
// several folders. A journal without them is one of a sort of one folder.
//   undone                              the sort has been taken back
//
// An identity (IdentityText) is a list of parts joined by ":", each a
// letter and a number, in this order: d device, i inode (h its high 64
// bits on Windows), b birth time as SECONDS.NANOSECONDS, g the inode's
// generation number, s size and m modification time. A file's identity
// holds d, i and whichever of b and g the file system gives; where it
// gives neither, s and m too; where its inode numbers are not the files'
// own, s and m alone. A folder's never holds s and m.
//
// Version 2 wrote a folder's identity as DEVICE:INODE[:SECONDS.NANOSECONDS]
// and a file's as its inode alone; version 1 has no "missing" line, no C
// records and no file identities. Both are still read, their identities
// turned into today's form. Texts are escaped: "\\" for a backslash, "\t"
// and "\n", "\xHH" for every other byte below 0x20 and for 0x7F. A last
// line without its line end was cut short by a crash and is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorting/journal_format.h"
#include "sorting/sorting.h"

/// How many journals are kept; older ones go when a sort starts.
inline constexpr std::size_t JournalsKept = 100;

/// One move of a sort: NAME into KEY, under NEW (NAME when not renamed).
/// Kept small, as an undo holds one for every file of the sort: the names
/// are in the journal's arena, a new name in SortJournal::NewNames, the
/// folder the file came from in SortJournal::Runs. Its identity is not
/// held: the undo reads it again from the journal, a part of the moves at
/// a time (ReadMoveIdentities). 12 bytes.
#pragma pack(push, 2)
struct JournalMove {
  std::uint32_t Name = 0;  ///< NAME: its offset in SortJournal::Names
  std::uint32_t Key = 0;   ///< KEY: its index in SortJournal::Keys
  std::uint16_t NameSize = 0;
  bool Stayed : 1 = false;     ///< the move failed: the file never left
  bool MovedBack : 1 = false;  ///< an earlier undo set out to move it back
  /// The file stood at its target already (a hard link): the sort only
  /// removed NAME, which the undo gives back as a further link.
  bool Joined : 1 = false;
  bool Renamed : 1 = false;  ///< it went under a NEW name of its own
};
#pragma pack(pop)
static_assert(sizeof(JournalMove) == 12, "an undo holds one JournalMove for every file");

/// The moves from `First` on, up to the next run, are of files of the
/// folder `From`: 0 the sorted folder, else the source folder
/// SortJournal::Sources[From - 1] of a sort of a tree.
struct MoveRun {
  std::uint32_t First = 0;
  std::uint32_t From = 0;
};

/// How many moves a mark of SortJournal::Marks stands for.
inline constexpr std::size_t MovesPerMark = 4096;

/// Where a name is in SortJournal::Names: its offset and size.
struct NameSpan {
  std::uint32_t Offset = 0;
  std::uint16_t Size = 0;
};

/// A subfolder that files of a sort of a tree came from: its name in the
/// folder `Parent` (0: the sorted folder, else a source folder before it)
/// and its identity.
struct SourceFolder {
  std::uint32_t Parent = 0;
  std::string Name;
  EntryIdentity Identity;
};

/// What a journal holds.
struct SortJournal {
  std::string Folder;
  std::string Identity;  ///< the folder's, as IdentityText writes it whatever the version
  std::string Switch;
  std::string Mask;
  std::string Time;
  std::vector<std::string> Created;                           ///< subfolders, in the order created
  std::unordered_map<std::string, EntryIdentity> CreatedIds;  ///< their identities, where recorded
  std::vector<JournalMove> Moves;                             ///< in the order made
  std::string Names;                                          ///< the arena of the moves' names
  std::unordered_map<std::uint32_t, NameSpan> NewNames;       ///< by a renamed move's index: NEW
  /// The folders the moves' files came from, where a sort of a tree gave
  /// any but the sorted folder: a run for each change of folder.
  std::vector<MoveRun> Runs;
  /// Where the M record of every MovesPerMark-th move begins in the file,
  /// so that the identities of a part of the moves can be read again.
  std::vector<std::uint64_t> Marks;
  /// For each mark, a digest of the lines of its part as they were read,
  /// so that a part read again is known to be the text that was checked.
  std::vector<std::uint64_t> MarkDigests;
  std::uint64_t FolderDevice = 0;     ///< of the folder's identity, for version 2's moves
  std::vector<std::string> Keys;      ///< the moves' subfolders, each once
  std::vector<SourceFolder> Sources;  ///< a sort of a tree's: folder i + 1 is Sources[i]
  /// A subfolder announced by the last record of a sort cut short, which
  /// may have been created just before the cut; empty when there is none.
  std::string CutAfterSubfolder;
  bool Ended = false;  ///< every move of the sort was made or recorded as failed
  bool Short = false;  ///< records after the last could not be written
  bool Undone = false;
  bool Version1 = false;  ///< names in the code page of the sort, not in UTF-8 on Windows
  int Version = 3;        ///< of the format: 3, 2 or 1
  std::size_t Size = 0;   ///< bytes up to the end of the last whole line
};

/// Where a journal breaks the rules: its line (from 1) and what is wrong.
struct JournalProblem {
  std::size_t Line = 0;
  std::string What;
};

/// Reads a journal of version 3, 2 or 1, checking every record: each key and
/// name one name, the records in the order a sort and an undo write them.
/// False when the text breaks a rule, with the first `problem` if given.
bool ParseJournal(std::string_view text, SortJournal& journal, JournalProblem* problem = nullptr);

/// Where a journal's bytes come from: up to `size` of them from `offset`
/// into `buffer`, with `got` set (0 at the end); false with the reason when
/// they cannot be read.
using JournalSource = std::function<bool(std::uint64_t offset, char* buffer, std::size_t size,
                                         std::size_t& got, std::string& reason)>;

/// A source that gives the bytes of `text`, which must outlive it.
JournalSource TextSource(std::string_view text);

/// How the reading of a journal went.
enum class JournalRead { Good, Broken, Unreadable };

/// Reads the journal that `source` gives as ParseJournal reads a text, a
/// piece at a time, never holding its whole text: Broken with the first
/// `problem` if given when it breaks a rule, Unreadable with the reason
/// when its bytes cannot be read.
JournalRead ReadJournal(const JournalSource& source, SortJournal& journal, JournalProblem* problem,
                        std::string& reason);

/// Reads again, from the journal that `source` gives and that was read
/// into `journal`, the identities the moves of the mark `mark` recorded
/// (the moves from mark * MovesPerMark on, up to MovesPerMark of them,
/// none where a move recorded none), one for each in `identities`; false
/// with the reason when the journal cannot be read or is no longer what it
/// was.
bool ReadMoveIdentities(const JournalSource& source, const SortJournal& journal, std::size_t mark,
                        std::vector<EntryIdentity>& identities, std::string& reason);

/// The journals in the open folder `directory`, newest first.
std::vector<std::string> JournalFiles(const JournalFolder& directory);

/// The short digest of a folder's identity that its journals' names carry.
std::string JournalDigest(std::string_view identity);

/// False when the journal's file `name` says it belongs to another folder
/// than the one of `digest`; true when it does not say (an older name).
bool IsJournalOf(std::string_view name, const std::string& digest);

/// A journal open for writing: a sort's, created at its first record, or
/// an undo's, appended to the sort's. Nothing more is written once a write
/// failed.
struct JournalWriter {
  std::string Header;       ///< the lines before the first record of a sort
  std::string Digest;       ///< a sort's: its folder's, for the file's name
  JournalFolder Directory;  ///< the journals' folder, once open
  std::string Name;         ///< the file's name in it, once created or opened
  std::string Path;         ///< the file, as lines name it
  FileHandle File = NoFile;
  std::uint64_t Size = 0;  ///< bytes written whole, the header included
  bool Failed = false;
  bool Predicted = false;  ///< a dry run's: never written, it says what a real one would
  bool Changed = false;    ///< a sort's: a file moved or a folder made
  /// Shows a line on what went wrong with the journal, as the caller
  /// chooses; the journal itself never prints. Kept by StartJournal and
  /// OpenJournal.
  void (*Notify)(std::string_view line) = nullptr;
};

/// A move of a batch as a sort records it.
struct MoveRecord {
  std::string_view Name;
  std::string_view Key;
  EntryIdentity Identity;  ///< as read before the move; no parts when it could not be
  /// The file system's inode numbers tell its files apart: they are the
  /// listing's as well as the file's own.
  bool PlaceTold = true;
};

/// The name a move's file had in the folder.
std::string_view NameOf(const SortJournal& journal, const JournalMove& move);

/// The name a move's file went under in its subfolder.
std::string_view NewNameOf(const SortJournal& journal, const JournalMove& move);

/// The subfolder a move's file went into.
const std::string& KeyOf(const SortJournal& journal, const JournalMove& move);

/// The folder the file of the move `index` came from: 0 the sorted folder,
/// else the source folder SortJournal::Sources[From - 1].
std::uint32_t FromOf(const SortJournal& journal, std::size_t index);

/// How the file found where a move put it compares with the one it moved:
/// Changed when only its size and time could tell it and they differ.
enum class MoveMatch { Same, Another, Changed, Unknown };

/// Compares the identity of the file found now with the one a move
/// recorded, `recorded` (no parts when it recorded none).
MoveMatch MatchMove(const EntryIdentity& recorded, const EntryIdentity& now);

/// True when the folder's identity `now` (FolderIdentity) is that which a
/// journal recorded, `recorded`, in its own version's form.
bool IsIdentityOf(const std::string& recorded, const std::string& now);

/// Starts the journal of a sort of the open `folder` by `sortSwitch` and
/// `mask`; the file itself is created at the first record. A dry run's
/// (`predicted`) writes nothing: at its first record it says so, as a real
/// sort's would, when it could not be written.
void StartJournal(JournalWriter& writer, const Folder& folder, std::string_view sortSwitch,
                  const std::string& mask, bool predicted = false);

/// Opens the journal `name` of the open `directory` (which the writer takes
/// over), whose first `size` bytes are whole lines, to add an undo's records
/// after them; false with the line to show in `reason` when it cannot. A dry
/// run's (`predicted`) opens it just the same, and changes nothing.
bool OpenJournal(JournalWriter& writer, JournalFolder& directory, const std::string& name,
                 std::uint64_t size, bool predicted, std::string& reason);

/// Records the moves of a batch. A move into the folder itself, or into a
/// key that is no subfolder, is none and is not recorded.
void RecordMoves(JournalWriter* writer, const std::vector<MoveRecord>& moves);

/// Records the next source folder of a sort of a tree (numbered from 1):
/// `name`, with `identity`, inside the source folder `parent` (0: the
/// sorted folder itself).
void RecordSourceFolder(JournalWriter* writer, std::uint32_t parent, std::string_view name,
                        const EntryIdentity& identity);

/// Records that the records after it are of files of the source folder
/// `index` (0: the sorted folder itself).
void RecordInFolder(JournalWriter* writer, std::uint32_t index);

/// Records the subfolder `key` that is about to be created.
void RecordSubfolder(JournalWriter* writer, const std::string& key);

/// Records the identity of the subfolder `key` that was just created.
void RecordCreated(JournalWriter* writer, const std::string& key, const Folder& folder);

/// Records that the file `name` of `key` goes under `newName` instead.
void RecordRenamed(JournalWriter* writer, const std::string& key, std::string_view name,
                   std::string_view newName);

/// Records that the file `name` of `key` stood in the subfolder already
/// under its new name, so that only `name` was removed.
void RecordJoined(JournalWriter* writer, const std::string& key, std::string_view name);

/// Records that the file `name` of `key` stayed where it was.
void RecordStayed(JournalWriter* writer, const std::string& key, std::string_view name);

/// Notes that a file recorded has moved.
void RecordMoved(JournalWriter* writer);

/// Records that every move recorded has been made or recorded as failed; a
/// sort that moved nothing and made no folder leaves no journal.
void RecordEnd(JournalWriter* writer);

/// True when an undo takes `move` back: its file left for a subfolder.
bool IsTakenBack(const SortJournal& journal, const JournalMove& move);

/// Records that an undo is about to move the files of the journal's moves
/// it takes back; false, with the line given to Notify, when it cannot be,
/// and then none is recorded. A dry undo's writes nothing: it asks whether
/// the disk has room for the records.
bool RecordMovingBack(JournalWriter& writer, const SortJournal& journal);

/// Records that the sort has been taken back; false, with the line given to
/// Notify, when it could not be.
bool RecordUndone(JournalWriter& writer);

/// Closes the journal and the journals' folder.
void CloseJournal(JournalWriter& writer);
