// Runs the built program on real folders and compares standard output,
// standard error, exit status and the resulting tree byte for byte. The same
// cases run against murv and against murv.exe under Wine; where the two
// systems differ by design, each expectation names its system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>

#include "e2e_support.h"
#include "locale_required.h"

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Sep;
using e2e::Spelled;
using e2e::Stdout;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

bool OnWindows() { return e2e::Target().Windows; }

/// The target's separator as text.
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
/// The line on standard error after "Error, Too many parameters".
const char* const TooManyHint =
    "murv: expected FOLDER MASK SWITCH; quote the mask so the shell does not expand it, and put "
    "options before FOLDER (see murv --help)\n";
const char* const ExtensionHeading = "Processing, sort by file extention ";
const char* const DateHeading = "Processing, sort by file creation date ";

std::string ProgramFolder() { return Spelled(fs::path(e2e::ProgramPath()).parent_path()); }

bool AnyName(const std::string&) { return true; }

/// The output a pass gives for the files of `folder` (listed in the
/// system's order) that `matches` admits, with `key` naming each subfolder;
/// names and keys in UTF-8, the result as the target writes it.
std::string ExpectedPass(const fs::path& folder, const std::string& folderArgument,
                         const std::string& heading, const std::string& mask,
                         const std::function<std::string(const std::string&)>& key,
                         const std::function<bool(const std::string&)>& matches = AnyName,
                         const char* codePage = "CP1252") {
  std::string out = heading + mask + "...\n";
  for (const std::string& name : e2e::ListingOrder(folder)) {
    if (!matches(name) || fs::is_directory(folder / name)) continue;
    // A key that names the folder itself moves nothing: the file stays.
    if (key(name).empty() || key(name) == ".") continue;
    out += "file: " + name + " moved to: " + folderArgument + Sep() + key(name) + Sep() + "\n";
  }
  return Lines(e2e::ProgramText(out + "Finished !\n", codePage));
}

std::string FirstByteKey(const std::string& name) { return name.substr(0, 1); }

std::string RegexLiteral(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.()])"), R"(\$&)");
}

void ExpectFailureReport(const std::string& err, const std::string& className,
                         const std::string& message,
                         const std::string& module = e2e::Target().Module) {
  const std::string& end = e2e::Target().LineEnd;
  std::regex report("Exception " + className + " in module " + RegexLiteral(module) +
                    " at [0-9A-F]{8}\\." + end + RegexLiteral(message) + end + end);
  EXPECT_TRUE(std::regex_match(err, report)) << err;
}

TEST(Banner, PrintsThirteenLinesOfFiftySixCharacters) {
  e2e::RunResult result = RunMurv({});
  EXPECT_EQ(result.Out, Lines(Banner));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  std::string banner = Lines(Banner);
  const std::string& lineEnd = e2e::Target().LineEnd;
  for (std::size_t start = 0, line = 0; start < banner.size(); ++line) {
    std::size_t end = banner.find(lineEnd, start);
    EXPECT_EQ(end - start, 56u) << "line " << line + 1;
    start = end + lineEnd.size();
  }
}

