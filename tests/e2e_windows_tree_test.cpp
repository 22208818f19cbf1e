// murv.exe -r under Wine: a tree is walked through handles opened relative
// to their parent, files of every subfolder go into the key's subfolder at
// the top, lines name them by their path below FOLDER with "\", links to
// folders are never entered, a dry run says what the real run does, a
// second run changes nothing, and the undo gives back the tree it found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::StateFolder;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

const std::string Heading = "Processing, sort by file extention *...\n";

/// `text` (UTF-8) with each "F" that stands alone before a "\" made the
/// folder's Windows path, in the code page and with the line ends of the program.
std::string WithFolder(const std::string& text, const std::string& folder) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 'F' && i + 1 < text.size() && text[i + 1] == '\\' &&
        (i == 0 || text[i - 1] == ' '))
      out += folder;
    else
      out += text[i];
  }
  return Lines(e2e::ProgramText(out));
}

struct TreeCase {
  const char* Name;
  Tree Files;                        // path (with "/") to content
  std::vector<std::string> Options;  // before FOLDER
  std::string Out;                   // the lines between heading and end, F for the folder
  std::string Err;                   // F for the folder
  Tree After;                        // what differs from before: a file of "" is gone
  bool Quiet;                        // a second run says nothing but its heading and end
};

