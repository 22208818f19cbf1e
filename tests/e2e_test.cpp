// Runs the built program on real folders and compares standard output,
// standard error, exit status and the resulting tree byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <locale.h>
#include <ctime>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Stdout;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

const char* const Banner =
    "########################################################\n"
    "# Murvane - v1.0                                       #\n"
    "# Automaticly orgenaize files from a single folder     #\n"
    "# into sub folders                                     #\n"
    "# by the Murvane makers, 2011, murvane.example.org     #\n"
    "#                                                      #\n"
    "# Usage: Murv [Folder_path] [Mask] [-Sort_Type]        #\n"
    "# Example: Murv c:\\test *.* -d                         #\n"
    "# Sort_types:                                          #\n"
    "# -d  :sort files into subfolders by date created      #\n"
    "# -t  :sort files into subfolders by file types        #\n"
    "# -a  :sort files into subfolders by first character   #\n"
    "########################################################\n";

const char* const FirstCharHeading = "Processing, sort by first character ";
const char* const ExtensionHeading = "Processing, sort by file extention ";
const char* const DateHeading = "Processing, sort by file creation date ";

std::string ProgramFolder() { return fs::path(e2e::ProgramPath()).parent_path().string(); }

/// The output a pass gives for the files of `folder` (listed in the
/// system's order) that `matches` admits, with `key` naming each subfolder.
std::string ExpectedPass(const fs::path& folder, const std::string& folderArgument,
                         const std::string& heading, const std::string& mask,
                         const std::function<std::string(const std::string&)>& key,
                         const std::function<bool(const std::string&)>& matches =
                             [](const std::string&) { return true; }) {
  std::string out = heading + mask + "...\n";
  for (const std::string& name : e2e::ListingOrder(folder)) {
    if (!matches(name) || fs::is_directory(folder / name)) continue;
    out += "file: " + name + " moved to: " + folderArgument + "/" + key(name) + "/\n";
  }
  return out + "Finished !\n";
}

std::string FirstByteKey(const std::string& name) { return name.substr(0, 1); }

void ExpectFailureReport(const std::string& err, const std::string& className,
                         const std::string& message) {
  std::regex report("Exception " + className + " in module murv at [0-9A-F]{8}\\.\n" +
                    std::regex_replace(message, std::regex(R"([.()])"), R"(\$&)") + "\n\n");
  EXPECT_TRUE(std::regex_match(err, report)) << err;
}

TEST(Banner, PrintsThirteenLinesOfFiftySixCharacters) {
  e2e::RunResult result = RunMurv({});
  EXPECT_EQ(result.Out, Banner);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  std::string banner = Banner;
  for (std::size_t start = 0, line = 0; start < banner.size(); ++line) {
    std::size_t end = banner.find('\n', start);
    EXPECT_EQ(end - start, 56u) << "line " << line + 1;
    start = end + 1;
  }
}

TEST(CheckParameters, PrintsTheFirstFailingTestsMessage) {
  TempFolder folder;
  folder.Write("file.txt", "x");
  std::string dir = folder.Text();
  std::string file = dir + "/file.txt";
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{dir}, "Error, Not enough parameters"},
      {{dir, "*"}, "Error, Not enough parameters"},
      {{"/no/such/folder", "*", "-x", "extra"}, "Error, Too many parameters"},
      {{dir, "*", "-a", ""}, "Error, Too many parameters"},
      {{"/no/such/folder", "*", "-x"}, "Error, Folder does not exists"},
      {{file, "*", "-a"}, "Error, Folder does not exists"},
      {{"", "*", "-a"}, "Error, Folder does not exists"},
      {{ProgramFolder(), "*", "-x"}, "Error, Can't run from target folder"},
      {{dir, "*", "-D"}, "Unknown sort type parameter"},
      {{dir, "*", "-a "}, "Unknown sort type parameter"},
      {{dir, "*", ""}, "Unknown sort type parameter"},
  };
  Tree before = folder.Tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::RunResult result = RunMurv(c.arguments);
    EXPECT_EQ(result.Out, c.line + "\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
  }
  EXPECT_EQ(folder.Tree(), before);
}

TEST(CheckParameters, OwnFolderTestComparesTheTextAsTyped) {
  // With a trailing separator the texts differ, so the program's own folder
  // is sorted; a mask that matches nothing keeps it unchanged.
  e2e::RunResult result = RunMurv({ProgramFolder() + "/", "no-such-file-*", "-a"});
  EXPECT_EQ(result.Out, std::string(FirstCharHeading) + "no-such-file-*...\nFinished !\n");
  EXPECT_EQ(result.Status, 0);
}

