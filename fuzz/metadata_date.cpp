// ParseMetadataDate over any text. A date comes only from a text that
// spells a real day of the packed span, and what it gives is that day.
#include <chrono>
#include <cstdint>

#include "fuzz_support.h"

namespace {

// Turns the `count` characters from `at` into a number without looking at what they are, so
// AllDigits must have accepted the same span first. "2009" builds up as 2, 20, 200, 2009.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The length is tested before the first byte is read, so a text that is too short fails here
// instead of being read past its end.
bool AllDigits(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

// A refused text ends the run without a check, so this tests what is accepted, not whether a good
// date was wrongly turned down.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t stamp = ParseMetadataDate(text);
  if (stamp == NoTakenDate) return 0;
  Check(AllDigits(text, 0, 4) && AllDigits(text, 5, 2) && AllDigits(text, 8, 2),
        "a date from a text without the digits of one");
  // Indexes 4 and 7 exist because the check above found digits up to index 9.
  Check((text[4] == ':' || text[4] == '-') && text[7] == text[4],
        "a date from a text whose parts are not joined as a date's");
  int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  namespace chrono = std::chrono;
  Check(chrono::year_month_day(chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                               chrono::day(static_cast<unsigned>(day)))
            .ok(),
        "a date that is no day of the calendar");
  Check(year >= FirstTakenYear, "a date before the first photograph");
  Check(static_cast<int>(stamp >> 26) == year && static_cast<int>((stamp >> 22) & 15) == month &&
            static_cast<int>((stamp >> 17) & 31) == day,
        "a day other than the text's");
  // Written out again, the packed date reads back the same.
  char again[32];
  // Colons are used even where the text had dashes, so a dashed date must give the same stamp in
  // both spellings.
  std::snprintf(again, sizeof again, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day,
                static_cast<int>((stamp >> 12) & 31), static_cast<int>((stamp >> 6) & 63),
                static_cast<int>(stamp & 63));
  Check(ParseMetadataDate(again) == stamp, "a date that does not read back");
  return 0;
}
