// The Windows rules for names and messages, as pure functions of their code
// page and lead-byte set, so they run on any machine.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "sorting/sorting.h"

namespace {

const LeadByteSet NoLeadBytes;
// Code page 932 (Shift JIS): lead bytes 81-9F and E0-FC.
const LeadByteSet Cp932 = MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});

TEST(FirstCharLengthIn, TakesAWholeValidUtf8SequenceUnderCodePage65001) {
  struct Case {
    std::string name;
    unsigned codePage;
    bool doubleByte;
    std::size_t expected;
  };
  const Case cases[] = {
      {"\xC3\xB1"
       "andu.txt",
       Utf8CodePage, false, 2},                                  // ñ
      {"\xD0\x9F\xD1\x80\xD0\xB8.txt", Utf8CodePage, false, 2},  // П
      {"\xE0\xA4\xB9\xE0\xA4\xBF.txt", Utf8CodePage, false, 3},  // ह, without its vowel sign
      {"\xF0\x9F\x93\x84.txt", Utf8CodePage, false, 4},          // 📄
      {"apple.txt", Utf8CodePage, false, 1},
      // No valid sequence: an overlong form, a lone continuation byte, a
      // sequence cut short, a surrogate; each counts one byte.
      {"\xC0\xAF"
       "x",
       Utf8CodePage, false, 1},
      {"\x80"
       "abc",
       Utf8CodePage, false, 1},
      {"\xE0\xA4", Utf8CodePage, false, 1},
      {"\xED\xA0\x80"
       "x",
       Utf8CodePage, false, 1},
      {"", Utf8CodePage, false, 0},
      // Other code pages keep their rule: a lead byte takes the next byte along.
      {"\xC3\xB1"
       "andu.txt",
       1252, false, 1},
      {"\x83\x5C"
       "x.txt",
       932, true, 2},
      {"\x83", 932, true, 1},
      {"\xE9t\xE9.txt", 1252, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstCharLengthIn(c.name, c.codePage, c.doubleByte ? Cp932 : NoLeadBytes),
              c.expected);
  }
}

