#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "console/console.h"
#include "console/failures.h"
#include "platform/capture_date.h"
#include "sorting/prefetch.h"
#include "sorting/sorting.h"

LocaleDateSettings DateSettings;
DateKeyChoice DateChoice;

const char* const InvalidDate = "Invalid argument to date encode";

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

/// 0 for Sunday to 6 for Saturday.
int DayOfWeek(const DateTime& date) {
  static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int year = date.Year - (date.Month < 3 ? 1 : 0);
  return (year + year / 4 - year / 100 + year / 400 + offsets[date.Month - 1] + date.Day) % 7;
}

void AppendNumber(std::string& out, int value, int digits) {
  char text[16];
  if (value < 0) {
    std::snprintf(text, sizeof text, "%0*d", digits, value);
    out += text;
    return;
  }
  // What "%0*d" gives for a value that is not negative, without the cost of
  // a formatted print for every file of a date pass.
  char* end = text + sizeof text;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (end - first < digits) *--first = '0';
  out.append(first, end);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

DateTime StampToDateTime(std::uint32_t stamp) {
  std::uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  DateTime result;
  result.Year = static_cast<int>(date >> 9) + 1980;
  result.Month = static_cast<int>((date >> 5) & 15);
  result.Day = static_cast<int>(date & 31);
  if (result.Month < 1 || result.Month > 12 || result.Day < 1 ||
      result.Day > DaysInMonth(result.Year, result.Month))
    RaiseConvertError(InvalidDate);
  result.Hour = static_cast<int>(time >> 11);
  result.Minute = static_cast<int>((time >> 5) & 63);
  result.Second = static_cast<int>(time & 31) * 2;
  return result;
}

DateTime TakenToDateTime(std::uint64_t stamp) {
  DateTime result;
  result.Year = static_cast<int>(stamp >> 26);
  result.Month = static_cast<int>(stamp >> 22 & 15);
  result.Day = static_cast<int>(stamp >> 17 & 31);
  result.Hour = static_cast<int>(stamp >> 12 & 31);
  result.Minute = static_cast<int>(stamp >> 6 & 63);
  result.Second = static_cast<int>(stamp & 63);
  return result;
}

std::string RenderDatePattern(std::string_view pattern, const DateTime& date,
                              const LocaleDateSettings& settings, const LeadByteSet& leadBytes) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (leadBytes.test(static_cast<unsigned char>(c))) {
      out.append(pattern.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'') {
      // Windows writes two apostrophes as one, inside quoted text and out.
      out += c;
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      for (++i; i <= pattern.size();) {
        std::size_t close = std::min(pattern.find(c, i), pattern.size());
        out.append(pattern.substr(i, close - i));
        i = close + 1;
        if (c != '\'' || i >= pattern.size() || pattern[i] != '\'') break;
        out += c;
        ++i;
      }
      continue;
    }
    if (c == '/') {
      if (settings.DateSep != '\0') out += settings.DateSep;
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (Lower(c)) {
      case 'd':
        if (run == 1)
          AppendNumber(out, date.Day, 1);
        else if (run == 2)
          AppendNumber(out, date.Day, 2);
        else if (run == 3)
          out += settings.DayAbbrev[DayOfWeek(date)];
        else
          out += settings.DayFull[DayOfWeek(date)];
        break;
      case 'm':
        if (run == 1)
          AppendNumber(out, date.Month, 1);
        else if (run == 2)
          AppendNumber(out, date.Month, 2);
        else if (run == 3)
          out += settings.MonthAbbrev[date.Month - 1];
        else
          out += settings.MonthFull[date.Month - 1];
        break;
      case 'y':
        if (run <= 2)
          AppendNumber(out, date.Year % 100, 2);
        else
          AppendNumber(out, date.Year, 4);
        break;
      case 'g': out += settings.Era; break;
      default: out.append(pattern.substr(i, run)); break;
    }
    i += run;
  }
  return out;
}

std::string FormatCDate(std::string_view format, int year, int month, int day, int hour, int minute,
                        int second) {
  namespace chrono = std::chrono;
  const chrono::year calendarYear{year};
  const chrono::sys_days date = calendarYear / chrono::month{static_cast<unsigned>(month)} / day;
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  calendar.tm_wday = static_cast<int>(chrono::weekday{date}.c_encoding());
  calendar.tm_yday = static_cast<int>((date - chrono::sys_days{calendarYear / 1 / 1}).count());
  // strftime returns 0 both for an empty text and for one that does not
  // fit; a blank after the format tells them apart and is dropped again.
  std::string ended(format);
  ended += ' ';
  std::string text(64, '\0');
  for (;;) {
    std::size_t length = std::strftime(text.data(), text.size(), ended.c_str(), &calendar);
    if (length > 0) {
      text.resize(length - 1);
      return text;
    }
    // No date format of a locale comes near this; a format that does gives no date.
    if (text.size() >= 65536) return "";
    text.resize(text.size() * 2);
  }
}

std::string DateFolderName(std::string rendered) {
  for (char& c : rendered)
    if (c == '/') c = '.';
  return rendered;
}

namespace {

/// The date as the user's locale writes it: by the C library where the
/// locale gives a C format, by the short date pattern otherwise.
std::string LocaleDateText(const DateTime& date) {
  if (!DateSettings.CFormat.empty())
    return FormatCDate(DateSettings.CFormat, date.Year, date.Month, date.Day, date.Hour,
                       date.Minute, date.Second);
  return RenderDatePattern(DateSettings.ShortPattern, date, DateSettings, LeadBytes);
}

}  // namespace

namespace {

const struct {
  std::string_view Name;
  DateSource Source;
} SourceNames[] = {
    {"taken", DateSource::Taken},
    {"modified", DateSource::Modified},
    {"created", DateSource::Created},
};

/// The first time the date taken is asked for, says once why none can be
/// read, when the imaging library cannot be loaded.
void SayOnceWhyNoDateTaken() {
  static const bool told = [] {
    std::string problem = CaptureDateProblem();
    if (!problem.empty()) WriteNotice("murv: no date taken can be read: " + problem);
    return true;
  }();
  (void)told;
}

/// A date taken among the file system's stamps: the high bit set, which no
/// packed DOS stamp has.
constexpr std::uint64_t TakenMark = std::uint64_t{1} << 63;

/// The last stamp that was given a key, and its key: the files of a folder
/// are mostly made a few at a time, and the same stamp makes the same key.
/// Set afresh with the choice of the key.
struct LastKey {
  std::uint64_t Stamp = NoTakenDate;
  std::string Key;
} Last;

}  // namespace

std::uint64_t ReadDateSource(DateSource source, const Folder& folder, std::string_view name,
                             std::string& problem) {
  std::uint32_t stamp = NoPackedDate;
  switch (source) {
    case DateSource::Taken: {
      std::uint64_t taken = ReadCaptureStamp(folder, name, problem);
      return taken == NoTakenDate ? NoTakenDate : taken | TakenMark;
    }
    case DateSource::Modified: stamp = ReadModificationStamp(folder, name); break;
    case DateSource::Created: stamp = ReadCreationStamp(folder, name); break;
  }
  return stamp == NoPackedDate ? NoTakenDate : stamp;
}

bool ParseDateSources(std::string_view list, std::vector<DateSource>& sources,
                      std::string& problem) {
  sources.clear();
  for (;;) {
    std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    const auto* known = std::find_if(std::begin(SourceNames), std::end(SourceNames),
                                     [&](const auto& row) { return row.Name == name; });
    if (known == std::end(SourceNames)) {
      problem = name.empty() ? "--date-source names an empty source"
                             : "--date-source knows no source " + std::string(name) +
                                   " (taken, modified, created)";
      return false;
    }
    if (std::find(sources.begin(), sources.end(), known->Source) != sources.end()) {
      problem = "--date-source names " + std::string(name) + " twice";
      return false;
    }
    sources.push_back(known->Source);
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

void ChooseDateKey(std::vector<DateSource> sources, std::string pattern) {
  DateChoice.Sources = std::move(sources);
  DateChoice.Pattern = std::move(pattern);
  DateChoice.NoDateReason = "no date from ";
  for (std::size_t i = 0; i < DateChoice.Sources.size(); ++i) {
    if (i > 0) DateChoice.NoDateReason += ',';
    for (const auto& row : SourceNames)
      if (row.Source == DateChoice.Sources[i]) DateChoice.NoDateReason += row.Name;
  }
  DateChoice.PatternNames = DateSettings;
  DateChoice.PatternNames.DateSep = '/';
  Last = LastKey();
}

std::string PatternDateKey(std::string_view pattern, const DateTime& date,
                           const LocaleDateSettings& settings, const LeadByteSet& leadBytes) {
  if (settings.DateSep == '/')
    return DateFolderName(RenderDatePattern(pattern, date, settings, leadBytes));
  // A "/" of the pattern is the same "." on every system, whatever
  // separator the locale writes between the parts of its own dates.
  LocaleDateSettings slashed = settings;
  slashed.DateSep = '/';
  return DateFolderName(RenderDatePattern(pattern, date, slashed, leadBytes));
}

std::string DatePatternProblem(std::string_view pattern) {
  LocaleDateSettings names = DateSettings;
  names.DateSep = '/';
  // Every day of a leap year: each month and day of the week, one and two
  // digits. The year's digits are never empty and never a dot.
  DateTime date;
  date.Year = 2000;
  for (date.Month = 1; date.Month <= 12; ++date.Month) {
    for (date.Day = 1; date.Day <= DaysInMonth(date.Year, date.Month); ++date.Day) {
      std::string key = PatternDateKey(pattern, date, names, LeadBytes);
      if (key.empty()) return "--date-format gives an empty subfolder name";
      if (key == "." || key == "..")
        return "--date-format gives the subfolder name " + key + ", which is no subfolder";
    }
  }
  return {};
}

KeyOutcome DateKey(const Folder& folder, std::string_view name, std::string& key) {
  const PrefetchedDates* ahead = FindPrefetchedDates(name);
  std::string problem;
  for (std::size_t i = 0; i < DateChoice.Sources.size(); ++i) {
    DateSource source = DateChoice.Sources[i];
    if (source == DateSource::Taken) SayOnceWhyNoDateTaken();
    problem.clear();
    std::uint64_t stamp =
        ahead && i < ahead->Read ? ahead->Stamps[i] : ReadDateSource(source, folder, name, problem);
    if (ahead && i < ahead->Read) problem = ahead->Problems[i];
    // Said here, in the listing's order, whoever read the file.
    if (!problem.empty()) {
      std::string line = "file: ";
      AppendShownName(line, ShownName(folder, name), StandardErrorIsTerminal());
      WriteNotice(line.append(": date taken not read: ").append(problem));
    }
    if (stamp == NoTakenDate) {
      if (source == DateSource::Created) return KeyOutcome::Fails;
      continue;
    }
    if (stamp != Last.Stamp) {
      DateTime date = stamp & TakenMark ? TakenToDateTime(stamp & ~TakenMark)
                                        : StampToDateTime(static_cast<std::uint32_t>(stamp));
      Last.Key = DateChoice.Pattern.empty()
                     ? DateFolderName(LocaleDateText(date))
                     : PatternDateKey(DateChoice.Pattern, date, DateChoice.PatternNames, LeadBytes);
      Last.Stamp = stamp;
    }
    key = Last.Key;
    return KeyOutcome::Formed;
  }
  key = DateChoice.NoDateReason;
  return KeyOutcome::Stays;
}
