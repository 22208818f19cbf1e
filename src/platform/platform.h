// The thin layer over the operating system: files, folders, locale,
// console and process. One implementation file per operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

#ifdef _WIN32
/// The separator that joins a folder and a name.
inline constexpr char PathSeparator = '\\';
/// Delimiters that end the name part of a path.
inline constexpr std::string_view NameDelimiters = "\\:";
/// Delimiters that end an extension search.
inline constexpr std::string_view ExtensionDelimiters = ".\\:";
/// The line end of standard output and standard error.
inline constexpr std::string_view LineEnd = "\r\n";
/// True where the system drops trailing blanks from the last name of a path.
inline constexpr bool DropsTrailingBlanks = true;
/// Bytes that a name in a folder never holds, so neither may a mask or a key.
inline constexpr std::string_view NameForbidden = "\\/:";
/// Where the journals are kept, as the help names it.
#define MURV_JOURNAL_FOLDER "%XDG_STATE_HOME%\\murv, else %LOCALAPPDATA%\\murv"
/// True where files may be stated and read for their dates from several
/// threads at once (the time zone cache and the imaging library are not).
inline constexpr bool ReadsFromThreads = false;
#else
/// The separator that joins a folder and a name.
inline constexpr char PathSeparator = '/';
/// Delimiters that end the name part of a path.
inline constexpr std::string_view NameDelimiters = "/";
/// Delimiters that end an extension search.
inline constexpr std::string_view ExtensionDelimiters = "./";
/// The line end of standard output and standard error.
inline constexpr std::string_view LineEnd = "\n";
/// True where the system drops trailing blanks from the last name of a path.
inline constexpr bool DropsTrailingBlanks = false;
/// Bytes that a name in a folder never holds, so neither may a mask or a key.
inline constexpr std::string_view NameForbidden = "/";
/// Where the journals are kept, as the help names it.
#define MURV_JOURNAL_FOLDER "$XDG_STATE_HOME/murv, else ~/.local/state/murv"
/// True where files may be stated and read for their dates from several
/// threads at once.
inline constexpr bool ReadsFromThreads = true;
#endif

/// The user's date settings that the date key depends on. Where the locale
/// gives a C library date format (Linux), the key is written from `CFormat`
/// and the pattern and names below serve only a locale that gives none.
struct LocaleDateSettings {
  std::string CFormat;
  std::string ShortPattern = "m/d/yy";
  char DateSep = '/';
  std::string MonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string MonthFull[12] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
  std::string DayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string DayFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
  /// The era of the Gregorian calendar, the same for every date a key takes.
  std::string Era = "A.D.";
};

/// An operating-system error as the runtime codes it: `Code` is the number
/// reported; `Listed` is false when the code must not take a listed message.
struct OsError {
  int Code = 0;
  bool Listed = true;
};

/// How standard output is attached.
enum class OutputKind { Missing, Terminal, Other };

/// A folder opened once and worked on by name: the folder a pass sorts or
/// one of its key subfolders. On Linux `Descriptor` is an open descriptor
/// and every name is resolved relative to it; on Windows `Path` is the
/// folder's path as given, and names are joined to `Long`, its full path in
/// the form that Windows takes literally ("\\?\C:\..."), in UTF-8, while
/// `Descriptor` holds the folder's handle (none, -1, for a key folder) that
/// its subfolders are opened relative to.
struct Folder {
  std::string Path;
  int Descriptor = -1;
  std::string Long;
  bool Utf8Names = false;  ///< Windows: names and keys given for it are UTF-8, as a journal's
};

/// How a move ended.
enum class MoveOutcome { Moved, NameTaken, Failed };

/// The lead-byte set of the active character set; settled by StartPlatform.
extern LeadByteSet LeadBytes;

/// Start-up: the user's locale, ignored SIGPIPE, the standard descriptors
/// and the lead-byte set.
void StartPlatform();

/// The lead-byte set of the active character set.
LeadByteSet ReadLeadByteSet();

/// The user's date settings, each with its fallback where it cannot be read.
LocaleDateSettings ReadLocaleDateSettings();

/// The arguments after the program's name.
std::vector<std::string> CommandArguments(int argc, char** argv);

/// The full path of the running program's file.
std::string ProgramPath();

/// True when `path` names a folder (links followed); false when unreadable.
bool IsFolder(const std::string& path);

/// True when both paths name one and the same folder (by identity, not by
/// spelling); false when either cannot be read.
bool IsSameFolder(const std::string& path, const std::string& other);

