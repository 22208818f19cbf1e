// The rules by which Windows reads a name or a path, as pure functions, so
// that they are tested on any machine. Wide text is UTF-16 on Windows; the
// rules look only at characters of the Basic Multilingual Plane.
#pragma once

#include <string>
#include <string_view>

/// The form of a full path that Windows takes literally, with no name
/// rewritten: "C:\\x" gives "\\\\?\\C:\\x", "\\\\server\\share" gives
/// "\\\\?\\UNC\\server\\share"; a path already in that form stays.
std::string LongPathForm(std::string_view fullPath);

/// True when Windows programs cannot open a folder of this name: a device
/// name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, the last two also
/// with a superscript 1, 2 or 3), in any letter case, alone or before a
/// dot, blanks or an extension; or a name that ends in a dot or a blank.
bool IsReservedOnWindows(std::wstring_view name);

/// True when a name listed in a folder can be trusted to name that entry
/// and no other: it holds no "\\", "/", ":", NUL, and no replacement
/// character (U+FFFD), which stands for bytes the host could not convert.
bool IsSoundListedName(std::wstring_view name);

/// True when `name` passes the final dot of `mask` as Windows reads it: a
/// mask that ends in a dot ("*.", "read*.") matches only names without an
/// extension, that is names (final dots aside) with no more dots than the
/// mask before its final dot. Every name passes a mask without one.
bool PassesFinalDot(std::string_view mask, std::string_view name);

/// A date key as Windows can name a folder: without its final dots and
/// blanks (and other bytes below 33), unless nothing else is left; such a
/// key stays whole and is refused as a folder name.
std::string WithoutFinalDotsAndBlanks(std::string_view key);
