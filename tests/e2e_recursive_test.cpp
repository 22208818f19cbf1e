// Sorting a whole tree with -r: what it takes, what it never enters, its
// lines, its dry run, its clashes and twins, and its undo.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Manifest;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::StateFolder;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

// Cases of the Linux build: those of murv.exe are in e2e_windows_tree_test.cpp.
const std::string ExtensionHeading = "Processing, sort by file extention *...\n";

/// A phone backup, a card and a sorted pdf/: clashes with the same and
/// with other bytes, a file already in place and one to move up, a link
/// to a folder inside and one outside, a file at the top; one file a
/// folder, so that the lines' order is the folders'.
void MakeBackup(const TempFolder& folder, const TempFolder& outside) {
  // These bytes match card/DCIM/100CANON/IMG_0001.JPG and differ from DCIM/101APPLE/IMG_0001.JPG.
  // The expected lines put this file first of the three, so it takes the name in JPG/, the
  // 101APPLE one becomes the clash and the card one the twin. Changing any of the three contents
  // changes the messages the test expects.
  folder.Write("DCIM/100APPLE/IMG_0001.JPG", "first photo");
  folder.Write("DCIM/101APPLE/IMG_0001.JPG", "another photo");
  folder.Write("DCIM/102APPLE/IMG_0002.MOV", "movie");
  folder.Write("card/DCIM/100CANON/IMG_0001.JPG", "first photo");
  folder.Write("pdf/a.pdf", "in place");
  folder.Write("pdf/old/b.pdf", "deeper");
  folder.Write("top.JPG", "top");
  outside.Write("kept.JPG", "outside");
  // One link has an absolute target outside the tree, the other a relative one inside it.
  // Following the first would move kept.JPG, and following the second would meet the files of
  // DCIM/ twice.
  fs::create_directory_symlink(outside.Path(), folder.Path() / "link-out");
  fs::create_directory_symlink("DCIM", folder.Path() / "link-in");
  // Under the common umask 022 a new file gets 0644 and a new folder 0755, so 0640 and 0750 stand
  // out if the undo were to make something anew instead of moving it back.
  fs::permissions(folder.Path() / "DCIM" / "102APPLE" / "IMG_0002.MOV", fs::perms(0640));
  fs::permissions(folder.Path() / "DCIM" / "101APPLE", fs::perms(0750));
}

/// The lines of a sort of MakeBackup's tree by -t, with or without --keep-both.
std::string BackupLines(const std::string& f, bool keepBoth) {
  // The order is that of the walk: a folder's own files before its subfolders, and names by byte
  // value, so DCIM/ comes before card/. A file that in the end stays has its "moved to" line here
  // all the same; the refusal is told on the error stream. pdf/a.pdf has no line, being in place
  // already.
  return ExtensionHeading + "file: top.JPG moved to: " + f + "/JPG/\n" +
         "file: DCIM/100APPLE/IMG_0001.JPG moved to: " + f + "/JPG/\n" +
         "file: DCIM/101APPLE/IMG_0001.JPG moved to: " + f + "/JPG/\n" +
         (keepBoth ? "file: DCIM/101APPLE/IMG_0001.JPG kept as: IMG_0001 (2).JPG\n" : "") +
         "file: DCIM/102APPLE/IMG_0002.MOV moved to: " + f + "/MOV/\n" +
         "file: card/DCIM/100CANON/IMG_0001.JPG moved to: " + f + "/JPG/\n" +
         "file: pdf/old/b.pdf moved to: " + f + "/pdf/\n";
}

