/*
 * Checks the byte-string helpers against tables of cases: finding separators, cutting folders,
 * splitting a command line, measuring UTF-8, trimming ends, keeping name lists and packing dates.
 * A typical row holds the input, the settings and the expected result, and a loop runs the rows
 * one by one. Where double-byte text matters, a flag in the row picks one of the two lead-byte
 * sets, so the same bytes can be read both ways. The date tests lean on each other:
 * ParseMetadataDate is compared with the result of PackTakenDate, whose order and limits are
 * tested separately further down.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Stands for a single-byte code page: no byte takes the next one along, so a 5C after 83 counts as
// a backslash.
const LeadByteSet NoLeadBytes;
// Code page 932 (Shift JIS): lead bytes 81-9F and E0-FC.
const LeadByteSet Cp932 = MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});

struct SeparatorCase {
  std::string text;
  std::string delimiters;
  // Picks Cp932 when true and NoLeadBytes when false.
  bool doubleByte;
  // The offset just past the last delimiter, so 0 means none was found. In "c:\test\report.pdf"
  // the last backslash is at index 7, which gives 8; with "." among the delimiters the dot at
  // index 14 gives 15.
  std::size_t expected;
};

TEST(FindLastSeparator, FindsTheLastDelimiterThatIsNoTrailByte) {
  // A NUL in the delimiters finds nothing, even in a text that holds one. The last two rows differ
  // only in the number of 83 bytes before the 5C: two pair up and leave it alone, three make it
  // the second byte of a pair. Looking at just the one byte before a delimiter would therefore not
  // do.
  const SeparatorCase cases[] = {
      {"c:\\test\\report.pdf", "\\:", false, 8},
      {"c:\\test\\report.pdf", ".\\:", false, 15},
      {"c:report", "\\:", false, 2},
      {"report", "\\:", false, 0},
      {"", "\\:", false, 0},
      {std::string("a\0b", 3), std::string("\0", 1), false, 0},
      {"/data/photo.JPG", "./", false, 12},
      {"/data/a.b:c", "./", false, 8},
      // a.b followed by the two bytes 83 5C: the 5C is the second byte of
      // one character with double-byte support, a separator without it.
      {"c:\\test\\a.b\x83\x5C", ".\\:", true, 10},
      {"c:\\test\\a.b\x83\x5C", ".\\:", false, 13},
      {"\x83\x5C", "\\", true, 0},
      {"c:\\test\\\x83\x5C", ".\\:", true, 8},
      // 83 83 is one character, so the 5C after it stands alone.
      {"x\x83\x83\x5C", "\\", true, 4},
      {"x\x83\x83\x83\x5C", "\\", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindLastSeparator(c.text, c.delimiters, c.doubleByte ? Cp932 : NoLeadBytes),
              c.expected);
  }
}

TEST(ProgramFolder, DropsTheLastSeparatorUnlessItFollowsADriveOrSeparator) {
  struct Case {
    std::string path;
    std::string delimiters;
    // The one delimiter that may be cut off. A colon also ends the folder but is kept, so
    // "C:Murv.exe" gives "C:".
    char separator;
    bool doubleByte;
    std::string expected;
  };
  // The last separator stays when it follows a colon, another separator or nothing, since "C:" and
  // "C:\" name different folders and "/" would become empty. This is why the two rows with 83 5C
  // differ: read as single bytes, the 5C is itself a separator, so the one after it is kept.
  const Case cases[] = {
      {"C:\\Tools\\Murv.exe", "\\:", '\\', false, "C:\\Tools"},
      {"C:\\Murv.exe", "\\:", '\\', false, "C:\\"},
      {"\\\\server\\share\\Murv.exe", "\\:", '\\', false, "\\\\server\\share"},
      {"C:Murv.exe", "\\:", '\\', false, "C:"},
      {"Murv.exe", "\\:", '\\', false, ""},
      // The second byte of ソ has the value of "\" and counts as no separator.
      {"C:\\\x83\x5C\\Murv.exe", "\\:", '\\', true, "C:\\\x83\x5C"},
      {"C:\\\x83\x5C\\Murv.exe", "\\:", '\\', false, "C:\\\x83\x5C\\"},
      {"/usr/local/bin/murv", "/", '/', false, "/usr/local/bin"},
      {"/murv", "/", '/', false, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ProgramFolder(c.path, c.delimiters, c.separator, c.doubleByte ? Cp932 : NoLeadBytes),
              c.expected);
  }
}

TEST(WithoutTrailingSeparators, DropsThemButKeepsARootWhole) {
  struct Case {
    std::string folder;
    // Picks delimiters and separator together: "\:" with a backslash, or "/" alone.
    bool windows;
    bool doubleByte;
    std::string expected;
  };
  // A run of separators goes as a whole, but one is left where it is the root: "//" gives "/" and
  // "C:\\" gives "C:\". With the Windows settings a slash is no separator, so "C:\test/" keeps it.
  const Case cases[] = {
      {"/home/u/Pictures/", false, false, "/home/u/Pictures"},
      {"Pictures//", false, false, "Pictures"},
      {"Pictures", false, false, "Pictures"},
      {"/", false, false, "/"},
      {"//", false, false, "/"},
      {"./", false, false, "."},
      {"", false, false, ""},
      // A backslash is a name's byte on Linux, and ":" is no drive.
      {"dir\\", false, false, "dir\\"},
      {"c:/", false, false, "c:"},
      {"C:\\test\\", true, false, "C:\\test"},
      {"C:\\test\\\\", true, false, "C:\\test"},
      {"C:\\", true, false, "C:\\"},
      {"C:\\\\", true, false, "C:\\"},
      {"C:", true, false, "C:"},
      {"\\", true, false, "\\"},
      {"\\\\server\\share\\", true, false, "\\\\server\\share"},
      {"C:\\test/", true, false, "C:\\test/"},
      // The second byte of ソ has the value of "\" and is no separator.
      {"C:\\\x83\x5C", true, true, "C:\\\x83\x5C"},
      {"C:\\\x83\x5C\\", true, true, "C:\\\x83\x5C"},
      {"C:\\\x83\x5C", true, false, "C:\\\x83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(WithoutTrailingSeparators(c.folder, c.windows ? "\\:" : "/", c.windows ? '\\' : '/',
                                        c.doubleByte ? Cp932 : NoLeadBytes),
              c.expected);
  }
}

TEST(LowerAscii, FoldsOnlyTheCapitalsAToZ) {
  // "@" and "[" are the neighbours of "A" and "Z" in ASCII, so they would show a range that is one
  // too wide at either end.
  EXPECT_EQ(LowerAscii("C:\\Tools\\PRÜF@[Z]"), "c:\\tools\\prÜf@[z]");
  // Every byte is folded, the second byte of a double-byte character too.
  EXPECT_EQ(LowerAscii("\x83\x41"), "\x83\x61");
}

TEST(SplitCommandLine, FollowsTheConsoleRuntimeRule) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string line;
    bool doubleByte;
    // The arguments without the program name, which the split drops. A line that holds nothing
    // else gives an empty list.
    Args expected;
  };
  // Quotes only switch blanks and tabs between splitting and being text, and are dropped
  // themselves. An empty pair makes no argument, but inside a word it vanishes: x""y gives xy. A
  // backslash does not escape a quote, so "c:\dir\" closes at its last quote. An unclosed quote
  // runs to the end, and a NUL ends the line. In the last row the quote opens, 83 22 is taken as
  // one character, and the next quote closes.
  const Case cases[] = {
      {"", false, {}},
      {"murv", false, {}},
      {"murv c:\\test *.* -d", false, {"c:\\test", "*.*", "-d"}},
      {"  murv\t c:\\test\t\t*.*   -d  ", false, {"c:\\test", "*.*", "-d"}},
      {"murv \"\" \"\" \"\"", false, {}},
      {"murv a b c \"\"", false, {"a", "b", "c"}},
      {"murv a \"\" b c", false, {"a", "b", "c"}},
      {"murv \"c:\\my files\" *.* -a", false, {"c:\\my files", "*.*", "-a"}},
      {"murv c:\\my files *.* -a", false, {"c:\\my", "files", "*.*", "-a"}},
      {"murv c:\\\"my files\"\\x", false, {"c:\\my files\\x"}},
      {"murv \"c:\\dir\\\" *", false, {"c:\\dir\\", "*"}},
      {"murv \"unclosed arg", false, {"unclosed arg"}},
      {"murv a \"", false, {"a"}},
      {"murv \"\"x x\"\"y", false, {"x", "xy"}},
      {"murv \"-a \"", false, {"-a "}},
      {"\"C:\\Program Files\\murv.exe\" x", false, {"x"}},
      {"murv \xE9t\xE9 \xA0", false, {"\xE9t\xE9", "\xA0"}},
      {std::string("murv a\0b", 8), false, {"a"}},
      // 83 22 is one character: its second byte is no quote.
      {"murv \x83\" x", true, {"\x83\"", "x"}},
      {"murv \x83\" x", false, {"\x83 x"}},
      {"murv \"\x83\"\" b", true, {"\x83\"", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line, c.doubleByte ? Cp932 : NoLeadBytes), c.expected);
  }
}

TEST(Utf8SequenceLength, TakesOnlyValidSequencesWhole) {
  // Only the first character is measured. A byte that starts no valid sequence counts as 1, never
  // 0, so a caller that steps by the result always moves on in a text that is not empty. F4 90 80
  // 80 would be U+110000, the first value past the end of Unicode.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"a", 1},
      {"\xC3\xA9t\xC3\xA9", 2},  // é
      {"\xE6\x97\xA5", 3},       // 日
      {"\xF0\x9F\x98\x80", 4},   // 😀
      {"\xC3", 1},               // cut short
      {"\xC3\x41", 1},           // no continuation byte
      {"\xC0\x80", 1},           // overlong
      {"\xE0\x80\x80", 1},       // overlong
      {"\xED\xA0\x80", 1},       // surrogate
      {"\xF4\x90\x80\x80", 1},   // above U+10FFFF
      {"\x80", 1},               // stray continuation byte
      {"\xFF", 1},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Utf8SequenceLength(text), expected);
  }
}

TEST(TrimTrailingControls, StripsOnlyTheEnd) {
  // The blank in front stays; blank, tab and carriage return at the end go together.
  EXPECT_EQ(TrimTrailingControls(" x\\06.12.2011 \t\r"), " x\\06.12.2011");
  EXPECT_EQ(TrimTrailingControls(" \t"), "");
  // A0 is negative where char is signed, so comparing it with a blank as a plain char would
  // wrongly strip it.
  EXPECT_EQ(TrimTrailingControls("a\xA0"), "a\xA0");
}

TEST(FileList, KeepsNamesInOrderWithDuplicatesAndEmptyOnes) {
  FileList list;
  for (const char* name : {"b.txt", "", "a", "b.txt", "\xE6\x97\xA5"}) AppendName(list, name);
  // Ends has one entry for each name, the empty one included. The check is an ASSERT because the
  // reads below need all five entries.
  ASSERT_EQ(list.Ends.size(), 5u);
  EXPECT_EQ(NameAt(list, 0), "b.txt");
  EXPECT_EQ(NameAt(list, 1), "");
  EXPECT_EQ(NameAt(list, 2), "a");
  EXPECT_EQ(NameAt(list, 3), "b.txt");
  EXPECT_EQ(NameAt(list, 4), "\xE6\x97\xA5");
  ClearList(list);
  EXPECT_TRUE(list.Ends.empty());
  EXPECT_TRUE(list.Bytes.empty());
}

TEST(ParseMetadataDate, TakesOnlyAWholePossibleDate) {
  // Date parts are joined by colons or by dashes, not by a mix. A missing time counts as midnight
  // and missing seconds as 0, but an hour without minutes is refused. The zone and the fraction of
  // a second are ignored: 14:05:32+09:00 stays 14:05:32. Second 60 becomes 59, while 61 is
  // refused. Of the century years, 2000 has a February 29 and 1900 has none.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"2011:12:06 14:05:32", PackTakenDate(2011, 12, 6, 14, 5, 32)},
      {std::string("2011:12:06 14:05:32\0", 20), PackTakenDate(2011, 12, 6, 14, 5, 32)},
      {"2011-12-06T14:05:32+09:00", PackTakenDate(2011, 12, 6, 14, 5, 32)},
      {"2011-12-06T14:05:32.250Z", PackTakenDate(2011, 12, 6, 14, 5, 32)},
      {"2011-12-06T14:05", PackTakenDate(2011, 12, 6, 14, 5, 0)},
      {"2011-12-06", PackTakenDate(2011, 12, 6, 0, 0, 0)},
      {"2012:02:29 23:59:60", PackTakenDate(2012, 2, 29, 23, 59, 59)},
      {"2000:02:29 00:00:00", PackTakenDate(2000, 2, 29, 0, 0, 0)},
      {"1980:01:01 00:00:00", PackTakenDate(1980, 1, 1, 0, 0, 0)},
      // A date taken spans the years of photography, before the DOS stamp's.
      {"1975:06:30 12:00:00", PackTakenDate(1975, 6, 30, 12, 0, 0)},
      {"1826:01:01 00:00:00", PackTakenDate(1826, 1, 1, 0, 0, 0)},
      {"2108:01:01 00:00:00", PackTakenDate(2108, 1, 1, 0, 0, 0)},
      {"9999:12:31 23:59:59", PackTakenDate(9999, 12, 31, 23, 59, 59)},
      // Blank, zero, impossible, cut short, mixed or outside the span.
      {"", NoTakenDate},
      {"    :  :     :  :  ", NoTakenDate},
      {"0000:00:00 00:00:00", NoTakenDate},
      {"2011:00:06 14:05:32", NoTakenDate},
      {"2011:12:00 14:05:32", NoTakenDate},
      {"2011:13:06 14:05:32", NoTakenDate},
      {"2011:04:31 14:05:32", NoTakenDate},
      {"2011:02:29 14:05:32", NoTakenDate},
      {"1900:02:29 14:05:32", NoTakenDate},
      {"2011:12:06 24:00:00", NoTakenDate},
      {"2011:12:06 14:60:00", NoTakenDate},
      {"2011:12:06 14:05:61", NoTakenDate},
      {"2011:12:06 14", NoTakenDate},
      {"2011:12:06 14:5", NoTakenDate},
      {"2011:12:06 14-05-32", NoTakenDate},
      {"2011:12:06X14:05:32", NoTakenDate},
      {"2011:12-06 14:05:32", NoTakenDate},
      {"2011/12/06 14:05:32", NoTakenDate},
      {"2011:12:6 14:05:32", NoTakenDate},
      {"+011:12:06 14:05:32", NoTakenDate},
      {"2011:12", NoTakenDate},
      {"1825:12:31 23:59:59", NoTakenDate},
  };
  for (const auto& [text, stamp] : cases) EXPECT_EQ(ParseMetadataDate(text), stamp) << text;
}

TEST(FileList, KeepsEveryFileIdentityWhole) {
  // Identities above 32 bits first, in the middle and last, after a
  // reserve and without one: each comes back as it went in.
  const std::uint64_t big = std::uint64_t{1} << 32, most = ~std::uint64_t{0};
  // Cut to 32 bits, big + 7 would come back as 7 and most as 0xFFFFFFFF. The rows also hold a true
  // 0xFFFFFFFF, which must not be mistaken for a mark of a larger value.
  const std::vector<std::vector<std::uint64_t>> cases = {
      {1, 2, 0xFFFFFFFFu}, {big, 1, 2},       {1, 0, big + 7, 3, 0xFFFFFFFFu},
      {5, 6, 7, most},     {most, big, 0, 1},
  };
  for (bool reserved : {false, true}) {
    for (const auto& ids : cases) {
      FileList list;
      if (reserved) ReserveList(list, 4096);
      // The names are all alike, so only the identity tells the entries apart.
      for (std::uint64_t id : ids) AppendName(list, "f", EntryKind::File, id);
      std::vector<std::uint64_t> back;
      for (std::size_t i = 0; i < ids.size(); ++i) back.push_back(IdAt(list, i));
      EXPECT_EQ(back, ids);
    }
  }
}

TEST(PackTakenDate, OrdersEveryDateOfItsSpanAndNothingOutside) {
  // Listed from oldest to newest, with neighbours one second apart on both sides of 1980 and of
  // 2108, the limits of the DOS stamp. The loop below needs this order.
  const std::uint64_t dates[] = {
      PackTakenDate(1826, 1, 1, 0, 0, 0),      PackTakenDate(1899, 12, 31, 23, 59, 59),
      PackTakenDate(1979, 12, 31, 23, 59, 59), PackTakenDate(1980, 1, 1, 0, 0, 0),
      PackTakenDate(2107, 12, 31, 23, 59, 59), PackTakenDate(2108, 1, 1, 0, 0, 0),
      PackTakenDate(9999, 12, 31, 23, 59, 59),
  };
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    EXPECT_NE(dates[i], NoTakenDate) << i;
    if (i > 0) {
      EXPECT_LT(dates[i - 1], dates[i]) << i;
    }
  }
  // Each row breaks one limit: the year on either side, the day of a month, the hour, the minute,
  // the second or the month. Second 60 is refused here, so ParseMetadataDate has to lower it to 59
  // before it can match.
  for (const auto& bad : {std::array{1825, 12, 31, 23, 59, 59}, std::array{10000, 1, 1, 0, 0, 0},
                          std::array{1900, 2, 29, 0, 0, 0}, std::array{2011, 4, 31, 0, 0, 0},
                          std::array{2011, 1, 1, 24, 0, 0}, std::array{2011, 1, 1, 0, 60, 0},
                          std::array{2011, 1, 1, 0, 0, 60}, std::array{2011, 0, 1, 0, 0, 0}})
    EXPECT_EQ(PackTakenDate(bad[0], bad[1], bad[2], bad[3], bad[4], bad[5]), NoTakenDate)
        << bad[0] << "-" << bad[1] << "-" << bad[2];
}

TEST(PackDosDateTime, PacksTheSpanFrom1980To2107) {
  // The year counts from 1980 in bits 25 and up, then month, day, hour, minute and half the
  // seconds. Here 31, 12 and 6 give 3F86, and 14, 5 and 16 give 70B0.
  EXPECT_EQ(PackDosDateTime(2011, 12, 6, 14, 5, 32), 0x3F8670B0u);
  EXPECT_EQ(PackDosDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
  // Seconds are stored in steps of two, so 59 is kept as 29 and would read back as 58.
  EXPECT_EQ(PackDosDateTime(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du);
  // A year outside the span gives all bits set, which no valid date can give, as its month would
  // be 15.
  EXPECT_EQ(PackDosDateTime(1979, 12, 31, 23, 59, 59), 0xFFFFFFFFu);
  EXPECT_EQ(PackDosDateTime(2108, 1, 1, 0, 0, 0), 0xFFFFFFFFu);
}

}  // namespace
