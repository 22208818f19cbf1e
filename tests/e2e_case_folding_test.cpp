// A dry run in a folder that takes names differing only in case for one
// name: it must say what the real run then says and does. Every folder
// under Wine is one; on Linux, a folder marked to fold case on an ext4 file
// system made and mounted for the test (as root, where the kernel can).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <set>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::Sep;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

/// A folder that folds case, inside a temporary folder; `Skip` says why
/// there is none.
class CaseFoldingFolder {
 public:
  CaseFoldingFolder() {
    if (e2e::Target().Windows) {
      path_ = root_.Path() / "in";
      fs::create_directory(path_);
      return;
    }
#ifdef _WIN32
    Skip = "no folder folds case here";
#else
    if (geteuid() != 0) {
      Skip = "mounting a file system needs root";
      return;
    }
    fs::path image = root_.Path() / "disk.img", disk = root_.Path() / "disk";
    fs::create_directory(disk);
    std::ofstream(image).close();
    fs::resize_file(image, 8 << 20);
    std::string make = "mkfs.ext4 -q -F -O casefold " + image.string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      Skip = "mkfs.ext4 cannot make a file system that folds case";
      return;
    }
    std::string mount = "mount -o loop " + image.string() + " " + disk.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      Skip = "this machine cannot mount an ext4 file system that folds case";
      return;
    }
    mounted_ = disk;
    path_ = disk / "in";
    fs::create_directory(path_);
    // The mark is set on an empty folder and taken by every folder made in it.
    int folder = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool marked = folder >= 0 && ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_CASEFOLD_FL, ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0);
    if (folder >= 0) close(folder);
    if (!marked) Skip = "the mounted file system cannot fold case in a folder";
#endif
  }
  ~CaseFoldingFolder() {
#ifndef _WIN32
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
#endif
  }
  CaseFoldingFolder(const CaseFoldingFolder&) = delete;
  CaseFoldingFolder& operator=(const CaseFoldingFolder&) = delete;

  /// The folder's path.
  const fs::path& Path() const { return path_; }
  /// Creates a file (and any missing folders before it) holding `content`.
  void Write(const std::string& relative, const std::string& content) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << content;
  }
  /// Every folder and file below the folder, as TempFolder::Tree gives them.
  Tree Entries() const {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      std::string relative = entry.path().lexically_relative(path_).string();
      if (entry.is_directory()) {
        tree[relative + "/"] = "";
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return tree;
  }

  std::string Skip;

 private:
  TempFolder root_;
  fs::path path_;
  fs::path mounted_;
};

#define CASE_FOLDING_FOLDER(name) \
  CaseFoldingFolder name;         \
  if (!name.Skip.empty()) GTEST_SKIP() << name.Skip

/// Runs `arguments` as a dry run and then for real: the dry run changes
/// nothing and says what the real run then says and does.
e2e::RunResult DryThenReal(const std::vector<std::string>& arguments,
                           const CaseFoldingFolder& folder) {
  Tree before = folder.Entries();
  std::vector<std::string> dry = {"--dry-run"};
  dry.insert(dry.end(), arguments.begin(), arguments.end());
  e2e::RunResult preview = RunMurv(dry);
  EXPECT_EQ(folder.Entries(), before);
  e2e::RunResult result = RunMurv(arguments);
  const std::string last = Lines("Finished !\n");
  std::string expected = result.Out;
  if (expected.size() >= last.size() && expected.substr(expected.size() - last.size()) == last)
    expected.replace(expected.size() - last.size(), last.size(),
                     Lines("Finished ! (dry run: nothing was moved)\n"));
  EXPECT_EQ(preview.Out, expected);
  EXPECT_EQ(preview.Err, result.Err);
  EXPECT_EQ(preview.Status, result.Status);
  return result;
}

/// The options of a run with or without --ignore-case.
std::vector<std::string> Arguments(bool ignoreCase, std::vector<std::string> options,
                                   const std::string& folder, const std::string& sortSwitch) {
  if (ignoreCase) options.push_back("-i");
  options.insert(options.end(), {folder, "*", sortSwitch});
  return options;
}

const char* const Extensions[] = {"txt", "log", "dat", "md"};