TEST(CheckParameters, PrintsTheFirstFailingTestsMessage) {
  TempFolder folder;
  folder.Write("file.txt", "x");
  std::string dir = folder.Argument();
  std::string file = dir + Sep() + "file.txt";
  std::string noSuchFolder = Spelled("/no/such/folder");
  struct Case {
    std::vector<std::string> arguments;
    std::string linux;
    // On Windows an empty argument is typed as "", which counts as none;
    // an empty line stands for a case that does not arise there.
    std::string windows;
  };
  const Case cases[] = {
      {{dir}, "Error, Not enough parameters", "Error, Not enough parameters"},
      {{dir, "*"}, "Error, Not enough parameters", "Error, Not enough parameters"},
      {{noSuchFolder, "*", "-x", "extra"},
       "Error, Too many parameters",
       "Error, Too many parameters"},
      {{dir, "*", "-a", ""}, "Error, Too many parameters", ""},
      {{noSuchFolder, "*", "-x"}, "Error, Folder does not exists", "Error, Folder does not exists"},
      {{file, "*", "-a"}, "Error, Folder does not exists", "Error, Folder does not exists"},
      {{"", "*", "-a"}, "Error, Folder does not exists", "Error, Not enough parameters"},
      {{ProgramFolder(), "*", "-x"},
       "Error, Can't run from target folder",
       "Error, Can't run from target folder"},
      {{dir, "*", "-D"}, "Unknown sort type parameter", "Unknown sort type parameter"},
      {{dir, "*", "-a "}, "Unknown sort type parameter", "Unknown sort type parameter"},
      {{dir, "*", ""}, "Unknown sort type parameter", "Error, Not enough parameters"},
  };
  Tree before = folder.Tree();
  for (const auto& c : cases) {
    const std::string& line = OnWindows() ? c.windows : c.linux;
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    e2e::RunResult result = RunMurv(c.arguments);
    EXPECT_EQ(result.Out, Lines(line + "\n"));
    // Too many arguments: most often an unquoted mask, which a hint names.
    EXPECT_EQ(result.Err, line != "Error, Too many parameters" ? "" : Lines(TooManyHint));
    EXPECT_EQ(result.Status, 0);
  }
  EXPECT_EQ(folder.Tree(), before);
}

TEST(CheckParameters, OwnFolderTestKnowsTheFolderByAnySpelling) {
  // A trailing separator or a "." names the same folder, so it is refused.
  for (const std::string& spelling :
       {ProgramFolder() + Sep(), ProgramFolder() + Sep() + ".", ProgramFolder()}) {
    SCOPED_TRACE(spelling);
    e2e::RunResult result = RunMurv({spelling, "no-such-file-*", "-a"});
    EXPECT_EQ(result.Out, Lines("Error, Can't run from target folder\n"));
    EXPECT_EQ(result.Status, 0);
  }
}

