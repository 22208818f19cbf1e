// The undo moves back only what the sort moved and removes only what it
// made, and keeps a sort undoable while a reason may pass: run against the
// built program on real folders (Linux), as another user where rights matter.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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
  const std::string in = root.Folder().string();
  fs::permissions(root.Folder(), fs::perms(0555));
  RunResult sorted = RunMurv({in, "*", "-t"}, root.Options());
  ASSERT_EQ(sorted.Err, "file: a.txt not moved: Permission denied\n" + e2e::StayedCount(1, 1));
  // The user makes a folder of that name, then takes the sort back.
  fs::permissions(root.Folder(), fs::perms(0755));
  fs::create_directory(root.Folder() / "txt");
  RunResult undone = RunMurv({"--undo", in}, root.Options());
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(TreeOf(root.Folder()), (Tree{{"a.txt", "a"}, {"txt/", ""}}));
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

}  // namespace
