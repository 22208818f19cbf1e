// End-to-end cases of the Linux build that need what only Linux gives a
// test: links, permissions as another user, mounts, a pseudo-terminal and a
// preloaded library that makes the file system behave like others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Stdout;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

// Runs the built program against throwaway folders and compares its standard output, standard
// error, exit status and the tree it leaves with exact expectations. Most cases take the same
// path: fill a TempFolder, put user, program or environment into RunOptions, call RunMurv, then
// compare. FakeFs turns a list of settings into an environment that preloads the fault library,
// which forces fallbacks, kills the program midway or fails its writes. Where several files are
// expected in the report, their order is read from the folder before the run, since the sort
// itself changes the listing. Cases that need root or a mount skip themselves where they cannot
// have it.
const std::string FirstCharHeading = "Processing, sort by first character ";
// Both headings end in a space because the tests append the mask and "...\n" directly to them.
const std::string DateHeading = "Processing, sort by file creation date ";

/// What a pass prints for `names` (in the listing order `order`, taken
/// before the run), every one sorted into `folder/key(name)/`.
template <typename Key>
std::string ReportLines(const std::vector<std::string>& order, const std::string& folder, Key key,
                        const std::vector<std::string>& names) {
  std::string out;
  // The outer loop runs over the listing, not over `names`, so lines come out in the order the
  // program meets the files. With order {b, x, a}, names {a, b} and FirstByte, the result is the
  // line for b, then the one for a. A name missing from `order` yields no line.
  for (const std::string& name : order)
    if (std::find(names.begin(), names.end(), name) != names.end())
      out += "file: " + name + " moved to: " + folder + "/" + key(name) + "/\n";
  return out;
}

// Takes one byte, not one character, which is enough for the ASCII names used with it: "apple.txt"
// gives "a". An empty name gives an empty key.
std::string FirstByte(const std::string& name) { return name.substr(0, 1); }

/// The preloaded library and the settings that switch its faults on.
std::vector<std::string> FakeFs(std::vector<std::string> settings) {
  // `settings` is a copy, so a caller can pass a shared constant such as an entry of MoveWays
  // again and again without it growing.
  settings.push_back(std::string("LD_PRELOAD=") + MURV_FAKE_FS);
  // A sanitized murv insists on its runtime coming first.
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

/// A folder that the user nobody can reach, for runs as nobody.
class SharedFolder : public TempFolder {
 public:
  // 0755 lets other users list and enter the top folder. A test then narrows the rights of "in"
  // below it, so a denial is known to come from there.
  SharedFolder() { fs::permissions(Path(), fs::perms(0755)); }
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper function
// it would end the helper while the test went on.
#define REQUIRE_NOBODY()                                    \
  if (!e2e::CanRunAsNobody())                               \
  GTEST_SKIP() << "permissions only bind a run as nobody, " \
                  "which needs the tests to run as root"

// Sets access and modification time alike, to the whole second. AT_SYMLINK_NOFOLLOW stamps a link
// itself instead of its target, which the test of a link's own date relies on. The ASSERT needs a
// void function and on failure leaves just this helper.
void SetModified(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(KeyFolders, ALinkAtAKeyNeverSendsAFileOutOfTheFolder) {
  // "ABSOLUTE" is a marker, since the temporary folder's path is not known until the loop body
  // runs. The other two go into the link as they stand and resolve from "in": to its sibling, and
  // to its parent.
  for (const char* target : {"ABSOLUTE", "../outside", ".."}) {
    SCOPED_TRACE(target);
    TempFolder root;
    root.MakeFolder("outside");
    root.Write("in/apple.txt", "apple");
    root.Write("in/avocado.txt", "avocado");
    root.Write("in/banana.txt", "banana");
    std::string link =
        target == std::string("ABSOLUTE") ? (root.Path() / "outside").string() : target;
    fs::create_directory_symlink(link, root.Path() / "in" / "a");
    std::string in = root.Text() + "/in";
    // Taken before the run, because afterwards banana.txt has left the folder and a new "b" has
    // joined it.
    std::vector<std::string> order = e2e::ListingOrder(root.Path() / "in");
    e2e::RunResult result = RunMurv({in, "*", "-a"});
    // Standard output has a "moved to" line for all three files, also for the two that stay.
    // Standard error then takes those two back, so both streams have to be read together.
    EXPECT_EQ(result.Out,
              FirstCharHeading + "*...\n" +
                  ReportLines(order, in, FirstByte, {"apple.txt", "avocado.txt", "banana.txt"}) +
                  "Finished !\n");
    EXPECT_EQ(result.Err, e2e::NotMovedLines(order, {"apple.txt", "avocado.txt"},
                                             "the subfolder's name is taken by a symbolic link") +
                              e2e::StayedCount(2, 3));
    EXPECT_EQ(result.Status, 0);
    // In a Tree a folder's name ends in "/" and a link's in "@", with the link's target as its
    // value. "outside/" without entries below it shows that nothing went through the link.
    EXPECT_EQ(root.Tree(), (Tree{{"outside/", ""},
                                 {"in/", ""},
                                 {"in/a@", link},
                                 {"in/apple.txt", "apple"},
                                 {"in/avocado.txt", "avocado"},
                                 {"in/b/", ""},
                                 {"in/b/banana.txt", "banana"}}));
  }
}

TEST(KeyFolders, AFailedCreationIsTheReasonAFileStays) {
  REQUIRE_NOBODY();
  SharedFolder root;
  root.Write("in/apple.txt", "apple");
  root.MakeFolder("in/sub");
  // 0555 leaves nobody able to list and enter the folder but not to create in it, so making "a" is
  // the step that fails. Root would not be held by these bits, hence the run as nobody.
  fs::permissions(root.Path() / "in", fs::perms(0555));
  RunOptions options;
  options.AsNobody = true;
  std::string in = root.Text() + "/in";
  e2e::RunResult result = RunMurv({in, "*", "-a"}, options);
  EXPECT_EQ(result.Out,
            FirstCharHeading + "*...\nfile: apple.txt moved to: " + in + "/a/\nFinished !\n");
  // The folder "sub" gets no line and is not counted: one file stayed out of one.
  EXPECT_EQ(result.Err, "file: apple.txt not moved: Permission denied\n" + e2e::StayedCount(1, 1));
  EXPECT_EQ(result.Status, 0);
  fs::permissions(root.Path() / "in", fs::perms(0755));
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""}, {"in/apple.txt", "apple"}, {"in/sub/", ""}}));
}