TEST(CheckParameters, OwnFolderTestFoldsTheCapitalsAToZ) {
  WINDOWS_ONLY();
  // Windows finds a folder in any letter case, so the test has to fold.
  std::string upper = ProgramFolder();
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  ASSERT_NE(upper, ProgramFolder());
  e2e::RunResult result = RunMurv({upper, "*", "-a"});
  EXPECT_EQ(result.Out, "Error, Can't run from target folder\r\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
}

TEST(CommandLine, IsSplitByTheConsoleRuntimeRule) {
  WINDOWS_ONLY();
  TempFolder root;
  root.Write("my files/photo.jpg", "photo");
  std::string folder = root.Argument() + "\\my files";
  struct Case {
    std::string line;  // after the program's name
    std::string out;   // standard output
  };
  const std::string sorted = std::string(FirstCharHeading) +
                             "*.jpg...\r\nfile: photo.jpg moved to: " + folder +
                             "\\p\\\r\nFinished !\r\n";
  const Case cases[] = {
      // Blanks inside quotes belong to the argument; outside they part it.
      {root.Argument() + "\\my files *.jpg -a", "Error, Too many parameters\r\n"},
      {"\"" + folder + "\" *.jpg -a", sorted},
      // A quoted stretch may stand anywhere inside an argument.
      {root.Argument() + "\\\"my files\" *.jpg -a", sorted},
      // An empty quoted pair standing alone is no argument.
      {"\"\" \"" + folder + "\" \"\" *.jpg \"\" -a \"\"", sorted},
      {"\"\" \"\"", Lines(Banner)},
      // A blank inside the quotes belongs to the switch.
      {"\"" + folder + "\" *.jpg \"-a \"", "Unknown sort type parameter\r\n"},
      // A quote that is never closed runs to the end of the line.
      {"\"" + folder + "\" *.jpg \"-a", sorted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    e2e::RunResult result = e2e::RunMurvLine(c.line);
    EXPECT_EQ(result.Out, c.out);
    EXPECT_EQ(result.Err, c.out == "Error, Too many parameters\r\n" ? Lines(TooManyHint) : "");
    EXPECT_EQ(result.Status, 0);
    bool moved = c.out == sorted;
    EXPECT_EQ(fs::exists(root.Path() / "my files" / "p" / "photo.jpg"), moved);
    if (moved)
      fs::rename(root.Path() / "my files" / "p" / "photo.jpg",
                 root.Path() / "my files" / "photo.jpg");
  }
}

TEST(FirstCharPass, SortsFilesAndPassesOverFoldersAndDotEntries) {
  TempFolder folder;
  for (const char* name : {"apple.txt", "avocado.txt", "banana", "with blank", "-dash"})
    folder.Write(name, name);
  folder.Write(".profile", "profile");
  folder.Write("\xC3\xA9t\xC3\xA9.txt", "summer");
  folder.Write("old/kept.txt", "kept");
  // On Windows the name is é in code page 1252, one byte, and so is its key.
  std::string expected = ExpectedPass(
      folder.Path(), folder.Argument(), FirstCharHeading, "*",
      [](auto& name) { return name[0] == '\xC3' ? name.substr(0, 2) : name.substr(0, 1); });
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"});
  EXPECT_EQ(result.Out, expected);
  // The key of a dot-file names the folder itself, so that file stays, and
  // says so, where the move onto itself would fail on Linux and count as
  // made on Windows.
  EXPECT_EQ(result.Err, Lines("file: .profile not moved: its key names the folder itself\n" +
                              e2e::StayedCount(1, 7)));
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
  e2e::RunResult result = RunMurv({folder.Argument(), "*.log", "-a"});
  EXPECT_EQ(result.Out, Lines(std::string(FirstCharHeading) + "*.log...\nfile: b.log moved to: " +
                              folder.Argument() + Sep() + "b" + Sep() + "\nFinished !\n"));
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "1"}, {"b/", ""}, {"b/b.log", "2"}}));

  result = RunMurv({folder.Argument(), "*.none", "-a"});
  EXPECT_EQ(result.Out, Lines(std::string(FirstCharHeading) + "*.none...\nFinished !\n"));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "1"}, {"b/", ""}, {"b/b.log", "2"}}));
}

TEST(FirstCharPass, NeverReplacesAnExistingTargetAndSaysSo) {
  TempFolder folder;
  folder.Write("apple.txt", "new");
  folder.Write("a/apple.txt", "old");
  RunOptions merged;
  merged.Output = Stdout::MergeStderr;
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"}, merged);
  // The reason is the system's text: strerror on Linux, Wine's FormatMessageA
  // text on Windows (there without its period).
  std::string reason = OnWindows() ? "File already exists" : "File exists";
  // Both streams go to one file; the standard error line follows its report line.
  EXPECT_EQ(result.Err, Lines(std::string(FirstCharHeading) +
                              "*...\nfile: apple.txt moved to: " + folder.Argument() + Sep() + "a" +
                              Sep() + "\nfile: apple.txt not moved: " + reason + "\n" +
                              "Finished !\n" + e2e::StayedCount(1, 1)));
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "new"}, {"a/", ""}, {"a/apple.txt", "old"}}));
}

TEST(FirstCharPass, AKeyThatNamesAFileLeavesBothFilesInPlace) {
  TempFolder folder;
  folder.Write("a", "file a");
  folder.Write("apple.txt", "apple");
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"});
  EXPECT_EQ(result.Out,
            ExpectedPass(folder.Path(), folder.Argument(), FirstCharHeading, "*", FirstByteKey));
  EXPECT_EQ(result.Err,
            Lines(e2e::NotMovedLines(e2e::ListingOrder(folder.Path()), {"a", "apple.txt"},
                                     "the subfolder's name is taken by a file") +
                  e2e::StayedCount(2, 2)));
  EXPECT_EQ(folder.Tree(), (Tree{{"a", "file a"}, {"apple.txt", "apple"}}));
}