TEST(FirstCharPass, SortsFilesAndPassesOverFoldersAndDotEntries) {
  TempFolder folder;
  for (const char* name : {"apple.txt", "avocado.txt", "banana", "with blank", "-dash"})
    folder.Write(name, name);
  folder.Write(".profile", "profile");
  folder.Write("\xC3\xA9t\xC3\xA9.txt", "summer");
  folder.Write("old/kept.txt", "kept");
  std::string expected = ExpectedPass(folder.Path(), folder.Text(), FirstCharHeading, "*", [](auto& name) {
    return name[0] == '\xC3' ? name.substr(0, 2) : name.substr(0, 1);
  });
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"});
  EXPECT_EQ(result.Out, expected);
  // The key of a dot-file names the folder itself, so that file stays.
  EXPECT_EQ(result.Err, "file: .profile not moved: File exists\n");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a/", ""},
                                 {"a/apple.txt", "apple.txt"},
                                 {"a/avocado.txt", "avocado.txt"},
                                 {"b/", ""},
                                 {"b/banana", "banana"},
                                 {"w/", ""},
                                 {"w/with blank", "with blank"},
                                 {"-/", ""},
                                 {"-/-dash", "-dash"},
                                 {".profile", "profile"},
                                 {"\xC3\xA9/", ""},
                                 {"\xC3\xA9/\xC3\xA9t\xC3\xA9.txt", "summer"},
                                 {"old/", ""},
                                 {"old/kept.txt", "kept"}}));
}

TEST(FirstCharPass, MaskSelectsTheFilesAndAMaskMatchingNothingMovesNothing) {
  TempFolder folder;
  folder.Write("a.txt", "1");
  folder.Write("b.log", "2");
  e2e::RunResult result = RunMurv({folder.Text(), "*.log", "-a"});
  EXPECT_EQ(result.Out, std::string(FirstCharHeading) + "*.log...\nfile: b.log moved to: " +
                            folder.Text() + "/b/\nFinished !\n");
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "1"}, {"b/", ""}, {"b/b.log", "2"}}));

  result = RunMurv({folder.Text(), "*.none", "-a"});
  EXPECT_EQ(result.Out, std::string(FirstCharHeading) + "*.none...\nFinished !\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "1"}, {"b/", ""}, {"b/b.log", "2"}}));
}

TEST(FirstCharPass, NeverReplacesAnExistingTargetAndSaysSo) {
  TempFolder folder;
  folder.Write("apple.txt", "new");
  folder.Write("a/apple.txt", "old");
  RunOptions merged;
  merged.Output = Stdout::MergeStderr;
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"}, merged);
  // Both streams go to one file; the standard error line follows its report line.
  EXPECT_EQ(result.Err, std::string(FirstCharHeading) + "*...\nfile: apple.txt moved to: " +
                            folder.Text() + "/a/\nfile: apple.txt not moved: File exists\n" +
                            "Finished !\n");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "new"}, {"a/", ""}, {"a/apple.txt", "old"}}));
}

TEST(FirstCharPass, AKeyThatNamesAFileLeavesBothFilesInPlace) {
  TempFolder folder;
  folder.Write("a", "file a");
  folder.Write("apple.txt", "apple");
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"});
  EXPECT_EQ(result.Out, ExpectedPass(folder.Path(), folder.Text(), FirstCharHeading, "*", FirstByteKey));
  std::string err;
  for (const std::string& name : e2e::ListingOrder(folder.Path()))
    if (name == "a" || name == "apple.txt") err += "file: " + name + " not moved: Not a directory\n";
  EXPECT_EQ(result.Err, err);
  EXPECT_EQ(folder.Tree(), (Tree{{"a", "file a"}, {"apple.txt", "apple"}}));
}

TEST(FirstCharPass, KeepsTheFolderAsTyped) {
  TempFolder folder;
  folder.Write("data/apple.txt", "apple");
  // A trailing separator doubles in every path and line.
  e2e::RunResult result = RunMurv({folder.Text() + "/data/", "*", "-a"});
  EXPECT_EQ(result.Out, std::string(FirstCharHeading) + "*...\nfile: apple.txt moved to: " +
                            folder.Text() + "/data//a/\nFinished !\n");
  EXPECT_EQ(folder.Tree(), (Tree{{"data/", ""}, {"data/a/", ""}, {"data/a/apple.txt", "apple"}}));
  // A relative folder is taken from the working folder.
  folder.Write("data/banana", "banana");
  RunOptions inFolder;
  inFolder.WorkingDirectory = folder.Text();
  result = RunMurv({"data", "b*", "-a"}, inFolder);
  EXPECT_EQ(result.Out, std::string(FirstCharHeading) +
                            "b*...\nfile: banana moved to: data/b/\nFinished !\n");
  EXPECT_EQ(folder.Tree()["data/b/banana"], "banana");
}

