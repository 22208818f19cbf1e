/*
 * Runs WalkTree and the functions that open folders on real folders in a temporary place. The
 * fixture makes a fresh top folder for each test; Folders fills it, and Walk opens it, records
 * visits and skips as lines of text and closes it again. Tests compare those lines, or hook in
 * callbacks of their own to look at listings, count descriptors or change the tree in the middle
 * of a walk. The last test leaves the walk aside and reopens a recorded path after the tree was
 * changed.
 */
#include "sorting/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// A fresh folder for one test, removed with what it holds afterwards.
class TreeWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "murv-walk-XXXXXX").string();
    // mkdtemp writes the chosen name over the Xs, so it needs the string's own writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The walked folder lies one level below the root, which leaves room beside it for things a
    // walk must not reach.
    top_ = root_ / "top";
    fs::create_directory(top_);
  }
  void TearDown() override {
    // Mounts go first: a mount point cannot be removed while in use, and the removal below would
    // delete through a bind mount. MNT_DETACH works even on a busy mount.
    for (const fs::path& mount : mounts_) umount2(mount.c_str(), MNT_DETACH);
    std::error_code ignored;
    // A folder without permissions could not be emptied by an ordinary user. In tests without this
    // folder the call fails, and the error is ignored.
    fs::permissions(top_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  void Folders(std::initializer_list<const char*> paths) {
    for (const char* path : paths) fs::create_directories(top_ / path);
  }

  /// What a walk of the top with `walk` visits and skips, one line each.
  std::vector<std::string> Walk(TreeWalk walk = {}) {
    std::vector<std::string> seen;
    // The test's own callback is kept aside, because Visit is replaced next; the new one calls it
    // before it records the line.
    auto also = walk.Visit;
    walk.Visit = [&](WalkedFolder& folder) {
      if (also) also(folder);
      seen.push_back("visit " + std::string(folder.Below));
    };
    // Replaces a Skipped callback set by the test, so a test that needs its own must call WalkTree
    // directly.
    walk.Skipped = [&](std::string_view below, const std::string& reason) {
      seen.push_back("skip " + std::string(below) + ": " + reason);
    };
    Folder top;
    std::string reason;
    // EXPECT instead of ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(OpenFolder(top_.string(), top, reason)) << reason;
    WalkTree(top, walk);
    CloseFolder(top);
    return seen;
  }

  fs::path root_, top_;
  // Mount points for TearDown to release; a test adds each one right after mounting it, so that a
  // later failure leaves none behind.
  std::vector<fs::path> mounts_;
};

/// Descriptors the process holds open now.
std::size_t OpenDescriptors() {
  // The iterator's own descriptor is counted too. This cancels out, as only differences between
  // two counts are used.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(TreeWalkTest, TakesEachFolderBeforeItsSubfoldersInByteOrderAndEntersNoLink) {
  Folders({"b", "a/z", "a/y/deep", "a-x", "A"});
  fs::create_directory(root_ / "outside");
  std::ofstream(top_ / "file.txt") << "x";
  fs::create_directory_symlink("a", top_ / "link-in");
  fs::create_directory_symlink(root_ / "outside", top_ / "a" / "link-out");
  // The order holds within each folder, not across whole paths: "-" sorts before "/", so sorted
  // paths would put a-x ahead of a/y. Links give no line at all, not even a skip.
  std::vector<std::string> expected = {"visit ",         "visit A",   "visit a",   "visit a/y",
                                       "visit a/y/deep", "visit a/z", "visit a-x", "visit b"};
  EXPECT_EQ(Walk(), expected);
}

TEST_F(TreeWalkTest, HandsEachVisitTheWholeListingAndTheIdentityOfItsFolder) {
  Folders({"sub/deeper"});
  std::ofstream(top_ / "a.txt") << "a";
  std::ofstream(top_ / "sub" / "b.jpg") << "b";
  std::ofstream(top_ / "sub" / ".hidden") << "h";
  Folder sub;
  std::string reason;
  ASSERT_TRUE(OpenFolder((top_ / "sub").string(), sub, reason)) << reason;
  // Read through a separate opening of the folder, to be compared with what the walk reports for
  // it.
  EntryIdentity subIdentity;
  ASSERT_TRUE(ReadFolderIdentity(sub, subIdentity));
  CloseFolder(sub);
  std::vector<std::string> listings;
  TreeWalk walk;
  walk.Visit = [&](WalkedFolder& folder) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < folder.Listing.Ends.size(); ++i)
      if (NameAt(folder.Listing, i) != "." && NameAt(folder.Listing, i) != "..")
        names.emplace_back(NameAt(folder.Listing, i));
    // The order of the names in a listing is not part of what is tested, so they are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    std::string line(folder.Below);
    for (const std::string& name : names) line += " " + name;
    listings.push_back(line);
    if (folder.Below.empty()) {
      // The top is opened by the caller, and the walk reports no identity for it.
      EXPECT_EQ(folder.Identity.Parts, 0u);
    } else if (folder.Below == "sub") {
      EXPECT_EQ(MatchIdentity(subIdentity, folder.Identity), IdentityMatch::Same);
    }
  };
  Walk(walk);
  EXPECT_EQ(listings,
            (std::vector<std::string>{" a.txt sub", "sub .hidden b.jpg deeper", "sub/deeper"}));
}

