// What a dry run foresees on Linux, and the journals' folder that must be the
// user's own: cases that need another user's files, mounts and permissions,
// run against the built program on real folders as root (and as nobody).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr uid_t Nobody = 65534;

#define REQUIRE_ROOT(what) \
  if (geteuid() != 0) GTEST_SKIP() << what << " needs the tests to run as root"

/// A folder that every user can reach, with nothing else in the way.
class OpenFolder : public TempFolder {
 public:
  OpenFolder() { fs::permissions(Path(), fs::perms(0755)); }
};

/// A run as nobody, its journals in a state folder of nobody's own.
RunOptions AsNobody(const TempFolder& state) {
  EXPECT_EQ(chown(state.Path().c_str(), Nobody, Nobody), 0);
  RunOptions options;
  options.AsNobody = true;
  options.Environment = {"XDG_STATE_HOME=" + state.Text()};
  return options;
}

/// A run that a folder's permissions bind: as nobody when the tests run as
/// root, whom no permission binds, else as the tests' own user.
RunOptions AsBoundUser(const TempFolder& state) {
  if (geteuid() == 0) return AsNobody(state);
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Text()};
  return options;
}

void Own(const fs::path& path, uid_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

/// Gives `path` to the user of AsBoundUser runs.
void GiveToBoundUser(const fs::path& path) {
  if (geteuid() == 0) Own(path, Nobody);
}

/// Output without its last line.
std::string AllButLastLine(const std::string& out) {
  std::size_t last = out.rfind('\n', out.size() - 2);
  return last == std::string::npos ? "" : out.substr(0, last + 1);
}

/// Runs `arguments` after -n and then for real: the dry run must change
/// nothing and print what the real run prints, and the real run must give
/// `err` and leave `after` in `folder`. The real run's result.
e2e::RunResult ExpectForeseen(const TempFolder& folder, const std::vector<std::string>& arguments,
                              const RunOptions& options, const std::string& err,
                              const Tree& after) {
  Tree before = folder.Tree();
  std::vector<std::string> dry = {"-n"};
  dry.insert(dry.end(), arguments.begin(), arguments.end());
  e2e::RunResult preview = RunMurv(dry, options);
  EXPECT_EQ(folder.Tree(), before) << "the dry run changed the folder";
  e2e::RunResult real = RunMurv(arguments, options);
  EXPECT_EQ(real.Err, err);
  EXPECT_EQ(real.Status, 0);
  EXPECT_EQ(folder.Tree(), after);
  EXPECT_EQ(preview.Err, real.Err);
  EXPECT_EQ(AllButLastLine(preview.Out), AllButLastLine(real.Out));
  EXPECT_EQ(preview.Status, real.Status);
  return real;
}

/// What -a prints for the files of `order` (a listing order): the names with a dot.
std::string FirstCharLines(const std::string& folder, const std::vector<std::string>& order) {
  std::string out = "Processing, sort by first character *...\n";
  for (const std::string& name : order)
    if (name.find('.') != std::string::npos && name != "." && name != "..")
      out += "file: " + name + " moved to: " + folder + "/" + name.substr(0, 1) + "/\n";
  return out + "Finished !\n";
}

TEST(DryRunForesees, TheStickyBitKeepsAnotherUsersFileAndNoSubfolderIsLeftForIt) {
  REQUIRE_ROOT("running murv as another user");
  OpenFolder root;
  TempFolder state;
  fs::path in = root.Path() / "in";
  root.Write("in/apple.txt", "root's apple");
  root.Write("in/avocado.txt", "nobody's avocado");
  root.Write("in/banana.txt", "root's banana");
  // Into a subfolder there already, the move itself is what fails.
  root.Write("in/cherry.txt", "root's cherry");
  root.MakeFolder("in/c");
  Own(in / "avocado.txt", Nobody);
  // Like /tmp: everyone may add files, only their owners take them away.
  fs::permissions(in, fs::perms(01777));
  std::vector<std::string> order = e2e::ListingOrder(in);
  std::string err = e2e::NotMovedLines(order, {"apple.txt", "banana.txt", "cherry.txt"},
                                       "Operation not permitted") +
                    e2e::StayedCount(3, 4);
  e2e::RunResult real = ExpectForeseen(root, {in.string(), "*", "-a"}, AsNobody(state), err,
                                       Tree{{"in/", ""},
                                            {"in/apple.txt", "root's apple"},
                                            {"in/banana.txt", "root's banana"},
                                            {"in/cherry.txt", "root's cherry"},
                                            {"in/c/", ""},
                                            {"in/a/", ""},
                                            {"in/a/avocado.txt", "nobody's avocado"}});
  EXPECT_EQ(real.Out, FirstCharLines(in.string(), order));
}

/// Sets the inode flags `flags` (FS_IMMUTABLE_FL, FS_APPEND_FL) of `path`
/// or clears them all; false when the file system keeps no such flags.
bool SetFlags(const fs::path& path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int current = 0;
  bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
  current = flags ? current | flags : current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
  set = set && ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
  if (fd >= 0) close(fd);
  return set;
}

TEST(DryRunForesees, AFileOrFolderThatNoOneMayChangeKeepsItsFilesAndGetsNoSubfolder) {
  REQUIRE_ROOT("setting a file's immutable flag");
  // Even root cannot take an immutable or append-only file away, nor any
  // file out of an append-only folder, which still takes new subfolders.
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, int>> Flags;  // path below the folder
    std::vector<std::string> Kept;
  };
  const Case cases[] = {
      {"files",
       {{"apple.txt", FS_IMMUTABLE_FL},
        {"banana.txt", FS_APPEND_FL},
        {"date.txt", FS_IMMUTABLE_FL}},
       {"apple.txt", "banana.txt", "date.txt"}},
      {"the folder", {{"", FS_APPEND_FL}}, {"apple.txt", "banana.txt", "cherry.txt", "date.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder root;
    fs::path in = root.Path() / "in";
    Tree after;
    for (const char* name : {"apple.txt", "banana.txt", "cherry.txt", "date.txt"}) {
      root.Write("in/" + std::string(name), name);
      bool kept = std::find(c.Kept.begin(), c.Kept.end(), name) != c.Kept.end();
      std::string at = kept ? "in/" : "in/" + std::string(1, name[0]) + "/";
      after[at] = "";
      after[at + name] = name;
    }
    // A subfolder there already: the move itself is what fails.
    root.MakeFolder("in/d");
    after["in/d/"] = "";
    std::vector<std::string> order = e2e::ListingOrder(in);
    bool flagged = true;
    for (const auto& [path, flags] : c.Flags) flagged = flagged && SetFlags(in / path, flags);
    if (flagged)
      ExpectForeseen(root, {in.string(), "*", "-a"}, {},
                     e2e::NotMovedLines(order, c.Kept, "Operation not permitted") +
                         e2e::StayedCount(c.Kept.size(), 4),
                     after);
    for (const auto& [path, flags] : c.Flags) SetFlags(in / path, 0);
    if (!flagged) GTEST_SKIP() << "the file system of the temporary folder keeps no inode flags";
  }
}

TEST(DryRunForesees, AKeySubfolderOnAnotherMount) {
  REQUIRE_ROOT("mounting a file system");
  for (bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "a bind mount of a folder beside" : "a tmpfs");
    TempFolder root;
    root.Write("in/apple.txt", "apple");
    root.MakeFolder("in/a");
    root.MakeFolder("elsewhere");
    fs::path at = root.Path() / "in" / "a";
    // A bind mount lies on the same device: only the mount tells them apart.
    int mounted =
        bind ? mount((root.Path() / "elsewhere").c_str(), at.c_str(), nullptr, MS_BIND, nullptr)
             : mount("murv-test", at.c_str(), "tmpfs", 0, "size=1m");
    if (mounted != 0) GTEST_SKIP() << "this machine does not let the tests mount";
    ExpectForeseen(
        root, {(root.Path() / "in").string(), "*", "-a"}, {},
        "file: apple.txt not moved: Invalid cross-device link\n" + e2e::StayedCount(1, 1),
        Tree{{"in/", ""}, {"in/apple.txt", "apple"}, {"in/a/", ""}, {"elsewhere/", ""}});
    umount(at.c_str());
  }
}

TEST(DryRunForesees, TheSameFileAtItsTargetInAFolderThatCannotBeWritten) {
  OpenFolder root;
  TempFolder state;
  root.Write("in/apple.txt", "apple");
  root.MakeFolder("in/a");
  // What a move by link and unlink leaves when it is cut short between the two.
  fs::create_hard_link(root.Path() / "in" / "apple.txt", root.Path() / "in" / "a" / "apple.txt");
  std::string in = (root.Path() / "in").string();
  fs::permissions(in, fs::perms(0555));
  // The old name cannot be removed: the name is taken.
  ExpectForeseen(
      root, {in, "*", "-a"}, AsBoundUser(state),
      "file: apple.txt not moved: File exists\n" + e2e::StayedCount(1, 1),
      Tree{{"in/", ""}, {"in/apple.txt", "apple"}, {"in/a/", ""}, {"in/a/apple.txt", "apple"}});
  // Where it can be, the move is finished.
  fs::permissions(in, fs::perms(0755));
  ExpectForeseen(root, {in, "*", "-a"}, {}, "",
                 Tree{{"in/", ""}, {"in/a/", ""}, {"in/a/apple.txt", "apple"}});
}

/// Every way the journals' folder can fail to be the user's own.
struct Stranger {
  const char* Name;
  void (*Make)(const fs::path& folder);
  const char* Reason;
  bool NeedsRoot = false;
};

const Stranger Strangers[] = {
    {"open to all", [](const fs::path& folder) { fs::permissions(folder, fs::perms(0777)); },
     " can be written by other users"},
    {"writable by the group",
     [](const fs::path& folder) { fs::permissions(folder, fs::perms(0770)); },
     " can be written by other users"},
    {"a link to the user's own",
     [](const fs::path& folder) {
       fs::rename(folder, folder.string() + ".real");
       fs::create_directory_symlink(folder.string() + ".real", folder);
     },
     " is a symbolic link, not a folder of the user's own"},
    {"another user's", [](const fs::path& folder) { Own(folder, Nobody); },
     " belongs to another user", true},
};

TEST(JournalFolder, OneNotTheUsersOwnIsNeitherWrittenNorRead) {
  for (const Stranger& stranger : Strangers) {
    SCOPED_TRACE(stranger.Name);
    // Last in the table, so that the others have been tried.
    if (stranger.NeedsRoot && geteuid() != 0)
      GTEST_SKIP() << "giving a folder to another user needs the tests to run as root";
    TempFolder state, folder;
    folder.Write("apple.txt", "apple");
    RunOptions options;
    options.Environment = {"XDG_STATE_HOME=" + state.Text()};
    // A sort with a journal, made while the folder was the user's own.
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-a"}, options).Err, "");
    fs::path journals = state.Path() / "murv";
    stranger.Make(journals);
    std::string refused = journals.string() + stranger.Reason;

    e2e::RunResult undo = RunMurv({"--undo", folder.Text()}, options);
    EXPECT_EQ(undo.Err, "murv: nothing to undo for " + folder.Text() + ": " + refused +
                            ", so no journal in it is read\n");
    EXPECT_EQ(undo.Out, "");
    EXPECT_EQ(undo.Status, 1);
    EXPECT_EQ(folder.Tree(), (Tree{{"a/", ""}, {"a/apple.txt", "apple"}}));

    folder.Write("banana.txt", "banana");
    std::size_t kept = std::distance(fs::directory_iterator(journals), {});
    ExpectForeseen(
        folder, {folder.Text(), "*", "-a"}, options,
        "murv: this sort cannot be undone: no journal can be kept: " + refused + "\n",
        Tree{{"a/", ""}, {"a/apple.txt", "apple"}, {"b/", ""}, {"b/banana.txt", "banana"}});
    EXPECT_EQ(std::distance(fs::directory_iterator(journals), {}), kept) << "a journal was written";
  }
}

TEST(JournalFolder, IsMadePrivateAndSoIsEachJournal) {
  TempFolder state, folder;
  folder.Write("apple.txt", "apple");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Text() + "/new/state"};
  // Nothing left to the user's mask: the modes are murv's own.
  mode_t mask = umask(0);
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"}, options);
  umask(mask);
  EXPECT_EQ(result.Err, "");
  for (const char* level : {"new", "new/state", "new/state/murv"})
    EXPECT_EQ(fs::status(state.Path() / level).permissions(), fs::perms(0700)) << level;
  std::size_t journals = 0;
  for (const fs::directory_entry& journal :
       fs::directory_iterator(state.Path() / "new/state/murv")) {
    EXPECT_EQ(journal.status().permissions(), fs::perms(0600)) << journal.path();
    ++journals;
  }
  EXPECT_EQ(journals, 1u);
}

