// The journal's reader: versions 3, 2 and 1, and the rules a journal must keep
// before an undo acts on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "sorting/journal.h"

namespace {

const std::string Header2 =
    "murv-journal 2\nmissing\tnone\nfolder\t/data\nidentity\t1:2:3.4\nswitch\t-t\nmask\t*\n"
    "time\t2026-12-14T10:00:00Z\n";
// Seven lines as well, but the identity is in the labelled form, which adds a generation (g5). A
// version 3 header with the older form is refused.
const std::string Header3 =
    "murv-journal 3\nmissing\tnone\nfolder\t/data\nidentity\td1:i2:b3.4:g5\nswitch\t-t\n"
    "mask\t*\ntime\t2026-12-14T10:00:00Z\n";
const std::string Header1 =
    "murv-journal 1\nfolder\t/data\nidentity\t1:2\nswitch\t-a\nmask\t*\ntime\tT\n";

// Uses EXPECT because ASSERT can return only from a void function. A text that does not parse
// marks the test as failed, and the comparison that asked for it still runs.
EntryIdentity Identity(std::string_view text) {
  EntryIdentity identity;
  EXPECT_TRUE(ParseIdentityText(text, identity)) << text;
  return identity;
}

/// The identity the move `index` of `journal`, read from `text`, recorded,
/// as the undo reads it again.
EntryIdentity Recorded(const std::string& text, const SortJournal& journal, std::size_t index) {
  // Identities are not kept in the parsed journal; they are read again a whole mark at a time.
  // `index / MovesPerMark` chooses the mark and `index % MovesPerMark` the place within it, so the
  // same `text` must be given that `journal` was parsed from.
  std::vector<EntryIdentity> identities;
  std::string reason;
  EXPECT_TRUE(
      ReadMoveIdentities(TextSource(text), journal, index / MovesPerMark, identities, reason))
      << reason;
  // A failed read may leave fewer identities than the index needs. An empty identity is returned
  // then, so that the test reports the failure instead of reading past the end of the vector.
  return index % MovesPerMark < identities.size() ? identities[index % MovesPerMark]
                                                  : EntryIdentity();
}

TEST(JournalReader, ReadsIdentitiesOfFilesAndSubfoldersAndTheMissingMark) {
  SortJournal journal;
  // The first move has an inode and the second has none, which covers both forms version 2 allows.
  // The B record after `end` belongs to an undo and must still be accepted there.
  std::string text = Header2 +
                     "M\ttxt\ta.txt\t123\nM\tpdf\tb.pdf\nD\ttxt\nC\ttxt\t1:77:5.6\n"
                     "K\tpdf\tb.pdf\tb (2).pdf\nend\nB\ttxt\ta.txt\n";
  ASSERT_TRUE(ParseJournal(text, journal));
  ASSERT_EQ(journal.Moves.size(), 2u);
  // Version 2 kept a file's inode alone, on the folder's device.
  const EntryIdentity first = Recorded(text, journal, 0);
  // Exact equality: device and inode are present and nothing else. The record held only 123; the
  // device comes from the folder's identity in the header.
  EXPECT_EQ(first.Parts, EntryIdentity::Place);
  // The birth time, generation, size and time of the file now are not compared, since the record
  // kept none of them. Only the place decides: d1:i123 is the same file, d2:i123 another.
  EXPECT_EQ(MatchMove(first, Identity("d1:i123:b5.6:g7:s1:m2.3")), MoveMatch::Same);
  EXPECT_EQ(MatchMove(first, Identity("d2:i123:b5.6:g7:s1:m2.3")), MoveMatch::Another);
  EXPECT_EQ(Recorded(text, journal, 1).Parts, 0u);
  EXPECT_EQ(NewNameOf(journal, journal.Moves[1]), "b (2).pdf");
  EXPECT_TRUE(journal.Moves[0].MovedBack);
  EXPECT_EQ(IdentityText(journal.CreatedIds.at("txt")), "d1:i77:b5.6");
  EXPECT_EQ(journal.Identity, "d1:i2:b3.4");
  EXPECT_TRUE(journal.Ended);
  EXPECT_FALSE(journal.Short);
  EXPECT_EQ(journal.Size, text.size());

  // The last line has no line break, so its record must not count. The same `journal` is parsed
  // into again, so an empty `Created` also shows that the `txt` of the first parse does not
  // linger.
  std::string cut = Header2 + "M\ttxt\ta.txt\t123\nD\tt";
  // Gives the `missing` line its other accepted value, of the same length. A value that is
  // neither, such as `maybe`, is refused in the header test.
  cut.replace(cut.find("none"), 4, "some");
  ASSERT_TRUE(ParseJournal(cut, journal));
  EXPECT_TRUE(journal.Short);
  EXPECT_TRUE(journal.Created.empty());
  // The undo writes after the last whole line, never after the cut one.
  EXPECT_EQ(journal.Size, cut.size() - 3);
}

TEST(JournalReader, ReadsVersion3sIdentitiesWithWhatTellsOneLifeOfAnInodeFromTheNext) {
  SortJournal journal;
  // Four moves with four strengths of identity: place with birth time and generation, place with
  // size and time, size and time alone, and nothing. The table below refers to them by their
  // index, 0 to 3.
  const std::string text = Header3 +
                           "M\ttxt\ta.txt\td1:i9:b7.8:g3\nM\ttxt\tb.txt\td1:i10:s5:m6.7\n"
                           "M\ttxt\tc.txt\ts5:m6.7\nM\ttxt\td.txt\nD\ttxt\nC\ttxt\td1:i77:g4\n";
  ASSERT_TRUE(ParseJournal(text, journal));
  ASSERT_EQ(journal.Moves.size(), 4u);
  EXPECT_EQ(journal.Identity, "d1:i2:b3.4:g5");
  // `Changed` needs a place that still matches: for move 1, s6 instead of s5 on the same inode is
  // the same file with other content, while inode 11 is another file. Move 2 kept no place, so a
  // differing time, m6.8 for m6.7, leaves nothing to recognise the file by and gives `Another`. A
  // part that was recorded but is absent now gives `Unknown`, not a mismatch.
  const struct {
    std::size_t Move;
    const char* Now;
    MoveMatch Match;
  } matches[] = {
      {0, "d1:i9:b7.8:g3:s1:m1.1", MoveMatch::Same},
      // A reused inode: the same birth time within one tick, a new generation.
      {0, "d1:i9:b7.8:g4:s1:m1.1", MoveMatch::Another},
      {0, "d1:i9:b7.9:g3:s1:m1.1", MoveMatch::Another},
      // The generation cannot be read now: a reason that may pass.
      {0, "d1:i9:b7.8:s1:m1.1", MoveMatch::Unknown},
      // Where no birth time or generation was kept, the size and time are.
      {1, "d1:i10:s5:m6.7", MoveMatch::Same},
      {1, "d1:i10:s6:m6.7", MoveMatch::Changed},
      {1, "d1:i11:s5:m6.7", MoveMatch::Another},
      // Where the inode numbers could not be trusted, they alone are.
      {2, "d1:i99:s5:m6.7", MoveMatch::Same},
      {2, "d1:i99:s5:m6.8", MoveMatch::Another},
      // Version 1 knew the name alone.
      {3, "d1:i1:s1:m1.1", MoveMatch::Same},
  };
  for (const auto& m : matches) {
    SCOPED_TRACE(m.Now);
    EXPECT_EQ(MatchMove(Recorded(text, journal, m.Move), Identity(m.Now)), m.Match);
  }
  EXPECT_EQ(IdentityText(journal.CreatedIds.at("txt")), "d1:i77:g4");
  EXPECT_FALSE(journal.Moves[0].Joined);
  // An L record names a move by key and name, as K, F and B do, and sets `Joined` on it. It adds
  // no move of its own.
  ASSERT_TRUE(ParseJournal(Header3 + "M\ttxt\ta.txt\nL\ttxt\ta.txt\n", journal));
  EXPECT_TRUE(journal.Moves[0].Joined);
  // Only a move recorded before, in its own subfolder, and only in version 3.
  EXPECT_FALSE(ParseJournal(Header3 + "L\ttxt\ta.txt\n", journal));
  EXPECT_FALSE(ParseJournal(Header3 + "M\ttxt\ta.txt\nL\tpdf\ta.txt\n", journal));
  EXPECT_FALSE(ParseJournal(Header2 + "M\ttxt\ta.txt\nL\ttxt\ta.txt\n", journal));

  // Each identity must be made of known parts, each at most once, in a fixed order, and with its
  // partner where it has one: a device with an inode, a size with a time. The first and last rows
  // are valid in version 2, which shows that the version in the header chooses the form.
  const struct {
    const char* What;
    std::string Records;
  } refused[] = {
      {"a bare number", "M\ttxt\ta\t12\n"},
      {"a part of no kind", "M\ttxt\ta\td1:i2:x3\n"},
      {"a device without an inode", "M\ttxt\ta\td1:g2\n"},
      {"parts out of order", "M\ttxt\ta\ti2:d1\n"},
      {"a part twice", "M\ttxt\ta\td1:i2:g3:g3\n"},
      {"a time without nanoseconds", "M\ttxt\ta\td1:i2:b3\n"},
      {"a size without its time", "M\ttxt\ta\ts5\n"},
      {"an empty part", "M\ttxt\ta\td1:i2:\n"},
      {"a subfolder of the form before", "D\ttxt\nC\ttxt\t1:77:5.6\n"},
  };
  // Header3 alone is valid, so the single record added to it must be the cause of each refusal.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(ParseJournal(Header3 + c.Records, journal));
  }
}

