#include "platform/text.h"

#include <new>

namespace {

unsigned char ByteAt(std::string_view text, std::size_t index) {
  return static_cast<unsigned char>(text[index]);
}

/// Bytes that one character of a command line takes: two for a lead byte
/// followed by another byte, one otherwise (the runtime's CharNextA step).
std::size_t CharacterWidth(std::string_view text, std::size_t index, const LeadByteSet& leadBytes) {
  if (leadBytes.test(ByteAt(text, index)) && index + 1 < text.size() && text[index + 1] != '\0')
    return 2;
  return 1;
}

/// Takes one argument from `pos` on; advances `pos` past it.
std::string TakeArgument(std::string_view line, std::size_t& pos, const LeadByteSet& leadBytes) {
  auto at = [&](std::size_t i) -> unsigned char { return i < line.size() ? ByteAt(line, i) : 0; };
  for (;;) {
    while (at(pos) >= 1 && at(pos) <= 32) pos += 1;
    if (at(pos) == '"' && at(pos + 1) == '"') {
      pos += 2;
      continue;
    }
    break;
  }
  std::string argument;
  while (at(pos) > 32) {
    if (at(pos) == '"') {
      pos += 1;
      while (at(pos) != 0 && at(pos) != '"') {
        std::size_t width = CharacterWidth(line, pos, leadBytes);
        argument.append(line.substr(pos, width));
        pos += width;
      }
      if (at(pos) == '"') pos += 1;
      continue;
    }
    std::size_t width = CharacterWidth(line, pos, leadBytes);
    argument.append(line.substr(pos, width));
    pos += width;
  }
  return argument;
}

bool IsDelimiterAt(std::string_view text, std::size_t index, std::string_view delimiters,
                   const LeadByteSet& leadBytes) {
  char c = text[index];
  return c != '\0' && delimiters.find(c) != std::string_view::npos &&
         !IsTrailByte(text, index, leadBytes);
}

}  // namespace

void AppendName(FileList& list, std::string_view name, EntryKind kind, std::uint64_t id) {
  // Offsets are 32-bit to keep the list small; names beyond 4 GiB in one
  // folder are treated as exhausted memory.
  if (list.Bytes.size() + name.size() > 0xFFFFFFFFu) throw std::bad_alloc();
  list.Bytes.append(name);
  list.Ends.push_back(static_cast<std::uint32_t>(list.Bytes.size()));
  list.Kinds.push_back(kind);
  // Most file systems number files below 2^32: the high halves are kept
  // only from the first one that is not 0, with 0 for the entries before.
  auto high = static_cast<std::uint32_t>(id >> 32);
  if (high != 0 || !list.IdsHigh.empty()) {
    list.IdsHigh.resize(list.IdsLow.size(), 0);
    list.IdsHigh.push_back(high);
  }
  list.IdsLow.push_back(static_cast<std::uint32_t>(id));
}

void ReserveList(FileList& list, std::size_t folderBytes) {
  list.Bytes.reserve(folderBytes);
  list.Ends.reserve(folderBytes / 12);
  list.Kinds.reserve(folderBytes / 12);
  list.IdsLow.reserve(folderBytes / 12);
}

std::string_view NameAt(const FileList& list, std::size_t index) {
  std::size_t begin = index == 0 ? 0 : list.Ends[index - 1];
  return std::string_view(list.Bytes).substr(begin, list.Ends[index] - begin);
}

void ClearList(FileList& list) {
  list.Bytes = std::string();
  list.Ends = std::vector<std::uint32_t>();
  list.Kinds = std::vector<EntryKind>();
  list.IdsLow = std::vector<std::uint32_t>();
  list.IdsHigh = std::vector<std::uint32_t>();
}

LeadByteSet MakeLeadByteSet(std::initializer_list<std::pair<unsigned char, unsigned char>> ranges) {
  LeadByteSet set;
  for (auto [first, last] : ranges)
    for (unsigned value = first; value <= last; ++value) set.set(value);
  return set;
}

