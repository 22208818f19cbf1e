// Pure text helpers over 8-bit strings. Every rule that differs between
// platforms takes its delimiter set and lead-byte set as inputs, so the
// Windows rules are tested on any machine.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// The byte values that open a two-byte character; empty for single-byte
/// and UTF-8 character sets.
using LeadByteSet = std::bitset<256>;

/// What the listing says of an entry: a folder, a file, something the
/// listing leaves open (a link, or a file system that gives no type), or a
/// file whose name the system's code page cannot hold, so that it cannot be
/// named to be moved.
enum class EntryKind : unsigned char { Folder, File, Unknown, Unwritable };

/// Entry names in the order they were appended, packed back to back in one
/// buffer: a large folder costs its names' bytes and nine more per name
/// (thirteen where a file identity needs more than 32 bits).
struct FileList {
  std::string Bytes;
  std::vector<std::uint32_t> Ends;
  std::vector<EntryKind> Kinds;
  /// Each entry's file identity, 0 where the listing gives none: its low
  /// half, and its high half once any entry's high half is not 0.
  std::vector<std::uint32_t> IdsLow, IdsHigh;
};

/// Appends a name of the given kind and file identity at the end of the list.
void AppendName(FileList& list, std::string_view name, EntryKind kind = EntryKind::Unknown,
                std::uint64_t id = 0);

/// Makes room for the names of a folder whose entries take `folderBytes`
/// (at least 12 bytes a name), so that the list need not grow by copying.
void ReserveList(FileList& list, std::size_t folderBytes);

/// The file identity of the name at `index` (from 0); 0 when unknown.
inline std::uint64_t IdAt(const FileList& list, std::size_t index) {
  std::uint64_t high = index < list.IdsHigh.size() ? list.IdsHigh[index] : 0;
  return high << 32 | list.IdsLow[index];
}

/// The kind of the name at `index` (from 0).
inline EntryKind KindAt(const FileList& list, std::size_t index) { return list.Kinds[index]; }

/// The name at `index` (from 0); valid until the list changes.
std::string_view NameAt(const FileList& list, std::size_t index);

/// Empties the list and releases its memory.
void ClearList(FileList& list);

/// Builds a lead-byte set from inclusive (first, last) ranges.
LeadByteSet MakeLeadByteSet(std::initializer_list<std::pair<unsigned char, unsigned char>> ranges);

/// True when byte `index` (from 0) of `text` is the second byte of a
/// two-byte character: the run of lead bytes directly before it is odd.
bool IsTrailByte(std::string_view text, std::size_t index, const LeadByteSet& leadBytes);

/// Position, counted from 1, of the last byte of `text` that is in
/// `delimiters` and is no trail byte; 0 when there is none. NUL never matches.
std::size_t FindLastSeparator(std::string_view text, std::string_view delimiters,
                              const LeadByteSet& leadBytes);

/// The text after the last delimiter: the name part of a path.
std::string_view NamePart(std::string_view path, std::string_view delimiters,
                          const LeadByteSet& leadBytes);

/// The folder part of a program path: up to the last delimiter, dropping a
/// final `separator` unless it follows a delimiter (as after "C:" or "\\").
std::string ProgramFolder(std::string_view programPath, std::string_view delimiters, char separator,
                          const LeadByteSet& leadBytes);

/// `folder` without the `separator`s that end it, except one that is the
/// whole path or follows another of `delimiters` (the root of "C:\\").
std::string WithoutTrailingSeparators(std::string_view folder, std::string_view delimiters,
                                      char separator, const LeadByteSet& leadBytes);

/// Raises the ASCII capitals A to Z by 32 and leaves every other byte.
std::string LowerAscii(std::string_view text);

/// Splits a Windows command line by the console runtime's rule and returns
/// the arguments after the program's name (empty quoted pairs yield none).
std::vector<std::string> SplitCommandLine(std::string_view commandLine,
                                          const LeadByteSet& leadBytes);

/// Length of the valid UTF-8 sequence that opens `text`, or 1 when the
/// opening bytes are no valid sequence; 0 for an empty text.
std::size_t Utf8SequenceLength(std::string_view text);

/// Removes every trailing byte of value 0 to 32.
std::string TrimTrailingControls(std::string_view text);

