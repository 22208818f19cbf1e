// Folder sorting: the listing, the sorting pass and the three key rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

/// Derives a file's subfolder name from its name in the open folder; may
/// raise a failure.
using KeyRule = std::string (*)(const Folder& folder, std::string_view name);

/// One sort switch: its heading, its key rule and whether the subfolder
/// path is tested without trailing blanks.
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
/// `mask`; false with the reason when the folder cannot be read.
bool ListFolder(const Folder& folder, const std::string& mask, FileList& list,
                std::string& reason);

/// Prints the heading, lists `folderPath` for `mask` and moves each file
/// into the subfolder its key names, then prints "Finished !".
void RunSortPass(const PassSettings& pass, const std::string& folderPath, const std::string& mask);

/// The first character of the name.
std::string FirstCharKey(const Folder& folder, std::string_view name);

/// The extension of the name without its dot, or "noExt".
std::string ExtensionKey(const Folder& folder, std::string_view name);

/// ExtensionKey over a given delimiter set and lead-byte set.
std::string ExtensionKeyFor(std::string_view entryPath, std::string_view delimiters,
                            const LeadByteSet& leadBytes);

/// The creation day of the file in the user's short date format, with every
/// "/" turned into "."; raises EConvertError when the file has no usable date.
std::string DateKey(const Folder& folder, std::string_view name);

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