TEST(JournalReader, AFolderIsFoundByTheIdentityOfItsJournalsVersion) {
  // Every part the journal kept must match; a part it did not keep, as
  // versions before 3 kept no generation, asks for nothing.
  EXPECT_TRUE(IsIdentityOf("d1:i2:b3.4:g5", "d1:i2:b3.4:g5"));
  EXPECT_TRUE(IsIdentityOf("d1:i2:b3.4", "d1:i2:b3.4:g5"));
  EXPECT_FALSE(IsIdentityOf("d1:i2:b3.4:g5", "d1:i2:b3.4:g6"));
  EXPECT_FALSE(IsIdentityOf("d1:i2:b3.4", "d1:i2:b3.5:g5"));
  EXPECT_FALSE(IsIdentityOf("d1:i2:b3.4:g5", "d1:i2:b3.4"));
  EXPECT_FALSE(IsIdentityOf("d1:i2", ""));
  SortJournal journal;
  // Version 1's 1:2 becomes d1:i2, so any birth time and generation are accepted as long as device
  // and inode agree. Inode 3 is refused.
  ASSERT_TRUE(ParseJournal(Header1 + "end\n", journal));
  EXPECT_TRUE(IsIdentityOf(journal.Identity, "d1:i2:b9.9:g9"));
  EXPECT_FALSE(IsIdentityOf(journal.Identity, "d1:i3:b9.9:g9"));
}

