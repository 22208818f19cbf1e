// RenderDatePattern over any pattern, date separator and date.
// Input: year (1980 + byte % 128), month, day, the separator byte, one byte
// choosing the lead-byte set, then the pattern.
#include <cstdint>

#include "fuzz_support.h"
#include "sorting/sorting.h"

namespace {

int DaysIn(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Number(int value, int digits) {
  std::string text = std::to_string(value);
  while (static_cast<int>(text.size()) < digits) text.insert(text.begin(), '0');
  return text;
}

/// The pattern rendered by runs of equal bytes, for patterns without
/// quotes, lead bytes and names of days or months; a run of g is the era.
std::string RenderByRuns(std::string_view pattern, const DateTime& date, char separator,
                         const std::string& era) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == pattern[i]) ++run;
    char c = pattern[i];
    int year = date.Year, month = date.Month, day = date.Day;
    if (c == 'd' || c == 'D') {
      out += run == 1 ? Number(day, 1) : Number(day, 2);  // no day names in these patterns
    } else if (c == 'm' || c == 'M') {
      out += run == 1 ? Number(month, 1) : Number(month, 2);
    } else if (c == 'y' || c == 'Y') {
      out += run <= 2 ? Number(year % 100, 2) : Number(year, 4);
    } else if (c == 'g' || c == 'G') {
      out += era;
    } else {
      for (std::size_t k = 0; k < run; ++k)
        if (c != '/')
          out += c;
        else if (separator != '\0')
          out += separator;
    }
    i += run;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  DateTime date;
  date.Year = 1980 + data[0] % 128;
  date.Month = 1 + data[1] % 12;
  date.Day = 1 + data[2] % DaysIn(date.Year, date.Month);
  LocaleDateSettings settings;
  settings.DateSep = static_cast<char>(data[3]);
  LeadByteSet leadBytes = LeadBytesFor(data[4]);
  std::string_view pattern(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::string rendered = RenderDatePattern(pattern, date, settings, leadBytes);

  bool quotes = pattern.find_first_of("\"'") != std::string_view::npos;
  bool leads = false, otherLetters = false, dayNames = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    leads = leads || leadBytes.test(static_cast<unsigned char>(c));
    if (IsLetter(c) && std::string_view("dDmMyY").find(c) == std::string_view::npos)
      otherLetters = true;
  }
  // Day names and month names come in runs of three or more d and m.
  for (std::size_t i = 0; i + 2 < pattern.size(); ++i)
    if ((pattern[i] | 0x20) == 'd' || (pattern[i] | 0x20) == 'm')
      dayNames = dayNames || (pattern[i + 1] == pattern[i] && pattern[i + 2] == pattern[i]);
  if (!quotes && !leads && !dayNames)
    Check(rendered == RenderByRuns(pattern, date, settings.DateSep, settings.Era),
          "numbers, separators and other bytes render as written");
  if (!quotes && !leads && !otherLetters &&
      pattern.find_first_of("dDmMyY") == std::string_view::npos) {
    std::string expected;
    for (char c : pattern)
      if (c != '/')
        expected += c;
      else if (settings.DateSep != '\0')
        expected += settings.DateSep;
    Check(rendered == expected, "a pattern without letters is copied, / by the separator");
  }
  // Quoted text comes out as it stands, whatever it holds; two quotes with
  // nothing between them are a quote of their own.
  if (!leads && !pattern.empty()) {
    for (char quote : {'\'', '"'}) {
      if (pattern.find(quote) != std::string_view::npos) continue;
      std::string quoted = quote + std::string(pattern) + quote;
      Check(RenderDatePattern(quoted, date, settings, leadBytes) == pattern,
            "quoted text is copied without its quotes");
    }
  }
  return 0;
}