TEST_F(TreeWalkTest, NeverEntersAFolderItIsToldToKeepOutOf) {
  Folders({"journals/inner", "photos"});
  Folder journals;
  std::string reason;
  ASSERT_TRUE(OpenFolder((top_ / "journals").string(), journals, reason)) << reason;
  TreeWalk walk;
  // The folder is known by its identity, not by its name. It gives neither a visit nor a skip, and
  // what lies inside it is not reached either.
  walk.NeverEnter.emplace_back();
  ASSERT_TRUE(ReadFolderIdentity(journals, walk.NeverEnter.back()));
  CloseFolder(journals);
  EXPECT_EQ(Walk(walk), (std::vector<std::string>{"visit ", "visit photos"}));
}

TEST_F(TreeWalkTest, ADeepTreeIsWalkedWholeWithinTheBudget) {
  // A chain twelve deep with a leaf beside each link: coming back up, each
  // closed folder must be opened again to reach its leaf.
  std::string chain;
  // Each round adds a leaf "s" and a link "c" to the end of the chain: first s and c, then c/s and
  // c/c, and so on. As c sorts before s, the leaves come up only on the way back.
  for (int depth = 0; depth < 12; ++depth) {
    fs::create_directories(top_ / chain / "s");
    chain += chain.empty() ? "c" : "/c";
    fs::create_directories(top_ / chain);
  }
  // Taken before Walk opens the top, so that the top counts towards the budget.
  std::size_t before = OpenDescriptors();
  std::size_t most = 0;
  TreeWalk walk;
  walk.OpenBudget = 4;
  auto count = [&](WalkedFolder&) { most = std::max(most, OpenDescriptors() - before); };
  std::vector<std::string> budgeted, open;
  walk.Visit = count;
  budgeted = Walk(walk);
  // The top, opened by the test, is one of the four.
  EXPECT_LE(most, 4u);
  // The lower bound shows that the walk really holds folders open and the count is not idle.
  EXPECT_GE(most, 3u);
  // More than the tree can use, so no folder has to be closed and reopened; both walks must give
  // the same lines.
  walk.OpenBudget = 1000;
  open = Walk(walk);
  EXPECT_EQ(budgeted, open);
  // The top, twelve links and twelve leaves.
  EXPECT_EQ(open.size(), 1u + 12u + 12u);
  EXPECT_EQ(open.back(), "visit s");
  for (const std::string& line : open) EXPECT_EQ(line.rfind("skip", 0), std::string::npos) << line;
}

TEST_F(TreeWalkTest, AFolderReplacedWhileClosedIsNotEnteredAgain) {
  Folders({"c/c/c/c/c/c", "c/s", "c/c/s"});
  TreeWalk walk;
  walk.OpenBudget = 4;
  std::vector<std::string> seen;
  // With four folders open at most, the upper ones are closed by the time the sixth c is visited.
  // The swap then puts new folders under the old names, which only their identities can tell
  // apart.
  walk.Visit = [&](WalkedFolder& folder) {
    std::string_view below = folder.Below;
    seen.push_back(std::string(below));
    if (below == "c/c/c/c/c/c") {
      // Swapped for a look-alike while the walk is deep inside it.
      fs::rename(top_ / "c", top_ / "old");
      fs::create_directories(top_ / "c/c/s");
      fs::create_directories(top_ / "c/s");
    }
  };
  std::vector<std::string> skipped;
  walk.Skipped = [&](std::string_view below, const std::string& reason) {
    skipped.push_back(std::string(below) + ": " + reason);
  };
  Folder top;
  std::string reason;
  ASSERT_TRUE(OpenFolder(top_.string(), top, reason)) << reason;
  WalkTree(top, walk);
  CloseFolder(top);
  // Every s lies on the way back up, so a visit to one would mean that a replaced folder was
  // entered.
  for (const std::string& below : seen) EXPECT_TRUE(below.empty() || below.back() != 's') << below;
  ASSERT_FALSE(skipped.empty());
  EXPECT_NE(skipped.front().find("replaced"), std::string::npos) << skipped.front();
}

