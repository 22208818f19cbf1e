// Every sort keeps a journal, and `murv --undo FOLDER` takes the newest
// sort of a folder back: run against the built program on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Sep;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

/// A folder with something for every switch: several keys, a dot-file, a
/// file without an extension, names taken in an existing subfolder, an
/// empty folder of the user's that a key names, and a subfolder to pass over.
void MakeMixedFolder(const TempFolder& folder) {
  folder.Write("report.pdf", "report");
  folder.Write("pdf/report.pdf", "older report");
  folder.Write("archive.tar.gz", "archive");
  folder.Write("README", "readme");
  folder.Write(".profile", "profile");
  folder.Write("apple.txt", "apple");
  folder.Write("avocado.txt", "avocado");
  folder.Write("old/keep.txt", "keep");
  folder.MakeFolder("gz");
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST(Undo, GivesBackTheTreeUnderEverySwitchWithAndWithoutKeepBoth) {
  for (const char* sortSwitch : {"-a", "-t", "-d"}) {
    for (bool keepBoth : {false, true}) {
      SCOPED_TRACE(std::string(sortSwitch) + (keepBoth ? " --keep-both" : ""));
      TempFolder folder;
      MakeMixedFolder(folder);
      const Tree before = folder.Tree();
      std::vector<std::string> sort = {keepBoth ? "--keep-both" : "--", folder.Argument(), "*",
                                       sortSwitch};
      e2e::RunResult sorted = RunMurv(sort);
      ASSERT_EQ(sorted.Status, 0);
      ASSERT_NE(folder.Tree(), before);
      e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
      EXPECT_EQ(undone.Status, 0);
      EXPECT_EQ(undone.Err, "");
      EXPECT_EQ(folder.Tree(), before);
      // One line for each file the sort moved, and no more. A dot-file under
      // -a stays without a report line, as its key names the folder itself.
      std::size_t notMoved = Count(sorted.Err, " not moved: ") -
                             Count(sorted.Err, " not moved: its key names the folder itself");
      EXPECT_EQ(Count(undone.Out, " moved back to: " + folder.Argument() + Sep()),
                Count(sorted.Out, " moved to: ") - notMoved);
      EXPECT_EQ(undone.Out.substr(undone.Out.size() - Lines("Finished !\n").size()),
                Lines("Finished !\n"));
    }
  }
}

TEST(Undo, TakesBackTwoSortsOneAfterTheOther) {
  TempFolder folder;
  MakeMixedFolder(folder);
  const Tree original = folder.Tree();
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-t"}).Status, 0);
  const Tree afterFirst = folder.Tree();
  std::string noExt = folder.Argument() + Sep() + "noExt";
  ASSERT_EQ(RunMurv({"--", noExt, "*", "-a"}).Status, 0);
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-a"}).Status, 0);
  // Each folder has its own newest sort.
  EXPECT_EQ(RunMurv({"--undo", folder.Argument()}).Status, 0);
  EXPECT_EQ(RunMurv({"--undo", noExt}).Status, 0);
  EXPECT_EQ(folder.Tree(), afterFirst);
  EXPECT_EQ(RunMurv({"--undo", folder.Argument()}).Status, 0);
  EXPECT_EQ(folder.Tree(), original);
  e2e::RunResult nothing = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(nothing.Status, 1);
  EXPECT_EQ(nothing.Out, "");
  EXPECT_EQ(Count(nothing.Err, "\n"), 1u) << nothing.Err;
  EXPECT_EQ(folder.Tree(), original);
}

TEST(Undo, ASortThatMovedNothingLeavesTheSortBeforeItTheOneToTakeBack) {
  TempFolder folder;
  for (const char* name : {"a.txt", "b.txt"}) folder.Write(name, name);
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-t"}).Status, 0);
  // A copy of a file comes back: the second sort leaves it where it is.
  folder.Write("b.txt", "copy");
  e2e::RunResult again = RunMurv({"--", folder.Argument(), "*", "-t"});
  ASSERT_EQ(again.Status, 0);
  ASSERT_NE(again.Err.find("b.txt not moved"), std::string::npos) << again.Err;
  // One undo takes back the sort that moved the files; the copy stays.
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(undone.Status, 1) << undone.Err;
  EXPECT_NE(undone.Out.find("a.txt moved back"), std::string::npos) << undone.Out;
  EXPECT_EQ(folder.Tree(),
            (Tree{{"a.txt", "a.txt"}, {"b.txt", "copy"}, {"txt/", ""}, {"txt/b.txt", "b.txt"}}));
}

/// The names of the "file: NAME moved..." lines of an output, in order.
std::vector<std::string> ReportedNames(const std::string& out, const std::string& what) {
  std::vector<std::string> names;
  const std::string head = "file: ";
  for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    std::size_t end = out.find(what, at);
    if (end != std::string::npos)
      names.push_back(out.substr(at + head.size(), end - at - head.size()));
  }
  return names;
}