TEST(KeyFolders, AReadOnlyMountIsTheReasonAFileStays) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempFolder root;
  fs::path in = root.Path() / "in";
  fs::create_directory(in);
  // The mount covers the empty "in", so everything written there from now on lives in the tmpfs.
  if (mount("murv-test", in.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
  // Has to come before the remount, while the mount still takes writes. The temporary stream
  // closes at the end of the statement; a file still open for writing would make the read-only
  // remount fail as busy.
  std::ofstream(in / "apple.txt") << "apple";
  ASSERT_EQ(mount(nullptr, in.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  e2e::RunResult result = RunMurv({in.string(), "*", "-a"});
  // Root passes permission checks, so the reason reported is the mount's own error and not
  // "Permission denied".
  EXPECT_EQ(result.Err,
            "file: apple.txt not moved: Read-only file system\n" + e2e::StayedCount(1, 1));
  EXPECT_TRUE(fs::exists(in / "apple.txt"));
  EXPECT_FALSE(fs::exists(in / "a"));
  // Comes after the two existence checks, since apple.txt is in the tmpfs and is gone from "in"
  // once that is unmounted.
  umount(in.c_str());
}

TEST(Listing, AFolderThatCanBeListedButNotSearchedSortsNoFolder) {
  REQUIRE_NOBODY();
  SharedFolder root;
  root.Write("in/apple.txt", "apple");
  root.MakeFolder("in/sub");
  root.MakeFolder("in/a");
  // 0644 grants others reading without searching: the names can be listed, but a stat of any entry
  // fails. Telling files from folders then has to rest on the types the listing itself carries.
  fs::permissions(root.Path() / "in", fs::perms(0644));
  RunOptions options;
  options.AsNobody = true;
  std::string in = root.Text() + "/in";
  e2e::RunResult result = RunMurv({in, "*", "-t"}, options);
  fs::permissions(root.Path() / "in", fs::perms(0755));
  // Only the file gets a line: ".", ".." and the folders are known by the
  // listing, though none of them can be looked at.
  EXPECT_EQ(result.Out, "Processing, sort by file extention *...\nfile: apple.txt moved to: " + in +
                            "/txt/\nFinished !\n");
  EXPECT_EQ(result.Err, "file: apple.txt not moved: Permission denied\n" + e2e::StayedCount(1, 1));
  EXPECT_EQ(root.Tree(),
            (Tree{{"in/", ""}, {"in/a/", ""}, {"in/apple.txt", "apple"}, {"in/sub/", ""}}));
}

TEST(Listing, AFolderThatCannotBeReadIsReportedNotPassedAsEmpty) {
  REQUIRE_NOBODY();
  SharedFolder root;
  root.Write("in/apple.txt", "apple");
  // 0700 shuts nobody out of the listing altogether. The test writes apple.txt as root, so the
  // fixture is complete before the rights are narrowed.
  fs::permissions(root.Path() / "in", fs::perms(0700));
  RunOptions options;
  options.AsNobody = true;
  std::string in = root.Text() + "/in";
  e2e::RunResult result = RunMurv({in, "*", "-t"}, options);
  // The heading and the closing line are printed and the status stays 0 even though nothing was
  // read, so the message on standard error is what tells this from an empty folder.
  EXPECT_EQ(result.Out, "Processing, sort by file extention *...\nFinished !\n");
  EXPECT_EQ(result.Err, "murv: cannot read folder " + in + ": Permission denied\n");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""}, {"in/apple.txt", "apple"}}));
}