TEST(DryRunForesees, AJournalThatCannotBeKeptWhereTheRealRunWouldSaySo) {
  struct Case {
    const char* Name;
    std::string Home;  // XDG_STATE_HOME below the state folder
    std::string Mask;
    void (*Make)(const fs::path& state);
    std::string Reason;  // after the state folder's path; empty: no line
  };
  auto readOnly = [](const fs::path& state) { fs::permissions(state, fs::perms(0555)); };
  const Case cases[] = {
      {"a file at the folder's name", "", "*",
       [](const fs::path& state) { std::ofstream(state / "murv") << "not a folder"; },
       "/murv: Not a directory"},
      {"a state folder that cannot be written", "", "*", readOnly, "/murv: Permission denied"},
      {"a journals' folder that cannot be written", "", "*",
       [](const fs::path& state) {
         fs::create_directory(state / "murv");
         GiveToBoundUser(state / "murv");
         fs::permissions(state / "murv", fs::perms(0500));
       },
       "/murv: Permission denied"},
      {"the first missing level in a folder that cannot be written", "/new/state", "*", readOnly,
       "/new: Permission denied"},
      // A sort that moves nothing records nothing, so the real run says nothing.
      {"a sort that lists nothing", "", "*.none", readOnly, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenFolder root;
    TempFolder state;
    root.Write("in/apple.txt", "apple");
    fs::permissions(root.Path() / "in", fs::perms(0777));
    RunOptions options = AsBoundUser(state);
    options.Environment = {"XDG_STATE_HOME=" + state.Text() + c.Home};
    c.Make(state.Path());
    std::string err = c.Reason.empty() ? ""
                                       : "murv: this sort cannot be undone: no journal can be "
                                         "kept: " +
                                             state.Text() + c.Reason + "\n";
    Tree after =
        c.Mask == "*" ? Tree{{"in/", ""}, {"in/a/", ""}, {"in/a/apple.txt", "apple"}} : root.Tree();
    ExpectForeseen(root, {(root.Path() / "in").string(), c.Mask, "-a"}, options, err, after);
    fs::permissions(state.Path(), fs::perms(0755));
  }
}

TEST(DryRunForesees, AnUndoWhoseJournalCannotBeWrittenStopsWhereTheRealUndoDoes) {
  REQUIRE_ROOT("a read-only mount and an immutable file");
  struct Case {
    const char* Name;
    bool (*Make)(const fs::path& journals, const fs::path& journal);
    void (*Unmake)(const fs::path& journals, const fs::path& journal);
    const char* Reason;
  };
  const Case cases[] = {
      {"a read-only bind mount",
       [](const fs::path& journals, const fs::path&) {
         return mount(journals.c_str(), journals.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, journals.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                      nullptr) == 0;
       },
       [](const fs::path& journals, const fs::path&) { umount(journals.c_str()); },
       "Read-only file system"},
      {"an immutable journal",
       [](const fs::path&, const fs::path& journal) { return SetFlags(journal, FS_IMMUTABLE_FL); },
       [](const fs::path&, const fs::path& journal) { SetFlags(journal, 0); },
       "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder, state;
    folder.Write("a.txt", "a");
    RunOptions options;
    options.Environment = {"XDG_STATE_HOME=" + state.Text()};
    ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, options).Status, 0);
    const Tree sorted = folder.Tree();
    const fs::path journals = state.Path() / "murv";
    const fs::path journal = fs::directory_iterator(journals)->path();
    const std::string before = ReadFile(journal);
    if (!c.Make(journals, journal)) {
      c.Unmake(journals, journal);
      GTEST_SKIP() << c.Name << " cannot be made on this machine";
    }
    e2e::RunResult preview = RunMurv({"-n", "--undo", folder.Text()}, options);
    e2e::RunResult real = RunMurv({"--undo", folder.Text()}, options);
    c.Unmake(journals, journal);
    EXPECT_EQ(real.Err, "murv: cannot undo: its journal " + journal.string() +
                            " cannot be written: " + c.Reason + "\n");
    EXPECT_EQ(real.Status, 1);
    EXPECT_EQ(preview.Err, real.Err);
    EXPECT_EQ(preview.Out, real.Out);
    EXPECT_EQ(preview.Status, real.Status);
    EXPECT_EQ(folder.Tree(), sorted);
    EXPECT_EQ(ReadFile(journal), before);
  }
}