TEST(JournalReader, ASubfolderIsInDoubtOnlyWhenNoRecordOfTheSortFollowsItsAnnouncement) {
  // `InDoubt` is the key of the announced subfolder, or empty when there is no doubt. The second
  // case is the subtle one: B is written by an undo, not by the sort, so it does not tell whether
  // the subfolder was made. C, F and `end` are the sort's own records and settle it.
  const struct {
    std::string Records;
    std::string InDoubt;
  } cases[] = {
      {"M\ttxt\ta\nD\ttxt\n", "txt"},
      {"M\ttxt\ta\nD\ttxt\nB\ttxt\ta\n", "txt"},
      {"M\ttxt\ta\nD\ttxt\nC\ttxt\t1:2\n", ""},
      // The creation failed: the file stayed.
      {"M\ttxt\ta\nD\ttxt\nF\ttxt\ta\n", ""},
      {"M\ttxt\ta\nD\ttxt\nend\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Records);
    SortJournal journal;
    ASSERT_TRUE(ParseJournal(Header2 + c.Records, journal));
    EXPECT_EQ(journal.CutAfterSubfolder, c.InDoubt);
  }
}

TEST(JournalReader, StillReadsVersion1WhereADotFileWentIntoTheFolderItself) {
  SortJournal journal;
  // The key "." stands for the folder itself and is accepted as a key in version 1 only. The
  // `undone` line may follow `end`, as it closes the undo and not the sort.
  ASSERT_TRUE(ParseJournal(Header1 + "M\t.\t.profile\nM\ta\tapple\nD\ta\nend\nundone\n", journal));
  ASSERT_EQ(journal.Moves.size(), 2u);
  EXPECT_EQ(KeyOf(journal, journal.Moves[0]), ".");
  EXPECT_EQ(journal.Identity, "d1:i2");
  EXPECT_TRUE(journal.Undone);
  // Version 2 never records a move into the folder itself.
  EXPECT_FALSE(ParseJournal(Header2 + "M\t.\t.profile\n", journal));
  // Nor has version 1 identities.
  EXPECT_FALSE(ParseJournal(Header1 + "M\ta\tapple\t12\n", journal));
}

TEST(JournalReader, RefusesAJournalThatBreaksARuleAndNamesTheLine) {
  const std::size_t first = 8;  // the first record after a header of version 2
  const struct {
    const char* What;
    std::string Records;
    std::size_t Line;
  } cases[] = {
      {"a name with a separator", "M\ttxt\t../a.txt\n", first},
      {"a key with a separator", "M\ta/b\tx\n", first},
      {"a name of two dots", "M\ttxt\t..\n", first},
      {"a name of one dot", "M\ttxt\t.\n", first},
      {"an empty name", "M\ttxt\t\n", first},
      {"a name with a NUL", "M\ttxt\ta\\x00b\n", first},
      {"a new name with a separator", "M\ttxt\ta\nK\ttxt\ta\t/etc/passwd\n", first + 1},
      {"a subfolder of two dots", "D\t..\n", first},
      {"a file identity that is no number", "M\ttxt\ta\t12x\n", first},
      {"a file identity of zero", "M\ttxt\ta\t0\n", first},
      {"a second move of one file", "M\ttxt\ta\nM\tpdf\ta\n", first + 1},
      {"a rename before its move", "K\ttxt\ta\ta (2)\nM\ttxt\ta\n", first},
      {"a rename into another key", "M\ttxt\ta\nK\tpdf\ta\ta (2)\n", first + 1},
      {"a stay after the end", "M\ttxt\ta\nend\nF\ttxt\ta\n", first + 2},
      {"a move after the end", "end\nM\ttxt\ta\n", first + 1},
      {"a move after an undo began", "M\ttxt\ta\nB\ttxt\ta\nM\ttxt\tb\n", first + 2},
      {"a record after undone", "M\ttxt\ta\nundone\nB\ttxt\ta\n", first + 2},
      {"two ends", "end\nend\n", first + 1},
      {"a created subfolder not announced", "C\ttxt\t1:2\n", first},
      {"a created subfolder after another record", "D\ttxt\nM\ttxt\ta\nC\ttxt\t1:2\n", first + 2},
      {"a created subfolder without identity", "D\ttxt\nC\ttxt\t\n", first + 1},
      {"a created subfolder of another key than announced", "D\ttxt\nC\tpdf\t1:2\n", first + 1},
      {"a moving back of a file never moved", "B\ttxt\ta\n", first},
      {"a broken escape", "M\ttxt\ta\\q\n", first},
      {"a record of no kind", "X\n", first},
      {"a record with a field too many", "end\tnow\n", first},
  };
  // A fresh journal and problem for each case, so that a line number or reason left by the case
  // before cannot satisfy the checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SortJournal journal;
    JournalProblem problem;
    EXPECT_FALSE(ParseJournal(Header2 + c.Records, journal, &problem));
    EXPECT_EQ(problem.Line, c.Line);
    EXPECT_FALSE(problem.What.empty());
  }
}

