// The undo moves back only what the sort moved and removes only what it
// made, and keeps a sort undoable while a reason may pass: run against the
// built program on real folders (Linux), as another user where rights matter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr uid_t Nobody = 65534;

#define REQUIRE_NOBODY()                                    \
  if (!e2e::CanRunAsNobody())                               \
  GTEST_SKIP() << "permissions only bind a run as nobody, " \
                  "which needs the tests to run as root"

/// A folder that the user nobody owns, with a state folder of theirs, for
/// runs as nobody.
class NobodysFolder : public TempFolder {
 public:
  NobodysFolder() {
    fs::permissions(Path(), fs::perms(0755));
    fs::create_directory(Folder());
    fs::create_directory(State());
    GiveToNobody(Folder());
    GiveToNobody(State());
  }
  /// The folder that is sorted.
  fs::path Folder() const { return Path() / "in"; }
  /// Options that run as nobody with the journals in their own state folder.
  RunOptions Options() const {
    RunOptions options;
    options.AsNobody = true;
    options.Environment = {"XDG_STATE_HOME=" + State().string()};
    return options;
  }
  /// Writes a file of nobody's into the sorted folder.
  void Put(const std::string& relative, const std::string& content) const {
    fs::create_directories((Folder() / relative).parent_path());
    std::ofstream(Folder() / relative, std::ios::binary) << content;
    for (fs::path at = Folder() / relative; at != Folder(); at = at.parent_path()) GiveToNobody(at);
  }

 private:
  fs::path State() const { return Path() / "state"; }
  static void GiveToNobody(const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), Nobody, Nobody), 0) << path;
  }
};

/// Every entry below `folder`: folders as "name/" mapped to "", files to
/// their content.
Tree TreeOf(const fs::path& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

TEST(UndoIdentity, AFolderWhoseCreationFailedIsTheUsersAndStays) {
  REQUIRE_NOBODY();
  NobodysFolder root;
  root.Put("a.txt", "a");
  // A file of a subfolder moves into a key's subfolder that is there, so
  // the sort has something to take back besides the folder it failed to make.
  root.Put("sub/b.pdf", "b");
  root.Put("pdf/old.pdf", "old");
  const std::string in = root.Folder().string();
  fs::permissions(root.Folder(), fs::perms(0555));
  RunResult sorted = RunMurv({"-r", in, "*", "-t"}, root.Options());
  ASSERT_EQ(sorted.Err, "file: a.txt not moved: Permission denied\n" + e2e::StayedCount(1, 2));
  // The user makes a folder of that name, then takes the sort back.
  fs::permissions(root.Folder(), fs::perms(0755));
  fs::create_directory(root.Folder() / "txt");
  RunResult undone = RunMurv({"--undo", in}, root.Options());
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(TreeOf(root.Folder()), (Tree{{"a.txt", "a"},
                                         {"pdf/", ""},
                                         {"pdf/old.pdf", "old"},
                                         {"sub/", ""},
                                         {"sub/b.pdf", "b"},
                                         {"txt/", ""}}));
}

TEST(UndoIdentity, ASubfolderThatCannotBeSearchedKeepsTheSortUndoable) {
  REQUIRE_NOBODY();
  NobodysFolder root;
  root.Put("a.txt", "a");
  const std::string in = root.Folder().string();
  ASSERT_EQ(RunMurv({in, "*", "-t"}, root.Options()).Status, 0);
  fs::permissions(root.Folder() / "txt", fs::perms(0600));
  RunResult first = RunMurv({"--undo", in}, root.Options());
  EXPECT_EQ(first.Err,
            "file: a.txt not moved back: Permission denied\n" + e2e::NotMovedBackCount(1, 1, in));
  EXPECT_EQ(first.Status, 1);
  // Once the subfolder can be searched again, the next undo finishes it.
  fs::permissions(root.Folder() / "txt", fs::perms(0755));
  RunResult second = RunMurv({"--undo", in}, root.Options());
  EXPECT_EQ(second.Err, "");
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(TreeOf(root.Folder()), (Tree{{"a.txt", "a"}}));
}

/// A small file system of `type` made by mkfs with `options`, mounted
/// from an image through a loop device while it lives; Reason() says why
/// not where it cannot be.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& options) {
    if (geteuid() != 0) {
      reason_ = "a loop mount needs the tests to run as root";
      return;
    }
    fs::path image = home_.Path() / "image";
    std::string make =
        "mkfs." + type + " -q -F " + options + " " + image.string() + " 4M >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      reason_ = "mkfs." + type + " (e2fsprogs) cannot make an image";
      return;
    }
    fs::create_directory(Path());
    std::string mount = "mount -o loop " + image.string() + " " + Path().string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      reason_ = "this machine does not let the tests mount an image through a loop device";
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() {
    if (mounted_) umount2(Path().c_str(), MNT_DETACH);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  /// Empty when mounted, else why not.
  const std::string& Reason() const { return reason_; }
  /// The mounted file system's root.
  fs::path Path() const { return home_.Path() / "mnt"; }

 private:
  TempFolder home_;
  std::string reason_;
  bool mounted_ = false;
};