TEST(Listing, AMaskWithASeparatorMatchesNothingUnderEverySwitch) {
  for (const char* sortSwitch : {"-a", "-t", "-d"}) {
    SCOPED_TRACE(sortSwitch);
    TempFolder folder;
    folder.Write("keep.txt", "top");
    folder.Write("sub/keep.txt", "inner");
    e2e::RunResult result = RunMurv({folder.Text(), "sub/*", sortSwitch});
    // The comparisons go through std::string because == on two char pointers compares addresses,
    // not text.
    std::string heading = sortSwitch == std::string("-a")   ? FirstCharHeading
                          : sortSwitch == std::string("-t") ? "Processing, sort by file extention "
                                                            : DateHeading;
    EXPECT_EQ(result.Out, heading + "sub/*...\nFinished !\n");
    EXPECT_EQ(result.Err, "murv: a mask matches names in the folder and cannot hold \"/\"\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{"keep.txt", "top"}, {"sub/", ""}, {"sub/keep.txt", "inner"}}));
  }
}

TEST(CheckParameters, OwnFolderIsKnownByIdentityNotBySpelling) {
  TempFolder root;
  root.MakeFolder("tools");
  // Differs from "tools" in case alone, so the temporary folder must be on a file system that
  // keeps the two names apart.
  root.MakeFolder("Tools");
  root.Write("Tools/apple.txt", "apple");
  fs::path program = root.Path() / "tools" / "murv";
  // The program is run from this copy, which makes "tools" its own folder and the one it has to
  // refuse.
  fs::copy_file(e2e::ProgramPath(), program);
  struct Case {
    std::string folder;
    std::string workingDirectory;
    bool refused;
  };
  // An empty working directory goes with the absolute paths, which do not depend on one. "." and
  // "../tools/." mean "tools" just because the program is started there. The accepted case comes
  // once, as it moves Tools/apple.txt away.
  const Case cases[] = {
      {root.Text() + "/tools", "", true},
      {root.Text() + "/tools/", "", true},
      {".", (root.Path() / "tools").string(), true},
      {"../tools/.", (root.Path() / "tools").string(), true},
      // Another folder on Linux, where letter case tells names apart.
      {root.Text() + "/Tools", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    RunOptions options;
    options.Program = program.string();
    options.WorkingDirectory = c.workingDirectory;
    e2e::RunResult result = RunMurv({c.folder, "*", "-a"}, options);
    if (c.refused)
      EXPECT_EQ(result.Out, "Error, Can't run from target folder\n");
    else
      EXPECT_EQ(result.Out, FirstCharHeading + "*...\nfile: apple.txt moved to: " + c.folder +
                                "/a/\nFinished !\n");
    EXPECT_EQ(result.Status, 0);
  }
  // The mask "*" and -a would have taken the program itself to "m/" had one of the four spellings
  // got past the refusal.
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(root.Path() / "Tools" / "a" / "apple.txt"));
}

/// The ways a move is made: the no-replace rename, a hard link and an
/// unlink where the flag is refused, a checked rename where links are too.
const std::vector<std::pair<const char*, std::vector<std::string>>> MoveWays = {
    {"rename without replacing", {}},
    {"link and unlink", {"MURV_FAKE_NO_NOREPLACE=1"}},
    {"checked rename", {"MURV_FAKE_NO_NOREPLACE=1", "MURV_FAKE_NO_LINKS=1"}},
};

TEST(Moves, NoWayOfMovingEverReplacesAFileOrMovesAFileOntoItself) {
  for (const auto& [way, settings] : MoveWays) {
    SCOPED_TRACE(way);
    TempFolder folder;
    // The three files in the top folder give three outcomes: apple.txt finds its name taken,
    // avocado.txt finds a/ free for it, and .profile has the key ".", so its target folder is the
    // one it is in.
    folder.Write("apple.txt", "new");
    folder.Write("a/apple.txt", "old");
    folder.Write("avocado.txt", "avocado");
    folder.Write(".profile", "profile");
    RunOptions options;
    options.Environment = FakeFs(settings);
    std::vector<std::string> order = e2e::ListingOrder(folder.Path());
    e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"}, options);
    // .profile is left out of the expected moves: it is reported on standard error without a
    // "moved to" line before it.
    EXPECT_EQ(result.Out,
              FirstCharHeading + "*...\n" +
                  ReportLines(order, folder.Text(), FirstByte, {"apple.txt", "avocado.txt"}) +
                  "Finished !\n");
    // The dot-file's key names the folder itself: no move onto itself is tried.
    std::string err = e2e::NotMovedLines(order, {"apple.txt", ".profile"}, "File exists");
    const std::string ontoItself = "file: .profile not moved: File exists";
    // Both lines were first built with one reason so that they come in listing order; here the
    // text for .profile is swapped in wherever that line landed. If it were absent, find would
    // give npos and replace would throw, ending the test.
    err.replace(err.find(ontoItself), ontoItself.size(),
                "file: .profile not moved: its key names the folder itself");
    // Three files were looked at, and apple.txt and .profile stayed: 2 of 3. The folder "a" does
    // not count.
    EXPECT_EQ(result.Err, err + e2e::StayedCount(2, 3));
    EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "new"},
                                   {".profile", "profile"},
                                   {"a/", ""},
                                   {"a/apple.txt", "old"},
                                   {"a/avocado.txt", "avocado"}}));
  }
}