TEST(JournalReader, AFileMovedTwiceIsTheFaultOnItsSecondMoveWhateverFollows) {
  const std::size_t first = 8;  // the first record after a header of version 2
  const struct {
    const char* What;
    std::string Records;
    std::size_t Line;
  } cases[] = {
      {"alone", "M\ttxt\ta\nM\tpdf\ta\nend\n", first + 1},
      {"before another fault", "M\ttxt\ta\nM\tpdf\ta\nX\n", first + 1},
      {"before a record that names a move", "M\ttxt\ta\nM\tpdf\ta\nF\ttxt\ta\n", first + 1},
      {"after a record that names a move", "M\ttxt\ta\nF\ttxt\ta\nM\tpdf\tb\nM\tpdf\ta\n",
       first + 3},
      {"among moves written escaped", "\\x4D\ttxt\tb\nD\ttxt\nM\ttxt\ta\n\\x4D\tpdf\ta\nX\n",
       first + 3},
      {"after a rename", "M\ttxt\ta\nK\ttxt\ta\ta (2)\nM\ttxt\ta (2)\nM\ttxt\ta\n", first + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SortJournal journal;
    JournalProblem problem;
    EXPECT_FALSE(ParseJournal(Header2 + c.Records, journal, &problem));
    EXPECT_EQ(problem.Line, c.Line);
    EXPECT_EQ(problem.What, "a second move of one file");
  }
  // Far into a journal of many moves, read in small pieces.
  std::string records;
  for (int i = 0; i < 5000; ++i) records += "M\ttxt\tfile " + std::to_string(i) + "\n";
  // Two repeats, and the one on the later line concerns the earlier move. The first repeated line
  // must be reported, whichever original it points back to.
  records += "M\tpdf\tfile 4321\nM\ttxt\tfile 1\n";
  SortJournal journal;
  JournalProblem problem;
  EXPECT_FALSE(ParseJournal(Header2 + records, journal, &problem));
  EXPECT_EQ(problem.Line, first + 5000);
}

TEST(JournalReader, RefusesAHeaderOutOfOrderOrIncomplete) {
  const struct {
    std::string Text;
    std::size_t Line;
  } cases[] = {
      {"murv-journal 4\n", 1},
      {"murv-journal 3\nmissing\tnone\nfolder\t/d\nidentity\t1:2\n", 4},
      {"murv-journal 2\nfolder\t/d\n", 2},
      {"murv-journal 2\nmissing\tmaybe\n", 2},
      {"murv-journal 2\nmissing\tnone\nidentity\t1\nfolder\t/d\n", 3},
      {"murv-journal 1\nfolder\t/d\nidentity\t1:2\nswitch\t-t\n", 5},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    SortJournal journal;
    JournalProblem problem;
    EXPECT_FALSE(ParseJournal(c.Text, journal, &problem));
    EXPECT_EQ(problem.Line, c.Line);
  }
}

TEST(JournalReader, OneNameIsNeitherEmptyNorDotsNorAPath) {
  // Only exactly one or two dots are refused, so three dots and a leading dot pass. Bytes above
  // 0x7F, as in UTF-8 names, are allowed too.
  for (const char* name : {"a", "a b.txt", "...", ".profile", "\xE6\x97\xA5"})
    EXPECT_TRUE(IsOneName(name)) << name;
  // Each platform's own separators.
  for (char c : {'\\', ':'})
    EXPECT_EQ(IsOneName(std::string("a") + c + "b"), NameForbidden.find(c) == std::string::npos);
  for (std::string name : {"", ".", "..", "a/b", "/", "/etc"})
    EXPECT_FALSE(IsOneName(name)) << name;
  // The length must be given: built from the bare literal, the string would stop at the NUL and
  // become the valid name "a".
  EXPECT_FALSE(IsOneName(std::string("a\0b", 3)));
}

TEST(JournalReader, ReadsTheSourceFoldersOfASortOfATreeAndTellsFilesByFolderAndName) {
  SortJournal journal;
  // A P record holds the number of its parent, a name and an identity. Folder 0 is the sorted
  // folder itself, and recorded folders are numbered from 1 in the order they appear. An S record
  // sets the folder for the records after it until the next S, so one name under one key can stand
  // for three different files here. S is also accepted after `end`, because an undo needs it to
  // say which file it moved back.
  const std::string text = Header3 +
                           "P\t0\tDCIM\td1:i20:g1\nP\t1\t100APPLE\td1:i21:g2\n"
                           "P\t1\t101APPLE\td1:i22:g3\n"
                           "S\t2\nM\tJPG\tIMG_0001.JPG\td1:i30:g4\n"
                           "S\t3\nM\tJPG\tIMG_0001.JPG\td1:i31:g5\n"
                           "K\tJPG\tIMG_0001.JPG\tIMG_0001 (2).JPG\n"
                           "S\t0\nM\tJPG\tIMG_0001.JPG\td1:i32:g6\nF\tJPG\tIMG_0001.JPG\n"
                           "end\nS\t3\nB\tJPG\tIMG_0001.JPG\nS\t2\nB\tJPG\tIMG_0001.JPG\n";
  ASSERT_TRUE(ParseJournal(text, journal));
  ASSERT_EQ(journal.Sources.size(), 3u);
  // `Sources` leaves out folder 0, so folder n is at index n - 1: `Sources[2]` is folder 3,
  // 101APPLE, whose parent is folder 1, DCIM. `FromOf` returns the folder's number, not this
  // index.
  EXPECT_EQ(journal.Sources[0].Parent, 0u);
  EXPECT_EQ(journal.Sources[0].Name, "DCIM");
  EXPECT_EQ(journal.Sources[2].Parent, 1u);
  EXPECT_EQ(journal.Sources[2].Name, "101APPLE");
  EXPECT_EQ(IdentityText(journal.Sources[1].Identity), "d1:i21:g2");
  ASSERT_EQ(journal.Moves.size(), 3u);
  EXPECT_EQ(FromOf(journal, 0), 2u);
  EXPECT_EQ(FromOf(journal, 1), 3u);
  EXPECT_EQ(FromOf(journal, 2), 0u);
  // Each record went to the file of its own folder.
  EXPECT_EQ(NewNameOf(journal, journal.Moves[0]), "IMG_0001.JPG");
  // The K record came after S 3, so it renames the second move only, although the first has the
  // same key and name.
  EXPECT_EQ(NewNameOf(journal, journal.Moves[1]), "IMG_0001 (2).JPG");
  EXPECT_FALSE(journal.Moves[0].Stayed || journal.Moves[1].Stayed);
  EXPECT_TRUE(journal.Moves[2].Stayed);
  EXPECT_TRUE(journal.Moves[0].MovedBack && journal.Moves[1].MovedBack);
  EXPECT_FALSE(journal.Moves[2].MovedBack);
}

TEST(JournalReader, RefusesSourceFoldersOutOfTheirRules) {
  const std::size_t first = 8;  // the first record after a header of version 3
  const struct {
    const char* What;
    std::string Records;
    std::size_t Line;
  } cases[] = {
      {"a folder inside one not recorded", "P\t1\tDCIM\td1:i20\n", first},
      {"a folder with a separator", "P\t0\tDCIM/100\td1:i20\n", first},
      {"a folder without its identity", "P\t0\tDCIM\t\n", first},
      {"a folder with no place in its identity", "P\t0\tDCIM\tb3.4\n", first},
      {"a folder after the end", "end\nP\t0\tDCIM\td1:i20\n", first + 1},
      {"files of a folder not recorded", "P\t0\tDCIM\td1:i20\nS\t2\n", first + 1},
      {"a folder number with a leading zero", "P\t0\tDCIM\td1:i20\nS\t01\n", first + 1},
      {"a folder number that is no number", "S\tx\n", first},
      {"one file of one folder moved twice", "P\t0\tA\td1:i20\nS\t1\nM\tt\ta\nM\tu\ta\n",
       first + 3},
      {"a stay of a file of another folder", "P\t0\tA\td1:i20\nS\t1\nM\tt\ta\nS\t0\nF\tt\ta\n",
       first + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SortJournal journal;
    JournalProblem problem;
    EXPECT_FALSE(ParseJournal(Header3 + c.Records, journal, &problem));
    EXPECT_EQ(problem.Line, c.Line);
    EXPECT_FALSE(problem.What.empty());
  }
  // Version 2 knew no such records.
  SortJournal journal;
  EXPECT_FALSE(ParseJournal(Header2 + "S\t0\n", journal));
}

}  // namespace

namespace {

/// A source that gives `text` at most `piece` bytes at a time, and fails
/// once it is asked for bytes from `failAt` on.
JournalSource Pieces(const std::string& text, std::size_t piece,
                     std::uint64_t failAt = UINT64_MAX) {
  // The text is captured by reference, so it must outlive the source.
  return [&text, piece, failAt](std::uint64_t offset, char* buffer, std::size_t size,
                                std::size_t& got, std::string& reason) {
    // Only the offset a call starts at is compared. A call that starts before `failAt` may still
    // return bytes beyond it, and the failure comes with the next call.
    if (offset >= failAt) {
      reason = "Input/output error";
      return false;
    }
    // At an offset equal to the text's size this is an empty view, and `got` becomes 0, which
    // marks the end of the text. An offset beyond the size would make `substr` throw. Taking the
    // smaller of `size` and `piece` keeps the copy within the caller's buffer.
    std::string_view rest = std::string_view(text).substr(offset, std::min(size, piece));
    std::copy(rest.begin(), rest.end(), buffer);
    got = rest.size();
    return true;
  };
}

}  // namespace

TEST(JournalReader, ReadsAJournalInPiecesOfAnySizeAsItsWholeText) {
  // Lines of many lengths, more than one piece of the file in all, so that
  // lines begin in one piece and end in the next, and a last line cut short;
  // and more moves than one mark stands for, whose identities are read
  // again a mark at a time.
  std::string records;
  for (int i = 0; i < 9000; ++i) {
    // The padding varies the name's length from 1 to 37 characters before the number is added, so
    // the line breaks fall at shifting places in the pieces. The number at the end keeps the names
    // distinct: 0 gives f0 and 38 gives fx38.
    std::string name(static_cast<std::size_t>(i % 37) + 1, 'x');
    name.front() = 'f';
    name.append(std::to_string(i));
    records += "M\ttxt\t" + name + "\td1:i" + std::to_string(i + 10) + ":b3.4\n";
    // Renames on every ninth move and stays on every eleventh, so some moves have both, some one
    // and most neither. Move 9 is renamed and move 10 is not, which the checks after the loop rely
    // on.
    if (i % 9 == 0) records += "K\ttxt\t" + name + "\t" + name + " (2)\n";
    if (i % 11 == 0) records += "F\ttxt\t" + name + "\n";
  }
  // The whole B line names f0 and the cut one must be ignored, so move 0 is the only one moved
  // back.
  records += "end\nB\ttxt\tf0\nB\ttxt\tf";
  const std::string text = Header3 + records;
  ASSERT_GT(text.size(), 3u * 64 * 1024);
  SortJournal whole;
  ASSERT_TRUE(ParseJournal(text, whole));
  ASSERT_EQ(whole.Moves.size(), 9000u);
  // 9000 moves fill two marks and part of a third, so both full marks and a shorter last one are
  // read below.
  ASSERT_EQ(whole.Marks.size(), 3u);
  EXPECT_EQ(whole.Size, text.rfind('\n') + 1);
  // One byte and seven bytes split nearly every line, while 65535, one less than 64 KiB, keeps the
  // pieces out of step with reads of that size.
  for (std::size_t piece : {1u, 7u, 4096u, 65535u}) {
    SCOPED_TRACE(piece);
    SortJournal journal;
    std::string reason;
    ASSERT_EQ(ReadJournal(Pieces(text, piece), journal, nullptr, reason), JournalRead::Good);
    ASSERT_EQ(journal.Moves.size(), whole.Moves.size());
    EXPECT_EQ(journal.Size, whole.Size);
    EXPECT_TRUE(journal.Ended);
    std::vector<EntryIdentity> identities;
    for (std::size_t i = 0; i < journal.Moves.size(); ++i) {
      const JournalMove &move = journal.Moves[i], &expected = whole.Moves[i];
      ASSERT_EQ(NameOf(journal, move), NameOf(whole, expected)) << i;
      ASSERT_EQ(NewNameOf(journal, move), NewNameOf(whole, expected)) << i;
      ASSERT_EQ(move.Stayed, expected.Stayed) << i;
      ASSERT_EQ(move.MovedBack, i == 0) << i;
      // `identities` holds one mark at a time and is replaced when `i` reaches the first move of
      // the next.
      if (i % MovesPerMark == 0) {
        ASSERT_TRUE(
            ReadMoveIdentities(Pieces(text, piece), journal, i / MovesPerMark, identities, reason))
            << reason;
        ASSERT_EQ(identities.size(), std::min(MovesPerMark, journal.Moves.size() - i));
      }
      const EntryIdentity& recorded = identities[i % MovesPerMark];
      ASSERT_EQ(MatchMove(recorded, Identity("d1:i" + std::to_string(i + 10) + ":b3.4")),
                MoveMatch::Same)
          << i;
      // The inode of the next move, with the same birth time. A reader off by one move would give
      // `Same` here and `Another` above.
      ASSERT_EQ(MatchMove(recorded, Identity("d1:i" + std::to_string(i + 11) + ":b3.4")),
                MoveMatch::Another)
          << i;
    }
    EXPECT_EQ(NewNameOf(journal, journal.Moves[9]),
              std::string(NameOf(journal, journal.Moves[9])) + " (2)");
    EXPECT_EQ(NewNameOf(journal, journal.Moves[10]), NameOf(journal, journal.Moves[10]));
  }
  // A rule broken far into the file is found on its line whatever the pieces.
  const std::string broken = text.substr(0, text.rfind("end\n")) + "M\ttxt\t" +
                             std::string(NameOf(whole, whole.Moves[5])) + "\n";
  // The repeated move is the last line and ends in a line break, so the number of line breaks
  // equals its line number.
  const std::size_t line = static_cast<std::size_t>(std::count(broken.begin(), broken.end(), '\n'));
  for (std::size_t piece : {1u, 4096u}) {
    SortJournal journal;
    JournalProblem problem;
    std::string reason;
    EXPECT_EQ(ReadJournal(Pieces(broken, piece), journal, &problem, reason), JournalRead::Broken);
    EXPECT_EQ(problem.Line, line);
    EXPECT_EQ(problem.What, "a second move of one file");
  }
}

TEST(JournalReader, IdentitiesAreReadAgainOnlyFromTheJournalThatWasChecked) {
  // Three marks' worth of moves in a sort of a tree, then an undo's records.
  std::string text = Header3 + "P\t0\tsub\td1:i5:g1\n";
  for (int i = 0; i < 9000; ++i) {
    // The source folder alternates between 0 and 1 every 1000 moves: 999 is from folder 0, 1000
    // from folder 1 and 4096 from folder 0 again. A mark can therefore begin in the middle of a
    // run, with no S record at its start to name the folder.
    if (i % 1000 == 0) text += "S\t" + std::to_string(i / 1000 % 2) + "\n";
    text += "M\ttxt\tf" + std::to_string(i) + "\td1:i" + std::to_string(i + 10) + ":g2\n";
  }
  text += "end\nS\t0\nB\ttxt\tf0\n";
  SortJournal journal;
  std::string reason;
  ASSERT_EQ(ReadJournal(Pieces(text, 4096), journal, nullptr, reason), JournalRead::Good);
  for (std::size_t i : {0u, 999u, 1000u, 4095u, 4096u, 8999u})
    EXPECT_EQ(FromOf(journal, i), i / 1000 % 2) << i;
  std::vector<EntryIdentity> identities;
  ASSERT_TRUE(ReadMoveIdentities(Pieces(text, 4096), journal, 2, identities, reason));
  // The last mark holds only what is left after two full ones. Its last move is 8999, whose inode
  // is 8999 + 10 = 9009.
  ASSERT_EQ(identities.size(), 9000u - 2 * MovesPerMark);
  EXPECT_EQ(IdentityText(identities.back()), "d1:i9009:g2");
  // The marks are 0, 1 and 2, so asking for a fourth must fail rather than return an empty
  // success.
  EXPECT_FALSE(ReadMoveIdentities(Pieces(text, 4096), journal, 3, identities, reason));

  // The file read again is no longer the one checked: a name, a subfolder
  // or an identity changed, a move gone, or its bytes cannot be read.
  const std::string at = "M\ttxt\tf4100\td1:i4110:g2\n";
  // Each replacement has the length of what it replaces, so neither the size of the file nor the
  // place of a line gives the change away. The inode 4111 is the hardest case: the line still
  // parses and names the same move, so only a comparison with what was checked before can refuse
  // it.
  const struct {
    const char* What;
    std::string Text;
  } changed[] = {
      {"a name",
       std::string(text).replace(text.find(at), at.size(), "M\ttxt\tf4101\td1:i4110:g2\n")},
      {"a subfolder",
       std::string(text).replace(text.find(at), at.size(), "M\tpdf\tf4100\td1:i4110:g2\n")},
      {"an identity",
       std::string(text).replace(text.find(at), at.size(), "M\ttxt\tf4100\td1:i4110:q2\n")},
      {"an identity, still one",
       std::string(text).replace(text.find(at), at.size(), "M\ttxt\tf4100\td1:i4111:g2\n")},
      {"a line of no move",
       std::string(text).replace(text.find("S\t0\nM\ttxt\tf6000\t"), 3, "S\t1")},
      {"a move gone",
       std::string(text).replace(text.find(at), at.size(), "F\ttxt\tf4100\td1:i4110:g2\n")},
  };
  for (const auto& c : changed) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(c.Text.size(), text.size());
    reason.clear();
    EXPECT_FALSE(ReadMoveIdentities(Pieces(c.Text, 4096), journal, 1, identities, reason));
    EXPECT_EQ(reason, "the journal was changed while the undo read it");
    // The other marks' moves are as they were.
    EXPECT_TRUE(ReadMoveIdentities(Pieces(c.Text, 4096), journal, 0, identities, reason));
  }
  // `Marks[1]` is the byte offset where the second mark's moves begin, so the failure falls inside
  // that mark. The source's own reason must come through: a read that failed is not a journal that
  // changed.
  EXPECT_FALSE(ReadMoveIdentities(Pieces(text, 4096, journal.Marks[1] + 100), journal, 1,
                                  identities, reason));
  EXPECT_EQ(reason, "Input/output error");
}