TEST(FirstCharPass, KeepsTheFolderAsTypedWithoutTheSeparatorsThatEndIt) {
  TempFolder folder;
  folder.Write("data/apple.txt", "apple");
  // A folder completed by the shell ends in a separator; the lines show
  // the folder with one separator after it, in a dry run, a sort and its undo.
  std::string data = folder.Argument() + Sep() + "data";
  const std::string moved =
      Lines(std::string(FirstCharHeading) + "*...\nfile: apple.txt moved to: " + data + Sep() +
            "a" + Sep() + "\nFinished !\n");
  for (const std::string& typed : {data + Sep(), data + Sep() + Sep()}) {
    SCOPED_TRACE(typed);
    e2e::RunResult result = RunMurv({"-n", typed, "*", "-a"});
    EXPECT_EQ(result.Out,
              Lines(std::string(FirstCharHeading) + "*...\nfile: apple.txt moved to: " + data +
                    Sep() + "a" + Sep() + "\nFinished ! (dry run: nothing was moved)\n"));
    result = RunMurv({typed, "*", "-a"});
    EXPECT_EQ(result.Out, moved);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{"data/", ""}, {"data/a/", ""}, {"data/a/apple.txt", "apple"}}));
    result = RunMurv({"--undo", typed});
    EXPECT_NE(result.Out.find(Lines("file: apple.txt moved back to: " + data + Sep() + "\n")),
              std::string::npos)
        << result.Out;
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{"data/", ""}, {"data/apple.txt", "apple"}}));
  }
  // A relative folder is taken from the working folder.
  folder.Write("data/banana", "banana");
  RunOptions inFolder;
  inFolder.WorkingDirectory = folder.Text();
  e2e::RunResult result = RunMurv({"data", "b*", "-a"}, inFolder);
  EXPECT_EQ(result.Out, Lines(std::string(FirstCharHeading) + "b*...\nfile: banana moved to: data" +
                              Sep() + "b" + Sep() + "\nFinished !\n"));
  EXPECT_EQ(folder.Tree()["data/b/banana"], "banana");
}