/// Opens the folder at `path` (as typed, links followed) for reading and
/// for working in it; false with the system's reason when it cannot.
bool OpenFolder(const std::string& path, Folder& folder, std::string& reason);

/// How many folders a pass may hold open at once without running short of
/// the descriptors the process may have.
std::size_t OpenFoldersAllowed();

/// Takes the lock that one murv at a time holds on `folder` while it works,
/// released when the folder is closed; waits for it if `wait`, else false
/// when another holds it.
bool LockFolder(const Folder& folder, bool wait);

/// Closes a folder opened by OpenFolder or OpenKeyFolder.
void CloseFolder(Folder& folder);

/// Appends the names in `folder` that match `mask`, with their kinds, in
/// the order the system delivers them; false with the reason when the
/// folder cannot be read (the names read until then stay). With
/// `ignoreCase` the mask matches without regard to case (on Windows it
/// always does).
bool SearchFolder(const Folder& folder, const std::string& mask, FileList& names,
                  std::string& reason, bool ignoreCase = false);

/// True when the entry `name` of `folder`, listed with `kind`, is a folder
/// (a link to a folder counts as one); an entry that cannot be read is not.
bool IsFolderEntry(const Folder& folder, std::string_view name, EntryKind kind);

/// True when programs of the system cannot open a folder named `key`
/// (on Windows a device name, or a name ending in a dot or a blank).
bool IsReservedKey(const std::string& key);

/// Opens the subfolder `key` directly inside `folder`, creating it when
/// nothing stands at that name. Never enters a link: a link or a file at
/// that name fails with a reason that says so, as does a failed creation.
bool OpenKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                   std::string& reason);

/// Moves the entry `name` of `from` to `newName` in `to`, never replacing an
/// existing entry. NameTaken when `newName` is taken; Failed with the reason
/// otherwise (for NameTaken too). Where the file stands under both names
/// already (an earlier move cut short, or a hard link of the user's), the
/// move is finished by removing `name`, and `joined`, if given, is set; but
/// where `joined` is given and the system's rename itself refuses to
/// replace (so no move was cut short), both names are left and the outcome
/// is NameTaken, for the caller to finish by a call without `joined`.
/// `to` may be `from` itself; the move then never removes `name`.
MoveOutcome MoveEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason, bool* joined = nullptr);

/// Gives the entry `name` of `from` the further name `newName` in `to` (a
/// hard link), never replacing an existing entry; as MoveEntry otherwise.
MoveOutcome LinkEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason);

/// Bytes that the first character of a file name takes.
std::size_t FirstCharLength(std::string_view name);

/// `text` in lower case by the user's locale, whole character by whole
/// character; bytes that make no character stay as they are.
std::string LowerCase(std::string_view text);

/// True when `folder` takes names that differ only in case for one: always
/// on Windows; on Linux a folder that folds case itself (ext4's casefold
/// attribute) or one on a file system that does (FAT, exFAT, NTFS, SMB).
bool FoldsCase(const Folder& folder);

/// `name` folded so that names a folder of FoldsCase takes for one fold
/// alike: upper case by the system's own table on Windows, LowerCase on Linux.
std::string FoldedName(std::string_view name);

/// An instant (seconds since 1970 UTC) in local time with the offset in
/// force at that instant, packed; NoPackedDate outside the packed span.
std::uint32_t PackLocalTime(std::int64_t seconds);

/// What stands at a key's name, as a dry run sees it.
enum class KeyState { Folder, Missing, Blocked };

/// Without changing anything: opens the real folder `key` directly inside
/// `folder` (Folder); or finds nothing there (Missing); or finds a link or
/// a file there (Blocked, with the reason).
KeyState ProbeKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                        std::string& reason);

/// How opening a subfolder for a walk of the tree ended.
enum class SubfolderOpen { Opened, NotEntered, Unreadable };

/// Opens the real folder `name` directly inside `folder` for listing and
/// for working in it. NotEntered, and nothing opened, for a link (wherever
/// it points), an entry that is no folder or is gone, and a folder on
/// another file system or mount than `folder` (a mount point, a bind
/// mount); Unreadable with the system's reason when it may not be opened,
/// listed or searched.
SubfolderOpen OpenSubfolder(const Folder& folder, std::string_view name, Folder& subfolder,
                            std::string& reason);

/// True when a folder could be created inside `folder`; else the reason.
bool CanCreateIn(const Folder& folder, std::string& reason);