ino_t InodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(UndoIdentity, ANewFileAtAReusedInodeIsNotTakenForTheSortedOne) {
  // ext4 gives a removed file's inode to the next file at once, birth time
  // and all within the same tick: only the generation tells them apart.
  LoopMount ext4("ext4", "");
  if (!ext4.Reason().empty()) GTEST_SKIP() << ext4.Reason();
  const fs::path in = ext4.Path() / "in";
  fs::create_directory(in);
  WriteFile(in / "report.txt", "sorted");
  ASSERT_EQ(RunMurv({in.string(), "*", "-t"}).Status, 0);
  const ino_t sorted = InodeOf(in / "txt" / "report.txt");
  fs::remove(in / "txt" / "report.txt");
  WriteFile(in / "txt" / "report.txt", "new");
  if (InodeOf(in / "txt" / "report.txt") != sorted)
    GTEST_SKIP() << "the file system did not give the removed file's inode to the new one";
  RunResult undone = RunMurv({"--undo", in.string()});
  EXPECT_EQ(undone.Err,
            "file: report.txt not moved back: another file has its name in the subfolder now\n" +
                e2e::NotMovedBackCount(1, 1));
  EXPECT_EQ(TreeOf(in), (Tree{{"txt/", ""}, {"txt/report.txt", "new"}}));
}

TEST(UndoIdentity, ANewFolderAtAReusedInodeWithoutBirthTimesTakesOverNoJournal) {
  // ext2 with inodes of 128 bytes keeps no birth time; the generation of
  // the inode still tells the new folder from the sorted one.
  LoopMount ext2("ext2", "-I 128");
  if (!ext2.Reason().empty()) GTEST_SKIP() << ext2.Reason();
  const fs::path in = ext2.Path() / "in";
  fs::create_directory(in);
  WriteFile(in / "a.txt", "sorted");
  ASSERT_EQ(RunMurv({in.string(), "*", "-t"}).Status, 0);
  const ino_t sorted = InodeOf(in);
  fs::remove_all(in);
  fs::create_directory(in);
  fs::create_directory(in / "txt");
  WriteFile(in / "txt" / "a.txt", "the user's");
  if (InodeOf(in) != sorted)
    GTEST_SKIP() << "the file system did not give the removed folder's inode to the new one";
  RunResult undone = RunMurv({"--undo", in.string()});
  EXPECT_EQ(undone.Err,
            "murv: nothing to undo for " + in.string() + ": no sort of it is left to undo\n");
  EXPECT_EQ(undone.Status, 1);
  EXPECT_EQ(TreeOf(in), (Tree{{"txt/", ""}, {"txt/a.txt", "the user's"}}));
}

/// The generation number FS_IOC_GETVERSION gives for `path`, or nothing
/// where the file system gives none.
std::optional<std::uint32_t> GenerationOf(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // The kernel copies an int, whatever the ioctl's name says.
  int generation = 0;
  bool read = fd >= 0 && ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
  if (fd >= 0) close(fd);
  if (!read) return std::nullopt;
  return static_cast<std::uint32_t>(generation);
}