TEST(Recursive, TakesEveryMatchingFileOfTheTreeIntoTheKeysSubfolderAtTheTop) {
  SKIP_ON_WINDOWS();
  for (bool keepBoth : {false, true}) {
    SCOPED_TRACE(keepBoth ? "--keep-both" : "plain");
    TempFolder folder, outside;
    StateFolder state;
    MakeBackup(folder, outside);
    const auto before = Manifest(folder.Path());
    const auto outsideBefore = Manifest(outside.Path());
    std::vector<std::string> arguments = {"-r", folder.Text(), "*", "-t"};
    if (keepBoth) arguments.insert(arguments.begin(), "--keep-both");
    // The dry run works on a copy of the arguments with -n in front, and goes first, so that both
    // runs start from the same tree. Its output is checked only after the real run, against the
    // same expected lines with another closing.
    RunResult preview = [&] {
      std::vector<std::string> dry = arguments;
      dry.insert(dry.begin(), "-n");
      return RunMurv(dry, state.Options());
    }();
    EXPECT_EQ(Manifest(folder.Path()), before);
    RunResult result = RunMurv(arguments, state.Options());
    EXPECT_EQ(result.Out, BackupLines(folder.Text(), keepBoth) + "Finished !\n");
    EXPECT_EQ(preview.Out,
              BackupLines(folder.Text(), keepBoth) + "Finished ! (dry run: nothing was moved)\n");
    // The twin stays with --keep-both as well: that option finds a second name only for a file
    // whose bytes differ.
    const std::string twin =
        "file: card/DCIM/100CANON/IMG_0001.JPG not moved: the same file is already in JPG/\n";
    // Six of the seven files inside the tree are out of place; pdf/a.pdf is not counted. With
    // --keep-both only the twin stays, 1 of 6; without it the 101APPLE clash stays too, 2 of 6.
    EXPECT_EQ(result.Err, keepBoth ? twin + e2e::StayedCount(1, 6)
                                   : "file: DCIM/101APPLE/IMG_0001.JPG not moved: File exists\n" +
                                         twin + e2e::StayedCount(2, 6));
    EXPECT_EQ(preview.Err, result.Err);
    EXPECT_EQ(result.Status, 0);
    // A folder's path ends in "/" and has empty content, a link's path ends in "@" and has its
    // target as content. The two runs differ by a single entry, which is added after the list: the
    // clashing photo is either under its second name in JPG/ or still in 101APPLE/.
    Tree after = {
        {"DCIM/", ""},
        {"DCIM/100APPLE/", ""},
        {"DCIM/101APPLE/", ""},
        {"DCIM/102APPLE/", ""},
        {"JPG/", ""},
        {"JPG/IMG_0001.JPG", "first photo"},
        {"JPG/top.JPG", "top"},
        {"MOV/", ""},
        {"MOV/IMG_0002.MOV", "movie"},
        {"card/", ""},
        {"card/DCIM/", ""},
        {"card/DCIM/100CANON/", ""},
        {"card/DCIM/100CANON/IMG_0001.JPG", "first photo"},
        {"link-in@", "DCIM"},
        {"link-out@", outside.Text()},
        {"pdf/", ""},
        {"pdf/a.pdf", "in place"},
        {"pdf/b.pdf", "deeper"},
        {"pdf/old/", ""},
    };
    (keepBoth ? after["JPG/IMG_0001 (2).JPG"] : after["DCIM/101APPLE/IMG_0001.JPG"]) =
        "another photo";
    EXPECT_EQ(folder.Tree(), after);
    EXPECT_EQ(Manifest(outside.Path()), outsideBefore);
    // The undo gives every file back to its own subfolder, modes and all;
    // the folders the sort emptied were left, so the tree is whole again.
    RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(undone.Status, 0) << undone.Err;
    EXPECT_EQ(undone.Err, "");
    EXPECT_EQ(Manifest(folder.Path()), before);
  }
}

TEST(Recursive, ASecondRunOnASortedTreeChangesAndSaysNothing) {
  SKIP_ON_WINDOWS();
  for (const char* sortSwitch : {"-t", "-a"}) {
    SCOPED_TRACE(sortSwitch);
    TempFolder folder;
    StateFolder state;
    folder.Write("x/deep/er/report.pdf", "r");
    folder.Write("x/notes.txt", "n");
    folder.Write("photo.jpg", "p");
    ASSERT_EQ(RunMurv({"-r", folder.Text(), "*", sortSwitch}, state.Options()).Status, 0);
    const auto sorted = Manifest(folder.Path());
    RunResult again = RunMurv({"-r", folder.Text(), "*", sortSwitch}, state.Options());
    // The first line, the heading, is cut off, so that one check serves both switches. With no
    // newline in the output, npos + 1 wraps round to 0 and the whole text is compared.
    EXPECT_EQ(again.Out.substr(again.Out.find('\n') + 1), "Finished !\n");
    EXPECT_EQ(again.Err, "");
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(Manifest(folder.Path()), sorted);
  }
}