/// False with the system's reason when rules beyond write access keep the
/// caller from taking the entry `name` out of `folder` (another user's file
/// in a folder with the sticky bit, an immutable or append-only file or
/// folder); true when they do not, or cannot be read.
bool MayTakeAway(const Folder& folder, std::string_view name, std::string& reason);

/// Without changing anything: what MoveEntry would give. `to` nullptr
/// stands for a folder not created yet inside `from`.
MoveOutcome ProbeMove(const Folder& from, std::string_view name, const Folder* to,
                      std::string_view newName, std::string& reason);

/// The reason MoveEntry gives for a name that is taken.
std::string NameTakenReason();

/// The reason MoveEntry gives for a file that is not there.
std::string MissingReason();

/// What tells one file or folder from every other, and one life of its
/// inode from the next: `Parts` says which of the fields below hold.
struct EntryIdentity {
  /// The parts of an identity.
  enum Part : unsigned {
    Place = 1,       ///< Device and Inode (with InodeHigh, Windows' 128-bit file id)
    Birth = 2,       ///< the birth time
    Generation = 4,  ///< the inode's generation number
    Contents = 8,    ///< Size and the modification time
  };
  unsigned Parts = 0;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t InodeHigh = 0;
  std::int64_t BirthSeconds = 0;
  std::uint32_t BirthNanoseconds = 0;
  std::uint64_t GenerationNumber = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::uint32_t ModifiedNanoseconds = 0;
  /// The file system never gives a Place to a second file (Windows' file
  /// ids on NTFS and ReFS carry a sequence number), so no more is needed.
  bool OneLife = false;
};

/// How a look at an entry ended.
enum class EntryLook { Found, Missing, Unreadable };

/// The identity of the entry `name` of `folder` (a link itself, never its
/// target), read from the entry and never from a listing. `generation`
/// asks for the generation number too, from the entry's file handle where
/// the system gives it there, else from the entry opened; where it cannot
/// be read, it is left out with the reason in `reason`.
/// Missing when nothing is at `name`; Unreadable with the reason when the
/// folder does not let it be looked at.
EntryLook ReadEntryIdentity(const Folder& folder, std::string_view name, bool generation,
                            EntryIdentity& identity, std::string& reason);

/// The identity of `folder` itself: its place, birth time and generation
/// number, where the system gives them.
bool ReadFolderIdentity(const Folder& folder, EntryIdentity& identity);

/// An identity as text: its parts, each a letter and its value, joined by
/// ":" ("d2049:i131:b1765000000.5:g77"); the form a journal keeps.
std::string IdentityText(const EntryIdentity& identity);

/// The identity a text of IdentityText stands for; false when malformed.
bool ParseIdentityText(std::string_view text, EntryIdentity& identity);

/// How a recorded identity compares with one read now.
enum class IdentityMatch { Same, Another, Unknown };

/// Same when every part `recorded` holds is in `now` with the same value;
/// Another when one differs; Unknown when `now` lacks one of them.
IdentityMatch MatchIdentity(const EntryIdentity& recorded, const EntryIdentity& now);

/// Removes the subfolder `key` of `folder` if it is a real, empty folder.
bool RemoveEmptyFolder(const Folder& folder, const std::string& key);

/// A text that tells `folder` apart from every other folder on the system,
/// and from the folders that had its place before (IdentityText of
/// ReadFolderIdentity); empty when it cannot be read.
std::string FolderIdentity(const Folder& folder);

/// A name or key as a journal keeps it: on Windows in UTF-8, converted
/// from the wide name whatever the code page of the run, into `buffer`;
/// on Linux `name` itself.
std::string_view JournalText(std::string_view name, std::string& buffer);

/// A name given for `folder` as the code page shows it in a line: a
/// journal's UTF-8 name on Windows with "?" where the code page has no
/// character; unchanged otherwise.
std::string ShownName(const Folder& folder, std::string_view name);

/// The absolute form of `path`; the path itself when it has none.
std::string AbsolutePath(const std::string& path);

/// A file open for writing; NoFile when none.
using FileHandle = std::intptr_t;
/// No file.
inline constexpr FileHandle NoFile = -1;

/// Writes all bytes to the file; false with the reason.
bool WriteToFile(FileHandle file, std::string_view bytes, std::string& reason);

/// Writes `bytes` over the file's bytes at `offset`, leaving the place of
/// the next write where it was; false with the reason.
bool WriteInPlace(FileHandle file, std::uint64_t offset, std::string_view bytes,
                  std::string& reason);