TEST(ConsoleOutput, AFailedWriteEndsTheRunThroughTheFailureReport) {
  struct Case {
    Stdout output;
    std::string message;
    bool moved;  // the short run ends at the last write-out, after its moves
  };
  const Case cases[] = {
      {Stdout::DevFull, "Disk full.", true},
      {Stdout::BrokenPipe, "I/O error 32.", true},
      {Stdout::Closed, "I/O error 105.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder folder;
    folder.Write("apple.txt", "apple");
    RunOptions options;
    options.Output = c.output;
    e2e::RunResult result = RunMurv({folder.Text(), "*", "-a"}, options);
    ExpectFailureReport(result.Err, "EInOutError", c.message);
    EXPECT_EQ(result.Status, 1);
    Tree expected = c.moved ? Tree{{"a/", ""}, {"a/apple.txt", "apple"}} : Tree{{"apple.txt", "apple"}};
    EXPECT_EQ(folder.Tree(), expected);
  }
  RunOptions closed;
  closed.Output = Stdout::Closed;
  e2e::RunResult banner = RunMurv({}, closed);
  ExpectFailureReport(banner.Err, "EInOutError", "I/O error 105.");
  EXPECT_EQ(banner.Status, 1);
}

TEST(ConsoleOutput, ALongRunFailsAtTheFirstFullBuffer) {
  TempFolder folder;
  for (int i = 0; i < 3000; ++i) folder.Write("file-with-a-longer-name-" + std::to_string(i), "");
  RunOptions options;
  options.Output = Stdout::DevFull;
  e2e::RunResult result = RunMurv({folder.Text(), "*", "-t"}, options);
  ExpectFailureReport(result.Err, "EInOutError", "Disk full.");
  EXPECT_EQ(result.Status, 1);
  // The pass ended early: some files were moved, the rest stay, none is lost.
  Tree tree = folder.Tree();
  std::size_t moved = 0, files = 0;
  for (const auto& [path, content] : tree) {
    if (path.back() == '/') continue;
    ++files;
    if (path.rfind("noExt/", 0) == 0) ++moved;
  }
  EXPECT_EQ(files, 3000u);
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, 3000u);
}

TEST(ExtensionPass, SortsByTheTextAfterTheLastDot) {
  const std::map<std::string, std::string> keys = {
      {"report.pdf", "pdf"}, {"photo.JPG", "JPG"},   {"archive.tar.gz", "gz"}, {"README", "noExt"},
      {"x.noExt", "noExt"},  {".profile", "profile"}, {"draft.", ""},           {"a.b:c", "b:c"},
  };
  for (const std::string suffix : {"", "/"}) {
    SCOPED_TRACE("folder typed with '" + suffix + "'");
    TempFolder root;
    for (const auto& [name, key] : keys) root.Write("my.docs/" + name, name);
    root.MakeFolder("my.docs/sub.dir");
    std::string folder = root.Text() + "/my.docs" + suffix;
    std::string expected = ExpectedPass(root.Path() / "my.docs", folder, ExtensionHeading, "*.*",
                                        [&](const std::string& name) { return keys.at(name); });
    e2e::RunResult result = RunMurv({folder, "*.*", "-t"});
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Status, 0);
    // An empty key names the folder itself, so "draft." stays.
    EXPECT_EQ(result.Err, "file: draft. not moved: File exists\n");
    Tree tree = root.Tree();
    EXPECT_EQ(tree, (Tree{{"my.docs/", ""},
                          {"my.docs/pdf/", ""},
                          {"my.docs/pdf/report.pdf", "report.pdf"},
                          {"my.docs/JPG/", ""},
                          {"my.docs/JPG/photo.JPG", "photo.JPG"},
                          {"my.docs/gz/", ""},
                          {"my.docs/gz/archive.tar.gz", "archive.tar.gz"},
                          {"my.docs/noExt/", ""},
                          {"my.docs/noExt/README", "README"},
                          {"my.docs/noExt/x.noExt", "x.noExt"},
                          {"my.docs/profile/", ""},
                          {"my.docs/profile/.profile", ".profile"},
                          {"my.docs/b:c/", ""},
                          {"my.docs/b:c/a.b:c", "a.b:c"},
                          {"my.docs/draft.", "draft."},
                          {"my.docs/sub.dir/", ""}}));
  }
}

/// The folder name the date pass gives a file: its birth time (or, where
/// none is kept, its modification time) as the C library prints %x under
/// `locale` in UTC, with every "/" turned into ".".
std::string DateFolderFor(const fs::path& file, const char* locale) {
  struct statx status;
  EXPECT_EQ(statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status), 0);
  time_t seconds = (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  struct tm utc;
  gmtime_r(&seconds, &utc);
  locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
  EXPECT_NE(loc, nullptr) << locale;
  char text[128] = "";
  strftime_l(text, sizeof text, "%x", &utc, loc);
  freelocale(loc);
  std::string folder = text;
  for (char& c : folder)
    if (c == '/') c = '.';
  return folder;
}