TEST(Moves, NoWayOfMovingReplacesALinkAtTheTargetNameNotEvenADanglingOne) {
  // A dangling link looks like a free name to anything that follows it.
  for (const auto& [way, settings] : MoveWays) {
    for (bool keepBoth : {false, true}) {
      SCOPED_TRACE(std::string(way) + (keepBoth ? ", --keep-both" : ""));
      TempFolder folder;
      folder.Write("report.pdf", "report");
      folder.MakeFolder("pdf");
      // "nowhere" does not exist, so a check that follows the link finds no file, while link and
      // rename act on the name itself. The name has to count as taken.
      fs::create_symlink("nowhere", folder.Path() / "pdf" / "report.pdf");
      RunOptions options;
      options.Environment = FakeFs(settings);
      // "--" fills the option's place when there is none to give, so the other arguments keep
      // their positions in both rounds.
      std::vector<std::string> arguments = {keepBoth ? "--keep-both" : "--", folder.Text(), "*",
                                            "-t"};
      e2e::RunResult result = RunMurv(arguments, options);
      std::string heading =
          "Processing, sort by file extention *...\nfile: report.pdf moved to: " + folder.Text() +
          "/pdf/\n";
      Tree expected = {{"pdf/", ""}, {"pdf/report.pdf@", "nowhere"}};
      if (keepBoth) {
        // The first alternative name is numbered 2, with the number before the extension: "report
        // (2).pdf".
        EXPECT_EQ(result.Out, heading + "file: report.pdf kept as: report (2).pdf\nFinished !\n");
        EXPECT_EQ(result.Err, "");
        expected["pdf/report (2).pdf"] = "report";
      } else {
        EXPECT_EQ(result.Out, heading + "Finished !\n");
        EXPECT_EQ(result.Err, "file: report.pdf not moved: File exists\n" + e2e::StayedCount(1, 1));
        expected["report.pdf"] = "report";
      }
      EXPECT_EQ(folder.Tree(), expected);
    }
  }
}

TEST(Moves, AMoveCutShortBetweenLinkAndUnlinkIsFinishedByTheNextRun) {
  TempFolder folder;
  folder.Write("report.pdf", "report");
  folder.Write(".profile", "profile");
  RunOptions killed;
  // Refusing the no-replace rename pushes the program to link and unlink, the way of moving that
  // has a point where the file has two names. The kill falls right after the first link.
  killed.Environment = FakeFs({"MURV_FAKE_NO_NOREPLACE=1", "MURV_FAKE_KILL_AFTER_LINK=1"});
  // 128 + SIGKILL is 137, the way shells give a death by signal. Any other status means the kill
  // did not happen and the rest would prove nothing.
  EXPECT_EQ(RunMurv({folder.Text(), "*", "-t"}, killed).Status, 128 + SIGKILL);
  // Killed between the two steps: the file is there under both names.
  ASSERT_TRUE(fs::exists(folder.Path() / "report.pdf"));
  ASSERT_TRUE(fs::exists(folder.Path() / "pdf" / "report.pdf"));
  RunOptions again;
  again.Environment = FakeFs({"MURV_FAKE_NO_NOREPLACE=1"});
  // The mask narrows the second run to the file that was cut short, so .profile stays where it is.
  e2e::RunResult result = RunMurv({folder.Text(), "*.pdf", "-t"}, again);
  EXPECT_EQ(result.Out, "Processing, sort by file extention *.pdf...\nfile: report.pdf moved to: " +
                            folder.Text() + "/pdf/\nFinished !\n");
  // No "File exists" here: the name in pdf/ is taken by the very same file, so the run has just
  // the old name left to remove.
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(),
            (Tree{{".profile", "profile"}, {"pdf/", ""}, {"pdf/report.pdf", "report"}}));
}

