// TranslateDateFormat: a C date format turned into a short date pattern.
// Whenever a format is accepted, its pattern rendered for a few dates must
// give what strftime gives for the format in the C locale, with the
// padding of %e and of the "_" flag dropped, as the date key writes them.
#include <cstdint>
#include <ctime>

#include "fuzz_support.h"
#include "sorting/sorting.h"

namespace {

/// The format strftime is asked for: blank padding turned into none.
/// False for a conversion that strftime would print as it stands (an E or
/// O modifier it does not allow there), where no comparison is fair.
bool ReferenceFormat(std::string_view format, std::string& reference) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    reference += format[i];
    if (format[i] != '%' || i + 1 >= format.size()) continue;
    std::size_t j = i + 1;
    char flag = 0;
    if (format[j] == '-' || format[j] == '_' || format[j] == '0') flag = format[j++];
    char modifier = 0;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) modifier = format[j++];
    if (j >= format.size()) return false;
    char conversion = format[j];
    if (modifier == 'E' && std::string_view("cCxXyY").find(conversion) == std::string_view::npos)
      return false;
    if (modifier == 'O' &&
        std::string_view("deHImMSuUVwWy").find(conversion) == std::string_view::npos)
      return false;
    if (flag == '_' || (conversion == 'e' && flag == 0)) flag = '-';
    if (flag) reference += flag;
    if (modifier) reference += modifier;
    reference += conversion;
    i = j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view format(reinterpret_cast<const char*>(data), size);
  format = format.substr(0, format.find('\0'));  // a C string ends there
  std::string pattern;
  if (!TranslateDateFormat(format, LeadByteSet(), pattern)) return 0;
  Check(!format.empty(), "an empty format is refused");
  std::string reference;
  if (!ReferenceFormat(format, reference)) return 0;

  static const int dates[][3] = {{2011, 12, 6}, {2005, 1, 9},   {2000, 2, 29},
                                 {1980, 1, 1},  {2107, 12, 31}, {2024, 10, 15}};
  LocaleDateSettings settings;  // the C locale's names, "/" as separator
  for (const auto& [year, month, day] : dates) {
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = 14;
    std::time_t instant = timegm(&calendar);
    gmtime_r(&instant, &calendar);  // fills in the day of the week
    char expected[4096];
    std::size_t length = std::strftime(expected, sizeof expected, reference.c_str(), &calendar);
    DateTime date;
    date.Year = year;
    date.Month = month;
    date.Day = day;
    date.Hour = 14;
    std::string rendered = RenderDatePattern(pattern, date, settings, LeadByteSet());
    if (length == 0 && rendered.size() >= sizeof expected) continue;  // too long for the buffer
    Check(rendered == std::string_view(expected, length),
          "the pattern renders what strftime prints");
  }
  return 0;
}