TEST(Undo, MovesTheNewestMoveBackFirstUnderTheSortsOwnHeading) {
  TempFolder folder;
  for (const char* name : {"a.txt", "b.pdf", "c.doc", "d.txt", "e.pdf"}) folder.Write(name, name);
  folder.Write("keep.md", "not matched");
  e2e::RunResult sorted = RunMurv({"--", folder.Argument(), "?.*", "-t"});
  ASSERT_EQ(sorted.Status, 0);
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  std::vector<std::string> moved = ReportedNames(sorted.Out, " moved to: ");
  std::vector<std::string> back = ReportedNames(undone.Out, " moved back to: ");
  ASSERT_EQ(moved.size(), 5u) << sorted.Out;
  EXPECT_EQ(back, std::vector<std::string>(moved.rbegin(), moved.rend()));
  EXPECT_EQ(undone.Out.substr(0, undone.Out.find(e2e::Target().LineEnd)),
            "Processing, undo of sort by file extention ?.*...");
}

TEST(Undo, FindsTheFolderByAnySpellingAndADryRunChangesNothing) {
  TempFolder folder, state;
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + e2e::Spelled(state.Path())};
  folder.Write("apple.txt", "apple");
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-a"}, options).Status, 0);
  const Tree sorted = folder.Tree(), journals = state.Tree();
  // Shown as typed, without the separator that ends it.
  const std::string shown = folder.Argument() + Sep() + ".";
  std::string otherSpelling = shown + Sep();
  e2e::RunResult preview = RunMurv({"-n", "--undo", otherSpelling}, options);
  EXPECT_EQ(preview.Out, Lines("Processing, undo of sort by first character *...\n"
                               "file: apple.txt moved back to: " +
                               shown + Sep() + "\nFinished ! (dry run: nothing was moved)\n"));
  EXPECT_EQ(folder.Tree(), sorted);
  // Not a byte of the journal either.
  EXPECT_EQ(state.Tree(), journals);
  e2e::RunResult undone = RunMurv({"--undo", otherSpelling}, options);
  EXPECT_EQ(undone.Out, Lines("Processing, undo of sort by first character *...\n"
                              "file: apple.txt moved back to: " +
                              shown + Sep() + "\nFinished !\n"));
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
}

