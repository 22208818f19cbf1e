// The rules by which Windows reads names and paths, run on any machine.
#include "platform/windows_names.h"

#include <gtest/gtest.h>

namespace {

TEST(IsReservedOnWindows, RefusesDeviceNamesAndNamesEndingInADotOrBlank) {
  struct Case {
    std::wstring name;
    bool reserved;
  };
  // What counts is the part before the first dot, without its final blanks and in either case:
  // "CON .txt" is read as CON and "nul.tar.gz" as nul, while ".con" has nothing before the dot.
  // COM and LPT need exactly one digit after them, and 0 does not count.
  const Case cases[] = {
      {L"con", true},
      {L"CON", true},
      {L"Aux", true},
      {L"nul", true},
      {L"PRN", true},
      {L"AUX.txt", true},
      {L"nul.tar.gz", true},
      {L"COM1", true},
      {L"com9.log", true},
      {L"LPT1", true},
      {L"lpt\u00B9", true},  // superscript one
      {L"COM\u00B2.x", true},
      {L"COM\u00B3", true},
      {L"CON .txt", true},  // blanks before the extension are dropped too
      {L"2026. 12. 14.", true},
      {L"txt ", true},
      {L"a.", true},
      // Names that only look like device names.
      {L"COM0", false},
      {L"COM10", false},
      {L"LPT", false},
      {L"CONSOLE", false},
      {L"xcon", false},
      {L"con_", false},
      {L"nul-x.txt", false},
      {L"COM\u2074", false},  // superscript four
      {L".con", false},
      {L"2026. 12. 14", false},
      {L"txt", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(IsReservedOnWindows(c.name), c.reserved);
  }
}

TEST(IsSoundListedName, RefusesNamesThatCouldNameAnotherEntry) {
  struct Case {
    std::wstring name;
    bool sound;
  };
  // A separator, a colon or a NUL would make the name lead elsewhere or end early, and U+FFFD
  // stands where a character was lost. A final dot or blank passes here, though
  // IsReservedOnWindows refuses it: such a file can exist and be listed.
  const Case cases[] = {
      {L"report.pdf", true},
      {L"photos.", true},
      {L"y.txt ", true},
      {L"\u8868.txt", true},
      {L"..\\victim\\secret.txt", false},
      {L"a/b", false},
      {L"a.txt:stream", false},
      {L"bad\uFFFD.txt", false},
      {std::wstring(L"a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(IsSoundListedName(c.name), c.sound);
  }
}

TEST(WithoutFinalDotsAndBlanks, DropsWhatWindowsWouldDropUnlessNothingIsLeft) {
  struct Case {
    std::string key, expected;
  };
  // Dots, blanks and tabs go from the end in any mix: "14.12.2026 . " with a tab loses four
  // characters. If nothing would be left, the text comes back unchanged.
  const Case cases[] = {
      {"2026. 12. 14.", "2026. 12. 14"},  // Korean and Hungarian
      {"2026. 01. 05.", "2026. 01. 05"},
      {"2026..", "2026"},
      {"14.12.2026 . \t", "14.12.2026"},
      {". 14", ". 14"},  // the front stays
      {"12.14.2026", "12.14.2026"},
      {"...", "..."},  // nothing else: refused as leading outside
      {". .", ". ."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(WithoutFinalDotsAndBlanks(c.key), c.expected);
  }
}

TEST(LongPathForm, PrefixesDrivePathsAndShares) {
  struct Case {
    std::string full, expected;
  };
  // A drive path gets the prefix in front; a share has its two leading backslashes replaced by
  // "\\?\UNC\". Paths that already start with "\\?\" or "\\.\" stay as they are, so applying the
  // function twice does no harm.
  const Case cases[] = {
      {"C:\\data", "\\\\?\\C:\\data"},
      {"C:", "\\\\?\\C:"},
      {"\\\\server\\share\\data", "\\\\?\\UNC\\server\\share\\data"},
      {"\\\\?\\C:\\data.", "\\\\?\\C:\\data."},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\.\\C:\\data", "\\\\.\\C:\\data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(LongPathForm(c.full), c.expected);
  }
}

TEST(PassesFinalDot, AMaskEndingInADotMatchesNamesWithoutAnExtension) {
  struct Case {
    std::string mask, name;
    bool passes;
  };
  // Only the dots are judged, not whether the mask fits the name. For a mask that ends in a dot,
  // the name, without a final dot of its own, must here have fewer dots than the mask: "*.*." has
  // two, so "a.b" passes and "a.b.c" does not. The masks without a final dot let their names
  // through.
  const Case cases[] = {
      {"*.", "README", true},    {"*.", "photos.", true},    {"*.", "a.txt", false},
      {"*.", ".profile", false}, {"a*.", "a.b.c", false},    {"*.*.", "a.b", true},
      {"*.*.", "a.b.c", false},  {"*.txt", "a.b.txt", true}, {"*", "a.txt", true},
      {"*.*", "README", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask + " " + c.name);
    EXPECT_EQ(PassesFinalDot(c.mask, c.name), c.passes);
  }
}

}  // namespace