TEST(WindowsTree, EveryFileOfTheTreeGoesUpAndTheUndoGivesTheTreeBack) {
  WINDOWS_ONLY();
  // One file that matches in each folder, so that no case hangs on the
  // order in which Wine lists a folder's files. été is a name that the
  // journal keeps in UTF-8 and the run lists in code page 1252.
  const TreeCase cases[] = {
      {"nested subfolders, files in place and one to move up",
       {{"top.txt", "t"},
        {"a/one.txt", "1"},
        {"a/b/c/deep.pdf", "d"},
        {"a/b/empty/", ""},
        {"pdf/in.pdf", "in place"},
        {"pdf/old/up.pdf", "up"},
        {"\xC3\xA9t\xC3\xA9/n.txt", "n"}},
       {},
       "file: top.txt moved to: F\\txt\\\n"
       "file: a\\one.txt moved to: F\\txt\\\n"
       "file: a\\b\\c\\deep.pdf moved to: F\\pdf\\\n"
       "file: pdf\\old\\up.pdf moved to: F\\pdf\\\n"
       "file: \xC3\xA9t\xC3\xA9\\n.txt moved to: F\\txt\\\n",
       "",
       {{"top.txt", ""},
        {"a/one.txt", ""},
        {"a/b/c/deep.pdf", ""},
        {"pdf/old/up.pdf", ""},
        {"txt/", ""},
        {"txt/top.txt", "t"},
        {"txt/one.txt", "1"},
        {"pdf/deep.pdf", "d"},
        {"pdf/up.pdf", "up"},
        {"\xC3\xA9t\xC3\xA9/n.txt", ""},
        {"txt/n.txt", "n"}},
       true},
      {"clashes across subfolders: other bytes stay, the same bytes stay as a twin",
       {{"a/IMG.JPG", "first"}, {"b/IMG.JPG", "other"}, {"c/d/IMG.JPG", "first"}},
       {},
       "file: a\\IMG.JPG moved to: F\\JPG\\\n"
       "file: b\\IMG.JPG moved to: F\\JPG\\\n"
       "file: c\\d\\IMG.JPG moved to: F\\JPG\\\n",
       "file: b\\IMG.JPG not moved: File already exists\n"
       "file: c\\d\\IMG.JPG not moved: the same file is already in JPG\\\n" +
           e2e::StayedCount(2, 3),
       {{"a/IMG.JPG", ""}, {"JPG/", ""}, {"JPG/IMG.JPG", "first"}},
       false},
      {"clashes with --keep-both: other bytes are kept under a new name, a twin stays",
       {{"a/IMG.JPG", "first"}, {"b/IMG.JPG", "other"}, {"c/d/IMG.JPG", "first"}},
       {"--keep-both"},
       "file: a\\IMG.JPG moved to: F\\JPG\\\n"
       "file: b\\IMG.JPG moved to: F\\JPG\\\n"
       "file: b\\IMG.JPG kept as: IMG (2).JPG\n"
       "file: c\\d\\IMG.JPG moved to: F\\JPG\\\n",
       "file: c\\d\\IMG.JPG not moved: the same file is already in JPG\\\n" +
           e2e::StayedCount(1, 3),
       {{"a/IMG.JPG", ""},
        {"b/IMG.JPG", ""},
        {"JPG/", ""},
        {"JPG/IMG.JPG", "first"},
        {"JPG/IMG (2).JPG", "other"}},
       false},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    StateFolder state;
    for (const auto& [path, content] : c.Files) {
      if (path.ends_with('/'))
        folder.MakeFolder(path);
      else
        folder.Write(path, content);
    }
    const Tree before = folder.Tree();
    const std::string f = folder.Argument();
    std::vector<std::string> arguments = c.Options;
    arguments.insert(arguments.end(), {"-r", f, "*", "-t"});
    std::vector<std::string> dry = arguments;
    dry.insert(dry.begin(), "-n");
    RunResult preview = RunMurv(dry, state.Options());
    EXPECT_EQ(folder.Tree(), before);
    RunResult result = RunMurv(arguments, state.Options());
    EXPECT_EQ(result.Out, Lines(Heading) + WithFolder(c.Out, f) + Lines("Finished !\n"));
    EXPECT_EQ(result.Err, WithFolder(c.Err, f));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(preview.Out, Lines(Heading) + WithFolder(c.Out, f) +
                               Lines("Finished ! (dry run: nothing was moved)\n"));
    EXPECT_EQ(preview.Err, result.Err);
    Tree after = before;
    for (const auto& [path, content] : c.After) {
      if (content.empty() && !path.ends_with('/'))
        after.erase(path);
      else
        after[path] = content;
    }
    EXPECT_EQ(folder.Tree(), after);
    // A second run finds every file where its key sends it, or beside its
    // twin. Kept out of the journals, so that the undo takes back the first.
    std::vector<std::string> second = arguments;
    second.insert(second.begin(), "--no-journal");
    RunResult again = RunMurv(second, state.Options());
    EXPECT_EQ(folder.Tree(), after);
    if (c.Quiet) {
      EXPECT_EQ(again.Out, Lines(Heading + "Finished !\n"));
      EXPECT_EQ(again.Err, "");
    }
    RunResult undoPreview = RunMurv({"-n", "--undo", f}, state.Options());
    EXPECT_EQ(folder.Tree(), after);
    RunResult undone = RunMurv({"--undo", f}, state.Options());
    EXPECT_EQ(undone.Status, 0) << undone.Err;
    EXPECT_EQ(undone.Err, "");
    EXPECT_EQ(folder.Tree(), before);
    const std::string finished = Lines("Finished !\n");
    ASSERT_TRUE(undone.Out.ends_with(finished));
    EXPECT_EQ(undoPreview.Out, undone.Out.substr(0, undone.Out.size() - finished.size()) +
                                   Lines("Finished ! (dry run: nothing was moved)\n"));
    // Each file named as the sort named it, going back to its own subfolder.
    for (std::string_view rest = c.Out; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find('\n') + 1);
      rest.remove_prefix(line.size());
      const std::string_view moved = " moved to: ";
      if (line.find(moved) == std::string_view::npos) continue;
      std::string name(line.substr(6, line.find(moved) - 6));
      if (result.Err.find(WithFolder(name + " not moved", f)) != std::string::npos) continue;
      std::size_t cut = name.rfind('\\');
      std::string back = "file: " + name + " moved back to: F\\" +
                         (cut == std::string::npos ? "" : name.substr(0, cut + 1)) + "\n";
      EXPECT_NE(undone.Out.find(WithFolder(back, f)), std::string::npos) << back << undone.Out;
    }
  }
}

