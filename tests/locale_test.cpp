// The date key against the C library under every installed locale: the key
// must be what strftime prints for %x, with each "/" turned into "." and a
// day that the locale pads with a blank written without it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "locale_required.h"
#include "platform/platform.h"
#include "sorting/sorting.h"

namespace {

/// The locales `locale -a` lists.
std::vector<std::string> InstalledLocales() {
  std::vector<std::string> locales;
  std::unique_ptr<FILE, int (*)(FILE*)> list(popen("locale -a 2>/dev/null", "r"), pclose);
  if (!list) return locales;
  char line[512];
  while (std::fgets(line, sizeof line, list.get())) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) locales.push_back(name);
  }
  return locales;
}

bool IsCLocale(const std::string& name) {
  return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

struct CalendarDate {
  int year, month, day;
};

/// What the C library prints for %x on `date` (at 14:05:32) under the
/// current locale, after the key's rules.
std::string ExpectedKey(const CalendarDate& date) {
  std::tm calendar{};
  calendar.tm_year = date.year - 1900;
  calendar.tm_mon = date.month - 1;
  calendar.tm_mday = date.day;
  calendar.tm_hour = 14;
  calendar.tm_min = 5;
  calendar.tm_sec = 32;
  std::time_t instant = timegm(&calendar);
  gmtime_r(&instant, &calendar);  // the day of the week and of the year
  char text[512];
  std::string key(text, std::strftime(text, sizeof text, "%x", &calendar));
  // The blank-padded day as %e prints it, e.g. " 7"; with day 7 and month 1
  // nothing else of a date can hold that text.
  std::string padded(text, std::strftime(text, sizeof text, "%e", &calendar));
  std::size_t at = padded.front() == ' ' ? key.find(padded) : std::string::npos;
  if (at != std::string::npos) key.erase(at, 1);
  return DateFolderName(key);
}

TEST(DateKey, IsTheLocaleDateOfTheCLibraryUnderEveryInstalledLocale) {
  // A one-digit day and month, a leap day, and the last day the key can
  // have (past 2099: a two-digit year or an era year must not wrap).
  const CalendarDate dates[] = {{2011, 1, 7}, {2000, 2, 29}, {2107, 12, 31}};
  std::vector<std::string> locales = InstalledLocales();
  // Back to C however the loop ends, for the tests that run after this one.
  struct BackToC {
    ~BackToC() { std::setlocale(LC_ALL, "C"); }
  } backToC;
  std::size_t checked = 0;
  for (const std::string& locale : locales) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr) << "listed but cannot be set";
    LocaleDateSettings settings = ReadLocaleDateSettings();
    // Every installed locale gives a format; the pattern is only the
    // fallback for one that gives none.
    EXPECT_FALSE(settings.CFormat.empty());
    for (const CalendarDate& date : dates) {
      SCOPED_TRACE(testing::Message() << date.year << '-' << date.month << '-' << date.day);
      std::string key =
          DateFolderName(FormatCDate(settings.CFormat, date.year, date.month, date.day, 14, 5, 32));
      EXPECT_EQ(key, ExpectedKey(date));
    }
    if (!IsCLocale(locale)) ++checked;
  }
  if (checked == 0)
    SKIP_FOR_MISSING_LOCALE("no locale besides C and POSIX is installed (locale -a)");
}

// The day of the week and of the year are worked out, not read: formats
// with a day name (ar_SA, is_IS, my_MM) need them right.
TEST(FormatCDate, FillsTheDayOfTheWeekAndOfTheYear) {
  std::setlocale(LC_ALL, "C");
  struct Case {
    CalendarDate date;
    const char* expected;
  };
  const Case cases[] = {
      {{1980, 1, 1}, "Tue 001 1980-01-01"},
      {{2000, 2, 29}, "Tue 060 2000-02-29"},
      {{2000, 12, 31}, "Sun 366 2000-12-31"},
      {{2011, 12, 6}, "Tue 340 2011-12-06"},
      {{2100, 3, 1}, "Mon 060 2100-03-01"},
      {{2107, 12, 31}, "Sat 365 2107-12-31"},
      // A date taken spans the years of photography.
      {{1826, 1, 1}, "Sun 001 1826-01-01"},
      {{1975, 6, 30}, "Mon 181 1975-06-30"},
      {{9999, 12, 31}, "Fri 365 9999-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatCDate("%a %j %F", c.date.year, c.date.month, c.date.day, 14, 5, 32),
              c.expected);
  }
  EXPECT_EQ(FormatCDate("%H:%M:%S", 2011, 12, 6, 14, 5, 32), "14:05:32");
  // The short date of the C locale, the same form for every year.
  EXPECT_EQ(FormatCDate("%x", 1826, 6, 1, 0, 0, 0), "06/01/26");
  EXPECT_EQ(FormatCDate("%x", 9999, 12, 31, 0, 0, 0), "12/31/99");
}

TEST(FormatCDate, GivesAnEmptyTextAndALongOneWhole) {
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(FormatCDate("", 2011, 12, 6, 0, 0, 0), "");
  std::string longFormat, longText;
  for (int i = 0; i < 40; ++i) {
    longFormat += "%A, %d %B %Y/";
    longText += "Tuesday, 06 December 2011/";
  }
  EXPECT_EQ(FormatCDate(longFormat, 2011, 12, 6, 0, 0, 0), longText);
}

TEST(WithoutBlankPadding, DropsOnlyTheBlankPaddingOfAFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"%e.%m.%Y", "%-e.%m.%Y"},
      {"%A %e %B %Y", "%A %-e %B %Y"},
      {"%Oe", "%-Oe"},
      {"%_d/%_m/%Y", "%-d/%-m/%Y"},
      {"%d/%m/%Ey", "%d/%m/%Ey"},
      {"%OC%Oy %b %Od %A", "%OC%Oy %b %Od %A"},
      {"%-e %0e", "%-e %0e"},
      {"100%%e", "100%%e"},
      {"%%%e", "%%%-e"},
      {"e%", "e%"},
      {"", ""},
  };
  for (const auto& [format, expected] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EQ(WithoutBlankPadding(format), expected);
  }
}

}  // namespace
