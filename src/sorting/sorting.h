// Folder sorting: the listing, the sorting pass and the three key rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

/// Derives a file's subfolder name from its entry path; may raise a failure.
using KeyRule = std::string (*)(const std::string& entryPath);

/// Empties `list` and fills it with the names in `folder` that match `mask`.
void ListFolder(const std::string& folder, const std::string& mask, FileList& list);

/// Prints the heading, lists the folder of the run settings and moves each
/// file into the subfolder its key names, then prints "Finished !".
void RunSortPass(const std::string& heading, KeyRule keyRule, bool trimSubfolderPath);

/// The first character of the entry's name.
std::string FirstCharKey(const std::string& entryPath);

/// The extension of the entry's name without its dot, or "noExt".
std::string ExtensionKey(const std::string& entryPath);

/// ExtensionKey over a given delimiter set and lead-byte set.
std::string ExtensionKeyFor(std::string_view entryPath, std::string_view delimiters,
                            const LeadByteSet& leadBytes);

/// The creation day of the file in the user's short date format, with every
/// "/" turned into "."; raises EConvertError when the file has no usable date.
std::string DateKey(const std::string& entryPath);

/// A calendar date and time.
struct DateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

/// Unpacks an MS-DOS date and time; raises EConvertError for an impossible date.
DateTime StampToDateTime(std::uint32_t stamp);

/// Renders a short date pattern for `date` with the given settings.
std::string RenderDatePattern(std::string_view pattern, const DateTime& date,
                              const LocaleDateSettings& settings, const LeadByteSet& leadBytes);

/// The subfolder name for a rendered date: every "/" turned into ".".
std::string DateFolderName(std::string rendered);