TEST(ConsoleOutput, AFailedWriteEndsTheRunThroughTheFailureReport) {
  struct Outcome {
    std::string message;
    bool moved;  // the short run ends at the last write-out, after its moves
  };
  struct Case {
    Stdout output;
    Outcome linux;
    // Windows reports its own error codes (here Wine's), and writes to a
    // character device such as /dev/full line by line, so its first line fails.
    Outcome windows;
  };
  const Case cases[] = {
      {Stdout::DevFull, {"Disk full.", true}, {"I/O error 112.", false}},
      {Stdout::BrokenPipe, {"I/O error 32.", true}, {"I/O error 233.", true}},
      {Stdout::Closed, {"I/O error 105.", false}, {"I/O error 105.", false}},
  };
  for (const auto& c : cases) {
    const Outcome& outcome = OnWindows() ? c.windows : c.linux;
    SCOPED_TRACE(outcome.message);
    TempFolder folder;
    folder.Write("apple.txt", "apple");
    RunOptions options;
    options.Output = c.output;
    e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"}, options);
    ExpectFailureReport(result.Err, "EInOutError", outcome.message);
    EXPECT_EQ(result.Status, 1);
    Tree expected =
        outcome.moved ? Tree{{"a/", ""}, {"a/apple.txt", "apple"}} : Tree{{"apple.txt", "apple"}};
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
  // /dev/full is a character device, which Windows writes line by line; a
  // pipe without a reader takes the buffer there.
  options.Output = OnWindows() ? Stdout::BrokenPipe : Stdout::DevFull;
  // The first write-out comes when the lines reach the buffer's 64 KiB; the
  // file whose line filled it is not moved, nor any after it.
  std::size_t written = Lines(std::string(ExtensionHeading) + "*...\n").size(), expected = 0;
  for (const std::string& name : e2e::ListingOrder(folder.Path())) {
    if (name == "." || name == "..") continue;
    written +=
        Lines("file: " + name + " moved to: " + folder.Argument() + Sep() + "noExt" + Sep() + "\n")
            .size();
    if (written >= 64 * 1024) break;
    ++expected;
  }
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-t"}, options);
  ExpectFailureReport(result.Err, "EInOutError", OnWindows() ? "I/O error 233." : "Disk full.");
  EXPECT_EQ(result.Status, 1);
  // Exactly the files whose lines were written are moved; none is lost.
  Tree tree = folder.Tree();
  std::size_t moved = 0, files = 0;
  for (const auto& [path, content] : tree) {
    if (path.back() == '/') continue;
    ++files;
    if (path.rfind("noExt/", 0) == 0) ++moved;
  }
  EXPECT_EQ(files, 3000u);
  EXPECT_EQ(moved, expected);
}

TEST(ExtensionPass, SortsByTheTextAfterTheLastDot) {
  std::map<std::string, std::string> keys = {
      {"report.pdf", "pdf"}, {"photo.JPG", "JPG"},    {"archive.tar.gz", "gz"}, {"README", "noExt"},
      {"x.noExt", "noExt"},  {".profile", "profile"}, {"draft.", ""},
  };
  // ":" ends a name on Windows, so no Windows file name holds one.
  if (!OnWindows()) keys["a.b:c"] = "b:c";
  for (const std::string& suffix : {std::string(), Sep()}) {
    SCOPED_TRACE("folder typed with '" + suffix + "'");
    TempFolder root;
    for (const auto& [name, key] : keys) root.Write("my.docs/" + name, name);
    root.MakeFolder("my.docs/sub.dir");
    std::string folder = root.Argument() + Sep() + "my.docs";
    std::string expected = ExpectedPass(root.Path() / "my.docs", folder, ExtensionHeading, "*.*",
                                        [&](const std::string& name) { return keys.at(name); });
    folder += suffix;
    e2e::RunResult result = RunMurv({folder, "*.*", "-t"});
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Status, 0);
    // An empty key names the folder itself, so "draft." stays and says why.
    EXPECT_EQ(result.Err, Lines("file: draft. not moved: its key names the folder itself\n" +
                                e2e::StayedCount(1, keys.size())));
    Tree expectedTree = {{"my.docs/", ""},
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
                         {"my.docs/draft.", "draft."},
                         {"my.docs/sub.dir/", ""}};
    if (!OnWindows()) expectedTree.insert({{"my.docs/b:c/", ""}, {"my.docs/b:c/a.b:c", "a.b:c"}});
    EXPECT_EQ(root.Tree(), expectedTree);
  }
}

/// Wine's short date pattern for `locale` as a strftime format, with its
/// "/" already turned into ".".
const char* WineDateFormat(std::string_view locale) {
  static const std::map<std::string_view, const char*> formats = {
      {"C", "%-m.%-d.%Y"},            // Wine's default, en-US: M/d/yyyy
      {"en_US.UTF-8", "%-m.%-d.%Y"},  // M/d/yyyy
      {"de_DE.UTF-8", "%-d.%-m.%Y"},  // d.M.yyyy
      {"sv_SE.UTF-8", "%Y-%m-%d"},    // yyyy-MM-dd
      {"ja_JP.UTF-8", "%Y.%-m.%-d"},  // yyyy/M/d
  };
  return formats.at(locale);
}