TEST(Undo, ASortKilledAtAnyMoveIsTakenBackWhole) {
  // Killed right after the link of the nth move, with the file under two
  // names: whatever had happened is in the journal.
  for (int n : {1, 2, 4}) {
    SCOPED_TRACE(n);
    TempFolder folder;
    // Each file holds its own name, so the tree comparison would also notice two files that came
    // back swapped.
    for (const char* name : {"a.txt", "b.txt", "c.pdf", "d.doc", "e"}) folder.Write(name, name);
    // "txt" was there before the sort, so the undo must leave it standing, even when empty, while
    // subfolders the sort made have to go.
    folder.MakeFolder("txt");
    const Tree before = folder.Tree();
    RunOptions killed;
    killed.Environment =
        FakeFs({"MURV_FAKE_NO_NOREPLACE=1", "MURV_FAKE_KILL_AFTER_LINK=" + std::to_string(n)});
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, killed).Status, 128 + SIGKILL);
    RunOptions undo;
    // The undo gets the same refusal of the no-replace rename, but no kill, so it also works by
    // link and unlink.
    undo.Environment = FakeFs({"MURV_FAKE_NO_NOREPLACE=1"});
    e2e::RunResult result = RunMurv({"--undo", folder.Text()}, undo);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(folder.Tree(), before);
  }
}

/// Five files of three keys, and a folder of the user's that one key names.
const Tree& KilledRunFixture(const TempFolder& folder) {
  for (const char* name : {"a.txt", "b.txt", "c.pdf", "d.doc", "e"}) folder.Write(name, name);
  folder.MakeFolder("txt");
  // The static tree is overwritten by the next call, so a caller must copy the result, as both
  // tests do with `const Tree before`, and not keep the reference.
  static Tree before;
  before = folder.Tree();
  return before;
}

/// Makes sure the journals' folder exists, so that a count of the
/// program's system calls starts with those of the sort itself.
void MakeJournalFolder() {
  TempFolder folder;
  folder.Write("warm-up.txt", "");
  // Sorting one file is enough to make the program write a journal. If this run failed, the counts
  // in the calling test could be off.
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}).Status, 0);
}

TEST(Undo, ASortKilledRightAfterCreatingAnySubfolderIsTakenBackWithoutIt) {
  // The subfolder's record is in the journal before the folder exists, so
  // that a kill right after its creation leaves no folder behind the undo.
  MakeJournalFolder();
  // Under -t the five files go to txt, pdf, doc and noExt. "txt" exists already, which leaves
  // three subfolders to create, so n runs from 1 to 3.
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    TempFolder folder;
    const Tree before = KilledRunFixture(folder);
    RunOptions killed;
    killed.Environment = FakeFs({"MURV_FAKE_KILL_AFTER_MKDIR=" + std::to_string(n)});
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, killed).Status, 128 + SIGKILL);
    // Proves that the killed run left something behind; without a change the undo below would pass
    // by doing nothing.
    ASSERT_NE(folder.Tree(), before);
    e2e::RunResult result = RunMurv({"--undo", folder.Text()});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(folder.Tree(), before);
  }
}

TEST(Undo, AnUndoKilledAtAnyMoveIsFinishedByTheNextWithoutALineForFilesBackAlready) {
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    TempFolder folder;
    const Tree before = KilledRunFixture(folder);
    // A complete sort comes first, so that the kill below falls in the undo.
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}).Status, 0);
    RunOptions killed;
    // Here the count is of the undo's own renames: after n of them, n files are back and the
    // journal still has to serve a second undo.
    killed.Environment = FakeFs({"MURV_FAKE_KILL_AFTER_RENAME=" + std::to_string(n)});
    ASSERT_EQ(RunMurv({"--undo", folder.Text()}, killed).Status, 128 + SIGKILL);
    e2e::RunResult result = RunMurv({"--undo", folder.Text()});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    // A line for each of the five files that is not back yet, no more.
    EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 2 + 5 - n) << result.Out;
    EXPECT_EQ(folder.Tree(), before);
  }
}

