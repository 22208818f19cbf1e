// The journal's record format, which its writer and its reader share: the
// magic lines, the escaping of texts and what counts as one name.
#pragma once

#include <string>
#include <string_view>

/// The first line of a journal.
inline constexpr std::string_view JournalMagic = "murv-journal 3";

/// The first line of a journal of version 2, which is still read.
inline constexpr std::string_view JournalMagicVersion2 = "murv-journal 2";

/// The first line of a journal of version 1, which is still read.
inline constexpr std::string_view JournalMagicVersion1 = "murv-journal 1";

/// Appends `text` escaped for a journal line.
void AppendEscaped(std::string& out, std::string_view text);

/// A name escaped for a journal line.
std::string EscapeJournalText(std::string_view text);

/// The name an escaped journal text stands for; false when malformed.
bool UnescapeJournalText(std::string_view text, std::string& name);

/// True when `text` is one name in a folder: not empty, not "." or "..",
/// without a separator of the platform or a NUL.
bool IsOneName(std::string_view text);
