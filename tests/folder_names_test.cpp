// Names of one folder told apart as the folder tells them apart.
#include <gtest/gtest.h>

#include "sorting/sorting.h"

namespace {

/// Folds ASCII letters to upper case, as a folder that folds case would.
std::string UpperAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

TEST(FolderNames, HoldsTwoNamesAsOneWhereTheFolderFoldsThem) {
  struct Row {
    NameFolding fold;
    const char* added;
    const char* asked;
    bool held;
  };
  const Row rows[] = {
      {nullptr, "TXT", "TXT", true},
      {nullptr, "TXT", "txt", false},
      {UpperAscii, "TXT", "txt", true},
      {UpperAscii, "txt", "Txt", true},
      {UpperAscii, "a (2).txt", "A (2).TXT", true},
      {UpperAscii, "a (2).txt", "a (3).txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.added) + " " + row.asked);
    FolderNames names{row.fold, {}};
    EXPECT_FALSE(HasName(names, row.asked));
    AddName(names, row.added);
    EXPECT_EQ(HasName(names, row.asked), row.held);
  }
}

TEST(FolderNames, KeepsAKeyAndANameApartAcrossTheirNul) {
  FolderNames names{UpperAscii, {}};
  AddName(names, std::string_view("txt\0b", 5));
  EXPECT_TRUE(HasName(names, std::string_view("TXT\0B", 5)));
  EXPECT_FALSE(HasName(names, std::string_view("TXTB", 4)));
  EXPECT_FALSE(HasName(names, std::string_view("txt\0b\0", 6)));
}

TEST(FoldedName, FoldsWhatTheSystemsFoldersTakeForOneName) {
  // Letters of every case fold alike; other names stay apart.
  EXPECT_EQ(FoldedName("Report.TXT"), FoldedName("report.txt"));
  EXPECT_EQ(FoldedName("noExt"), FoldedName("NOEXT"));
  EXPECT_NE(FoldedName("a (2).txt"), FoldedName("a (3).txt"));
  EXPECT_NE(FoldedName("a.txt"), FoldedName("a.txt "));
}

}  // namespace
