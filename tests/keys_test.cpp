/*
 * Checks the keys that files are sorted under: the extension taken from a path, and the date
 * folder name made from a packed 32-bit stamp. A date runs from DateHalf or a literal stamp
 * through StampToDateTime into a DateTime, then through RenderDatePattern or PatternDateKey with a
 * set of locale settings into text. Each test builds its own settings, so a changed separator or
 * month name doesn't reach another test; the two lead byte sets are shared and constant.
 */
#include <gtest/gtest.h>

#include "console/failures.h"
#include "sorting/sorting.h"

namespace {

const LeadByteSet NoLeadBytes;
// A byte in these ranges starts a two-byte character, so the byte after it is never a delimiter or
// a pattern letter. With NoLeadBytes every byte stands alone.
const LeadByteSet Cp932 = MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});

TEST(ExtensionKey, TakesWhatFollowsTheLastDotOfTheName) {
  struct Case {
    std::string path;
    bool doubleByte;
    std::string windows;  // delimiters ".", "\", ":"
    std::string linux;    // delimiters ".", "/"
  };
  // Each name is tried in c:\test (Windows) and /test (Linux).
  const Case cases[] = {
      {"report.pdf", false, "pdf", "pdf"},
      {"photo.JPG", false, "JPG", "JPG"},
      {"archive.tar.gz", false, "gz", "gz"},
      {"README", false, "noExt", "noExt"},
      {"x.noExt", false, "noExt", "noExt"},
      {".profile", false, "profile", "profile"},
      {"draft.", false, "", ""},
      {"a..", false, "", ""},
      {"notes.  ", false, "  ", "  "},
      {"a.b:c", false, "noExt", "b:c"},
      {"a.b\x83\x5C", true, "b\x83\x5C", "b\x83\x5C"},
      {"a.b\x83\x5C", false, "noExt", "b\x83\x5C"},
      {"\x83\x5C", true, "noExt", "noExt"},
  };
  // The byte 5C is the backslash. After the lead byte 83 it is half of a character and the
  // extension survives; without lead bytes it is the last delimiter on Windows, so nothing follows
  // a dot and the key is noExt. The colon in "a.b:c" acts the same way, but only where it is a
  // delimiter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const LeadByteSet& leadBytes = c.doubleByte ? Cp932 : NoLeadBytes;
    EXPECT_EQ(ExtensionKeyFor("c:\\test\\" + c.path, ".\\:", leadBytes), c.windows);
    EXPECT_EQ(ExtensionKeyFor("/test/" + c.path, "./", leadBytes), c.linux);
  }
  // A dot in the folder never makes an extension, and a doubled separator
  // changes nothing.
  EXPECT_EQ(ExtensionKeyFor("c:\\my.docs\\notes", ".\\:", NoLeadBytes), "noExt");
  EXPECT_EQ(ExtensionKeyFor("/my.docs/notes", "./", NoLeadBytes), "noExt");
  EXPECT_EQ(ExtensionKeyFor("/my.docs//report.pdf", "./", NoLeadBytes), "pdf");
}

// The high half 3F86 holds the date: 31 years after 1980, month 12, day 6. The low half 70B0 holds
// the time: hour 14, minute 5, and 16 units of two seconds, which gives 32.
DateTime December6th2011() { return StampToDateTime(0x3F8670B0u); }

TEST(StampToDateTime, UnpacksDateAndTime) {
  DateTime date = December6th2011();
  EXPECT_EQ(date.Year, 2011);
  EXPECT_EQ(date.Month, 12);
  EXPECT_EQ(date.Day, 6);
  EXPECT_EQ(date.Hour, 14);
  EXPECT_EQ(date.Minute, 5);
  EXPECT_EQ(date.Second, 32);
  EXPECT_EQ(date.Millisecond, 0);
}

// Packs a date with a zero time half, so the result is midnight. Nothing is checked, which lets
// the tests build month 0 or 13 and day 0. Years must lie in 1980 to 2107, the span of the
// seven-bit field.
std::uint32_t DateHalf(int year, int month, int day) {
  // The cast comes before the shift by 16: for 2107-12-31 the half is FF9F, which would not fit a
  // signed int once shifted.
  return static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16;
}

