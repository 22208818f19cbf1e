// Identities as a journal keeps them, and how a recorded one compares with
// one read now; the same on every system.
#include <charconv>

#include "platform/platform.h"

namespace {

template <typename Number>
void AppendNumber(std::string& out, Number number) {
  // A 64-bit integer takes at most 20 characters, sign included, so to_chars has room here and its
  // error code need not be looked at.
  char digits[24];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), number).ptr);
}

/// Appends a part: its letter, then its number.
template <typename Number>
void AppendPart(std::string& out, char letter, Number number) {
  // The colon goes before a part, not after it, so the text never ends in one; ParseIdentityText
  // refuses a trailing colon.
  if (!out.empty()) out += ':';
  out += letter;
  AppendNumber(out, number);
}

/// Appends a time part: its letter, seconds, "." and nanoseconds.
void AppendTime(std::string& out, char letter, std::int64_t seconds, std::uint32_t nanoseconds) {
  AppendPart(out, letter, seconds);
  out += '.';
  // The nanoseconds are a plain count without leading zeros, not a decimal fraction: 12 s and 5 ns
  // give "12.5", which ReadTime reads back as 5 ns.
  AppendNumber(out, nanoseconds);
}

/// Reads the whole of `text` as a number; false when it is not one.
template <typename Number>
bool ReadNumber(std::string_view text, Number& number) {
  if (text.empty() || text[0] == '+') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that does not belong to the number, so the end is
  // compared too: "12x" is refused, as is a number too large for its type.
  return error == std::errc() && end == text.data() + text.size();
}

// Splits at the first dot and needs a whole number on both sides, so "12" and "12." fail. On
// failure `seconds` may already be changed.
bool ReadTime(std::string_view text, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  std::size_t dot = text.find('.');
  return dot != std::string_view::npos && ReadNumber(text.substr(0, dot), seconds) &&
         ReadNumber(text.substr(dot + 1), nanoseconds) && nanoseconds < 1000000000;
}

}  // namespace

// The parts go out in the fixed order d, i, h, b, g, s, m that ParseIdentityText insists on.
// Device 5, inode 9, size 100 and a change at 12 s 5 ns give "d5:i9:s100:m12.5"; no parts give an
// empty text, which does not parse.
std::string IdentityText(const EntryIdentity& identity) {
  std::string text;
  if (identity.Parts & EntryIdentity::Place) {
    AppendPart(text, 'd', identity.Device);
    AppendPart(text, 'i', identity.Inode);
    if (identity.InodeHigh != 0) AppendPart(text, 'h', identity.InodeHigh);
  }
  if (identity.Parts & EntryIdentity::Birth)
    AppendTime(text, 'b', identity.BirthSeconds, identity.BirthNanoseconds);
  if (identity.Parts & EntryIdentity::Generation) AppendPart(text, 'g', identity.GenerationNumber);
  if (identity.Parts & EntryIdentity::Contents) {
    AppendPart(text, 's', identity.Size);
    AppendTime(text, 'm', identity.ModifiedSeconds, identity.ModifiedNanoseconds);
  }
  return text;
}

// Takes one part per turn off the front of the text. After false, `identity` may be partly filled
// and is not to be used.
bool ParseIdentityText(std::string_view text, EntryIdentity& identity) {
  identity = EntryIdentity();
  unsigned seen = 0;  // letters read, one bit each, in the order written
  const std::string_view letters = "dihbgsm";
  std::size_t last = 0;
  while (!text.empty()) {
    std::size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
    // Without this, "d5:i9:" would end the loop as if it were complete.
    if (colon != std::string_view::npos && text.empty()) return false;
    std::size_t letter = part.empty() ? std::string_view::npos : letters.find(part[0]);
    // Positions in `letters` must rise, which rules out repeats and wrong order: in "i9:d5", d at
    // 0 does not follow i at 1. `seen` lets the first part through, as `last` starts at 0.
    if (letter == std::string_view::npos || (seen && letter <= last)) return false;
    seen |= 1u << letter;
    last = letter;
    std::string_view value = part.substr(1);
    bool read = false;
    switch (part[0]) {
      case 'd': read = ReadNumber(value, identity.Device); break;
      case 'i': read = ReadNumber(value, identity.Inode); break;
      case 'h': read = ReadNumber(value, identity.InodeHigh) && identity.InodeHigh != 0; break;
      case 'b':
        read = ReadTime(value, identity.BirthSeconds, identity.BirthNanoseconds);
        identity.Parts |= EntryIdentity::Birth;
        break;
      case 'g':
        read = ReadNumber(value, identity.GenerationNumber);
        identity.Parts |= EntryIdentity::Generation;
        break;
      case 's': read = ReadNumber(value, identity.Size); break;
      case 'm':
        read = ReadTime(value, identity.ModifiedSeconds, identity.ModifiedNanoseconds);
        break;
    }
    if (!read) return false;
  }
  // A place is a device and an inode together, contents a size and a time.
  bool device = seen & 1u, inode = seen & 2u, high = seen & 4u, size = seen & 32u,
       modified = seen & 64u;
  // "d5:i9:s100" sets bits 1, 2 and 32, a size without its time, and is refused; an empty text
  // leaves `seen` at 0.
  if (device != inode || (high && !inode) || size != modified || seen == 0) return false;
  if (device) identity.Parts |= EntryIdentity::Place;
  if (size) identity.Parts |= EntryIdentity::Contents;
  return true;
}

IdentityMatch MatchIdentity(const EntryIdentity& recorded, const EntryIdentity& now) {
  // A part that differs tells another file, whatever part cannot be read.
  const unsigned common = recorded.Parts & now.Parts;
  bool same = true;
  if (common & EntryIdentity::Place)
    same &= recorded.Device == now.Device && recorded.Inode == now.Inode &&
            recorded.InodeHigh == now.InodeHigh;
  if (common & EntryIdentity::Birth)
    same &= recorded.BirthSeconds == now.BirthSeconds &&
            recorded.BirthNanoseconds == now.BirthNanoseconds;
  if (common & EntryIdentity::Generation) same &= recorded.GenerationNumber == now.GenerationNumber;
  if (common & EntryIdentity::Contents)
    same &= recorded.Size == now.Size && recorded.ModifiedSeconds == now.ModifiedSeconds &&
            recorded.ModifiedNanoseconds == now.ModifiedNanoseconds;
  if (!same) return IdentityMatch::Another;
  // Parts that only `now` has do not matter. If a recorded part is missing now, equal common parts
  // give Unknown, not Same: place and birth recorded, place alone read.
  return common == recorded.Parts ? IdentityMatch::Same : IdentityMatch::Unknown;
}