TEST(CaseFolding, ANameMovedAwayFreesTheSubfolderOfItsNameInAnyCase) {
  // "TXT" has no extension; once it is in noExt, the folder "txt" can be
  // made, and the files after it go there. Those listed before it stay.
  for (bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase ? "-i" : "");
    CASE_FOLDING_FOLDER(folder);
    std::set<std::string> uppers;
    for (std::string extension : Extensions) {
      std::string upper = extension;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      uppers.insert(upper);
      for (const std::string& name : {upper, "yy." + extension, "zz." + extension})
        folder.Write(name, name);
    }
    std::vector<std::string> order = e2e::ListingOrder(folder.Path());
    const std::string noExt = ignoreCase ? "noext" : "noExt";
    // Where a file of an extension is listed after the file of that name,
    // a dry run that tells names apart by case finds the folder blocked.
    std::set<std::string> passed;  // names of extensionless files already listed
    bool shows = false;
    std::string out, err;
    Tree after = {{noExt + "/", ""}};
    std::size_t stayed = 0, files = 0;
    for (const std::string& name : order) {
      if (name == "." || name == "..") continue;
      ++files;
      std::string key = uppers.count(name) ? noExt : name.substr(name.find('.') + 1);
      out += "file: " + name + " moved to: " + e2e::Spelled(folder.Path()) + Sep() + key + Sep() +
             "\n";
      std::string upper = key;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      bool free = uppers.count(name) || passed.count(upper) > 0;
      if (uppers.count(name)) passed.insert(name);
      if (!uppers.count(name) && free) shows = true;
      if (free) {
        after[key + "/"] = "";
        after[key + "/" + name] = name;
      } else {
        ++stayed;
        err += "file: " + name + " not moved: the subfolder's name is taken by a file\n";
        after[name] = name;
      }
    }
    if (!shows) GTEST_SKIP() << "every file of an extension is listed before the file of its name";
    e2e::RunResult result =
        DryThenReal(Arguments(ignoreCase, {}, e2e::Spelled(folder.Path()), "-t"), folder);
    EXPECT_EQ(result.Out,
              Lines("Processing, sort by file extention *...\n" + out + "Finished !\n"));
    EXPECT_EQ(result.Err, Lines(stayed ? err + e2e::StayedCount(stayed, files) : ""));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Entries(), after);
  }
}

/// `text` in lower case, ASCII letters only.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(CaseFolding, AKeptNameIsTakenInAnyCase) {
  // The subfolder holds a.EXT (or b). Whichever of "a (2)" and "a" goes
  // first in any case, the other finds its first free name taken in another
  // case: "a (2)" by "A (2)", or "B (2)" by the kept "b (2)".
  for (bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase ? "-i" : "");
    CASE_FOLDING_FOLDER(folder);
    std::map<std::string, std::set<std::string>> held;  // by extension, in lower case
    Tree after;
    bool upperTwo = true;
    for (std::string extension : Extensions) {
      folder.Write(extension + "/a." + extension, "old");
      after[extension + "/"] = "";
      after[extension + "/a." + extension] = "old";
      held[extension] = {"a." + extension};
      folder.Write((upperTwo ? "A (2)." : "a (2).") + extension, "two");
      folder.Write((upperTwo ? "a." : "A.") + extension, "one");
      upperTwo = !upperTwo;
    }
    // Without an extension the shorter name is listed first, so "b" is kept
    // as "b (2)" before "B (2)" comes.
    folder.Write("noExt/b", "old");
    after["noExt/"] = "";
    after["noExt/b"] = "old";
    held["noExt"] = {"b"};
    folder.Write("b", "one");
    folder.Write("B (2)", "two");
    std::string out;
    for (const std::string& name : e2e::ListingOrder(folder.Path())) {
      if (name == "." || name == ".." || fs::is_directory(folder.Path() / name)) continue;
      std::size_t dot = name.rfind('.');
      std::string extension = dot == std::string::npos ? "noExt" : name.substr(dot + 1);
      std::string kept = name;
      if (dot == std::string::npos) dot = name.size();
      for (unsigned n = 2; held[extension].count(Lower(kept)); ++n)
        kept = name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
      held[extension].insert(Lower(kept));
      out += "file: " + name + " moved to: " + e2e::Spelled(folder.Path()) + Sep() + extension +
             Sep() + "\n";
      if (kept != name) out += "file: " + name + " kept as: " + kept + "\n";
      after[extension + "/" + kept] = name.find('2') == std::string::npos ? "one" : "two";
    }
    e2e::RunResult result = DryThenReal(
        Arguments(ignoreCase, {"--keep-both"}, e2e::Spelled(folder.Path()), "-t"), folder);
    EXPECT_EQ(result.Out,
              Lines("Processing, sort by file extention *...\n" + out + "Finished !\n"));
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Entries(), after);
  }
}

}  // namespace