TEST(Recursive, TheMaskIsMatchedAgainstTheFilesOwnNameWithAnySwitch) {
  SKIP_ON_WINDOWS();
  TempFolder folder;
  StateFolder state;
  // This tree is only for the date run at the end; each case below sorts a fresh `tree` of its
  // own.
  folder.Write("IMG/a.JPG", "a");
  folder.Write("x/IMG_1.jpg", "1");
  folder.Write("x/y/img_2.JPG", "2");
  folder.Write("x/y/z/other.txt", "o");
  fs::last_write_time(folder.Path() / "x" / "IMG_1.jpg",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  struct Case {
    std::vector<std::string> Arguments;
    Tree Moved;  // where the two images went, by path
  };
  // Without -i the mask "IMG*" takes IMG_1.jpg and not img_2.JPG, and the key keeps its capital:
  // I/. With -i both match and the key is in lower case, so img_2.JPG goes to i/ by -a and to jpg/
  // by -t.
  const Case cases[] = {
      {{"-r", "IMG*", "-a"}, {{"I/IMG_1.jpg", "1"}}},
      {{"-r", "-i", "IMG*", "-a"}, {{"i/IMG_1.jpg", "1"}, {"i/img_2.JPG", "2"}}},
      {{"-r", "-i", "img*", "-t"}, {{"jpg/IMG_1.jpg", "1"}, {"jpg/img_2.JPG", "2"}}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.Arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    TempFolder tree;
    tree.Write("IMG/a.JPG", "a");
    tree.Write("x/IMG_1.jpg", "1");
    tree.Write("x/y/img_2.JPG", "2");
    tree.Write("x/y/z/other.txt", "o");
    std::vector<std::string> arguments = c.Arguments;
    // FOLDER goes before the last two arguments, MASK and SWITCH: {-r, -i, IMG*, -a} becomes -r -i
    // FOLDER IMG* -a.
    arguments.insert(arguments.end() - 2, tree.Text());
    RunResult result = RunMurv(arguments, state.Options());
    EXPECT_EQ(result.Status, 0) << result.Err;
    Tree now = tree.Tree();
    // A path that is missing reads as an empty string through operator[], which fails the
    // comparison because the expected contents are not empty.
    for (const auto& [path, content] : c.Moved) EXPECT_EQ(now[path], content) << path;
    EXPECT_EQ(now["IMG/a.JPG"], "a");  // the folder's name is no file's
    EXPECT_EQ(now["x/y/z/other.txt"], "o");
    RunResult undone = RunMurv({"--undo", tree.Text()}, state.Options());
    EXPECT_EQ(undone.Status, 0) << undone.Err;
    EXPECT_EQ(tree.Tree().count("x/IMG_1.jpg"), 1u);
    EXPECT_EQ(tree.Tree().count("x/y/img_2.JPG"), 1u);
  }
  // The date key: by the day each file was last changed.
  RunResult dated = RunMurv(
      {"-r", "--date-source", "modified", "--date-format", "yyyy", folder.Text(), "IMG_*", "-d"},
      state.Options());
  EXPECT_EQ(dated.Status, 0) << dated.Err;
  Tree now = folder.Tree();
  // The year in the target depends on the day the test runs, so the checks are that the file left
  // x/ and that its line names a target under the folder.
  EXPECT_EQ(now.count("x/IMG_1.jpg"), 0u);
  EXPECT_NE(dated.Out.find("file: x/IMG_1.jpg moved to: " + folder.Text() + "/"), std::string::npos)
      << dated.Out;
}

TEST(Recursive, NeverEntersTheJournalsFolderInsideTheTree) {
  SKIP_ON_WINDOWS();
  TempFolder folder;
  folder.Write("photo.txt", "p");
  RunOptions options;
  // The state folder lies inside the tree to be sorted, so the walk has the journals in its way.
  options.Environment.push_back("XDG_STATE_HOME=" + folder.Text() + "/state");
  // This sort and its undo, both without -r, are there to leave a journal behind before the
  // recursive run starts.
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, options).Status, 0);
  ASSERT_EQ(RunMurv({"--undo", folder.Text()}, options).Status, 0);
  // The journal of the sort before is there now, and stays there.
  RunResult result = RunMurv({"-r", folder.Text(), "*", "-t"}, options);
  EXPECT_EQ(result.Status, 0) << result.Err;
  for (const auto& [path, content] : folder.Tree()) {
    if (path.find(".journal") != std::string::npos) {
      // rfind with position 0 can match only at the start, so this is a test for the prefix. Had
      // the walk taken a journal, the extension key would have put it in journal/ at the top,
      // which the last check looks for in the output.
      EXPECT_EQ(path.rfind("state/murv/", 0), 0u) << path;
    }
  }
  EXPECT_NE(result.Out.find("file: photo.txt moved to:"), std::string::npos);
  EXPECT_EQ(result.Out.find("journal moved to"), std::string::npos) << result.Out;
}