/// Cuts the file to its first `size` bytes; the next write goes at its end.
bool CutFile(FileHandle file, std::uint64_t size);

/// Without writing: false with the system's reason when `bytes` more after
/// the first `size` bytes of the file would not find room on its disk, as
/// far as the space the file holds and the disk's free space tell.
bool HasRoomFor(FileHandle file, std::uint64_t size, std::uint64_t bytes, std::string& reason);

/// Closes a file from CreateJournalFile, OpenJournalFile or OpenEntryForReading.
void CloseFile(FileHandle file);

/// The folder of the user's journals, held open: every journal in it is
/// listed, read, written, locked and removed through this handle, never by
/// the folder's path again.
struct JournalFolder {
  std::string Path;  ///< the folder's path, as lines name it; in UTF-8 on Windows
  FileHandle Handle = NoFile;
};

/// Opens the folder of the user's journals, created when missing if
/// `create`; false with the reason when there is none (an empty reason when
/// it is missing and not created) or when it is not the user's own, and so
/// is neither read nor written. `folder.Path` is set in every case.
bool OpenJournalFolder(JournalFolder& folder, std::string& reason, bool create);

/// The identity of the open journals' folder (as ReadFolderIdentity);
/// false when it cannot be read.
bool ReadJournalFolderIdentity(const JournalFolder& folder, EntryIdentity& identity);

/// Closes a folder from OpenJournalFolder.
void CloseJournalFolder(JournalFolder& folder);

/// True when a journal could be created in the open `folder`; else the
/// reason, as "PATH: REASON".
bool CanCreateJournal(const JournalFolder& folder, std::string& reason);

/// The names of the files in `folder`, in no particular order.
std::vector<std::string> JournalFileNames(const JournalFolder& folder);

/// Creates the new file `name` in `folder`, never one that exists and
/// never through a link; NoFile with the reason.
FileHandle CreateJournalFile(const JournalFolder& folder, const std::string& name,
                             std::string& reason);

/// Opens the existing file `name` of `folder`, never through a link, to
/// append to it (`write`) or to read it; NoFile with the reason.
FileHandle OpenJournalFile(const JournalFolder& folder, const std::string& name, bool write,
                           std::string& reason);

/// Reads the rest of an open file; false with the reason when it cannot.
bool ReadWholeFile(FileHandle file, std::string& bytes, std::string& reason);

/// Reads up to `size` bytes of an open file from `offset` into `buffer`,
/// setting `got` (0 at its end); false with the reason when it cannot.
bool ReadFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t size,
                std::size_t& got, std::string& reason);

/// Takes the lock that a murv holds on a journal while it writes it,
/// released when the file is closed; false when another holds it.
bool LockJournalFile(FileHandle file);

/// Removes the file `name` of `folder`; false when it cannot.
bool RemoveJournalFile(const JournalFolder& folder, const std::string& name);

/// The creation time of the entry `name` of `folder` (a link's own) in
/// local time, packed; NoPackedDate when it has none or is a folder.
std::uint32_t ReadCreationStamp(const Folder& folder, std::string_view name);

/// The last modification time of the entry `name` of `folder` (a link's
/// own) in local time, packed; NoPackedDate when it has none or is a folder.
std::uint32_t ReadModificationStamp(const Folder& folder, std::string_view name);

/// Opens the regular file `name` of `folder` for reading, never through a
/// link and never waiting on a pipe or device; NoFile when it cannot.
FileHandle OpenEntryForReading(const Folder& folder, std::string_view name);

/// True when the regular files `name` of `folder` and `otherName` of
/// `other` are two files with the same bytes (their sizes compared first,
/// then the bytes read); false when they differ, when both names are of one
/// file (a hard link), when either is no regular file or cannot be read.
bool SameContents(const Folder& folder, std::string_view name, const Folder& other,
                  std::string_view otherName);

/// How standard output is attached.
OutputKind StandardOutputKind();

/// Writes all bytes to standard output; false with the error on failure.
bool WriteStandardOutput(std::string_view bytes, OsError& error);

/// True when standard error is a terminal (on Windows a console).
bool StandardErrorIsTerminal();

/// Writes all bytes to standard error; failures are not reported.
void WriteStandardError(std::string_view bytes);

/// Converts the failure report to the console's code page, in place.
void ConvertToOem(std::string& text);

/// Offset of a code address from the load address of its module.
std::uintptr_t CodeOffset(const void* address);