TEST(DryRunForesees, AJournalsFolderThatCannotBeMadeWhereTheRealRunWouldSaySo) {
  TempFolder folder, state;
  folder.Write("apple.txt", "apple");
  RunOptions options;
  // No folder can ever be made there, not even by root.
  options.Environment = {"XDG_STATE_HOME=/proc/murv-state"};
  ExpectForeseen(folder, {folder.Text(), "*", "-a"}, options,
                 "murv: this sort cannot be undone: no journal can be kept: /proc/murv-state: No "
                 "such file or directory\n",
                 Tree{{"a/", ""}, {"a/apple.txt", "apple"}});
}

TEST(DryRunForesees, ADrySortMakesTheJournalsFolderAndWritesNoJournalInIt) {
  TempFolder folder, state;
  folder.Write("apple.txt", "apple");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Text() + "/new"};
  e2e::RunResult preview = RunMurv({"-n", folder.Text(), "*", "-a"}, options);
  EXPECT_EQ(preview.Err, "");
  EXPECT_EQ(preview.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
  EXPECT_EQ(state.Tree(), (Tree{{"new/", ""}, {"new/murv/", ""}}));
  EXPECT_EQ(fs::status(state.Path() / "new/murv").permissions(), fs::perms(0700));
}

TEST(DryRunForesees, AnUndoWhoseJournalsDiskIsFullStopsWhereTheRealUndoDoes) {
  REQUIRE_ROOT("mounting a file system");
  TempFolder folder, state;
  if (mount("murv-test", state.Text().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount";
  // Names long enough that the undo's records need more room than the
  // journal's last block has left.
  for (int i = 0; i < 40; ++i)
    folder.Write(std::string(100, 'a') + std::to_string(i) + ".txt", "a");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Text()};
  e2e::RunResult sort = RunMurv({folder.Text(), "*", "-t"}, options);
  const fs::path journal = fs::directory_iterator(state.Path() / "murv")->path();
  {
    std::ofstream filler(state.Path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const Tree sorted = folder.Tree();
  e2e::RunResult preview = RunMurv({"-n", "--undo", folder.Text()}, options);
  e2e::RunResult real = RunMurv({"--undo", folder.Text()}, options);
  const std::string after = ReadFile(journal);
  umount(state.Text().c_str());
  EXPECT_EQ(sort.Status, 0) << sort.Err;
  EXPECT_EQ(real.Err, "murv: cannot undo: its journal cannot be written: " + journal.string() +
                          ": No space left on device\n");
  EXPECT_EQ(real.Status, 1);
  EXPECT_EQ(preview.Err, real.Err);
  EXPECT_EQ(preview.Out, real.Out);
  EXPECT_EQ(preview.Status, real.Status);
  EXPECT_EQ(folder.Tree(), sorted);
  EXPECT_EQ(after.substr(after.size() - 4), "end\n");
}

}  // namespace