TEST(Recursive, NeverEntersAnotherMountAndNamesAFolderItMayNotRead) {
  SKIP_ON_WINDOWS();
  if (geteuid() != 0 || !e2e::CanRunAsNobody())
    GTEST_SKIP() << "mounts and a run as nobody need the tests to run as root";
  TempFolder root;
  // The run as nobody has to pass through this folder to reach "in".
  fs::permissions(root.Path(), fs::perms(0755));
  fs::path f = root.Path() / "in";
  for (const char* sub : {"tmp", "bound", "locked", "open", "source"})
    fs::create_directories(f / sub);
  // Even root may be refused a mount, for instance in a container, so a failure here skips the
  // test.
  if (mount("murv-test", (f / "tmp").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
  std::ofstream(f / "tmp" / "a.txt") << "on tmpfs";
  std::ofstream(f / "source" / "b.txt") << "bound";
  // A bind mount within one file system keeps the device number of its source, so comparing device
  // numbers alone would not reveal it. b.txt can now be seen under both source/ and bound/, and is
  // to be moved once, from source/.
  ASSERT_EQ(mount((f / "source").c_str(), (f / "bound").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  std::ofstream(f / "locked" / "c.txt") << "locked";
  std::ofstream(f / "open" / "d.txt") << "open";
  // locked/ stays root's with mode 0700, so nobody can neither list nor search it.
  fs::permissions(f / "locked", fs::perms::owner_all);
  // Everything but locked/ and its content is given to nobody, the files on the mounts included:
  // it is then not permissions that keep a.txt out of the sort.
  for (const auto& entry : fs::recursive_directory_iterator(f))
    if (entry.path().filename() != "locked" && entry.path().parent_path().filename() != "locked")
      chown(entry.path().c_str(), 65534, 65534);
  // The iterator does not yield the top folder itself, and the run must be able to create txt/ in
  // it.
  chown(f.c_str(), 65534, 65534);
  StateFolder state;
  fs::permissions(state.Path(), fs::perms::all);
  RunOptions options = state.Options();
  options.AsNobody = true;
  RunResult result = RunMurv({"-r", f.string(), "*", "-t"}, options);
  // The mounts go before the checks and before `root` goes out of scope. MNT_DETACH takes them off
  // the tree at once, even while something still uses them.
  umount2((f / "bound").c_str(), MNT_DETACH);
  umount2((f / "tmp").c_str(), MNT_DETACH);
  EXPECT_EQ(result.Out, ExtensionHeading + "file: open/d.txt moved to: " + f.string() +
                            "/txt/\nfile: source/b.txt moved to: " + f.string() +
                            "/txt/\nFinished !\n");
  // The folder that cannot be read is the only one named; the two mounts are passed over without a
  // word.
  EXPECT_EQ(result.Err, "murv: cannot read folder " + f.string() + "/locked: Permission denied\n");
  EXPECT_EQ(result.Status, 0);
}

TEST(Recursive, AFileWhoseSubfolderWasReplacedStaysInItsKeysSubfolder) {
  SKIP_ON_WINDOWS();
  TempFolder folder;
  StateFolder state;
  folder.Write("a/one.txt", "1");
  folder.Write("b/two.txt", "2");
  ASSERT_EQ(RunMurv({"-r", folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  // Renaming the old folder, rather than deleting it, keeps its inode in use, so the new a/ cannot
  // be given the same number. The path exists again but leads to another folder.
  fs::rename(folder.Path() / "a", folder.Path() / "gone");
  fs::create_directory(folder.Path() / "a");
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Err,
            "file: a/one.txt not moved back: the subfolder it came from is gone or was replaced\n"
            "murv: 1 of 2 files were not moved back\n");
  Tree now = folder.Tree();
  EXPECT_EQ(now["txt/one.txt"], "1");
  EXPECT_EQ(now["b/two.txt"], "2");
  // The file must not be put into the new a/ merely because the name fits; b/two.txt goes back
  // regardless.
  EXPECT_EQ(now.count("a/one.txt"), 0u);
}

// The two options are refused as a usage error, status 2, with the tree untouched. This is the one
// test of the file that is not skipped on Windows.
TEST(Recursive, DoesNotGoWithTheUndo) {
  TempFolder folder;
  folder.Write("a/b.txt", "b");
  RunResult result = RunMurv({"-r", "--undo", folder.Argument()});
  EXPECT_EQ(result.Status, 2);
  EXPECT_NE(result.Err.find("--recursive does not go with --undo"), std::string::npos);
  EXPECT_EQ(folder.Tree(), (Tree{{"a/", ""}, {"a/b.txt", "b"}}));
}

TEST(Recursive, ASortKilledAtAnyStepIsTakenBackWhole) {
  SKIP_ON_WINDOWS();
  // A kill right before each change in turn: whatever the sort changed is
  // in its journal, and the undo gives every file back to its subfolder.
  StateFolder state;
  // Declared outside the loop because the checks after it read how far it got.
  int step = 1;
  for (; step < 100; ++step) {
    SCOPED_TRACE("killed before change " + std::to_string(step));
    TempFolder folder;
    // Each file has its part: d/x.txt has the bytes of a/x.txt and is a twin, a/b/x.txt has other
    // bytes and needs a second name, and txt/old/z.txt moves up into a key's subfolder that exists
    // beforehand.
    folder.Write("a/x.txt", "a x");
    folder.Write("a/b/x.txt", "a b x");
    folder.Write("a/b/c/y.pdf", "y");
    folder.Write("d/x.txt", "a x");
    folder.Write("top.txt", "t");
    folder.Write("txt/old/z.txt", "z");
    const auto before = Manifest(folder.Path());
    // Only the sort gets these options; the undo runs with the plain ones. AddressSanitizer by
    // default refuses to start when a preloaded library comes before its runtime, hence the last
    // setting.
    RunOptions killing = state.Options({"MURV_FAKE_KILL_AT=" + std::to_string(step),
                                        std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    RunResult killed = RunMurv({"--keep-both", "-r", folder.Text(), "*", "-t"}, killing);
    // A run killed by SIGKILL gives 128 + 9 = 137. Any other status means the sort ended before
    // reaching this step, so there are no more steps to try.
    if (killed.Status != 128 + SIGKILL) break;
    RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(Manifest(folder.Path()), before);
    EXPECT_EQ(undone.Err.find(" not moved back: "), std::string::npos) << undone.Err;
  }
  // If the kill never took effect, the loop would stop at step 1 having checked nothing; more than
  // 6 proves at least six killed runs. Staying under 100 proves that the loop ended with an
  // unkilled run and not at its bound.
  EXPECT_GT(step, 6);
  EXPECT_LT(step, 100);
}

/// Lowers the limit of open descriptors for the runs started while it lives.
class DescriptorLimit {
 public:
  // Child processes inherit the limit. Only the soft limit is lowered: the hard one stays, so the
  // destructor can raise the soft one again without privileges.
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(Recursive, ATreeDeeperThanTheDescriptorsAllowIsSortedAndTakenBackWhole) {
  SKIP_ON_WINDOWS();
  TempFolder folder;
  StateFolder state;
  std::string path;
  for (int depth = 1; depth <= 60; ++depth) {
    path += "d/";
    // At depth 3 this writes d/d/d/f.e3, and the next write goes to d/d/d/../s3/g3.s, which is
    // d/d/s3/g3.s. Each f file has an extension of its own and so its own key, while all the g
    // files share the key s under different names: no clashes, and 2 × 60 = 120 files to move.
    folder.Write(path + "f.e" + std::to_string(depth), std::to_string(depth));
    // A second subfolder at each level, reached only on the way back up.
    folder.Write(path + "../s" + std::to_string(depth) + "/g" + std::to_string(depth) + ".s",
                 std::to_string(depth));
  }
  const auto before = Manifest(folder.Path());
  RunResult sorted, undone;
  {
    // With 32 descriptors a walk that held one open for each of the 60 levels would run out. The
    // block ends the limit before the test reads the tree again.
    DescriptorLimit limit(32);
    sorted = RunMurv({"-r", folder.Text(), "*", "-t"}, state.Options());
    undone = RunMurv({"--undo", folder.Text()}, state.Options());
  }
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(sorted.Err, "");
  std::size_t lines = 0;
  for (std::size_t at = sorted.Out.find(" moved to: "); at != std::string::npos;
       at = sorted.Out.find(" moved to: ", at + 1))
    ++lines;
  // Both files of each level must have a line; a walk that lost its way back up would miss
  // s-folders and fall short.
  EXPECT_EQ(lines, 120u);
  std::size_t back = 0;
  for (std::size_t at = undone.Out.find(" moved back to: "); at != std::string::npos;
       at = undone.Out.find(" moved back to: ", at + 1))
    ++back;
  EXPECT_EQ(back, 120u);
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(Manifest(folder.Path()), before);
}

TEST(Recursive, AnUndoKilledAtAnyStepIsFinishedByTheNext) {
  SKIP_ON_WINDOWS();
  StateFolder state;
  int step = 1;
  for (; step < 100; ++step) {
    SCOPED_TRACE("undo killed before change " + std::to_string(step));
    TempFolder folder;
    // The three x.txt all differ, so with --keep-both none stays behind and the undo has every
    // file to bring back.
    folder.Write("a/x.txt", "a x");
    folder.Write("a/b/x.txt", "a b x");
    folder.Write("d/x.txt", "d x");
    folder.Write("top.txt", "t");
    const auto before = Manifest(folder.Path());
    // The sort runs to its end without the kill; only the undo after it is interrupted.
    ASSERT_EQ(RunMurv({"--keep-both", "-r", folder.Text(), "*", "-t"}, state.Options()).Status, 0);
    RunOptions killing = state.Options({"MURV_FAKE_KILL_AT=" + std::to_string(step),
                                        std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    RunResult killed = RunMurv({"--undo", folder.Text()}, killing);
    // An undo that was not killed has made all its changes, so it must have restored the tree by
    // itself; this also ends the loop.
    if (killed.Status != 128 + SIGKILL) {
      EXPECT_EQ(killed.Status, 0);
      EXPECT_EQ(Manifest(folder.Path()), before);
      break;
    }
    RunResult again = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(Manifest(folder.Path()), before);
    EXPECT_EQ(again.Status, 0) << again.Err;
    // Files that the killed undo had already brought back must not be reported as failures by the
    // second one.
    EXPECT_EQ(again.Err, "");
  }
  // At least four undos were really killed, and the loop ended because one ran through.
  EXPECT_GT(step, 4);
  EXPECT_LT(step, 100);
}

}  // namespace