TEST(DatePass, SortsByCreationDayInTheLocaleFormat) {
  for (const char* locale : {"C", "de_DE.UTF-8", "en_US.UTF-8", "sv_SE.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempFolder folder;
    for (const char* name : {"a.jpg", "b.jpg", "notes.txt"}) folder.Write(name, name);
    folder.MakeFolder("old");
    // Changed long after it was created: the creation day still decides.
    folder.Write("edited.txt", "edited");
    struct timespec times[2] = {{315532800, 0}, {315532800, 0}};  // 2 January 1980
    ASSERT_EQ(utimensat(AT_FDCWD, (folder.Path() / "edited.txt").c_str(), times, 0), 0);
    std::string day = DateFolderFor(folder.Path() / "a.jpg", locale);
    ASSERT_FALSE(day.empty());
    std::string expected = ExpectedPass(folder.Path(), folder.Text(), DateHeading, "*",
                                        [&](const std::string& name) {
                                          return DateFolderFor(folder.Path() / name, locale);
                                        });
    RunOptions options;
    options.Environment = {std::string("LC_ALL=") + locale, "TZ=UTC0"};
    e2e::RunResult result = RunMurv({folder.Text(), "*", "-d"}, options);
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{day + "/", ""},
                                   {day + "/a.jpg", "a.jpg"},
                                   {day + "/b.jpg", "b.jpg"},
                                   {day + "/notes.txt", "notes.txt"},
                                   {day + "/edited.txt", "edited"},
                                   {"old/", ""}}));
  }
}

TEST(DatePass, AFileWithoutAUsableDateEndsTheRun) {
  // An entry path longer than the system accepts can be listed but not
  // read: it has no creation date to sort by.
  TempFolder root;
  fs::path deep = root.Path();
  for (int i = 0; i < 16; ++i) deep /= std::string(250, 'd');
  fs::create_directories(deep);
  const std::string longName(250, 'x');
  std::vector<std::string> shortNames = {"a1", "a2", "a3", "a4"};
  for (const std::string& name : shortNames) std::ofstream(deep / name) << name;
  int dir = open(deep.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(dir, 0);
  int file = openat(dir, longName.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  close(file);
  close(dir);

  std::string day = DateFolderFor(deep / "a1", "C");
  std::string expected = std::string(DateHeading) + "*...\n";
  std::vector<std::string> movedNames;
  for (const std::string& name : e2e::ListingOrder(deep)) {
    if (name == longName) break;
    if (name == "." || name == "..") continue;
    expected += "file: " + name + " moved to: " + deep.string() + "/" + day + "/\n";
    movedNames.push_back(name);
  }
  RunOptions options;
  options.Environment = {"LC_ALL=C", "TZ=UTC0"};
  e2e::RunResult result = RunMurv({deep.string(), "*", "-d"}, options);
  EXPECT_EQ(result.Out, expected);
  ExpectFailureReport(result.Err, "EConvertError", "Invalid argument to date encode.");
  EXPECT_EQ(result.Status, 1);
  // What came before the failure stays moved; nothing after it is touched.
  std::vector<std::string> after = e2e::ListingOrder(deep);
  EXPECT_NE(std::find(after.begin(), after.end(), longName), after.end());
  for (const std::string& name : shortNames) {
    bool moved = std::find(movedNames.begin(), movedNames.end(), name) != movedNames.end();
    EXPECT_EQ(fs::exists(deep / day / name), moved) << name;
    EXPECT_EQ(fs::exists(deep / name), !moved) << name;
  }
}

TEST(DatePass, NeverLeavesAFolderTypedWithALeadingBlank) {
  TempFolder root;
  root.Write(" x/photo.jpg", "photo");
  root.MakeFolder("x");
  std::string day = DateFolderFor(root.Path() / " x" / "photo.jpg", "C");
  RunOptions options;
  options.WorkingDirectory = root.Text();
  options.Environment = {"LC_ALL=C", "TZ=UTC0"};
  e2e::RunResult result = RunMurv({" x", "*.jpg", "-d"}, options);
  EXPECT_EQ(result.Out, std::string(DateHeading) + "*.jpg...\nfile: photo.jpg moved to:  x/" + day +
                            "/\nFinished !\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(root.Tree(),
            (Tree{{" x/", ""}, {" x/" + day + "/", ""}, {" x/" + day + "/photo.jpg", "photo"}, {"x/", ""}}));
}

}  // namespace