bool IsTrailByte(std::string_view text, std::size_t index, const LeadByteSet& leadBytes) {
  if (leadBytes.none()) return false;
  std::size_t run = 0;
  while (run < index && leadBytes.test(ByteAt(text, index - run - 1))) ++run;
  return run % 2 == 1;
}

std::size_t FindLastSeparator(std::string_view text, std::string_view delimiters,
                              const LeadByteSet& leadBytes) {
  if (leadBytes.none()) {
    // Fast path for single-byte and UTF-8 character sets: no byte is a
    // trail byte, so the last delimiter byte wins. The sets hold one to
    // three bytes; comparing them in line costs a fraction of a memchr
    // call per byte, and the pass runs this several times per file.
    if (delimiters.size() == 1) {
      if (delimiters[0] == '\0') return 0;
      std::size_t found = text.rfind(delimiters[0]);
      return found == std::string_view::npos ? 0 : found + 1;
    }
    for (std::size_t i = text.size(); i > 0; --i) {
      char c = text[i - 1];
      if (c == '\0') continue;
      for (char delimiter : delimiters)
        if (c == delimiter) return i;
    }
    return 0;
  }
  std::size_t i = text.size();
  while (i > 0) {
    std::size_t index = i - 1;
    if (IsTrailByte(text, index, leadBytes)) {
      i = index > 0 ? index - 1 : 0;
      continue;
    }
    char c = text[index];
    if (c != '\0' && delimiters.find(c) != std::string_view::npos) return i;
    i = index;
  }
  return 0;
}

std::string_view NamePart(std::string_view path, std::string_view delimiters,
                          const LeadByteSet& leadBytes) {
  return path.substr(FindLastSeparator(path, delimiters, leadBytes));
}

std::string ProgramFolder(std::string_view programPath, std::string_view delimiters, char separator,
                          const LeadByteSet& leadBytes) {
  std::size_t k = FindLastSeparator(programPath, delimiters, leadBytes);
  if (k > 1 && programPath[k - 1] == separator &&
      !IsDelimiterAt(programPath, k - 2, delimiters, leadBytes))
    k -= 1;
  return std::string(programPath.substr(0, k));
}

std::string WithoutTrailingSeparators(std::string_view folder, std::string_view delimiters,
                                      char separator, const LeadByteSet& leadBytes) {
  std::size_t end = folder.size();
  while (end > 0 && folder[end - 1] == separator && !IsTrailByte(folder, end - 1, leadBytes)) --end;
  if (end == folder.size()) return std::string(folder);
  // "/" and "C:\\" are roots: without their separator they name another folder.
  if (end == 0 || IsDelimiterAt(folder, end - 1, delimiters, leadBytes)) ++end;
  return std::string(folder.substr(0, end));
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lowered;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine,
                                          const LeadByteSet& leadBytes) {
  // A NUL ends the line as it ends the text the system hands over.
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  std::size_t pos = 0;
  TakeArgument(commandLine, pos, leadBytes);
  std::vector<std::string> arguments;
  for (;;) {
    std::string argument = TakeArgument(commandLine, pos, leadBytes);
    if (argument.empty()) break;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char b0 = ByteAt(text, 0);
  if (b0 < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (text.size() < length) return 1;
  if (ByteAt(text, 1) < low || ByteAt(text, 1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i)
    if (ByteAt(text, i) < 0x80 || ByteAt(text, i) > 0xBF) return 1;
  return length;
}

std::string TrimTrailingControls(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && ByteAt(text, end - 1) <= 32) --end;
  return std::string(text.substr(0, end));
}

std::uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980 || year > 2107) return NoPackedDate;
  std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

std::string WithoutBlankPadding(std::string_view format) {
  // Read byte by byte, as strftime reads it: no character set the C library
  // supports has a "%" inside a multibyte character.
  std::string result;
  for (std::size_t i = 0; i < format.size(); ++i) {
    result += format[i];
    if (format[i] != '%' || i + 1 == format.size()) continue;
    char next = format[++i];
    if (next == '_') {
      result += '-';
      continue;
    }
    bool paddedDay = next == 'e' || (next == 'O' && format.substr(i + 1, 1) == "e");
    if (paddedDay) result += '-';
    result += next;  // "%%" stays one unit, so a following "e" is text
  }
  return result;
}

std::size_t FirstCharLengthIn(std::string_view name, unsigned codePage,
                              const LeadByteSet& leadBytes) {
  if (name.empty()) return 0;
  if (codePage == Utf8CodePage) return Utf8SequenceLength(name);
  return leadBytes.test(ByteAt(name, 0)) && name.size() > 1 ? 2 : 1;
}

std::string LowerByCharacters(std::string_view text, unsigned codePage,
                              const LeadByteSet& leadBytes, LowerCharacter lower) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = FirstCharLengthIn(text, codePage, leadBytes);
    lower(text.substr(0, length), out);
    text.remove_prefix(length);
  }
  return out;
}