TEST(Journal, LivesUnderTheHomeFolderWhereXdgStateHomeIsUnsetOrRelative) {
  for (const char* state : {"XDG_STATE_HOME=", "XDG_STATE_HOME=relative/state"}) {
    SCOPED_TRACE(state);
    TempFolder home, folder;
    folder.Write("apple.txt", "apple");
    RunOptions options;
    options.Environment = {state, "HOME=" + home.Text()};
    // Starting in the home folder means that a relative state path, if it were honoured, would
    // show up as home/relative, which is checked below.
    options.WorkingDirectory = home.Text();
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-a"}, options).Status, 0);
    std::vector<std::string> journals;
    // The iterator throws if the folder is missing, so a journal kept anywhere else fails the test
    // here.
    for (const auto& entry : fs::directory_iterator(home.Path() / ".local" / "state" / "murv"))
      if (entry.path().extension() == ".journal") journals.push_back(entry.path().filename());
    EXPECT_EQ(journals.size(), 1u);
    EXPECT_FALSE(fs::exists(home.Path() / "relative"));
    // Runs with the same environment, as the undo has to find the journal by the same rules that
    // placed it.
    EXPECT_EQ(RunMurv({"--undo", folder.Text()}, options).Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
  }
}

TEST(Journal, AJournalThatFillsUpIsReportedOnceAndTheSortGoesOn) {
  // More files than one batch of records, so that several writes fail.
  TempFolder folder;
  const char* const endings[] = {".txt", ".pdf", ""};
  for (int i = 0; i < 2500; ++i) {
    std::string name = "f";
    // The endings take turns: f0.txt, f1.pdf, f2, f3.txt and so on, so the files spread over the
    // keys txt, pdf and noExt.
    folder.Write(name.append(std::to_string(i)).append(endings[i % 3]), "");
  }
  for (int writes : {0, 1, 3}) {
    SCOPED_TRACE(writes);
    RunOptions options;
    options.Environment = FakeFs({"MURV_FAKE_FULL_AFTER_WRITES=" + std::to_string(writes)});
    e2e::RunResult result = RunMurv({folder.Text(), "*", "-t"}, options);
    EXPECT_EQ(result.Status, 0);
    // Heading and closing line plus one line per file: the sort went through all 2500 although its
    // journal had failed.
    EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 2 + 2500);
    // One line in all, however many later writes would have failed too.
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    // A journal that got its first records says where it ends instead.
    EXPECT_EQ(result.Err.find(writes == 0 ? "murv: this sort cannot be undone: "
                                          : "murv: the journal of this sort ends here, so the "
                                            "moves after this line cannot be undone: "),
              0u)
        << result.Err;
    EXPECT_NE(result.Err.find(": No space left on device\n"), std::string::npos) << result.Err;
    Tree tree = folder.Tree();
    // 2500 files and the three subfolders, which have entries of their own in the tree. A file
    // lost or left out would change the sum or one of the names checked next.
    EXPECT_EQ(tree.size(), 2500u + 3u);
    EXPECT_EQ(tree.count("txt/f0.txt") + tree.count("pdf/f1.pdf") + tree.count("noExt/f2"), 3u);
    // Back to unsorted for the next round.
    for (const char* key : {"txt", "pdf", "noExt"}) {
      for (const auto& entry : fs::directory_iterator(folder.Path() / key))
        fs::rename(entry.path(), folder.Path() / entry.path().filename());
      // fs::remove deletes a folder only when it is empty, so a file overlooked by the loop above
      // would raise an error instead of vanishing.
      fs::remove(folder.Path() / key);
    }
  }
}

