/*
 * Checks the text rules the journal rests on, from single bytes up to file names. Names are
 * escaped so that a record stays on one line with tabs between its fields; the parsing tests then
 * read such text back through a shared version 1 header, including a last record cut at each byte.
 * The final tests pin the digest of a folder's identity and use it to decide whether a journal's
 * file name belongs to that folder.
 */
#include "sorting/journal.h"

#include <gtest/gtest.h>

namespace {

TEST(JournalText, EveryByteRoundTripsAndNoLineBreaksOrControlsAreLeft) {
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const std::string name = std::string("a") + static_cast<char>(value) + "b";
    const std::string escaped = EscapeJournalText(name);
    for (char c : escaped) {
      // Where char is signed, a byte of 0x80 or more would be negative and wrongly count as below
      // 0x20.
      unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "escaped text holds byte " << int(byte);
    }
    std::string back;
    ASSERT_TRUE(UnescapeJournalText(escaped, back));
    EXPECT_EQ(back, name);
  }
  // The round trip above would accept any reversible escape. These rows fix the written form:
  // short escapes for tab, line feed and backslash, two uppercase hex digits for other controls,
  // and UTF-8 bytes left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\\b", "a\\\\b"},
      {"tab\there", "tab\\there"},
      {"new\nline", "new\\nline"},
      {"\x1b[31m", "\\x1B[31m"},
      {"\x7f", "\\x7F"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"two\ttabs\tand a \\ at the end\\", "two\\ttabs\\tand a \\\\ at the end\\\\"},
      {"\n\n", "\\n\\n"},
  };
  for (const auto& [name, escaped] : cases) {
    EXPECT_EQ(EscapeJournalText(name), escaped);
    std::string back;
    ASSERT_TRUE(UnescapeJournalText(escaped, back)) << escaped;
    EXPECT_EQ(back, name);
  }
  std::string ignored;
  // A backslash with nothing after it, an unknown letter, a single hex digit and characters that
  // are not hex digits: none may be passed through as plain text.
  for (const char* malformed : {"\\", "a\\q", "\\x4", "\\xG0", "\\x4g"})
    EXPECT_FALSE(UnescapeJournalText(malformed, ignored)) << malformed;
}

// The mask holds an escaped tab, so the header's values must be unescaped too: it is read as an
// asterisk, a real tab and .txt.
const std::string Header =
    "murv-journal "
    "1\nfolder\t/data\nidentity\t1:2\nswitch\t-t\nmask\t*\\t.txt\ntime\t2026-12-14T10:00:00Z\n";

TEST(ParseJournal, ReadsEveryRecordAndFollowsTheLastNameTried) {
  SortJournal journal;
  // Both K records name the move by its original name, report.pdf, and the later one wins, so the
  // new name is report (3).pdf. A move with no K record keeps its old name as its new one.
  ASSERT_TRUE(ParseJournal(Header + "M\tpdf\treport.pdf\nM\tnoExt\tREADME\nD\tpdf\n"
                                    "M\tR\tRakefile\nF\tR\tRakefile\n"
                                    "K\tpdf\treport.pdf\treport (2).pdf\n"
                                    "K\tpdf\treport.pdf\treport (3).pdf\nundone\n",
                           journal));
  EXPECT_EQ(journal.Folder, "/data");
  // The folder's identity in today's form, whatever the version.
  EXPECT_EQ(journal.Identity, "d1:i2");
  EXPECT_EQ(journal.Switch, "-t");
  EXPECT_EQ(journal.Mask, "*\t.txt");
  EXPECT_EQ(journal.Created, std::vector<std::string>{"pdf"});
  ASSERT_EQ(journal.Moves.size(), 3u);
  EXPECT_EQ(NewNameOf(journal, journal.Moves[0]), "report (3).pdf");
  EXPECT_EQ(NameOf(journal, journal.Moves[1]), "README");
  EXPECT_EQ(NewNameOf(journal, journal.Moves[1]), "README");
  EXPECT_EQ(KeyOf(journal, journal.Moves[2]), "R");
  EXPECT_FALSE(journal.Moves[1].Stayed);
  EXPECT_TRUE(journal.Moves[2].Stayed);
  EXPECT_TRUE(journal.Undone);
  EXPECT_FALSE(ParseJournal("murv-journal 2\n", journal));
  EXPECT_FALSE(ParseJournal("", journal));
}

TEST(ParseJournal, AJournalCutAtAnyByteOfItsLastRecordStillReads) {
  const std::string records = "D\ttxt\nM\ttxt\ta.txt\n";
  const std::string last = "M\ttxt\twith\\ttab\\nand line.txt\n";
  // A record counts only once its line break is there. At `last.size() - 1` the text is complete
  // but the break is missing, so there is still one move; only the full length gives two. Some
  // cuts fall inside an escape, which must not make the journal broken.
  for (std::size_t cut = 0; cut <= last.size(); ++cut) {
    SCOPED_TRACE(cut);
    SortJournal journal;
    ASSERT_TRUE(ParseJournal(Header + records + last.substr(0, cut), journal));
    EXPECT_EQ(journal.Switch, "-t");
    ASSERT_EQ(journal.Moves.size(), cut == last.size() ? 2u : 1u);
    if (cut == last.size()) {
      EXPECT_EQ(NameOf(journal, journal.Moves[1]), "with\ttab\nand line.txt");
    }
  }
}

TEST(JournalNames, TheDigestOfAFolderIsTheSameInEveryBuildAndOnEverySystem) {
  // Journals outlive the program that wrote them: a digest that changed
  // would hide every older journal from its folder's undo.
  const std::pair<std::string, std::string> cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"2049:1310721", "6a4a1fcb855ba199"},
  };
  for (const auto& [identity, digest] : cases) EXPECT_EQ(JournalDigest(identity), digest);
}

TEST(JournalNames, ANameTellsItsFolderAndAnOlderNameTellsNone) {
  const std::string digest = JournalDigest("2049:1310721");
  // Only a well-formed digest that differs rules a journal out. Without its first digit the digest
  // is too short, and uppercase letters are not its form, so both names count as having none and
  // the answer stays true.
  const std::pair<std::string, bool> cases[] = {
      {"01797300000000000000-" + digest + ".journal", true},
      {"01797300000000000000-" + JournalDigest("2049:1310722") + ".journal", false},
      // Older names are this folder's until their header says otherwise.
      {"01797300000000000000.journal", true},
      // No digest of the right form: read, and judged by its header.
      {"01797300000000000000-" + digest.substr(1) + ".journal", true},
      {"01797300000000000000-ABCDEF0123456789.journal", true},
  };
  for (const auto& [name, ours] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsJournalOf(name, digest), ours);
  }
}

}  // namespace