/// Sets a file's modification time, which Wine also reports as its creation time.
void SetModified(const fs::path& file, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

/// The folder name the date pass gives a file, in UTC, with every "/"
/// turned into ".". Linux: its birth time (or, where none is kept, its
/// modification time) as the C library prints %x under `locale`. Windows:
/// the creation time Wine reports, which is the modification time, in Wine's
/// pattern for `locale`.
std::string DateFolderFor(const fs::path& file, const char* locale) {
  if (OnWindows()) {
    struct stat status;
    EXPECT_EQ(lstat(file.c_str(), &status), 0);
    struct tm utc;
    gmtime_r(&status.st_mtime, &utc);
    char text[64] = "";
    strftime(text, sizeof text, WineDateFormat(locale), &utc);
    return text;
  }
  struct statx status;
  EXPECT_EQ(statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status),
            0);
  time_t seconds =
      (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  struct tm utc;
  gmtime_r(&seconds, &utc);
  locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
  if (!loc) {
    ADD_FAILURE() << locale << " cannot be loaded here";
    return "";
  }
  char text[128] = "";
  strftime_l(text, sizeof text, "%x", &utc, loc);
  freelocale(loc);
  std::string folder = text;
  for (char& c : folder)
    if (c == '/') c = '.';
  return folder;
}

/// True when this machine can load `locale`, which the date folders of a
/// Linux run depend on; Wine brings its own.
bool LocaleLoads(const char* locale) {
  if (OnWindows()) return true;
  locale_t loc = newlocale(LC_ALL_MASK, locale, nullptr);
  if (loc) freelocale(loc);
  return loc != nullptr;
}

TEST(DatePass, SortsByCreationDayInTheLocaleFormat) {
  std::string missing;
  for (const char* locale : {"C", "de_DE.UTF-8", "en_US.UTF-8", "sv_SE.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (!LocaleLoads(locale)) {
      missing += std::string(" ") + locale;
      continue;
    }
    TempFolder folder;
    for (const char* name : {"a.jpg", "b.jpg", "notes.txt"}) folder.Write(name, name);
    folder.MakeFolder("old");
    // Changed long after it was created: on Linux the creation day still
    // decides; Wine reports the change as the creation.
    folder.Write("edited.txt", "edited");
    struct timespec times[2] = {{315532800, 0}, {315532800, 0}};  // 1 January 1980, 00:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, (folder.Path() / "edited.txt").c_str(), times, 0), 0);
    std::string day = DateFolderFor(folder.Path() / "a.jpg", locale);
    ASSERT_FALSE(day.empty());
    std::string editedDay = OnWindows() ? DateFolderFor(folder.Path() / "edited.txt", locale) : day;
    std::string expected = ExpectedPass(
        folder.Path(), folder.Argument(), DateHeading, "*",
        [&](const std::string& name) { return DateFolderFor(folder.Path() / name, locale); });
    RunOptions options;
    options.Environment = {std::string("LC_ALL=") + locale, "TZ=UTC0"};
    e2e::RunResult result = RunMurv({folder.Argument(), "*", "-d"}, options);
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{day + "/", ""},
                                   {day + "/a.jpg", "a.jpg"},
                                   {day + "/b.jpg", "b.jpg"},
                                   {day + "/notes.txt", "notes.txt"},
                                   {editedDay + "/", ""},
                                   {editedDay + "/edited.txt", "edited"},
                                   {"old/", ""}}));
  }
  if (!missing.empty()) SKIP_FOR_MISSING_LOCALE("not installed:" + missing);
}

