// Folder sorting: the listing, the sorting pass and the three key rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

/// How forming a key ended: a key; no key, so the file stays where it is
/// and the pass goes on (`key` then holds the reason); or no key, which
/// ends the run (a creation date that cannot be formed).
enum class KeyOutcome { Formed, Stays, Fails };

/// Derives a file's subfolder name from its name in the open folder.
using KeyRule = KeyOutcome (*)(const Folder& folder, std::string_view name, std::string& key);

/// One sort switch: its heading, its key rule and whether its key drops
/// final dots and blanks where the system would drop them from a name.
struct PassSettings {
  std::string_view Switch;
  std::string_view Heading;
  KeyRule Rule;
  bool TrimSubfolderPath;
};

/// The three switches, in the order they are compared.
extern const PassSettings Passes[3];

/// The row of `sortType`, or nullptr when it is none of the three switches.
const PassSettings* FindPass(std::string_view sortType);

/// The user's date settings, read once at start-up.
extern LocaleDateSettings DateSettings;

/// Empties `list` and fills it with the entries of `folder` that match
/// `mask` (without regard to case with `ignoreCase`); false with the
/// reason when the folder cannot be read.
bool ListFolder(const Folder& folder, const std::string& mask, FileList& list, std::string& reason,
                bool ignoreCase = false);

/// The journal a sort writes (sorting/journal.h).
struct JournalWriter;

/// How a pass runs besides its switch.
struct PassOptions {
  bool DryRun = false;               ///< change nothing, print what a real pass would
  bool KeepBoth = false;             ///< move a file whose name is taken under a free name
  JournalWriter* Journal = nullptr;  ///< none: --no-journal; a dry run's writes nothing
  /// match without regard to case; keys that differ only in case share a subfolder
  bool IgnoreCase = false;
  /// take the matching files of every subfolder too, at any depth
  bool Recursive = false;
};

/// Prints the heading, lists `folderPath` for `mask` and moves each file
/// into the subfolder its key names, then prints "Finished !".
void RunSortPass(const PassSettings& pass, const std::string& folderPath, const std::string& mask,
                 const PassOptions& options = {});

/// Takes the lock of the open folder at `folderPath`, so that one murv at a
/// time works in it; says once on standard error when it waits for another.
void WaitForFolder(const Folder& folder, const std::string& folderPath);

/// Moves the files of the newest sort of `folderPath` that is not undone
/// back, newest first, and removes the subfolders it created that are
/// empty; false, after a line on standard error, when there is none or the
/// undo could not be finished.
bool RunUndo(const std::string& folderPath, bool dryRun);

/// How a folder compares names: nullptr where it compares bytes, else the
/// function that folds a name so that names it takes for one fold alike.
using NameFolding = std::string (*)(std::string_view);

/// Finds names by a view of them, with no copy made for the lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

/// Names of one folder, told apart as that folder tells them apart: two
/// names that fold alike under `Fold` are one.
struct FolderNames {
  NameFolding Fold = nullptr;
  std::unordered_set<std::string, NameHash, std::equal_to<>> Names;
};

/// Adds `name` to `names`.
void AddName(FolderNames& names, std::string_view name);

/// True when `names` holds `name` or a name its folder takes for it.
bool HasName(const FolderNames& names, std::string_view name);

/// The key subfolders of one folder that a pass holds open, by key: never
/// more than a pass can keep open, however many keys a folder has.
struct KeyFolders {
  std::unordered_map<std::string, Folder> Open;
};

/// The open subfolder `key`, or nullptr.
const Folder* FindKeyFolder(KeyFolders& folders, const std::string& key);

/// Holds `folder` open as `key`, closing the others first when the cap is
/// reached; the pointer is valid until the next call.
const Folder* KeepKeyFolder(KeyFolders& folders, const std::string& key, Folder&& folder);

/// Closes every subfolder held open.
void CloseKeyFolders(KeyFolders& folders);

