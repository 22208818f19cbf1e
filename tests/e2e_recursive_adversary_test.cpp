// Sorting a tree with -r where the tree works against the sort: key
// subfolders that are also folders to sort, and the dry run and the undo of
// each such case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

namespace {

// 15 July 2019 and 15 January 2020, noon UTC: the same month in any time zone.
constexpr time_t July2019 = 1563192000;
constexpr time_t January2020 = 1579089600;

void SetModified(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// The dry run first, then the real run, then the dry undo and the undo,
/// each of `arguments` (the options, FOLDER, MASK and SWITCH): a dry run
/// changes nothing and says what the real one does, and the undo gives the
/// tree back whole. Gives the real run's result for the caller's checks.
RunResult DryRealAndUndo(const TempFolder& folder, std::vector<std::string> arguments) {
  StateFolder state;
  const auto before = Manifest(folder.Path());
  std::vector<std::string> dry = arguments;
  dry.insert(dry.begin(), "-n");
  RunResult preview = RunMurv(dry, state.Options());
  EXPECT_EQ(Manifest(folder.Path()), before);
  RunResult result = RunMurv(arguments, state.Options());
  const std::string closing = "Finished !\n";
  const std::string dryClosing = "Finished ! (dry run: nothing was moved)\n";
  EXPECT_EQ(
      preview.Out.substr(0, preview.Out.size() - std::min(preview.Out.size(), dryClosing.size())),
      result.Out.substr(0, result.Out.size() - std::min(result.Out.size(), closing.size())));
  EXPECT_EQ(preview.Err, result.Err);
  EXPECT_EQ(preview.Status, result.Status);
  const auto sorted = Manifest(folder.Path());
  RunResult dryUndo = RunMurv({"-n", "--undo", folder.Text()}, state.Options());
  EXPECT_EQ(Manifest(folder.Path()), sorted);
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(dryUndo.Out.substr(0, dryUndo.Out.rfind("Finished")),
            undone.Out.substr(0, undone.Out.rfind("Finished")));
  EXPECT_EQ(dryUndo.Err, undone.Err);
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(Manifest(folder.Path()), before);
  return result;
}

// A key's subfolder that is also a folder to sort: a file in it that
// belongs elsewhere moves out and frees its name there, before a file of a
// folder visited later moves in under that name. The dry run must know the
// name is free, as the real run finds it, with or without --keep-both and
// whatever the bytes of the file that left; and so must the dry undo, in
// which the newcomer leaves first and frees the name for the file that
// left.
TEST(RecursiveAdversary, ANameFreedInAKeysSubfolderIsFreeInTheDryRunToo) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* Name;
    bool KeepBoth;
    const char* LeavingBytes;
  };
  for (const Case& c : {Case{"other bytes", false, "old"}, Case{"--keep-both", true, "old"},
                        Case{"the same bytes", false, "new"}}) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    folder.Write("2019-07/IMG.JPG", c.LeavingBytes);
    SetModified(folder.Path() / "2019-07" / "IMG.JPG", January2020);
    folder.Write("DCIM/IMG.JPG", "new");
    SetModified(folder.Path() / "DCIM" / "IMG.JPG", July2019);
    std::vector<std::string> arguments = {"-r",      "--date-source", "modified", "--date-format",
                                          "yyyy-MM", folder.Text(),   "*",        "-d"};
    if (c.KeepBoth) arguments.insert(arguments.begin(), "--keep-both");
    RunResult result = DryRealAndUndo(folder, arguments);
    const std::string f = folder.Text();
    EXPECT_EQ(result.Out,
              "Processing, sort by file creation date *...\n"
              "file: 2019-07/IMG.JPG moved to: " +
                  f + "/2020-01/\nfile: DCIM/IMG.JPG moved to: " + f + "/2019-07/\nFinished !\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
  }
}