/// The generation part ("g...") of each identity in the one journal under
/// `state`: a moved file's by its name, a folder made's by its key and "/";
/// nothing where the identity has none.
std::map<std::string, std::optional<std::uint32_t>> RecordedGenerations(const fs::path& state) {
  std::map<std::string, std::optional<std::uint32_t>> generations;
  std::vector<fs::path> journals;
  for (const auto& entry : fs::recursive_directory_iterator(state))
    if (entry.path().extension() == ".journal") journals.push_back(entry.path());
  EXPECT_EQ(journals.size(), 1u);
  if (journals.size() != 1) return generations;
  std::ifstream in(journals[0]);
  for (std::string line; std::getline(in, line);) {
    // A moved file's line: M, key, name, identity; a folder made: C, key,
    // identity.
    const bool moved = line.rfind("M\t", 0) == 0;
    if (!moved && line.rfind("C\t", 0) != 0) continue;
    std::vector<std::string> fields;
    for (std::size_t start = 0, tab;; start = tab + 1) {
      tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
    }
    EXPECT_EQ(fields.size(), moved ? 4u : 3u) << line;
    if (fields.size() != (moved ? 4u : 3u)) continue;
    const std::string& identity = fields.back();
    std::optional<std::uint32_t>& generation = generations[moved ? fields[2] : fields[1] + "/"];
    std::size_t at = (":" + identity).find(":g");
    if (at != std::string::npos)
      generation = static_cast<std::uint32_t>(std::stoul(identity.substr(at + 1)));
  }
  return generations;
}