TEST_F(TreeWalkTest, NeverEntersAnotherMount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Folders({"a/inner", "bound", "tmp", "z"});
  if (mount("tmpfs", (top_ / "tmp").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  mounts_.push_back(top_ / "tmp");
  // Gives the mount something to show: if the walk entered it, a line for tmp/inside would appear.
  fs::create_directory(top_ / "tmp" / "inside");
  // A bind mount of a folder of the same file system keeps its device.
  ASSERT_EQ(mount((top_ / "a").c_str(), (top_ / "bound").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  mounts_.push_back(top_ / "bound");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"visit ", "visit a", "visit a/inner", "visit z"}));
}

TEST_F(TreeWalkTest, AFolderThatMayNotBeListedIsNamedAndTheWalkGoesOn) {
  Folders({"locked/inner", "open"});
  fs::permissions(top_ / "locked", fs::perms::none);
  std::vector<std::string> expected = {"visit ", "skip locked: Permission denied", "visit open"};
  if (geteuid() != 0) {
    EXPECT_EQ(Walk(), expected);
    return;
  }
  // Root reads every folder: the walk runs as the user nobody instead.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  // Only the child gives up its rights; the parent stays root and can still clean up.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipes[0]);
    // The group goes first, because after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string text;
    for (const std::string& line : Walk()) text += line + "\n";
    // _exit keeps the child from running the rest of the test program. Failed checks in the child
    // do not reach the parent; only the text and the exit code do.
    _exit(write(pipes[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  // While the parent held this end open, the read below would never see the end of the data.
  close(pipes[1]);
  std::string text;
  char buffer[512];
  // Read to the end before waiting, or a child blocked on a full pipe would never exit.
  for (ssize_t got; (got = read(pipes[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  EXPECT_EQ(text, want);
}

/// The path from `top` down `names` as a walk records it: each name with
/// the identity of its folder.
std::vector<PathStep> RecordPath(const Folder& top, std::vector<std::string> names) {
  std::vector<PathStep> steps;
  Folder at = top;
  std::string reason;
  for (const std::string& name : names) {
    Folder next;
    EXPECT_EQ(OpenSubfolder(at, name, next, reason), SubfolderOpen::Opened) << reason;
    steps.push_back({name, {}});
    EXPECT_TRUE(ReadFolderIdentity(next, steps.back().Identity));
    // Folders on the way are closed once the next is open, but never top, which belongs to the
    // caller.
    if (at.Descriptor != top.Descriptor) CloseFolder(at);
    at = next;
  }
  if (at.Descriptor != top.Descriptor) CloseFolder(at);
  return steps;
}

TEST_F(TreeWalkTest, OpensAFolderDownAPathOnlyWhileEachFolderIsTheOneItWas) {
  struct Change {
    const char* Name;
    // Null means that nothing is changed, the one case in which opening must succeed.
    void (*Make)(const fs::path& top);
  };
  const Change changes[] = {
      {"none", nullptr},
      {"a look-alike in its place",
       [](const fs::path& top) {
         // The new folder even holds a file of the same name, so names alone would not reveal the
         // swap.
         fs::rename(top / "DCIM" / "100APPLE", top / "DCIM" / "moved");
         fs::create_directory(top / "DCIM" / "100APPLE");
         std::ofstream(top / "DCIM" / "100APPLE" / "IMG_0001.JPG") << "other";
       }},
      {"a link to it in its place",
       [](const fs::path& top) {
         // The link leads to the very folder that was recorded, so its identity would match if the
         // link were followed.
         fs::rename(top / "DCIM" / "100APPLE", top / "DCIM" / "moved");
         fs::create_directory_symlink("moved", top / "DCIM" / "100APPLE");
       }},
      {"a folder above it swapped",
       [](const fs::path& top) {
         // The last folder is still the recorded one, but its parent is new: checking only the end
         // of the path would let this pass.
         fs::rename(top / "DCIM", top / "old");
         fs::create_directories(top / "DCIM");
         fs::rename(top / "old" / "100APPLE", top / "DCIM" / "100APPLE");
       }},
      {"gone", [](const fs::path& top) { fs::rename(top / "DCIM", top / "elsewhere"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Name);
    fs::remove_all(top_);
    Folders({"DCIM/100APPLE", "DCIM/101APPLE"});
    std::ofstream(top_ / "DCIM" / "100APPLE" / "IMG_0001.JPG") << "photo";
    Folder top;
    std::string reason;
    ASSERT_TRUE(OpenFolder(top_.string(), top, reason)) << reason;
    // Recorded before the change, while top stays open across it.
    std::vector<PathStep> steps = RecordPath(top, {"DCIM", "100APPLE"});
    if (change.Make) change.Make(top_);
    Folder folder;
    bool opened = OpenByIdentity(top, steps, folder, reason);
    if (!change.Make) {
      ASSERT_TRUE(opened) << reason;
      FileHandle photo = OpenEntryForReading(folder, "IMG_0001.JPG");
      EXPECT_NE(photo, NoFile);
      if (photo != NoFile) CloseFile(photo);
      CloseFolder(folder);
    } else {
      EXPECT_FALSE(opened);
      // A missing folder gives the same reason as a replaced one, not the system's own error.
      EXPECT_EQ(reason, ReplacedReason);
    }
    CloseFolder(top);
  }
}
}  // namespace
