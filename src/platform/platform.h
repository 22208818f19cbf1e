// The thin layer over the operating system: files, folders, locale,
// console and process. One implementation file per operating system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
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
  std::string MonthFull[12] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
  std::string DayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string DayFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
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
/// folder's path and names are joined to it.
struct Folder {
  std::string Path;
  int Descriptor = -1;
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

/// Closes a folder opened by OpenFolder or OpenKeyFolder.
void CloseFolder(Folder& folder);

/// Appends the names in `folder` that match `mask`, with their kinds, in
/// the order the system delivers them; false with the reason when the
/// folder cannot be read (the names read until then stay).
bool SearchFolder(const Folder& folder, const std::string& mask, FileList& names,
                  std::string& reason);

/// True when the entry `name` of `folder`, listed with `kind`, is a folder
/// (a link to a folder counts as one); an entry that cannot be read is not.
bool IsFolderEntry(const Folder& folder, std::string_view name, EntryKind kind);

/// Opens the subfolder `key` directly inside `folder`, creating it when
/// nothing stands at that name. Never enters a link: a link or a file at
/// that name fails with a reason that says so, as does a failed creation.
bool OpenKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                   std::string& reason);

/// Moves the entry `name` of `from` to `newName` in `to`, never replacing an
/// existing entry. NameTaken when `newName` is taken; Failed with the reason
/// otherwise (for NameTaken too). Where an earlier move was cut short and
/// left the file under both names, the move is finished. `to` may be `from`
/// itself; the move then never removes `name`.
MoveOutcome MoveEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason);

/// Bytes that the first character of a file name takes.
std::size_t FirstCharLength(std::string_view name);

/// An instant (seconds since 1970 UTC) in local time with the offset in
/// force at that instant, packed; NoPackedDate outside the packed span.
std::uint32_t PackLocalTime(std::int64_t seconds);

/// The creation time of the entry `name` of `folder` (a link's own) in
/// local time, packed; NoPackedDate when it has none or is a folder.
std::uint32_t ReadCreationStamp(const Folder& folder, std::string_view name);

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

/// A local date and time written by the C library's strftime with `format`
/// under the current locale (its names, era and digits); the day of the week
/// and of the year are worked out from the date.
inline std::string FormatCDate(std::string_view format, int year, int month, int day, int hour,
                               int minute, int second) {
  namespace chrono = std::chrono;
  const chrono::year calendarYear{year};
  const chrono::sys_days date =
      calendarYear / chrono::month{static_cast<unsigned>(month)} / day;
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  calendar.tm_wday = static_cast<int>(chrono::weekday{date}.c_encoding());
  calendar.tm_yday = static_cast<int>((date - chrono::sys_days{calendarYear / 1 / 1}).count());
  // strftime returns 0 both for an empty text and for one that does not
  // fit; a blank after the format tells them apart and is dropped again.
  std::string ended(format);
  ended += ' ';
  std::string text(64, '\0');
  for (;;) {
    std::size_t length = std::strftime(text.data(), text.size(), ended.c_str(), &calendar);
    if (length > 0) {
      text.resize(length - 1);
      return text;
    }
    // No date format of a locale comes near this; a format that does gives no date.
    if (text.size() >= 65536) return "";
    text.resize(text.size() * 2);
  }
}

#ifndef _WIN32
/// A C library date format with its blank padding dropped, as the date key
/// writes it: "%e" (also "%Oe") and the "_" flag become the "-" flag.
std::string WithoutBlankPadding(std::string_view format);
#endif