TEST(UndoIdentity, TheGenerationRecordedIsTheOneTheFileSystemKeeps) {
  // The sort reads each file's generation from its handle where the handle
  // holds it, and asks the file itself otherwise: either way the number is
  // the file system's own, files and folders alike, and none where there is
  // none to give.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const struct {
    const char* Type;
    const char* Options;
  } systems[] = {{"ext4", ""}, {"ext2", "-I 128"}, {"tmpfs", ""}};
  for (const auto& system : systems) {
    SCOPED_TRACE(system.Type);
    std::optional<LoopMount> image;
    TempFolder tmpfs;
    fs::path root = tmpfs.Path();
    if (std::string(system.Type) == "tmpfs") {
      if (mount("murv-test", root.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
    } else {
      image.emplace(system.Type, system.Options);
      if (!image->Reason().empty()) GTEST_SKIP() << image->Reason();
      root = image->Path();
    }
    const fs::path in = root / "in";
    fs::create_directory(in);
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(in / name, name);
    TempFolder state;
    RunOptions options;
    options.Environment = {"XDG_STATE_HOME=" + state.Text()};
    RunResult sorted = RunMurv({in.string(), "*", "-t"}, options);
    EXPECT_EQ(sorted.Status, 0) << sorted.Err;
    std::map<std::string, std::optional<std::uint32_t>> kept;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
      kept[name] = GenerationOf(in / "txt" / name);
    kept["txt/"] = GenerationOf(in / "txt");
    const bool any = GenerationOf(in).has_value();
    std::map<std::string, std::optional<std::uint32_t>> recorded =
        RecordedGenerations(state.Path());
    if (!image) umount2(root.c_str(), MNT_DETACH);
    EXPECT_EQ(recorded, kept);
    EXPECT_EQ(any, std::string(system.Type) != "tmpfs");
  }
}

TEST(UndoIdentity, AFileItsOwnerCannotReadIsToldFromANewOneAtItsInode) {
  // Nothing of the file is read for its generation: a file without read
  // rights gets one as well. ext4 with small inodes keeps no birth time, so
  // only the generation tells it from a new file of the same size and time
  // at its inode.
  REQUIRE_NOBODY();
  LoopMount ext4("ext4", "-I 128");
  if (!ext4.Reason().empty()) GTEST_SKIP() << ext4.Reason();
  const fs::path in = ext4.Path() / "in", state = ext4.Path() / "state";
  const fs::path file = in / "txt" / "report.txt";
  // The mount point's own folder is the test's, closed to others.
  fs::permissions(ext4.Path().parent_path(), fs::perms(0755));
  fs::create_directory(in);
  fs::create_directory(state);
  WriteFile(in / "report.txt", "sorted");
  for (const fs::path& path : {in, state, in / "report.txt"})
    ASSERT_EQ(lchown(path.c_str(), Nobody, Nobody), 0) << path;
  fs::permissions(in / "report.txt", fs::perms::none);
  RunOptions options;
  options.AsNobody = true;
  options.Environment = {"XDG_STATE_HOME=" + state.string()};
  RunResult sort = RunMurv({in.string(), "*", "-t"}, options);
  ASSERT_EQ(sort.Err, "");
  ASSERT_EQ(sort.Status, 0);
  struct stat sorted {};
  ASSERT_EQ(lstat(file.c_str(), &sorted), 0);
  fs::remove(file);
  WriteFile(file, "sorted");
  const struct timespec times[2] = {sorted.st_atim, sorted.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(lchown(file.c_str(), Nobody, Nobody), 0);
  fs::permissions(file, fs::perms::none);
  if (InodeOf(file) != sorted.st_ino)
    GTEST_SKIP() << "the file system did not give the removed file's inode to the new one";
  RunResult undone = RunMurv({"--undo", in.string()}, options);
  EXPECT_EQ(undone.Err,
            "file: report.txt not moved back: another file has its name in the subfolder now\n" +
                e2e::NotMovedBackCount(1, 1));
  EXPECT_EQ(TreeOf(in), (Tree{{"txt/", ""}, {"txt/report.txt", "sorted"}}));
}

TEST(UndoIdentity, AFileMadeUnreadableAfterTheSortStillGoesBack) {
  // Its generation is read from its handle, which needs no right to read
  // it: nothing keeps the undo from telling that it is the sorted file.
  REQUIRE_NOBODY();
  LoopMount ext4("ext4", "");
  if (!ext4.Reason().empty()) GTEST_SKIP() << ext4.Reason();
  const fs::path in = ext4.Path() / "in", state = ext4.Path() / "state";
  fs::permissions(ext4.Path().parent_path(), fs::perms(0755));
  fs::create_directory(in);
  fs::create_directory(state);
  WriteFile(in / "report.txt", "sorted");
  for (const fs::path& path : {in, state, in / "report.txt"})
    ASSERT_EQ(lchown(path.c_str(), Nobody, Nobody), 0) << path;
  RunOptions options;
  options.AsNobody = true;
  options.Environment = {"XDG_STATE_HOME=" + state.string()};
  ASSERT_EQ(RunMurv({in.string(), "*", "-t"}, options).Status, 0);
  fs::permissions(in / "txt" / "report.txt", fs::perms::none);
  RunResult undone = RunMurv({"--undo", in.string()}, options);
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(TreeOf(in), (Tree{{"report.txt", "sorted"}}));
}

TEST(UndoIdentity, WhereNeitherBirthTimeNorGenerationIsKeptTheSizeAndTimeAreAskedFor) {
  // tmpfs gives no generation, and the fake file system hides its birth
  // times: a file's place and contents are all that tell it.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempFolder root;
  const fs::path in = root.Path() / "in";
  fs::create_directory(in);
  if (mount("murv-test", in.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the tests mount a tmpfs";
  WriteFile(in / "a.txt", "a");
  WriteFile(in / "b.txt", "b");
  RunOptions options;
  options.Environment = {std::string("LD_PRELOAD=") + MURV_FAKE_FS, "MURV_FAKE_NO_BTIME=1",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunResult sorted = RunMurv({in.string(), "*", "-t"}, options);
  WriteFile(in / "txt" / "a.txt", "a, longer now");
  RunResult undone = RunMurv({"--undo", in.string()}, options);
  Tree tree = TreeOf(in);
  umount2(in.c_str(), MNT_DETACH);
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(undone.Err,
            "file: a.txt not moved back: it was changed after the sort, and the file system "
            "cannot tell it from a new file at its place\n" +
                e2e::NotMovedBackCount(1, 2));
  EXPECT_EQ(tree, (Tree{{"b.txt", "b"}, {"txt/", ""}, {"txt/a.txt", "a, longer now"}}));
}

/// Runs murv with `arguments` under the fake file system, stopped right
/// before its first change (its first journal write, after the listing),
/// calls `meanwhile`, and lets it end; its standard error and status.
RunResult RunInterrupted(const std::vector<std::string>& arguments, const fs::path& state,
                         const std::function<void()>& meanwhile) {
  TempFolder captures;
  const std::string errPath = (captures.Path() / "err").string();
  std::vector<std::string> argv = {e2e::ProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = {std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                                          "MURV_FAKE_STOP_AT=1", "XDG_STATE_HOME=" + state.string(),
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
  pid_t child = fork();
  if (child == 0) {
    int out = open("/dev/null", O_WRONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (std::string& setting : environment) putenv(setting.data());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  meanwhile();
  kill(child, SIGCONT);
  waitpid(child, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errPath, std::ios::binary);
  result.Err = std::string(std::istreambuf_iterator<char>(in), {});
  return result;
}

TEST(KeyOfItsOwnName, AFileGoneAfterTheListingIsSaidToBeGoneAndGetsNoFolder) {
  const struct {
    const char* Switch;
    const char* Name;
  } cases[] = {{"-a", "m"}, {"-t", "noExt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Switch);
    TempFolder folder, state;
    folder.Write(c.Name, "mine");
    const fs::path file = folder.Path() / c.Name;
    RunResult result =
        RunInterrupted({folder.Text(), "*", c.Switch}, state.Path(), [&] { fs::remove(file); });
    EXPECT_EQ(result.Err, "file: " + std::string(c.Name) +
                              " not moved: No such file or directory\n" + e2e::StayedCount(1, 1));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), Tree{});
  }
}

/// The settings that preload the fake file system with `settings`.
std::vector<std::string> FakeFs(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + MURV_FAKE_FS);
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

TEST(UndoGuards, AFileBackAlreadyWhoseNameANewFileTookInItsSubfolderGetsNoLine) {
  // The undo is killed after its first move back; then a new file takes
  // that file's name in the subfolder. The next undo finishes the rest and
  // says nothing of the file that is back: the new one is not the sort's.
  TempFolder folder;
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}).Status, 0);
  RunOptions killed;
  killed.Environment = FakeFs({"MURV_FAKE_KILL_AFTER_RENAME=1"});
  ASSERT_EQ(RunMurv({"--undo", folder.Text()}, killed).Status, 128 + SIGKILL);
  const std::string back = fs::exists(folder.Path() / "a.txt") ? "a.txt" : "b.txt";
  const std::string left = back == "a.txt" ? "b.txt" : "a.txt";
  ASSERT_TRUE(fs::exists(folder.Path() / "txt" / left));
  folder.Write("txt/" + back, "new");
  RunResult again = RunMurv({"--undo", folder.Text()});
  EXPECT_EQ(again.Err, "");
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(folder.Tree(),
            (Tree{{"a.txt", "a"}, {"b.txt", "b"}, {"txt/", ""}, {"txt/" + back, "new"}}));
}

TEST(UndoGuards, AFolderMadeAgainAtASubfoldersNameIsTheUsersAndStays) {
  // The user takes the file out, removes the subfolder and makes a new,
  // empty one of the same name: it is not the folder the sort made.
  TempFolder folder;
  folder.Write("a.txt", "a");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}).Status, 0);
  fs::rename(folder.Path() / "txt" / "a.txt", folder.Path() / "a.txt");
  fs::remove(folder.Path() / "txt");
  fs::create_directory(folder.Path() / "txt");
  RunResult undone = RunMurv({"--undo", folder.Text()});
  EXPECT_EQ(undone.Err, "file: a.txt not moved back: it is no longer in its subfolder\n" +
                            e2e::NotMovedBackCount(1, 1));
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}, {"txt/", ""}}));
}