/// True when a key names no subfolder of the folder: it holds a separator
/// (never the second byte of a two-byte character) or is "..".
bool KeyLeadsOutside(std::string_view key);

/// True when a key names the sorted folder itself: it is empty or ".".
bool KeyIsTheFolderItself(std::string_view key);

/// The name a file takes at the `n`th try of --keep-both: "report (2).pdf".
std::string KeepBothName(std::string_view name, unsigned n, const LeadByteSet& leadBytes);

/// The first character of the name.
KeyOutcome FirstCharKey(const Folder& folder, std::string_view name, std::string& key);

/// The extension of the name without its dot, or "noExt".
KeyOutcome ExtensionKey(const Folder& folder, std::string_view name, std::string& key);

/// ExtensionKey over a given delimiter set and lead-byte set.
std::string ExtensionKeyFor(std::string_view entryPath, std::string_view delimiters,
                            const LeadByteSet& leadBytes);

/// A calendar date and time.
struct DateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

/// The day of the file by the first of the chosen sources that gives one,
/// named by the chosen pattern or else in the user's short date format,
/// with every "/" turned into "."; Stays when no source but `created` was
/// reached and none gave a date, Fails when `created` gave none.
KeyOutcome DateKey(const Folder& folder, std::string_view name, std::string& key);

/// Where the date of a file comes from.
enum class DateSource {
  Taken,     ///< when the photo or video was taken, from its own metadata
  Modified,  ///< the last change of its contents
  Created,   ///< the creation date, as -d has always read it
};

/// How the date key is formed: its sources in the order tried, and the
/// pattern of the subfolder's name (empty: the locale's own short date).
struct DateKeyChoice {
  std::vector<DateSource> Sources{DateSource::Created};
  std::string Pattern;
  /// What Stays gives as the reason: "no date from taken,modified".
  std::string NoDateReason;
  /// The user's names of months and days, with "/" as the date separator.
  LocaleDateSettings PatternNames;
};

/// The date key's sources and pattern for this run.
extern DateKeyChoice DateChoice;

/// Sets the date key's sources and pattern; the names come from DateSettings.
void ChooseDateKey(std::vector<DateSource> sources, std::string pattern);

/// Reads a comma-separated list of date sources ("taken,modified"); false,
/// with what is wrong, for an empty list, an unknown name or a repeated one.
bool ParseDateSources(std::string_view list, std::vector<DateSource>& sources,
                      std::string& problem);

/// The subfolder name that a --date-format pattern gives for `date`: the
/// names of months and days from `settings`, and every "/" of the result
/// turned into "." whatever the locale's date separator.
std::string PatternDateKey(std::string_view pattern, const DateTime& date,
                           const LocaleDateSettings& settings, const LeadByteSet& leadBytes);

/// Why a --date-format pattern names no subfolder for some date (it gives
/// an empty name, "." or ".."); empty when it names one for every date.
std::string DatePatternProblem(std::string_view pattern);

/// The message of the failure that a file without a usable date raises.
extern const char* const InvalidDate;

/// Unpacks an MS-DOS date and time; raises EConvertError for an impossible date.
DateTime StampToDateTime(std::uint32_t stamp);

/// Unpacks a date taken as PackTakenDate packs it.
DateTime TakenToDateTime(std::uint64_t stamp);

/// Renders a short date pattern for `date` with the given settings.
std::string RenderDatePattern(std::string_view pattern, const DateTime& date,
                              const LocaleDateSettings& settings, const LeadByteSet& leadBytes);

/// A local date and time written by the C library's strftime with `format`
/// under the current locale (its names, era and digits); the day of the week
/// and of the year are worked out from the date.
std::string FormatCDate(std::string_view format, int year, int month, int day, int hour, int minute,
                        int second);

/// The subfolder name for a rendered date: every "/" turned into ".".
std::string DateFolderName(std::string rendered);
