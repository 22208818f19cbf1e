// The undo moves back only what the sort moved and removes only what it
// made, and keeps a sort undoable while a reason may pass: run against the
// built program on real folders (Linux), as another user where rights matter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  Tree tree;
  for (const auto& entry : fs::directory_iterator(root.Folder()))
    tree[entry.path().filename().string() + (entry.is_directory() ? "/" : "")] = "";
  EXPECT_EQ(tree, (Tree{{"a.txt", ""}, {"txt/", ""}}));
}

}  // namespace