TEST(Undo, AFolderChangedSinceTheSortLosesNothing) {
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  folder.Write("avocado.txt", "avocado");
  folder.Write("banana.txt", "banana");
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-a"}).Status, 0);
  // One file is gone from its subfolder, one old name is taken again.
  fs::remove(folder.Path() / "a" / "avocado.txt");
  folder.Write("banana.txt", "new banana");
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  // The taken name may be given back, so the sort waits for another undo.
  EXPECT_EQ(undone.Status, 1);
  std::string err = undone.Err;
  EXPECT_NE(err.find("file: avocado.txt not moved back: it is no longer in its subfolder"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("file: banana.txt not moved back: "), std::string::npos) << err;
  EXPECT_EQ(Count(err, "\n"), 3u) << err;
  // One line closes it: the count of all that stayed, and what to do.
  const std::string last = Lines(e2e::NotMovedBackCount(2, 3, folder.Argument()));
  EXPECT_EQ(err.substr(err.size() - std::min(err.size(), last.size())), last) << err;
  // The subfolder that still holds a file stays; the empty one goes.
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"},
                                 {"banana.txt", "new banana"},
                                 {"b/", ""},
                                 {"b/banana.txt", "banana"}}));
}

TEST(Undo, GivesBackANameThatASubfolderOfTheSortTookAfterTheFileLeft) {
  // A file named like an extension ("pdf") goes to noExt first; then x.pdf
  // makes the subfolder "pdf" at the name it left. That needs the file
  // listed before x.pdf: of the extensions below, made in either order,
  // some pair is, whatever order the file system lists names in.
  const char* extensions[] = {"pdf", "doc", "jpg", "png", "mp3", "csv", "zip", "odt", "gif", "svg"};
  for (bool fileFirst : {true, false}) {
    for (const char* extension : extensions) {
      TempFolder folder;
      std::string file = extension, other = std::string("x.") + extension;
      for (const std::string& name :
           fileFirst ? std::vector{file, other} : std::vector{other, file})
        folder.Write(name, name);
      std::vector<std::string> order = e2e::ListingOrder(folder.Path());
      if (std::find(order.begin(), order.end(), file) >
          std::find(order.begin(), order.end(), other))
        continue;
      SCOPED_TRACE(file);
      const Tree before = folder.Tree();
      ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-t"}).Status, 0);
      ASSERT_TRUE(fs::is_directory(folder.Path() / file));
      e2e::RunResult preview = RunMurv({"-n", "--undo", folder.Argument()});
      e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
      EXPECT_EQ(undone.Err, "");
      EXPECT_EQ(preview.Err, "");
      EXPECT_EQ(Count(undone.Out, " moved back to: "), 2u);
      EXPECT_EQ(folder.Tree(), before);
      return;
    }
  }
  FAIL() << "no folder listed a file before another whose extension is its name";
}

TEST(Undo, LeavesAFolderOfTheUsersAtAFilesOldNameAlone) {
  // Only a subfolder the sort made gives a file's name back; an empty
  // folder that someone else put there since is theirs.
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  folder.Write("banana.txt", "banana");
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-a"}).Status, 0);
  folder.MakeFolder("apple.txt");
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  // The name may be given back, so the sort waits for another undo.
  EXPECT_EQ(undone.Status, 1);
  EXPECT_EQ(Count(undone.Err, "\n"), 2u) << undone.Err;
  EXPECT_EQ(undone.Err.find("file: apple.txt not moved back: "), 0u) << undone.Err;
  EXPECT_NE(undone.Err.find(Lines(e2e::NotMovedBackCount(1, 2, folder.Argument()))),
            std::string::npos)
      << undone.Err;
  EXPECT_EQ(
      folder.Tree(),
      (Tree{{"apple.txt/", ""}, {"a/", ""}, {"a/apple.txt", "apple"}, {"banana.txt", "banana"}}));
}

