// The journal's record format: escaping, unescaping and names.
#include "sorting/journal_format.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

// Turns a name into text that fits one tab-separated journal line, and back. Backslashes and
// control bytes are escaped, so a tab or line end inside a name cannot be taken for the end of a
// field or record. The reader splits a line at its tabs before it unescapes each field, and checks
// names with IsOneName only after that.
bool NeedsEscape(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; unsigned,
  // UTF-8 names stay as they are.
  unsigned char byte = static_cast<unsigned char>(c);
  return c == '\\' || byte < 0x20 || byte == 0x7F;
}

// Lower-case digits give -1: only the upper-case form that AppendEscaped writes is read.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Most names need no escape and are copied whole.
void AppendEscaped(std::string& out, std::string_view text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::size_t plain = 0;
  while (plain < text.size() && !NeedsEscape(text[plain])) ++plain;
  out.append(text.substr(0, plain));
  for (char c : text.substr(plain)) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (NeedsEscape(c))
      out.append("\\x").append(1, Hex[byte >> 4]).append(1, Hex[byte & 15]);
    else
      out += c;
  }
}

std::string EscapeJournalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

// On false, `name` keeps what was decoded before the fault.
bool UnescapeJournalText(std::string_view text, std::string& name) {
  // Most texts hold no escape: they are copied whole, and so is each run
  // between two escapes.
  std::size_t plain = text.find('\\');
  name.assign(text.substr(0, plain));
  if (plain == std::string_view::npos) return true;
  for (std::size_t i = plain; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      const std::size_t next = std::min(text.find('\\', i), text.size());
      name.append(text.substr(i, next - i));
      // The loop's own ++i then lands on the next backslash or the end.
      i = next - 1;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'x': {
        // Both digits must lie within the text: "\x1F" gives 1 * 16 + 15 = 31, but a text ending
        // in "\x1" fails.
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0) return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool IsOneName(std::string_view text) {
  // A NUL can get here, as "\x00" unescapes to one.
  return !text.empty() && text != "." && text != ".." &&
         text.find('\0') == std::string_view::npos &&
         FindLastSeparator(text, NameForbidden, LeadBytes) == 0;
}