/// The packed value that stands for no date.
inline constexpr std::uint32_t NoPackedDate = 0xFFFFFFFFu;

/// Packs a local date and time into the MS-DOS format (date half << 16 |
/// time half); NoPackedDate when it lies outside 1980-01-01 to 2107-12-31.
std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second);

/// The packed value that stands for no date taken.
inline constexpr std::uint64_t NoTakenDate = ~std::uint64_t{0};

/// The first year a date taken may have: that of the oldest photograph.
inline constexpr int FirstTakenYear = 1826;

/// Packs a local date and time so that a later one is a larger number;
/// NoTakenDate for an impossible date or one outside FirstTakenYear to 9999.
std::uint64_t PackTakenDate(int year, int month, int day, int hour, int minute, int second);

/// A C library date format with its blank padding dropped, as the date key
/// writes it: "%e" (also "%Oe") and the "_" flag become the "-" flag.
std::string WithoutBlankPadding(std::string_view format);

/// The Windows code page number of UTF-8.
inline constexpr unsigned Utf8CodePage = 65001;

/// Bytes that the first character of `name` takes in code page `codePage`:
/// under UTF-8 a whole valid sequence (strict, as Utf8SequenceLength), else
/// a lead byte with the byte after it, else one byte.
std::size_t FirstCharLengthIn(std::string_view name, unsigned codePage,
                              const LeadByteSet& leadBytes);

/// Appends one whole character of a code page in lower case to `out`, or
/// its bytes unchanged when it has no lower form or is no character.
using LowerCharacter = void (*)(std::string_view character, std::string& out);

/// `text` lowered by `lower` one character at a time, each character as
/// FirstCharLengthIn takes it, so that no two-byte character is split and
/// its second byte is never taken for a letter of its own.
std::string LowerByCharacters(std::string_view text, unsigned codePage,
                              const LeadByteSet& leadBytes, LowerCharacter lower);

/// How a wide text is converted into a code page without any look-alike
/// substitution: the flags for the conversion, and whether the conversion
/// can report that it used the default character.
struct ExactConversion {
  unsigned long Flags = 0;
  bool ReportsDefault = false;
};

/// The exact conversion into `codePage` (UTF-8 and GB18030 take no
/// best-fit flag; UTF-8 reports no default character, it fails instead).
ExactConversion ExactConversionFor(unsigned codePage);

/// What a listed entry is: a folder ("." and ".." always), else a file when
/// its name was converted exactly, else a file that cannot be named.
EntryKind ListedEntryKind(std::string_view name, bool isFolder, bool convertedExactly);

/// A system message on one line: without its trailing line break and
/// blanks, and without one final period or `fullStop` (the ideographic full
/// stop as the code page writes it; empty where it has none). A stop that
/// would start on the second byte of a two-byte character is none.
std::string TrimMessageEnd(std::string_view message, std::string_view fullStop,
                           const LeadByteSet& leadBytes);

/// Where the arguments begin in a command line of any code units (bytes or
/// UTF-16): after the program's name, skipped by the rule SplitCommandLine
/// uses. A unit above 127 is never a blank or a quote in either form.
template <typename Unit>
std::size_t ArgumentsStart(std::basic_string_view<Unit> line) {
  auto at = [&](std::size_t i) -> unsigned long {
    return i < line.size() ? static_cast<std::make_unsigned_t<Unit>>(line[i]) : 0;
  };
  std::size_t pos = 0;
  for (;;) {
    while (at(pos) >= 1 && at(pos) <= 32) ++pos;
    if (at(pos) != '"' || at(pos + 1) != '"') break;
    pos += 2;
  }
  bool quoted = false;
  while (at(pos) != 0 && (quoted || at(pos) > 32)) {
    if (at(pos) == '"') quoted = !quoted;
    ++pos;
  }
  return pos;
}

/// A date as photo metadata writes it, "YYYY:MM:DD HH:MM:SS" (or with "-"
/// between the date's parts and "T" before the time, as XMP writes it),
/// taken as it stands, packed as PackTakenDate packs it. Anything after the
/// seconds (fractions, a zone) is ignored; the time may be left out.
/// NoTakenDate for a blank, zero or impossible date, and for one outside
/// the span of PackTakenDate.
std::uint64_t ParseMetadataDate(std::string_view text);