TEST(Undo, FindsTheSortOfAFolderByItsIdentityNotItsPath) {
  TempFolder root;
  root.Write("in/apple.txt", "apple");
  const std::string in = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({"--", in, "*", "-a"}).Status, 0);
  // The sorted folder under another name, and a new folder at its old
  // path that looks just like it did after the sort.
  fs::rename(root.Path() / "in", root.Path() / "renamed");
  root.Write("in/a/apple.txt", "another apple");
  e2e::RunResult atOldPath = RunMurv({"--undo", in});
  EXPECT_EQ(atOldPath.Status, 1);
  EXPECT_EQ(atOldPath.Out, "");
  EXPECT_EQ(Count(atOldPath.Err, "\n"), 1u) << atOldPath.Err;
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                               {"in/a/", ""},
                               {"in/a/apple.txt", "another apple"},
                               {"renamed/", ""},
                               {"renamed/a/", ""},
                               {"renamed/a/apple.txt", "apple"}}));
  e2e::RunResult renamed = RunMurv({"--undo", e2e::Spelled(root.Path() / "renamed")});
  EXPECT_EQ(renamed.Status, 0);
  EXPECT_EQ(renamed.Err, "");
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                               {"in/a/", ""},
                               {"in/a/apple.txt", "another apple"},
                               {"renamed/", ""},
                               {"renamed/apple.txt", "apple"}}));
}

TEST(Undo, SaysSoWhenAFileLeftItsSubfolderAndANewFileTookItsName) {
  TempFolder folder;
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-t"}).Status, 0);
  fs::remove(folder.Path() / "txt" / "a.txt");
  folder.Write("a.txt", "new a");
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(undone.Err, Lines("file: a.txt not moved back: it is no longer in its subfolder\n" +
                              e2e::NotMovedBackCount(1, 2)));
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "new a"}, {"b.txt", "b"}}));
}

TEST(Journal, NoJournalMeansNoUndoAndAJournalThatCannotBeWrittenStopsNoSort) {
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  ASSERT_EQ(RunMurv({"--no-journal", folder.Argument(), "*", "-a"}).Status, 0);
  EXPECT_EQ(RunMurv({"--undo", folder.Argument()}).Status, 1);
  EXPECT_TRUE(fs::exists(folder.Path() / "a" / "apple.txt"));

  TempFolder state;
  state.Write("murv", "a file where the journals' folder should be");
  folder.Write("banana.txt", "banana");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + e2e::Spelled(state.Path()),
                         "LOCALAPPDATA=" + e2e::Spelled(state.Path())};
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"}, options);
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(result.Out,
            Lines("Processing, sort by first character *...\nfile: banana.txt moved to: " +
                  folder.Argument() + Sep() + "b" + Sep() + "\nFinished !\n"));
  EXPECT_EQ(Count(result.Err, "\n"), 1u) << result.Err;
  EXPECT_EQ(result.Err.find("murv: this sort cannot be undone: "), 0u) << result.Err;
  EXPECT_TRUE(fs::exists(folder.Path() / "b" / "banana.txt"));
}

/// The names of the journals in the journals' folder.
std::set<std::string> JournalsIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".journal") names.insert(entry.path().filename().string());
  return names;
}

TEST(Journal, KeepsTheJournalsOfTheLastHundredSortsAndRemovesTheOldest) {
  TempFolder state;
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + e2e::Spelled(state.Path()),
                         "LOCALAPPDATA=" + e2e::Spelled(state.Path())};
  TempFolder folder;
  // Each sort's journal, in the order the sorts ran.
  std::vector<std::string> made;
  std::set<std::string> known;
  for (int i = 0; i < 103; ++i) {
    folder.Write("file" + std::to_string(i) + ".txt", "");
    ASSERT_EQ(RunMurv({folder.Argument(), "*", "-t"}, options).Status, 0);
    for (const std::string& name : JournalsIn(state.Path() / "murv"))
      if (known.insert(name).second) made.push_back(name);
    ASSERT_EQ(made.size(), static_cast<std::size_t>(i + 1)) << "one new journal a sort";
  }
  EXPECT_EQ(JournalsIn(state.Path() / "murv"), std::set<std::string>(made.end() - 100, made.end()));
  // The newest is the one an undo takes: the last sort moved one file.
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()}, options);
  EXPECT_EQ(Count(undone.Out, " moved back to: "), 1u) << undone.Out;
  EXPECT_TRUE(fs::exists(folder.Path() / "file102.txt"));
}

}  // namespace