TEST(JournalReader, IdentitiesAreReadAgainForEscapedNamesAndEveryVersion) {
  // `Identity` is what `Text` must give; `Changed` differs from it by one character and must be
  // refused. The version 2 row shows the bare 123 completed with the folder's device, and the
  // version 1 row that a move without an identity is still checked by its name.
  const struct {
    std::string Text, Changed;
    const char* Identity;
  } cases[] = {
      {Header3 + "M\ta\\tb\tc\\\\d\\x01\td1:i9:g3\n", Header3 + "M\ta\\tb\tc\\\\d\\x02\td1:i9:g3\n",
       "d1:i9:g3"},
      // No name of a Windows folder holds a backslash: escapes without one.
      {Header3 + "M\ta\\tb\tcd\\x01\td1:i9:g3\n", Header3 + "M\ta\\tb\tcd\\x02\td1:i9:g3\n",
       "d1:i9:g3"},
      {Header2 + "M\ttxt\ta.txt\t123\n", Header2 + "M\ttxt\ta.txt\t12x\n", "d1:i123"},
      // An identity murv never escapes still reads as its text stands for.
      {Header3 + "M\ttxt\ta.txt\td1:i\\x39\n", Header3 + "M\ttxt\ta.txt\td1:i\\x38\n", "d1:i9"},
      {Header1 + "M\ttxt\ta.txt\n", Header1 + "M\ttxt\tb.txt\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Where the backslash is the separator, the name in the first case is a path and the journal
    // would be refused at once.
    if (PathSeparator == '\\' && c.Text.find("c\\\\d") != std::string::npos) continue;
    SortJournal journal;
    ASSERT_TRUE(ParseJournal(c.Text, journal));
    EXPECT_EQ(IdentityText(Recorded(c.Text, journal, 0)), c.Identity);
    std::vector<EntryIdentity> identities;
    std::string reason;
    // The same length, another name or identity.
    ASSERT_EQ(c.Changed.size(), c.Text.size());
    // Pieces of five bytes split the escapes themselves, so they must be put together again before
    // the names and identities are compared.
    EXPECT_FALSE(ReadMoveIdentities(Pieces(c.Changed, 5), journal, 0, identities, reason));
  }
}

TEST(JournalReader, AJournalWhoseBytesCannotBeReadIsNeitherGoodNorBroken) {
  std::string text = Header3;
  // Far more than 65536 bytes, so the second failure comes between two pieces, after a first part
  // that was read and found good.
  for (int i = 0; i < 10000; ++i) text += "M\ttxt\tfile" + std::to_string(i) + "\n";
  text += "end\n";
  // The failure comes at the first byte, in the middle and at the very end. The last matters most:
  // a journal may lack its final records and still be good, so a failed read taken for the end of
  // the file would pass as one merely cut short.
  for (std::uint64_t failAt :
       {std::uint64_t{0}, std::uint64_t{65536}, std::uint64_t{text.size() - 2}}) {
    SCOPED_TRACE(failAt);
    SortJournal journal;
    std::string reason;
    EXPECT_EQ(ReadJournal(Pieces(text, 65536, failAt), journal, nullptr, reason),
              JournalRead::Unreadable);
    EXPECT_EQ(reason, "Input/output error");
  }
}