TEST(ExactConversionFor, NeverAsksForBestFitWhereTheSystemRefusesTheFlag) {
  constexpr unsigned long NoBestFit = 0x400, FailOnInvalid = 0x80;
  struct Case {
    unsigned codePage;
    unsigned long flags;
    bool reportsDefault;
  };
  const Case cases[] = {
      {1252, NoBestFit, true}, {932, NoBestFit, true},        {1251, NoBestFit, true},
      {936, NoBestFit, true},  {65001, FailOnInvalid, false}, {54936, FailOnInvalid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    ExactConversion conversion = ExactConversionFor(c.codePage);
    EXPECT_EQ(conversion.Flags, c.flags);
    EXPECT_EQ(conversion.ReportsDefault, c.reportsDefault);
  }
}

TEST(ListedEntryKind, PassesOverFoldersAndKeepsFilesThatCannotBeNamed) {
  struct Case {
    std::string name;
    bool isFolder, exact;
    EntryKind expected;
  };
  const Case cases[] = {
      {"report.pdf", false, true, EntryKind::File},
      {"?????", false, false, EntryKind::Unwritable},
      // A folder is passed over whether or not its name converts.
      {"?????", true, false, EntryKind::Folder},
      {"old", true, true, EntryKind::Folder},
      // The dot entries are folders even where the listing says otherwise.
      {".", false, true, EntryKind::Folder},
      {"..", false, true, EntryKind::Folder},
      {"...", false, true, EntryKind::File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListedEntryKind(c.name, c.isFolder, c.exact), c.expected);
  }
}

TEST(TrimMessageEnd, DropsOneFinalStopAndTheLineBreak) {
  const std::string stop932 = "\x81\x42", stopUtf8 = "\xE3\x80\x82";
  struct Case {
    std::string message;
    std::string fullStop;
    bool doubleByte;
    std::string expected;
  };
  const Case cases[] = {
      {"Access denied.\r\n", "", false, "Access denied"},
      {"Access denied.\r\n", stop932, true, "Access denied"},
      {"Access denied", "", false, "Access denied"},
      // Only one stop goes.
      {"Wait...\r\n", "", false, "Wait.."},
      {"\x83\x41\x83\x4E\x83\x5A\x83\x58\x81\x42\r\n", stop932, true,
       "\x83\x41\x83\x4E\x83\x5A\x83\x58"},
      {"\xE6\x8B\x92\xE5\x90\xA6\xE3\x80\x82\r\n", stopUtf8, false, "\xE6\x8B\x92\xE5\x90\xA6"},
      // 88 81 is one character and 42 a "B" after it: no full stop there.
      {"x\x88\x81\x42", stop932, true, "x\x88\x81\x42"},
      // A stop of another code page is text.
      {"\x83\x41\x81\x42", "", true, "\x83\x41\x81\x42"},
      {"\r\n", stop932, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(TrimMessageEnd(c.message, c.fullStop, c.doubleByte ? Cp932 : NoLeadBytes),
              c.expected);
  }
}

TEST(ArgumentsStart, SkipsTheProgramNameAsTheSplitDoes) {
  const std::string lines[] = {
      "murv.exe a b -t",
      "\"C:\\my tools\\murv.exe\" a b -t",
      // A quoted stretch inside the name, and a name that runs on after it.
      "C:\\\"my tools\"\\murv.exe a -t",
      "\"C:\\x\"y z",
      // Empty pairs and blanks before the name are no name.
      "\"\" \"\" murv.exe \"a b\" c",
      "  \t murv.exe",
      "\"never closed a b",
      "",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::size_t start = ArgumentsStart(std::string_view(line));
    std::string renamed = "x";
    renamed.append(line, start);
    EXPECT_EQ(SplitCommandLine(renamed, NoLeadBytes), SplitCommandLine(line, NoLeadBytes));
    // The same place in the wide line: every unit here is ASCII.
    std::u16string wide(line.begin(), line.end());
    EXPECT_EQ(ArgumentsStart(std::u16string_view(wide)), start);
  }
  // Р and Т are 0420 and 0422 in UTF-16: their low bytes are a blank and a quote.
  EXPECT_EQ(ArgumentsStart(std::u16string_view(u"C:\\\u0420\u0422\\m.exe a")), 11u);
}

TEST(RenderDatePattern, WritesApostrophesAndTheEraAsWindowsDoes) {
  struct Case {
    std::string pattern, era, rendered;
  };
  const Case cases[] = {
      {"yy''MM", "A.D.", "11'12"},
      {"'it''s' d", "A.D.", "it's 6"},
      {"''''", "A.D.", "''"},
      {"'d''", "A.D.", "d'"},  // doubled inside a quote that never closes
      {"'unclosed d", "A.D.", "unclosed d"},
      {"\"a\"\"b\"", "A.D.", "ab"},  // double quotes are never doubled
      {"g yyyy", "A.D.", "A.D. 2011"},
      {"gg yyyy/M/d", "\xE8\xA5\xBF\xE6\x9A\xA6", "\xE8\xA5\xBF\xE6\x9A\xA6 2011/12/6"},
      {"'g' G", "n. Chr.", "g n. Chr."},
  };
  DateTime date;
  date.Year = 2011;
  date.Month = 12;
  date.Day = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    LocaleDateSettings settings;
    settings.Era = c.era;
    EXPECT_EQ(RenderDatePattern(c.pattern, date, settings, NoLeadBytes), c.rendered);
  }
}

TEST(LowerByCharacters, HandsEachWholeCharacterToTheLowering) {
  // Marks each character it is given and lowers a lone ASCII capital, so a
  // second byte taken for a letter of its own would show.
  LowerCharacter mark = [](std::string_view character, std::string& out) {
    out += '[';
    for (char c : character)
      out += character.size() == 1 && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    out += ']';
  };
  struct Case {
    std::string text;
    unsigned codePage;
    const LeadByteSet* leadBytes;
    std::string expected;
  };
  const Case cases[] = {
      {"AbC", 1252, &NoLeadBytes, "[a][b][c]"},
      // ア is 83 41 and ソ 83 5C in code page 932: their second bytes have
      // the values of "A" and "\\".
      {"X\x83\x41Y", 932, &Cp932, "[x][\x83\x41][y]"},
      {"\x83\x5C\x83\x41", 932, &Cp932, "[\x83\x5C][\x83\x41]"},
      {"\x82\x60.TXT", 932, &Cp932, "[\x82\x60][.][t][x][t]"},  // fullwidth Ａ goes whole
      {"A\x83", 932, &Cp932, "[a][\x83]"},                      // a lead byte at the end
      {"\x83\x41", 1252, &NoLeadBytes, "[\x83][a]"},            // the same bytes in 1252
      {"\xC3\x89T", Utf8CodePage, &NoLeadBytes, "[\xC3\x89][t]"},
      {"\xFF"
       "A",
       Utf8CodePage, &NoLeadBytes, "[\xFF][a]"},
      {"", 932, &Cp932, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.codePage));
    EXPECT_EQ(LowerByCharacters(c.text, c.codePage, *c.leadBytes, mark), c.expected);
  }
}

}  // namespace