TEST(WindowsTree, TheMaskIsMatchedAgainstTheFilesOwnNameWithAnySwitch) {
  WINDOWS_ONLY();
  // On Windows a mask matches in any case, and keys that differ only in
  // case share the subfolder made first.
  struct Case {
    std::vector<std::string> Arguments;  // FOLDER goes before the last two
    Tree Moved;                          // where the matching files went
  };
  const Case cases[] = {
      {{"-r", "IMG*", "-a"}, {{"I/IMG_1.jpg", "1"}, {"I/img_2.JPG", "2"}}},
      {{"-r", "-i", "IMG*", "-a"}, {{"i/IMG_1.jpg", "1"}, {"i/img_2.JPG", "2"}}},
      {{"-r", "*.jpg", "-t"}, {{"JPG/a.JPG", "a"}, {"JPG/IMG_1.jpg", "1"}, {"JPG/img_2.JPG", "2"}}},
      {{"-r", "--date-source", "modified", "--date-format", "yyyy", "img*", "-d"},
       {{"2011/IMG_1.jpg", "1"}, {"2011/img_2.JPG", "2"}}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.Arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    TempFolder tree;
    StateFolder state;
    tree.Write("IMG/a.JPG", "a");
    tree.Write("x/IMG_1.jpg", "1");
    tree.Write("x/y/img_2.JPG", "2");
    tree.Write("x/y/z/other.txt", "o");
    // 30 June 2011, 12:00 UTC.
    for (const char* file : {"IMG/a.JPG", "x/IMG_1.jpg", "x/y/img_2.JPG"}) {
      struct timespec times[2] = {{1309435200, 0}, {1309435200, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (tree.Path() / file).c_str(), times, 0), 0) << file;
    }
    const Tree before = tree.Tree();
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.end() - 2, tree.Argument());
    RunOptions options = state.Options();
    options.Environment.push_back("TZ=UTC0");
    RunResult result = RunMurv(arguments, options);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    Tree expected = before;
    for (const auto& [path, content] : c.Moved) {
      expected.erase(path.substr(path.find('/') + 1) == "a.JPG"       ? "IMG/a.JPG"
                     : path.substr(path.find('/') + 1) == "IMG_1.jpg" ? "x/IMG_1.jpg"
                                                                      : "x/y/img_2.JPG");
      expected[path.substr(0, path.find('/') + 1)] = "";
      expected[path] = content;
    }
    EXPECT_EQ(tree.Tree(), expected);
    RunResult undone = RunMurv({"--undo", tree.Argument()}, state.Options());
    EXPECT_EQ(undone.Status, 0) << undone.Err;
    EXPECT_EQ(tree.Tree(), before);
  }
}

TEST(WindowsTree, NeverEntersALinkToAFolderInsideOrOutside) {
  WINDOWS_ONLY();
  // Under Wine a link of the host stands for a Windows symbolic link; Wine 8
  // opens what it leads to whatever the flags say, so only the path of the
  // folder opened tells the link from a folder.
  TempFolder folder, outside;
  StateFolder state;
  folder.Write("a/x.txt", "x");
  outside.Write("kept.txt", "outside");
  fs::create_directory_symlink(outside.Path(), folder.Path() / "link-out");
  fs::create_directory_symlink("a", folder.Path() / "link-in");
  const Tree before = folder.Tree(), outsideBefore = outside.Tree();
  const std::string f = folder.Argument();
  RunResult preview = RunMurv({"-n", "-r", f, "*", "-t"}, state.Options());
  RunResult result = RunMurv({"-r", f, "*", "-t"}, state.Options());
  const std::string lines = Heading + "file: a\\x.txt moved to: F\\txt\\\n";
  EXPECT_EQ(result.Out, WithFolder(lines + "Finished !\n", f));
  EXPECT_EQ(preview.Out, WithFolder(lines + "Finished ! (dry run: nothing was moved)\n", f));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(preview.Err, "");
  EXPECT_EQ(outside.Tree(), outsideBefore);
  EXPECT_EQ(folder.Tree(), (Tree{{"a/", ""},
                                 {"link-in@", "a"},
                                 {"link-out@", outside.Text()},
                                 {"txt/", ""},
                                 {"txt/x.txt", "x"}}));
  RunResult undone = RunMurv({"--undo", f}, state.Options());
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(folder.Tree(), before);
}

