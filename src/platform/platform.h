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
#endif

/// The user's date settings that the date key depends on.
struct LocaleDateSettings {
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

/// Start-up: the user's locale, ignored SIGPIPE, the standard descriptors.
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

/// Appends the names that match the search pattern (folder, separator,
/// mask) in the order the system delivers them; nothing when none match.
void SearchFolder(const std::string& pattern, FileList& names);

/// Creates the last folder of `path`; false when it cannot.
bool CreateFolder(const std::string& path);

/// Moves a file, never replacing an existing one; on failure returns false
/// and sets `reason` to the system's text.
bool MoveFileNoReplace(const std::string& source, const std::string& target, std::string& reason);

/// Bytes that the first character of a file name takes.
std::size_t FirstCharLength(std::string_view name);

/// An instant (seconds since 1970 UTC) in local time with the offset in
/// force at that instant, packed; NoPackedDate outside the packed span.
std::uint32_t PackLocalTime(std::int64_t seconds);

/// The creation time of `path` in local time, packed; NoPackedDate when none.
std::uint32_t ReadCreationStamp(const std::string& path);

/// How standard output is attached.
OutputKind StandardOutputKind();

/// Writes all bytes to standard output; false with the error on failure.
bool WriteStandardOutput(std::string_view bytes, OsError& error);

/// Writes all bytes to standard error; failures are not reported.
void WriteStandardError(std::string_view bytes);

/// Converts the failure report to the console's code page, in place.
void ConvertToOem(std::string& text);

/// Offset of a code address from the load address of its module.
std::uintptr_t CodeOffset(const void* address);