TEST(DatePass, AFileWithoutAUsableDateEndsTheRun) {
  TempFolder root;
  fs::path deep = root.Path();
  std::string longName;  // the file without a usable date
  std::vector<std::string> shortNames = {"a1", "a2", "a3", "a4"};
  if (OnWindows()) {
    // Wine dates a file by its modification time: one second before 1980
    // lies outside the packed dates. Listed between the others.
    longName = "a2-1979";
    for (const std::string& name : shortNames) std::ofstream(deep / name) << name;
    std::ofstream(deep / longName) << "old";
    SetModified(deep / longName, 315532799);  // 31 December 1979, 23:59:59
  } else {
    // With the birth time hidden, the modification time stands in: one
    // second before 1980 lies outside the dates a key can have.
    longName = "a2-1979";
    for (const std::string& name : shortNames) std::ofstream(deep / name) << name;
    std::ofstream(deep / longName) << "old";
    SetModified(deep / longName, 315532799);
    for (const std::string& name : shortNames) SetModified(deep / name, 1323176732);
  }

  // On Linux the modification time of 6 December 2011 stands in.
  std::string day = OnWindows() ? DateFolderFor(deep / "a1", "C") : "12.06.11";
  std::string expected = std::string(DateHeading) + "*...\n";
  std::vector<std::string> movedNames;
  for (const std::string& name : e2e::ListingOrder(deep)) {
    if (name == longName) break;
    if (name == "." || name == "..") continue;
    expected += "file: " + name + " moved to: " + Spelled(deep) + Sep() + day + Sep() + "\n";
    movedNames.push_back(name);
  }
  RunOptions options;
  options.Environment = {"LC_ALL=C", "TZ=UTC0"};
#ifdef MURV_FAKE_FS
  for (const char* setting : {"LD_PRELOAD=" MURV_FAKE_FS, "MURV_FAKE_NO_BTIME=1",
                              "ASAN_OPTIONS=verify_asan_link_order=0"})
    options.Environment.emplace_back(setting);
#endif
  e2e::RunResult result = RunMurv({Spelled(deep), "*", "-d"}, options);
  EXPECT_EQ(result.Out, Lines(expected));
  // The report is fixed text; the line before it names the file.
  std::string named = Lines("file: " + longName + " has no usable creation date\n");
  ASSERT_EQ(result.Err.substr(0, named.size()), named);
  ExpectFailureReport(result.Err.substr(named.size()), "EConvertError",
                      "Invalid argument to date encode.");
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
  EXPECT_EQ(result.Out, Lines(std::string(DateHeading) + "*.jpg...\nfile: photo.jpg moved to:  x" +
                              Sep() + day + Sep() + "\nFinished !\n"));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(root.Tree(), (Tree{{" x/", ""},
                               {" x/" + day + "/", ""},
                               {" x/" + day + "/photo.jpg", "photo"},
                               {"x/", ""}}));
}

TEST(Listing, MatchesTheMaskAsTheSystemDoes) {
  TempFolder folder;
  for (const char* name : {"photo.JPG", "notes.jpg", "clip.jpeg", "README"})
    folder.Write(name, name);
  const std::map<std::string, std::string> keys = {{"photo.JPG", "JPG"}, {"notes.jpg", "jpg"}};
  auto matches = [&](const std::string& name) { return OnWindows() && keys.count(name) > 0; };
  std::string expected = ExpectedPass(
      folder.Path(), folder.Argument(), ExtensionHeading, "*.Jpg",
      [&](const std::string& name) { return keys.at(name); }, matches);
  std::string firstKey;
  for (const std::string& name : e2e::ListingOrder(folder.Path()))
    if (firstKey.empty() && matches(name)) firstKey = keys.at(name);
  Tree before = folder.Tree();
  e2e::RunResult result = RunMurv({folder.Argument(), "*.Jpg", "-t"});
  // Linux matches with letter case, so no name matches; Windows without.
  EXPECT_EQ(result.Out, expected);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  if (!OnWindows()) {
    EXPECT_EQ(folder.Tree(), before);
    return;
  }
  // Windows finds a folder in any letter case too: the keys JPG and jpg
  // share the subfolder made first, while each line shows its own key.
  EXPECT_EQ(folder.Tree(), (Tree{{firstKey + "/", ""},
                                 {firstKey + "/photo.JPG", "photo.JPG"},
                                 {firstKey + "/notes.jpg", "notes.jpg"},
                                 {"clip.jpeg", "clip.jpeg"},
                                 {"README", "README"}}));
}