TEST(WindowsTree, NeverEntersAnotherVolume) {
  WINDOWS_ONLY();
  // Wine shows a mount of its host inside the tree as a volume's mount
  // point: a reparse point, on a volume of another serial number.
  if (geteuid() != 0) GTEST_SKIP() << "a mount needs the tests to run as root";
  TempFolder folder;
  StateFolder state;
  folder.Write("a/x.txt", "x");
  folder.MakeFolder("mounted");
  const fs::path mounted = folder.Path() / "mounted";
  if (mount("murv-test", mounted.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
  folder.Write("mounted/y.txt", "y");
  const std::string f = folder.Argument();
  RunResult preview = RunMurv({"-n", "-r", f, "*", "-t"}, state.Options());
  RunResult result = RunMurv({"-r", f, "*", "-t"}, state.Options());
  Tree after = folder.Tree();
  umount2(mounted.c_str(), MNT_DETACH);
  const std::string lines = Heading + "file: a\\x.txt moved to: F\\txt\\\n";
  EXPECT_EQ(result.Out, WithFolder(lines + "Finished !\n", f));
  EXPECT_EQ(preview.Out, WithFolder(lines + "Finished ! (dry run: nothing was moved)\n", f));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(after["mounted/y.txt"], "y");
  EXPECT_EQ(after.count("txt/y.txt"), 0u);
}

TEST(WindowsTree, ATreeDeeperThanTheFoldersHeldOpenIsSortedAndTakenBackWhole) {
  WINDOWS_ONLY();
  // 64 folders are held open at once: below that the walk closes the
  // folders nearest the top and opens them again by identity, relative to
  // the nearest one still open, on its way back up.
  TempFolder folder;
  StateFolder state;
  std::string path;
  for (int depth = 1; depth <= 70; ++depth) {
    path += "d/";
    folder.Write(path + "f.e" + std::to_string(depth), std::to_string(depth));
    // A second subfolder at each level, reached only on the way back up.
    folder.Write(path + "../s" + std::to_string(depth) + "/g" + std::to_string(depth) + ".s",
                 std::to_string(depth));
  }
  const Tree before = folder.Tree();
  RunResult sorted = RunMurv({"-r", folder.Argument(), "*", "-t"}, state.Options());
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(sorted.Err, "");
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count(sorted.Out, " moved to: "), 140u);
  EXPECT_EQ(folder.Tree().count("s/g70.s"), 1u);
  RunResult undone = RunMurv({"--undo", folder.Argument()}, state.Options());
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(count(undone.Out, " moved back to: "), 140u);
  EXPECT_EQ(folder.Tree(), before);
}

TEST(WindowsTree, AFileWhoseSubfolderWasReplacedStaysInItsKeysSubfolder) {
  WINDOWS_ONLY();
  // The undo finds each subfolder again by its identity, never by its name.
  TempFolder folder;
  StateFolder state;
  folder.Write("a/one.txt", "1");
  folder.Write("b/two.txt", "2");
  ASSERT_EQ(RunMurv({"-r", folder.Argument(), "*", "-t"}, state.Options()).Status, 0);
  fs::rename(folder.Path() / "a", folder.Path() / "gone");
  fs::create_directory(folder.Path() / "a");
  RunResult undone = RunMurv({"--undo", folder.Argument()}, state.Options());
  EXPECT_EQ(undone.Out, WithFolder("Processing, undo of sort by file extention *...\n"
                                   "file: b\\two.txt moved back to: F\\b\\\n"
                                   "Finished !\n",
                                   folder.Argument()));
  EXPECT_EQ(undone.Err, Lines("file: a\\one.txt not moved back: the subfolder it came from is "
                              "gone or was replaced\n"
                              "murv: 1 of 2 files were not moved back\n"));
  Tree now = folder.Tree();
  EXPECT_EQ(now["txt/one.txt"], "1");
  EXPECT_EQ(now["b/two.txt"], "2");
  EXPECT_EQ(now.count("a/one.txt"), 0u);
}

TEST(WindowsTree, NeverEntersTheJournalsFolderInsideTheTree) {
  WINDOWS_ONLY();
  // The journals' folder holds a sort's journal and the folder's lock file,
  // which -t would otherwise take into journal\ and lock\.
  TempFolder folder;
  folder.Write("photo.txt", "p");
  folder.MakeFolder("state");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + folder.Argument() + "\\state"};
  ASSERT_EQ(RunMurv({folder.Argument(), "*", "-t"}, options).Status, 0);
  ASSERT_EQ(RunMurv({"--undo", folder.Argument()}, options).Status, 0);
  const Tree before = folder.Tree();
  std::size_t kept = 0;
  for (const auto& [path, content] : before) kept += path.rfind("state/murv/", 0) == 0;
  ASSERT_GE(kept, 2u);  // a journal and a lock file
  RunResult result = RunMurv({"-r", folder.Argument(), "*", "-t"}, options);
  EXPECT_EQ(result.Out, WithFolder(Heading + "file: photo.txt moved to: F\\txt\\\nFinished !\n",
                                   folder.Argument()));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  for (const auto& [path, content] : folder.Tree()) {
    if (path.find(".journal") != std::string::npos || path.find(".lock") != std::string::npos) {
      EXPECT_EQ(path.rfind("state/murv/", 0), 0u) << path;
    }
  }
}

