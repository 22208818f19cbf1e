// The journal that every sort keeps of its changes, and the undo that reads
// it back. One file a sort, one record a line:
//
//   murv-journal 1                      the format and its version
//   folder<TAB>PATH                     the folder, absolute
//   identity<TAB>ID                     the folder's identity (FolderIdentity)
//   switch<TAB>-t / mask<TAB>MASK / time<TAB>2026-12-14T10:13:10Z
//   D<TAB>KEY                           the subfolder KEY is about to be created
//   M<TAB>KEY<TAB>NAME                  NAME is about to move into KEY
//   K<TAB>KEY<TAB>NAME<TAB>NEW          NAME is about to move into KEY as NEW
//   F<TAB>KEY<TAB>NAME                  NAME stayed where it was
//   end                                 every move above was made or failed
//   B<TAB>KEY<TAB>NAME                  an undo is about to move NAME back
//   undone                              the sort has been taken back
//
// Texts are escaped: "\\" for a backslash, "\t" and "\n", "\xHH" for every
// other byte below 0x20 and for 0x7F. A last line without its line end was
// cut short by a crash and is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorting/sorting.h"

/// The first line of a journal.
inline constexpr std::string_view JournalMagic = "murv-journal 1";

/// How many journals are kept; older ones go when a sort starts.
inline constexpr std::size_t JournalsKept = 100;

/// A name escaped for a journal line.
std::string EscapeJournalText(std::string_view text);

/// The name an escaped journal text stands for; false when malformed.
bool UnescapeJournalText(std::string_view text, std::string& name);

/// One move of a sort: NAME into KEY, under NEW (NAME when not renamed).
struct JournalMove {
  std::string Key;
  std::string Name;
  std::string NewName;
  bool Stayed = false;     ///< the move failed: the file never left
  bool MovedBack = false;  ///< an earlier undo set out to move it back
};

/// What a journal holds.
struct SortJournal {
  std::string Folder;
  std::string Identity;
  std::string Switch;
  std::string Mask;
  std::string Time;
  std::vector<std::string> Created;  ///< subfolders, in the order created
  std::vector<JournalMove> Moves;    ///< in the order made
  bool Ended = false;                ///< every move of the sort was made or recorded as failed
  bool Undone = false;
};

/// Reads a journal; false when the text is no journal of this version.
bool ParseJournal(std::string_view text, SortJournal& journal);

/// The journal a sort is writing: opened at its first record.
struct JournalWriter {
  std::string Header;  ///< the lines before the first record
  std::string Path;    ///< the file, once created
  FileHandle File = NoFile;
  bool Failed = false;  ///< nothing more is written once a write failed
};

/// Starts the journal of a sort of `folder` by `sortSwitch` and `mask`.
JournalWriter StartJournal(const std::string& folderPath, const std::string& sortSwitch,
                           const std::string& mask);

/// The hooks through which a pass writes into `writer`.
PassJournal JournalHooks(JournalWriter& writer);

/// Closes the journal of a sort.
void EndJournal(JournalWriter& writer);

/// Moves the files of the newest sort of `folderPath` that is not undone
/// back, newest first, and removes the subfolders it created that are
/// empty; false, after one line on standard error, when there is none.
bool RunUndo(const std::string& folderPath, bool dryRun);