TEST(CodePage932, NeverTakesATrailByteForASeparator) {
  WINDOWS_ONLY();
  // ソ is the two bytes 83 5C in code page 932; the second has the value of
  // "\". On disk the names are UTF-8.
  const std::string so = "\xE3\x82\xBD";
  struct Case {
    std::string sortSwitch;
    std::map<std::string, std::string> keys;  // file name to subfolder, UTF-8
  };
  const Case cases[] = {
      {"-t", {{"a.b" + so, "b" + so}, {so, "noExt"}}},
      // Were the 5C a separator, the name of a<ソ>b.txt would start at b.
      {"-a", {{"a" + so + "b.txt", "a"}, {so + "x.txt", so}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortSwitch);
    TempFolder folder;
    for (const auto& [name, key] : c.keys) folder.Write(name, name);
    const char* heading = c.sortSwitch == "-t" ? ExtensionHeading : FirstCharHeading;
    std::string expected = ExpectedPass(
        folder.Path(), folder.Argument(), heading, "*",
        [&](const std::string& name) { return c.keys.at(name); }, AnyName, "CP932");
    RunOptions options;
    options.Environment = {"LANG=ja_JP.UTF-8"};
    e2e::RunResult result = RunMurv({folder.Argument(), "*", c.sortSwitch}, options);
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    Tree tree;
    for (const auto& [name, key] : c.keys) {
      tree[key + "/"] = "";
      tree[key + "/" + name] = name;
    }
    EXPECT_EQ(folder.Tree(), tree);
  }
}

TEST(DatePass, TakesTheLocalDayWithTheOffsetInForceAtCreation) {
  WINDOWS_ONLY();
  struct Case {
    std::string zone;
    std::map<std::string, std::pair<time_t, std::string>> files;  // name to creation and subfolder
  };
  const Case cases[] = {
      {"UTC0",
       {{"report.pdf", {1323180332, "12.6.2011"}},  // 6 December 2011, 14:05:32
        {"first.txt", {315532800, "1.1.1980"}}}},   // the first second of 1980
      // Two hours ahead of UTC in summer, one in winter: whatever the season
      // of the run, one of the two needs the offset of its own day.
      {"Europe/Berlin",
       {{"summer.jpg", {1309473000, "7.1.2011"}},    // 30 June 2011, 22:30 UTC
        {"winter.jpg", {1325374200, "1.1.2012"}}}},  // 31 December 2011, 23:30 UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    TempFolder folder;
    for (const auto& [name, file] : c.files) {
      folder.Write(name, name);
      SetModified(folder.Path() / name, file.first);
    }
    std::string expected =
        ExpectedPass(folder.Path(), folder.Argument(), DateHeading, "*",
                     [&](const std::string& name) { return c.files.at(name).second; });
    RunOptions options;
    options.Environment = {"LANG=en_US.UTF-8", "TZ=" + c.zone};
    e2e::RunResult result = RunMurv({folder.Argument(), "*", "-d"}, options);
    EXPECT_EQ(result.Out, expected);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    Tree tree;
    for (const auto& [name, file] : c.files) {
      tree[file.second + "/"] = "";
      tree[file.second + "/" + name] = name;
    }
    EXPECT_EQ(folder.Tree(), tree);
  }
}

TEST(FailureReport, IsWrittenInTheOemCodePage) {
  WINDOWS_ONLY();
  // A program file named with ü, FC in code page 1252 and 81 in the OEM
  // code page 850 that goes with de_DE.
  TempFolder folder;
  fs::path program = folder.Path() / "m\xC3\xBCrv.exe";
  fs::copy_file(e2e::ProgramPath(), program);
  RunOptions options;
  options.Program = program.string();
  options.Output = Stdout::Closed;
  options.Environment = {"LANG=de_DE.UTF-8"};
  e2e::RunResult result = RunMurv({}, options);
  ExpectFailureReport(result.Err, "EInOutError", "I/O error 105.", "m\x81rv.exe");
  EXPECT_EQ(result.Status, 1);
}

}  // namespace