TEST(WindowsTree, NamesASubfolderItMayNotOpenAndGoesOn) {
  WINDOWS_ONLY();
  // Another program holds the folder open, sharing it with no one: its
  // files stay, the user is told which folder and the system's reason.
  TempFolder folder;
  StateFolder state;
  folder.Write("a/one.txt", "1");
  folder.Write("held/two.txt", "2");
  folder.Write("z/three.txt", "3");
  RunOptions options = state.Options();
  options.Environment.push_back("MURV_HOLD_UNSHARED=" + folder.Argument() + "\\held");
  const std::string f = folder.Argument();
  RunResult preview = RunMurv({"-n", "-r", f, "*", "-t"}, options);
  RunResult result = RunMurv({"-r", f, "*", "-t"}, options);
  const std::string lines =
      Heading + "file: a\\one.txt moved to: F\\txt\\\nfile: z\\three.txt moved to: F\\txt\\\n";
  EXPECT_EQ(result.Out, WithFolder(lines + "Finished !\n", f));
  EXPECT_EQ(preview.Out, WithFolder(lines + "Finished ! (dry run: nothing was moved)\n", f));
  // The system's own words for a sharing violation, whatever they are.
  const std::string lead = "murv: cannot read folder " + f + "\\held: ";
  ASSERT_EQ(result.Err.rfind(lead, 0), 0u) << result.Err;
  ASSERT_TRUE(result.Err.ends_with("\r\n")) << result.Err;
  const std::string reason = result.Err.substr(lead.size(), result.Err.size() - lead.size() - 2);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("error "), std::string::npos) << reason;
  EXPECT_EQ(preview.Err, result.Err);
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree()["held/two.txt"], "2");
}

TEST(WindowsTree, NamesASubfolderWhoseNameTheCodePageCannotHold) {
  WINDOWS_ONLY();
  // Папка is ????? in code page 1252: a name of no folder. Its file stays,
  // and the user is told which folder was not taken, and why.
  TempFolder folder;
  StateFolder state;
  const std::string cyrillic = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
  folder.Write(cyrillic + "/inner.txt", "inner");
  folder.Write("b/other.txt", "other");
  RunOptions options = state.Options();
  options.Environment.push_back("LANG=en_US.UTF-8");
  RunResult result = RunMurv({"-r", folder.Argument(), "*", "-t"}, options);
  EXPECT_EQ(result.Out, WithFolder(Heading + "file: b\\other.txt moved to: F\\txt\\\nFinished !\n",
                                   folder.Argument()));
  EXPECT_EQ(result.Err, Lines("murv: cannot read folder " + folder.Argument() +
                              "\\?????: its name cannot be written in the system's code page\n"));
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree()[cyrillic + "/inner.txt"], "inner");
}

}  // namespace