TEST(StampToDateTime, RefusesImpossibleDates) {
  struct Case {
    int year, month, day;
    bool valid;
  };
  const Case cases[] = {
      {2000, 2, 29, true},  {2004, 2, 29, true},  {2100, 2, 29, false}, {2003, 2, 29, false},
      {2011, 4, 31, false}, {2011, 0, 1, false},  {2011, 13, 1, false}, {2011, 1, 0, false},
      {1980, 1, 1, true},   {2107, 12, 31, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    std::uint32_t stamp = DateHalf(c.year, c.month, c.day);
    if (c.valid) {
      EXPECT_EQ(StampToDateTime(stamp).Day, c.day);
    } else {
      EXPECT_THROW(StampToDateTime(stamp), EConvertError);
    }
  }
  try {
    // With every bit set the month field reads 15, so there is no such date.
    StampToDateTime(0xFFFFFFFFu);
    FAIL() << "no date raised nothing";
  } catch (const EConvertError& failure) {
    EXPECT_EQ(failure.ClassName(), "EConvertError");
    EXPECT_EQ(failure.Message(), "Invalid argument to date encode");
  }
}

TEST(RenderDatePattern, RendersTheShortDatePatternsOfRealLocales) {
  struct Case {
    std::string pattern;
    char dateSep;
    std::string rendered;
    std::string folder;
  };
  // The separator replaces only a "/" outside quotes, and '\0' drops it; a quoted "/" stays until
  // DateFolderName turns it into ".". A quote left open runs to the end of the pattern. The split
  // literals in the last case keep "12" from being read as part of the hex escape.
  const Case cases[] = {
      {"M/d/yyyy", '/', "12/6/2011", "12.6.2011"},
      {"dd.MM.yyyy", '.', "06.12.2011", "06.12.2011"},
      {"yyyy-MM-dd", '-', "2011-12-06", "2011-12-06"},
      {"dd/MM/yyyy", '/', "06/12/2011", "06.12.2011"},
      {"d/M/yyyy", '-', "6-12-2011", "6-12-2011"},
      {"m/d/yy", '/', "12/6/11", "12.6.11"},
      {"dd'/'MM'/'yyyy", '-', "06/12/2011", "06.12.2011"},
      {"yyyy/MM/dd", '\0', "20111206", "20111206"},
      {"dd-MMM-yy", '-', "06-Dec-11", "06-Dec-11"},
      {"ddd d. MMMM yyyy", '.', "Tue 6. December 2011", "Tue 6. December 2011"},
      {"yyyy. MM. dd.", '/', "2011. 12. 06.", "2011. 12. 06."},
      // Runs are of one byte in one case: dD is two runs of one.
      {"dD/y/YYY", '/', "66/11/2011", "66.11.2011"},
      {"dddd \"it's\" 'Q", '/', "Tuesday it's Q", "Tuesday it's Q"},
      {"yyyy\xE5\xB9\xB4MM", '/',
       "2011\xE5\xB9\xB4"
       "12",
       "2011\xE5\xB9\xB4"
       "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    LocaleDateSettings settings;
    settings.DateSep = c.dateSep;
    std::string rendered = RenderDatePattern(c.pattern, December6th2011(), settings, NoLeadBytes);
    EXPECT_EQ(rendered, c.rendered);
    EXPECT_EQ(DateFolderName(rendered), c.folder);
  }
}

TEST(RenderDatePattern, PadsAndShortensAsTheRunLengthSays) {
  LocaleDateSettings settings;
  DateTime date = StampToDateTime(DateHalf(2005, 1, 3));
  EXPECT_EQ(RenderDatePattern("d m y", date, settings, NoLeadBytes), "3 1 05");
  EXPECT_EQ(RenderDatePattern("dd mm yy", date, settings, NoLeadBytes), "03 01 05");
  EXPECT_EQ(RenderDatePattern("yyy yyyy", date, settings, NoLeadBytes), "2005 2005");
  EXPECT_EQ(RenderDatePattern("ddd mmm", date, settings, NoLeadBytes), "Mon Jan");
  date = StampToDateTime(DateHalf(2000, 2, 29));
  EXPECT_EQ(RenderDatePattern("yy dddd", date, settings, NoLeadBytes), "00 Tuesday");
  date = StampToDateTime(DateHalf(1980, 1, 1));
  EXPECT_EQ(RenderDatePattern("M/d/yyyy ddd", date, settings, NoLeadBytes), "1/1/1980 Tue");
}

TEST(RenderDatePattern, UsesTheLocaleNamesAndCopiesDoubleByteCharactersWhole) {
  LocaleDateSettings settings;
  // Names are indexed from zero: 11 is December, and 2 is Tuesday because Sunday is 0.
  settings.MonthAbbrev[11] = "dic";
  settings.DayFull[2] = "martes";
  // 95 64 is one character whose second byte is the letter d.
  EXPECT_EQ(RenderDatePattern("dddd\x95\x64MMM", December6th2011(), settings, Cp932),
            "martes\x95\x64"
            "dic");
  // Without lead bytes 95 is copied alone and 64 is read as the pattern letter d, which renders
  // day 6.
  EXPECT_EQ(RenderDatePattern("\x95\x64", December6th2011(), settings, NoLeadBytes),
            "\x95"
            "6");
}

TEST(PatternDateKey, RendersEveryTokenTheSameWhateverTheSystemsSeparator) {
  const DateTime march5th2009 = StampToDateTime(DateHalf(2009, 3, 5));
  // Unlike RenderDatePattern, the key ignores DateSep: a "/" becomes "." under each separator
  // tried, even inside quotes. A doubled quote gives one literal quote, inside or outside a quoted
  // part.
  const std::pair<std::string, std::string> cases[] = {
      {"d", "5"},
      {"dd", "05"},
      {"M", "3"},
      {"MM", "03"},
      {"MMM", "Mar"},
      {"MMMM", "March"},
      {"yy", "09"},
      {"yyyy", "2009"},
      {"yyyy-MM", "2009-03"},
      {"yyyy-MM-dd", "2009-03-05"},
      {"yyyy/MM/dd", "2009.03.05"},
      {"'Week of' d MMM", "Week of 5 Mar"},
      {"yyyy 'a/b'", "2009 a.b"},
      {"'yyyy' yyyy", "yyyy 2009"},
      {"''yyyy''", "'2009'"},
      {"'o''clock' d", "o'clock 5"},
      {"'..'", ".."},
  };
  for (char separator : {'/', '-', '.', '\0'}) {
    LocaleDateSettings settings;
    settings.DateSep = separator;
    for (const auto& [pattern, key] : cases)
      EXPECT_EQ(PatternDateKey(pattern, march5th2009, settings, NoLeadBytes), key)
          << pattern << " with separator " << static_cast<int>(separator);
  }
  LocaleDateSettings german;
  german.MonthFull[2] = "M\xC3\xA4rz";
  german.MonthAbbrev[2] = "M\xC3\xA4r";
  EXPECT_EQ(PatternDateKey("MMMM yyyy, MMM", march5th2009, german, NoLeadBytes),
            "M\xC3\xA4rz 2009, M\xC3\xA4r");
}

TEST(DatePatternProblem, RefusesOnlyAPatternThatGivesNoSubfolderName) {
  // The flag is true where the pattern is accepted, which shows as an empty problem text. Refused
  // are patterns that render to nothing, "." or "..", including "/" and "//", whose slashes become
  // dots. Three dots are a usable name, and "''" renders a single quote.
  const std::pair<std::string, bool> cases[] = {
      {"yyyy-MM", true}, {"'.'yyyy", true}, {"d'.'", true},  {"'...'", true},
      {"''''", true},    {"-d", true},      {"MMMM", true},  {"\"\"", false},
      {"''", true},      {"'.'", false},    {".", false},    {"/", false},
      {"..", false},     {"//", false},     {"'..'", false}, {"\"\"'.'", false},
  };
  for (const auto& [pattern, names] : cases)
    EXPECT_EQ(DatePatternProblem(pattern).empty(), names) << pattern;
}

}  // namespace