ExactConversion ExactConversionFor(unsigned codePage) {
  // The system refuses the best-fit flag for these two, and any report of
  // a default character for UTF-8; an invalid text fails the call instead.
  constexpr unsigned long NoBestFit = 0x400, FailOnInvalid = 0x80;
  constexpr unsigned Gb18030CodePage = 54936;
  if (codePage == Utf8CodePage) return {FailOnInvalid, false};
  if (codePage == Gb18030CodePage) return {FailOnInvalid, true};
  return {NoBestFit, true};
}

EntryKind ListedEntryKind(std::string_view name, bool isFolder, bool convertedExactly) {
  if (isFolder || name == "." || name == "..") return EntryKind::Folder;
  return convertedExactly ? EntryKind::File : EntryKind::Unwritable;
}

std::string TrimMessageEnd(std::string_view message, std::string_view fullStop,
                           const LeadByteSet& leadBytes) {
  std::string text = TrimTrailingControls(message);
  auto endsWith = [&](std::string_view stop) {
    if (stop.empty() || text.size() < stop.size()) return false;
    std::size_t start = text.size() - stop.size();
    return std::string_view(text).substr(start) == stop && !IsTrailByte(text, start, leadBytes);
  };
  if (endsWith(fullStop))
    text.resize(text.size() - fullStop.size());
  else if (endsWith("."))
    text.pop_back();
  return text;
}

namespace {

/// The number of `digits` digits at `at` of `text`; -1 when one is missing.
int DigitsAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() < at + digits) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::uint64_t PackTakenDate(int year, int month, int day, int hour, int minute, int second) {
  static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < FirstTakenYear || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days[month - 1] || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return NoTakenDate;
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month == 2 && day == 29 && !leap) return NoTakenDate;
  // Field by field, each in bits of its own, as the DOS stamp packs them.
  return static_cast<std::uint64_t>(year) << 26 | static_cast<std::uint64_t>(month) << 22 |
         static_cast<std::uint64_t>(day) << 17 | static_cast<std::uint64_t>(hour) << 12 |
         static_cast<std::uint64_t>(minute) << 6 | static_cast<std::uint64_t>(second);
}

std::uint64_t ParseMetadataDate(std::string_view text) {
  // "YYYY:MM:DD" or "YYYY-MM-DD", then " HH:MM:SS" or "THH:MM:SS", or the
  // time left out; a blank date ("    :  :  ") fails at its first digit.
  int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return NoTakenDate;
  char separator = text[4];
  if ((separator != ':' && separator != '-') || text[7] != separator) return NoTakenDate;
  int hour = 0, minute = 0, second = 0;
  if (text.size() > 10 && text[10] != '\0') {
    if (text[10] != ' ' && text[10] != 'T') return NoTakenDate;
    hour = DigitsAt(text, 11, 2);
    minute = DigitsAt(text, 14, 2);
    second = text.size() > 16 && text[16] == ':' ? DigitsAt(text, 17, 2) : 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text[13] != ':' || second < 0 ||
        second > 60)
      return NoTakenDate;
  }
  // A leap second is kept in the minute it belongs to.
  return PackTakenDate(year, month, day, hour, minute, second > 59 ? 59 : second);
}