/// The passthrough FUSE file system of the benchmarks (latencyfs) over a
/// backing folder, mounted while it lives; Reason() says why not where it
/// cannot be. Like many FUSE file systems, it hands out inode numbers of
/// its own, and its listing's numbers are none of them.
class FuseMount {
 public:
  FuseMount() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse is not there to be used";
      return;
    }
    if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
      reason_ = "python3-fusepy is not installed";
      return;
    }
    fs::create_directory(Backing());
    fs::create_directory(Path());
    child_ = fork();
    if (child_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl("/usr/bin/python3", "python3", MURV_LATENCYFS, "--foreground", Backing().c_str(),
            Path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted once the mount point's file system is FUSE's.
    constexpr long FuseMagic = 0x65735546;
    for (int tries = 0; tries < 200; ++tries) {
      struct statfs status {};
      if (statfs(Path().c_str(), &status) == 0 && status.f_type == FuseMagic) {
        mounted_ = true;
        return;
      }
      int ended = 0;
      if (waitpid(child_, &ended, WNOHANG) == child_) {
        child_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reason_ = "FUSE cannot be mounted here";
  }
  ~FuseMount() {
    if (mounted_) {
      std::string unmount = "fusermount3 -u " + Path().string() + " >/dev/null 2>&1";
      if (std::system(unmount.c_str()) != 0) umount2(Path().c_str(), MNT_DETACH);
    }
    if (child_ > 0) {
      if (!mounted_) kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
    }
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  /// Empty when mounted, else why not.
  const std::string& Reason() const { return reason_; }
  /// The mount point.
  fs::path Path() const { return home_.Path() / "mnt"; }
  /// The folder it shows.
  fs::path Backing() const { return home_.Path() / "backing"; }

 private:
  TempFolder home_;
  std::string reason_;
  pid_t child_ = -1;
  bool mounted_ = false;
};

TEST(UndoIdentity, OnAFuseFileSystemWithInodeNumbersOfItsOwnEveryFileGoesBack) {
  FuseMount fuse;
  if (!fuse.Reason().empty()) GTEST_SKIP() << fuse.Reason();
  for (const char* name : {"a.txt", "b.pdf", "c.doc", "d"}) WriteFile(fuse.Backing() / name, name);
  const Tree before = TreeOf(fuse.Backing());
  const std::string folder = fuse.Path().string();
  RunResult sorted = RunMurv({folder, "*", "-t"});
  ASSERT_EQ(sorted.Status, 0) << sorted.Err;
  ASSERT_NE(TreeOf(fuse.Backing()), before);
  RunResult undone = RunMurv({"--undo", folder});
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(TreeOf(fuse.Backing()), before);
}

TEST(UndoIdentity, AFileThatStoodAtItsTargetAsAHardLinkGetsBothNamesBack) {
  TempFolder folder;
  folder.Write("doc/c.doc", "c");
  fs::create_hard_link(folder.Path() / "doc" / "c.doc", folder.Path() / "c.doc");
  folder.Write("a.txt", "a");
  const Tree before = folder.Tree();
  RunResult sorted = RunMurv({folder.Text(), "*", "-t"});
  ASSERT_EQ(sorted.Err, "");
  // The sort finished the move by removing the name the file had outside.
  ASSERT_FALSE(fs::exists(folder.Path() / "c.doc"));
  RunResult undone = RunMurv({"--undo", folder.Text()});
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(), before);
  EXPECT_EQ(InodeOf(folder.Path() / "c.doc"), InodeOf(folder.Path() / "doc" / "c.doc"));
  // Once back, another undo has nothing of it left to do.
  RunResult again = RunMurv({"--undo", folder.Text()});
  EXPECT_EQ(again.Status, 1);
  EXPECT_EQ(folder.Tree(), before);
}

}  // namespace