TEST(Moves, AMoveToAnotherFileSystemIsNotAttempted) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempFolder folder;
  folder.Write("report.pdf", "report");
  folder.MakeFolder("pdf");
  fs::path pdf = folder.Path() / "pdf";
  // Mounting over the existing "pdf" puts the target folder on another file system than the file,
  // where neither a rename nor a link can reach.
  if (mount("murv-test", pdf.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-t"});
  // Read while the tmpfs is still mounted: after the unmount "pdf" shows the folder underneath,
  // which says nothing about a copy left in the tmpfs. Unmounting before the checks also keeps a
  // failed one from leaving the mount behind.
  bool empty = fs::is_empty(pdf);
  umount(pdf.c_str());
  EXPECT_EQ(result.Err,
            "file: report.pdf not moved: Invalid cross-device link\n" + e2e::StayedCount(1, 1));
  EXPECT_TRUE(empty);
  EXPECT_EQ(folder.Tree(), (Tree{{"report.pdf", "report"}, {"pdf/", ""}}));
}

/// Runs a date pass over `folder` with the birth time hidden, so that the
/// modification time stands in for it, and the given locale settings.
e2e::RunResult DatePassWithoutBirthTime(const TempFolder& folder, std::vector<std::string> locale) {
  locale.push_back("MURV_FAKE_NO_BTIME=1");
  // Pins the time zone, so the day in a folder's name does not depend on the machine. A time at
  // midnight UTC, as one test uses, would fall on the day before in any zone west of it.
  locale.push_back("TZ=UTC0");
  RunOptions options;
  options.Environment = FakeFs(locale);
  return RunMurv({folder.Text(), "*", "-d"}, options);
}

TEST(DatePass, TheModificationTimeStandsInForAMissingBirthTime) {
  TempFolder folder;
  folder.Write("report.pdf", "report");
  SetModified(folder.Path() / "report.pdf", 1323176732);  // 6 December 2011, 13:05 UTC
  e2e::RunResult result = DatePassWithoutBirthTime(folder, {"LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ(result.Out, DateHeading + "*...\nfile: report.pdf moved to: " + folder.Text() +
                            "/06.12.2011/\nFinished !\n");
  EXPECT_EQ(folder.Tree(), (Tree{{"06.12.2011/", ""}, {"06.12.2011/report.pdf", "report"}}));
}

TEST(DatePass, ADryRunEndsAtAFileWithoutADateAsTheRealRunDoes) {
  TempFolder folder;
  folder.Write("new.txt", "new");
  folder.Write("old.txt", "old");
  SetModified(folder.Path() / "new.txt", 1323176732);
  // One second before 1980 begins in UTC, which the program turns down as a date, while new.txt
  // has one it takes.
  SetModified(folder.Path() / "old.txt", 315532799);  // 31 December 1979, 23:59:59 UTC
  Tree before = folder.Tree();
  RunOptions options;
  options.Environment = FakeFs({"MURV_FAKE_NO_BTIME=1", "TZ=UTC0", "LC_ALL=C"});
  // The dry run goes first: it leaves the folder as it was, so the real run meets the same files
  // in the same order and the two outputs can be compared whole, whichever file is listed first.
  e2e::RunResult preview = RunMurv({"-n", folder.Text(), "*", "-d"}, options);
  EXPECT_EQ(folder.Tree(), before);
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-d"}, options);
  EXPECT_EQ(preview.Out, result.Out);
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(preview.Status, 1);
  // The report names a code position, which differs; its lines do not.
  EXPECT_EQ(preview.Err.substr(0, preview.Err.find(" at ")),
            result.Err.substr(0, result.Err.find(" at ")));
  EXPECT_EQ(preview.Err.substr(0, preview.Err.find('\n') + 1),
            "file: old.txt has no usable creation date\n");
}

TEST(DatePass, ALinkIsDatedByItsOwnTimeNotItsTargets) {
  TempFolder folder;
  folder.Write("old.txt", "old");
  SetModified(folder.Path() / "old.txt", 1110844800);  // 15 March 2005
  fs::create_symlink("old.txt", folder.Path() / "link");
  // Must stamp the link and not old.txt, or both entries would end up under the one date.
  SetModified(folder.Path() / "link", 1323176732);  // 6 December 2011
  e2e::RunResult result = DatePassWithoutBirthTime(folder, {"LC_ALL=de_DE.UTF-8"});
  // The link moves with its target text unchanged, so "old.txt" no longer leads anywhere from its
  // new folder. The tree records the text, not what it leads to.
  EXPECT_EQ(folder.Tree(), (Tree{{"15.03.2005/", ""},
                                 {"15.03.2005/old.txt", "old"},
                                 {"06.12.2011/", ""},
                                 {"06.12.2011/link@", "old.txt"}}));
}

TEST(DatePass, TheFormatFollowsEachLocaleVariable) {
  struct Case {
    std::vector<std::string> settings;
    const char* folder;
  };
  // An empty variable counts as unset; LC_ALL outranks LC_TIME, which
  // outranks LANG.
  const Case cases[] = {
      {{"LC_ALL=de_DE.UTF-8", "LC_TIME=", "LANG="}, "06.12.2011"},
      {{"LC_ALL=", "LC_TIME=de_DE.UTF-8", "LANG=en_US.UTF-8"}, "06.12.2011"},
      {{"LC_ALL=", "LC_TIME=", "LANG=de_DE.UTF-8"}, "06.12.2011"},
      {{"LC_ALL=", "LC_TIME=sv_SE.UTF-8", "LANG=de_DE.UTF-8"}, "2011-12-06"},
      {{"LC_ALL=C", "LC_TIME=de_DE.UTF-8", "LANG=de_DE.UTF-8"}, "12.06.11"},
  };
  for (const Case& c : cases) {
    // Uses the first three settings by position, so each case has to list LC_ALL, LC_TIME and
    // LANG, also where they are empty. In the Swedish case LC_ALL is empty, LC_TIME decides, and
    // the German LANG is passed over: 2011-12-06.
    SCOPED_TRACE(c.settings[0] + " " + c.settings[1] + " " + c.settings[2]);
    TempFolder folder;
    folder.Write("report.pdf", "report");
    SetModified(folder.Path() / "report.pdf", 1323176732);
    std::vector<std::string> settings = c.settings;
    // Set to empty in every case, so that the three variables of the table are the locale settings
    // that vary.
    settings.push_back("LC_CTYPE=");
    DatePassWithoutBirthTime(folder, settings);
    EXPECT_TRUE(fs::exists(folder.Path() / c.folder / "report.pdf"));
  }
}

TEST(Terminal, EachStreamShowsControlBytesAsQuestionMarksOnlyWhenItIsATerminal) {
  TempFolder folder;
  const std::string name = "x\x1b]0;owned\x07\x7f\nname";
  // Four control bytes become four question marks: escape after the x, then bell, delete and
  // newline in a row. The printable "]0;owned" between them stays as it is.
  const std::string shown = "x?]0;owned???name";
  folder.Write(name, "x");
  // The taken name makes the move fail, which does two things: the name appears on both streams,
  // and the file stays put, so all four combinations can run on one folder.
  folder.Write("x/" + name, "taken");
  // Each stream by its own kind, whatever the other one is.
  for (bool outTerminal : {true, false}) {
    for (bool errTerminal : {true, false}) {
      SCOPED_TRACE(std::string("standard output ") + (outTerminal ? "a terminal" : "a file") +
                   ", standard error " + (errTerminal ? "a terminal" : "a file"));
      RunOptions options;
      options.Output = outTerminal ? Stdout::Terminal : Stdout::Capture;
      options.StderrTerminal = errTerminal;
      e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"}, options);
      EXPECT_EQ(result.Out, FirstCharHeading + "*...\nfile: " + (outTerminal ? shown : name) +
                                " moved to: " + folder.Text() + "/x/\nFinished !\n");
      EXPECT_EQ(result.Err, "file: " + (errTerminal ? shown : name) + " not moved: File exists\n" +
                                e2e::StayedCount(1, 1));
      EXPECT_EQ(result.Status, 0);
    }
  }
}

TEST(Terminal, OutputToATerminalIsWrittenLineByLine) {
  TempFolder folder;
  for (int i = 0; i < 5; ++i) folder.Write("file" + std::to_string(i) + ".txt", "");
  // The count file gets a folder of its own; in the sorted folder the mask "*" would match it as
  // well.
  TempFolder counts;
  for (Stdout output : {Stdout::Terminal, Stdout::Capture}) {
    std::string countFile = (counts.Path() / "writes").string();
    RunOptions options;
    options.Output = output;
    options.Environment = FakeFs({"MURV_FAKE_COUNT_WRITES=" + countFile});
    e2e::RunResult result = RunMurv({folder.Text(), "*", "-t"}, options);
    long lines = std::count(result.Out.begin(), result.Out.end(), '\n');
    std::ifstream in(countFile);
    // Stays -1 if the count file cannot be opened, which sets a missing count apart from a count
    // of 0.
    long writes = -1;
    in >> writes;
    // Heading, five files, closing line: one write each on a terminal,
    // one write for all of them elsewhere.
    EXPECT_EQ(lines, 7);
    EXPECT_EQ(writes, output == Stdout::Terminal ? 7 : 1);
    // Sort back up for the second run.
    for (int i = 0; i < 5; ++i) {
      std::string name = "file" + std::to_string(i) + ".txt";
      fs::rename(folder.Path() / "txt" / name, folder.Path() / name);
    }
    // The next round has to start without "txt", as the first one did, so that both runs do the
    // same work and differ just in where the output goes.
    fs::remove(folder.Path() / "txt");
  }
}

}  // namespace