// A file whose twin in the key's subfolder is the same file under another
// name (a hard link of the user's): the sort moves it by removing its old
// name. Killed before any change, the undo must give back both names,
// neither taking away the one in the key's subfolder nor forgetting the
// one the sort removed.
TEST(RecursiveAdversary, ASortKilledAtAnyStepGivesBackBothNamesOfAHardLinkedFile) {
  SKIP_ON_WINDOWS();
  int step = 1;
  for (; step < 100; ++step) {
    SCOPED_TRACE("killed before change " + std::to_string(step));
    TempFolder folder;
    StateFolder state;
    folder.Write("a/x.JPG", "x");
    folder.Write("a/y.JPG", "y");
    folder.Write("b/z.JPG", "z");
    folder.Write("JPG/z.JPG", "another z");
    fs::create_hard_link(folder.Path() / "a" / "y.JPG", folder.Path() / "JPG" / "y.JPG");
    fs::create_hard_link(folder.Path() / "b" / "z.JPG", folder.Path() / "JPG" / "z (2).JPG");
    const auto before = Manifest(folder.Path());
    RunOptions killing = state.Options({"MURV_FAKE_KILL_AT=" + std::to_string(step),
                                        std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    RunResult killed = RunMurv({"--keep-both", "-r", folder.Text(), "*", "-t"}, killing);
    RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(undone.Err.find(" not moved back: "), std::string::npos) << undone.Err;
    EXPECT_EQ(Manifest(folder.Path()), before);
    EXPECT_EQ(fs::hard_link_count(folder.Path() / "a" / "y.JPG"), 2u);
    EXPECT_EQ(fs::hard_link_count(folder.Path() / "b" / "z.JPG"), 2u);
    if (killed.Status != 128 + SIGKILL) break;
  }
  EXPECT_GT(step, 4);
  EXPECT_LT(step, 100);
}

// A subfolder that may be listed but not searched: no file in it can be
// looked at or moved, so it is a folder murv may not read, named once,
// whatever the switch; the run goes on through the rest of the tree.
TEST(RecursiveAdversary, ASubfolderThatMayBeListedButNotSearchedIsNamedAndTheRunGoesOn) {
  SKIP_ON_WINDOWS();
  if (geteuid() != 0 || !e2e::CanRunAsNobody())
    GTEST_SKIP() << "a run as nobody needs the tests to run as root";
  struct Case {
    std::vector<std::string> Options;
    const char* Switch;
    const char* Key;  // nullptr: the day of the run
  };
  const std::vector<Case> cases = {
      {{}, "-t", "pdf"},
      {{}, "-a", "b"},
      {{"--date-source", "modified", "--date-format", "yyyy-MM"}, "-d", "2019-07"},
      // A date that cannot be read would end the whole run.
      {{}, "-d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Switch) + (c.Options.empty() ? "" : " " + c.Options[1]));
    TempFolder root;
    fs::permissions(root.Path(), fs::perms(0755));
    const fs::path f = root.Path() / "in";
    const std::string in = f.string();
    fs::create_directories(f / "listed" / "inner");
    fs::create_directories(f / "open");
    std::ofstream(f / "listed" / "a.pdf") << "a";
    std::ofstream(f / "listed" / "inner" / "c.pdf") << "c";
    std::ofstream(f / "open" / "b.pdf") << "b";
    SetModified(f / "open" / "b.pdf", July2019);
    for (const auto& entry : fs::recursive_directory_iterator(f))
      ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
    fs::permissions(f / "listed", fs::perms(0444));
    StateFolder state;
    fs::permissions(state.Path(), fs::perms::all);
    RunOptions options = state.Options();
    options.AsNobody = true;
    const auto before = Manifest(f);
    std::vector<std::string> arguments = c.Options;
    arguments.insert(arguments.begin(), "-r");
    arguments.insert(arguments.end(), {in, "*", c.Switch});
    std::vector<std::string> dry = arguments;
    dry.insert(dry.begin(), "-n");
    RunResult preview = RunMurv(dry, options);
    RunResult result = RunMurv(arguments, options);
    const std::string moved = "file: open/b.pdf moved to: " + in + "/";
    std::string lines = result.Out.substr(result.Out.find('\n') + 1);
    if (c.Key)
      EXPECT_EQ(lines, moved + c.Key + "/\nFinished !\n");
    else
      EXPECT_EQ(lines.substr(0, moved.size()), moved) << lines;
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), "Finished !\n");
    EXPECT_EQ(result.Err, "murv: cannot read folder " + in + "/listed: Permission denied\n");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(preview.Err, result.Err);
    EXPECT_EQ(preview.Out.substr(0, preview.Out.rfind("Finished")),
              result.Out.substr(0, result.Out.rfind("Finished")));
    RunResult undone = RunMurv({"--undo", in}, options);
    EXPECT_EQ(undone.Err, "");
    EXPECT_EQ(Manifest(f), before);
    fs::permissions(f / "listed", fs::perms(0755));
  }
}

}  // namespace
