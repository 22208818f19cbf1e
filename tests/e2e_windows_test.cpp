// murv.exe under Wine where names, arguments and locale settings could
// carry it outside the folder it was given: every case compares the whole
// tree around the folder, so a file that left, or a folder made beside it,
// shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "e2e_support.h"

#ifndef MURV_WINEPREFIX
#define MURV_WINEPREFIX ""
#endif

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

const std::string Unwritable = " not moved: its name cannot be written in the system's code page";
const std::string Refused =
    "murv: an argument holds characters that the system's code page cannot hold\r\n";

void SetModified(const fs::path& file, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

/// Writes each file of `files` (UTF-8 name to content) into `folder`.
void WriteAll(const TempFolder& root, const std::string& folder, const Tree& files) {
  for (const auto& [name, content] : files) root.Write(folder + "/" + name, content);
}

/// One line per name of `listed` that `line` gives text for, in that
/// order; UTF-8, as `codePage` writes it.
std::string InOrder(const std::vector<std::string>& listed,
                    const std::function<std::string(const std::string&)>& line,
                    const char* codePage = "CP1252") {
  std::string out;
  for (const std::string& name : listed) out += line(name);
  return Lines(e2e::ProgramText(out, codePage));
}

TEST(WindowsNames, AFileNameNeverReachesOutsideTheFolder) {
  WINDOWS_ONLY();
  // U+FF3C, the fullwidth reverse solidus, and the yen sign: best fit makes
  // both a "\" (the yen sign under code page 932), so the listed name would
  // be a path to ..\outside.txt.
  const std::string fullwidth = "..\xEF\xBC\xBCoutside.txt", yen = "..\xC2\xA5outside.txt";
  struct Case {
    std::string locale;
    const char* codePage;
    std::string name;
    bool held;  // the code page holds the name exactly
  };
  const Case cases[] = {
      {"en_US.UTF-8", "CP1252", fullwidth, false},
      {"ja_JP.UTF-8", "CP932", yen, false},
      // Code page 932 has the fullwidth character itself: the file moves, by its own name.
      {"ja_JP.UTF-8", "CP932", fullwidth, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.name);
    TempFolder root;
    root.Write("outside.txt", "outside");
    WriteAll(root, "in", {{c.name, "inside"}, {"keep.txt", "keep"}});
    fs::path in = root.Path() / "in";
    std::string folder = e2e::Spelled(in);
    RunOptions options;
    options.Environment = {"LANG=" + c.locale};
    std::vector<std::string> listed = e2e::ListingOrder(in);
    e2e::RunResult result = RunMurv({folder, "*.*", "-t"}, options);
    std::string shown = c.name.substr(0, 2) + "?outside.txt";
    EXPECT_EQ(result.Out, Lines(std::string("Processing, sort by file extention *.*...\n")) +
                              InOrder(
                                  listed,
                                  [&](const std::string& name) {
                                    if (name != "keep.txt" && !(name == c.name && c.held))
                                      return std::string();
                                    return "file: " + name + " moved to: " + folder + "\\txt\\\n";
                                  },
                                  c.codePage) +
                              "Finished !\r\n");
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
              c.held ? "" : Lines("file: " + shown + Unwritable + "\n"));
    EXPECT_EQ(result.Status, 0);
    Tree tree = {{"outside.txt", "outside"},
                 {"in/", ""},
                 {"in/txt/", ""},
                 {"in/txt/keep.txt", "keep"},
                 {c.held ? "in/txt/" + c.name : "in/" + c.name, "inside"}};
    EXPECT_EQ(root.Tree(), tree);
  }
}

TEST(WindowsNames, NamesOutsideTheCodePageStayAndTheRunGoesOn) {
  WINDOWS_ONLY();
  // Under code page 1252 best fit lists ābc.txt as abc.txt, the name of
  // another file, and Папка as ?????, a name that is no folder.
  const std::string latin =
                        "\xC4\x81"
                        "bc.txt",
                    cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8.txt";
  const std::string folderName = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
  const Tree shownAs = {{latin, "?bc.txt"}, {cyrillic, "???.txt"}};
  struct Case {
    const char* sortSwitch;
    const char* heading;
    std::string key;  // of abc.txt
  };
  const Case cases[] = {
      {"-t", "Processing, sort by file extention ", "txt"},
      {"-a", "Processing, sort by first character ", "a"},
      // A name that cannot be read for its date would have ended the run.
      {"-d", "Processing, sort by file creation date ", "12.6.2011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortSwitch);
    TempFolder root;
    WriteAll(root, "in",
             {{"abc.txt", "real"},
              {latin, "latin"},
              {cyrillic, "cyrillic"},
              {folderName + "/inner.txt", "inner"}});
    fs::path in = root.Path() / "in";
    for (const std::string& name : {std::string("abc.txt"), latin, cyrillic})
      SetModified(in / name, 1323180332);  // 6 December 2011, 14:05:32 UTC
    std::string folder = e2e::Spelled(in);
    RunOptions options;
    options.Environment = {"LANG=en_US.UTF-8", "TZ=UTC0"};
    std::vector<std::string> listed = e2e::ListingOrder(in);
    e2e::RunResult result = RunMurv({folder, "*", c.sortSwitch}, options);
    EXPECT_EQ(result.Out, Lines(std::string(c.heading) + "*...\nfile: abc.txt moved to: " + folder +
                                "\\" + c.key + "\\\nFinished !\n"));
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err), InOrder(listed, [&](const std::string& name) {
                return shownAs.count(name) ? "file: " + shownAs.at(name) + Unwritable + "\n"
                                           : std::string();
              }));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                                 {"in/" + c.key + "/", ""},
                                 {"in/" + c.key + "/abc.txt", "real"},
                                 {"in/" + latin, "latin"},
                                 {"in/" + cyrillic, "cyrillic"},
                                 {"in/" + folderName + "/", ""},
                                 {"in/" + folderName + "/inner.txt", "inner"}}));
  }
}

TEST(WindowsNames, ATrailByteInAMaskIsNoSeparator) {
  WINDOWS_ONLY();
  // ソ is 83 5C in code page 932: its second byte has the value of "\\".
  const std::string so = "\xE3\x82\xBD";
  TempFolder folder;
  folder.Write(so + "x.txt", "so");
  folder.Write("other.txt", "other");
  RunOptions options;
  options.Environment = {"LANG=ja_JP.UTF-8"};
  e2e::RunResult result = RunMurv({folder.Argument(), so + "*", "-t"}, options);
  EXPECT_EQ(result.Out, Lines(e2e::ProgramText(
                            "Processing, sort by file extention " + so + "*...\nfile: " + so +
                                "x.txt moved to: " + folder.Argument() + "\\txt\\\nFinished !\n",
                            "CP932")));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(),
            (Tree{{"txt/", ""}, {"txt/" + so + "x.txt", "so"}, {"other.txt", "other"}}));
}

TEST(WindowsCommandLine, AnArgumentTheCodePageCannotHoldRunsNothing) {
  WINDOWS_ONLY();
  // Best fit would make ｗ1 the folder w1, and fullwidth quotes real ones.
  TempFolder root;
  root.Write("w1/apple.txt", "apple");
  const std::string folder = root.Argument() + "\\";
  struct Case {
    std::string locale;
    std::string line;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {"en_US.UTF-8",
       folder + "\xEF\xBD\x97"
                "1 *.* -t",
       "", Refused, 2},
      {"en_US.UTF-8", "\xEF\xBC\x82" + folder + "w1 *.*\xEF\xBC\x82 -t", "", Refused, 2},
      // Code page 932 holds ｗ, so the argument names a folder that does not exist.
      {"ja_JP.UTF-8",
       folder + "\xEF\xBD\x97"
                "1 *.* -t",
       "Error, Folder does not exists\r\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions options;
    options.Environment = {"LANG=" + c.locale};
    e2e::RunResult result = e2e::RunMurvLine(c.line, options);
    EXPECT_EQ(result.Out, c.out);
    EXPECT_EQ(result.Err, c.err);
    EXPECT_EQ(result.Status, c.status);
    EXPECT_EQ(root.Tree(), (Tree{{"w1/", ""}, {"w1/apple.txt", "apple"}}));
  }
}

TEST(WindowsCommandLine, AProgramWhoseFolderTheCodePageCannotNameStillRuns) {
  WINDOWS_ONLY();
  // Only the arguments must convert: the program's name is part of the
  // line too, here with Cyrillic letters that code page 1252 lacks.
  TempFolder root;
  fs::path program = root.Path() / "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3" / "murv.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(e2e::ProgramPath(), program);
  root.Write("in/apple.txt", "apple");
  std::string folder = e2e::Spelled(root.Path() / "in");
  RunOptions options;
  options.Program = program.string();
  options.Environment = {"LANG=en_US.UTF-8"};
  e2e::RunResult result = RunMurv({folder, "*", "-a"}, options);
  EXPECT_EQ(result.Out,
            Lines("Processing, sort by first character *...\nfile: apple.txt moved to: " + folder +
                  "\\a\\\nFinished !\n"));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  EXPECT_TRUE(fs::exists(root.Path() / "in/a/apple.txt"));
}

TEST(WindowsFirstChar, TakesAWholeCharacterUnderUtf8) {
  WINDOWS_ONLY();
  // Wine gives Hindi the UTF-8 code page, 65001.
  const Tree keys = {{"\xC3\xB1"
                      "andu.txt",
                      "\xC3\xB1"},
                     {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "\xD0\x9F"},
                     {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8.txt", "\xE0\xA4\xB9"},
                     {"apple.txt", "a"}};
  TempFolder folder;
  Tree tree;
  for (const auto& [name, key] : keys) {
    folder.Write(name, name);
    tree[key + "/"] = "";
    tree[key + "/" + name] = name;
  }
  RunOptions options;
  options.Environment = {"LANG=hi_IN.UTF-8"};
  std::vector<std::string> listed = e2e::ListingOrder(folder.Path());
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-a"}, options);
  EXPECT_EQ(result.Out, Lines("Processing, sort by first character *...\n") +
                            InOrder(
                                listed,
                                [&](const std::string& name) {
                                  if (!keys.count(name)) return std::string();
                                  return "file: " + name + " moved to: " + folder.Argument() +
                                         "\\" + keys.at(name) + "\\\n";
                                },
                                "UTF-8") +
                            "Finished !\r\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), tree);
}

/// Runs `arguments` as a dry run and then for real: the dry run changes
/// nothing and says what the real run then says and does.
e2e::RunResult DryThenReal(const std::vector<std::string>& arguments, const RunOptions& options,
                           const TempFolder& root) {
  Tree before = root.Tree();
  std::vector<std::string> dry = {"--dry-run"};
  dry.insert(dry.end(), arguments.begin(), arguments.end());
  e2e::RunResult preview = RunMurv(dry, options);
  EXPECT_EQ(root.Tree(), before);
  e2e::RunResult result = RunMurv(arguments, options);
  const std::string last = "Finished !\r\n";
  std::string expected = result.Out;
  if (expected.size() >= last.size() && expected.substr(expected.size() - last.size()) == last)
    expected.replace(expected.size() - last.size(), last.size(),
                     "Finished ! (dry run: nothing was moved)\r\n");
  EXPECT_EQ(preview.Out, expected);
  EXPECT_EQ(preview.Err, result.Err);
  EXPECT_EQ(preview.Status, result.Status);
  return result;
}

/// "file: NAME moved to: FOLDER\\KEY\\" for each listed name that has a key.
std::string MovedLines(const std::vector<std::string>& listed, const Tree& keys,
                       const std::string& folder, const char* codePage = "CP1252") {
  return InOrder(
      listed,
      [&](const std::string& name) {
        // A key that names the folder itself moves nothing and has no line.
        if (!keys.count(name) || keys.at(name).empty()) return std::string();
        return "file: " + name + " moved to: " + folder + "\\" + keys.at(name) + "\\\n";
      },
      codePage);
}

TEST(WindowsNames, TrailingDotsAndBlanksAndDeviceNamesAreNamesLikeAnyOther) {
  WINDOWS_ONLY();
  // Without the literal path form Windows reads "photos." as the folder
  // "photos", "x.txt." as "x.txt" and "AUX.txt" as a device.
  const Tree files = {{"photos.", "file"},   {"x.txt", "x"},     {"x.txt.", "x dot"},
                      {"y.txt ", "y blank"}, {"AUX.txt", "aux"}, {"nul.txt", "nul"},
                      {"COM1.log", "com1"}};
  struct Case {
    const char* sortSwitch;
    const char* heading;
    Tree keys;  // by name; a name without a key stays
    std::vector<std::string> reserved;
  };
  const Case cases[] = {
      {"-a",
       "Processing, sort by first character ",
       {{"photos.", "p"},
        {"x.txt", "x"},
        {"x.txt.", "x"},
        {"y.txt ", "y"},
        {"AUX.txt", "A"},
        {"nul.txt", "n"},
        {"COM1.log", "C"}},
       {}},
      // An empty extension names the folder itself; "txt " is no folder
      // name Windows programs can open.
      {"-t",
       "Processing, sort by file extention ",
       {{"photos.", ""},
        {"x.txt", "txt"},
        {"x.txt.", ""},
        {"y.txt ", "txt "},
        {"AUX.txt", "txt"},
        {"nul.txt", "txt"},
        {"COM1.log", "log"}},
       {"y.txt "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortSwitch);
    TempFolder root;
    WriteAll(root, "in", files);
    root.Write("in/photos/inner.txt", "inner");
    fs::path in = root.Path() / "in";
    std::string folder = e2e::Spelled(in);
    std::vector<std::string> listed = e2e::ListingOrder(in);
    e2e::RunResult result = DryThenReal({folder, "*", c.sortSwitch}, {}, root);
    EXPECT_EQ(result.Out, Lines(std::string(c.heading) + "*...\n") +
                              MovedLines(listed, c.keys, folder) + "Finished !\r\n");
    std::string err = InOrder(listed, [&](const std::string& name) {
      if (!c.keys.count(name)) return std::string();
      if (c.keys.at(name).empty())
        return "file: " + name + " not moved: its key names the folder itself\n";
      if (std::count(c.reserved.begin(), c.reserved.end(), name))
        return "file: " + name + " not moved: the subfolder name is reserved on Windows\n";
      return std::string();
    });
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err), err);
    EXPECT_EQ(result.Status, 0);
    Tree tree = {{"in/", ""}, {"in/photos/", ""}, {"in/photos/inner.txt", "inner"}};
    for (const auto& [name, content] : files) {
      std::string key = c.keys.at(name);
      bool stays = key.empty() || std::count(c.reserved.begin(), c.reserved.end(), name);
      if (!stays) tree["in/" + key + "/"] = "";
      tree[stays ? "in/" + name : "in/" + key + "/" + name] = content;
    }
    EXPECT_EQ(root.Tree(), tree);
  }
}

TEST(WindowsNames, AMaskEndingInADotTakesNamesWithoutAnExtension) {
  WINDOWS_ONLY();
  TempFolder root;
  root.Write("in/README", "readme");
  root.Write("in/a.txt", "a");
  root.Write("in/b.tar.gz", "b");
  std::string folder = e2e::Spelled(root.Path() / "in");
  e2e::RunResult result = DryThenReal({folder, "*.", "-t"}, {}, root);
  EXPECT_EQ(result.Out, Lines("Processing, sort by file extention *....\nfile: README moved to: " +
                              folder + "\\noExt\\\nFinished !\n"));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                               {"in/noExt/", ""},
                               {"in/noExt/README", "readme"},
                               {"in/a.txt", "a"},
                               {"in/b.tar.gz", "b"}}));
}

TEST(WindowsKeyFolders, ADeviceNameOrAFinalBlankIsNeverMadeAFolder) {
  WINDOWS_ONLY();
  const std::vector<std::string> reserved = {"x.con",  "a.AUX",
                                             "b.Com1", "c.lpt\xC2\xB9",  // superscript one
                                             "d.nul",  "e.txt "};
  TempFolder root;
  for (const std::string& name : reserved) root.Write("in/" + name, name);
  root.Write("in/f.txt", "f");
  fs::path in = root.Path() / "in";
  std::string folder = e2e::Spelled(in);
  std::vector<std::string> listed = e2e::ListingOrder(in);
  e2e::RunResult result = DryThenReal({folder, "*", "-t"}, {}, root);
  EXPECT_EQ(result.Out, Lines("Processing, sort by file extention *...\n") +
                            InOrder(listed,
                                    [&](const std::string& name) {
                                      if (name == "." || name == "..") return std::string();
                                      std::string key = name.substr(2);
                                      return "file: " + name + " moved to: " + folder + "\\" + key +
                                             "\\\n";
                                    }) +
                            "Finished !\r\n");
  EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
            Lines(e2e::ProgramText(e2e::NotMovedLines(
                listed, reserved, "the subfolder name is reserved on Windows"))));
  EXPECT_EQ(result.Status, 0);
  Tree tree = {{"in/", ""}, {"in/txt/", ""}, {"in/txt/f.txt", "f"}};
  for (const std::string& name : reserved) tree["in/" + name] = name;
  EXPECT_EQ(root.Tree(), tree);
}

TEST(WindowsNames, HostNamesNoWindowsFileSystemHoldsAreNeverActedOn) {
  WINDOWS_ONLY();
  // A Linux file system lists "\\" and ":" inside names, and bytes that are
  // no UTF-8 as U+FFFD; each would name another entry, or none.
  const std::string escape = "..\\outside.txt", stream = "a.txt:stream", invalid = "bad\xFF.txt";
  struct Case {
    std::string locale;
    const char* codePage;
    std::string invalidShown;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "CP1252", "bad?.txt"},
      {"hi_IN.UTF-8", "UTF-8", "bad\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    TempFolder root;
    root.Write("outside.txt", "outside");
    root.Write("in/stream", "stream");
    WriteAll(root, "in",
             {{escape, "escape"}, {stream, "stream of a"}, {invalid, "bad"}, {"keep.txt", "keep"}});
    fs::path in = root.Path() / "in";
    std::string folder = e2e::Spelled(in);
    RunOptions options;
    options.Environment = {"LANG=" + c.locale};
    std::vector<std::string> listed = e2e::ListingOrder(in);
    const Tree before = root.Tree();
    e2e::RunResult result = DryThenReal({folder, "*", "-t"}, options, root);
    EXPECT_EQ(result.Out, Lines("Processing, sort by file extention *...\n") +
                              MovedLines(listed, {{"keep.txt", "txt"}, {"stream", "noExt"}}, folder,
                                         c.codePage) +
                              "Finished !\r\n");
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
              InOrder(
                  listed,
                  [&](const std::string& name) {
                    if (name != escape && name != stream && name.substr(0, 3) != "bad")
                      return std::string();
                    return "file: " + (name == escape || name == stream ? name : c.invalidShown) +
                           Unwritable + "\n";
                  },
                  c.codePage));
    Tree sorted = before;
    sorted.erase("in/keep.txt");
    sorted.erase("in/stream");
    sorted["in/txt/"] = sorted["in/noExt/"] = "";
    sorted["in/txt/keep.txt"] = "keep";
    sorted["in/noExt/stream"] = "stream";
    EXPECT_EQ(root.Tree(), sorted);
    // None was journaled, so the undo takes back only what moved.
    e2e::RunResult undone = RunMurv({"--undo", folder}, options);
    EXPECT_EQ(undone.Err, "");
    EXPECT_EQ(undone.Status, 0);
    EXPECT_EQ(root.Tree(), before);
  }
}

TEST(WindowsCommandLine, TheProgramsOwnFolderIsRefusedWhateverItsName) {
  WINDOWS_ONLY();
  // Code page 1252 cannot write "Программы": its text would read "?????????".
  TempFolder root;
  fs::path programs = root.Path() /
                      "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC"
                      "\xD1\x8B";
  fs::create_directories(programs);
  fs::copy_file(e2e::ProgramPath(), programs / "murv.exe");
  root.Write(programs.filename().string() + "/notes.txt", "notes");
  const Tree before = root.Tree();
  for (const std::string& folder : {std::string("."), std::string(".\\")}) {
    SCOPED_TRACE(folder);
    RunOptions options;
    options.Program = (programs / "murv.exe").string();
    options.WorkingDirectory = programs.string();
    options.Environment = {"LANG=en_US.UTF-8"};
    e2e::RunResult result = RunMurv({folder, "*", "-t"}, options);
    EXPECT_EQ(result.Out, "Error, Can't run from target folder\r\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(root.Tree(), before);
  }
}

/// The one journal in the journals' folder under `state`.
fs::path OnlyJournal(const fs::path& state) {
  std::vector<fs::path> journals;
  for (const auto& entry : fs::directory_iterator(state / "murv"))
    if (entry.path().extension() == ".journal") journals.push_back(entry.path());
  if (journals.size() != 1) throw std::runtime_error("not one journal");
  return journals[0];
}

TEST(WindowsUndo, TakesBackASortMadeUnderAnotherCodePage) {
  WINDOWS_ONLY();
  // The user switched the system's code page between the sort and the undo.
  // 表 is 95 5C in code page 932 and B1 ED in 936; 1252 has no 表 at all.
  const std::string hyou = "\xE8\xA1\xA8.txt";
  struct Case {
    std::string undoLocale;
    const char* codePage;
  };
  const Case cases[] = {{"en_US.UTF-8", "CP1252"}, {"zh_CN.UTF-8", "CP936"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.undoLocale);
    TempFolder root, state;
    root.Write("in/" + hyou, "hyou");
    root.Write("in/plain.txt", "plain");
    const Tree before = root.Tree();
    std::string folder = e2e::Spelled(root.Path() / "in");
    RunOptions sort;
    sort.Environment = {"LANG=ja_JP.UTF-8", "XDG_STATE_HOME=" + state.Argument()};
    ASSERT_EQ(RunMurv({folder, "*", "-t"}, sort).Status, 0);
    ASSERT_TRUE(fs::exists(root.Path() / "in/txt" / hyou));
    // Kept in UTF-8, whatever the code page of the sort.
    std::ifstream file(OnlyJournal(state.Path()), std::ios::binary);
    std::string journal((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(journal.find("\t" + hyou), std::string::npos) << journal;
    RunOptions undo = sort;
    undo.Environment[0] = "LANG=" + c.undoLocale;
    e2e::RunResult result = DryThenReal({"--undo", folder}, undo, root);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out.substr(0, result.Out.find("file: ")),
              "Processing, undo of sort by file extention *...\r\n");
    // Each line once, in the order the sort moved them, newest first.
    for (const std::string& name : {hyou, std::string("plain.txt")}) {
      std::string shown = e2e::ProgramText(
          "file: " + (name == hyou && c.undoLocale == "en_US.UTF-8" ? "?.txt" : name) +
              " moved back to: " + folder + "\\\r\n",
          c.codePage);
      EXPECT_NE(result.Out.find(shown), std::string::npos) << result.Out;
    }
    EXPECT_EQ(root.Tree(), before);
  }
}

TEST(WindowsUndo, ReadsAVersion1JournalInTheCodePageOfItsSort) {
  WINDOWS_ONLY();
  // Version 1 kept names in the code page of the sort, with no identities.
  const std::string hyou = "\xE8\xA1\xA8.txt";
  TempFolder root, state;
  root.Write("in/" + hyou, "hyou");
  const Tree before = root.Tree();
  std::string folder = e2e::Spelled(root.Path() / "in");
  RunOptions options;
  options.Environment = {"LANG=ja_JP.UTF-8", "XDG_STATE_HOME=" + state.Argument()};
  ASSERT_EQ(RunMurv({folder, "*", "-t"}, options).Status, 0);
  fs::path path = OnlyJournal(state.Path());
  std::ifstream in(path, std::ios::binary);
  std::string line, version1 = "murv-journal 1\n";
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.rfind("missing\t", 0) == 0 || line.rfind("C\t", 0) == 0) continue;
    if (line.rfind("M\t", 0) == 0) line = line.substr(0, line.rfind('\t'));
    // Version 1 wrote the folder's identity as SERIAL:INDEX, where today's
    // journal has "dSERIAL:iINDEX".
    if (line.rfind("identity\td", 0) == 0) {
      std::string serial = line.substr(10, line.find(':') - 10);
      std::string index = line.substr(line.find(":i") + 2);
      line = "identity\t" + serial + ":" + index.substr(0, index.find(':'));
    }
    version1 += line + "\n";
  }
  in.close();
  // Its writer escaped bytes: the second byte of 表 (95 5C) is a "\\".
  std::string text = e2e::ProgramText(version1, "CP932");
  for (std::size_t at = 0; (at = text.find("\x95\\", at)) != std::string::npos; at += 3)
    text.insert(at + 1, "\\");
  std::ofstream(path, std::ios::binary) << text;
  e2e::RunResult result = RunMurv({"--undo", folder}, options);
  EXPECT_EQ(result.Out,
            Lines(e2e::ProgramText("Processing, undo of sort by file extention *...\nfile: " +
                                       hyou + " moved back to: " + folder + "\\\nFinished !\n",
                                   "CP932")));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(root.Tree(), before);
}

TEST(WindowsUndo, KeepsJournalsInAStateFolderTheCodePageCannotName) {
  WINDOWS_ONLY();
  TempFolder root, state;
  const std::string papka = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // Папка, not in 1252
  state.MakeFolder(papka);
  root.Write("in/a.txt", "a");
  const Tree before = root.Tree();
  std::string folder = e2e::Spelled(root.Path() / "in");
  RunOptions options;
  options.Environment = {"LANG=en_US.UTF-8",
                         "XDG_STATE_HOME=" + e2e::Spelled(state.Path() / papka)};
  e2e::RunResult sorted = RunMurv({folder, "*", "-t"}, options);
  EXPECT_EQ(sorted.Err, "");
  EXPECT_NO_THROW(OnlyJournal(state.Path() / papka));
  e2e::RunResult undone = RunMurv({"--undo", folder}, options);
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(root.Tree(), before);
}

TEST(WindowsUndo, AJournalsFolderThatIsALinkIsNeitherWrittenNorRead) {
  WINDOWS_ONLY();
  // Wine shows a host's link to a folder as a reparse point, as Windows
  // shows its symbolic links and junctions.
  TempFolder root, state;
  root.Write("in/apple.txt", "apple");
  std::string folder = e2e::Spelled(root.Path() / "in");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Argument()};
  ASSERT_EQ(RunMurv({folder, "*", "-a"}, options).Err, "");
  fs::path journals = state.Path() / "murv";
  fs::rename(journals, state.Path() / "real");
  fs::create_directory_symlink(state.Path() / "real", journals);
  const std::string refused =
      e2e::Spelled(journals) + " is a symbolic link, not a folder of the user's own";
  e2e::RunResult undo = RunMurv({"--undo", folder}, options);
  EXPECT_EQ(undo.Err, Lines("murv: nothing to undo for " + folder + ": " + refused +
                            ", so no journal in it is read\n"));
  EXPECT_EQ(undo.Status, 1);
  root.Write("in/banana.txt", "banana");
  std::size_t kept = std::distance(fs::directory_iterator(state.Path() / "real"), {});
  e2e::RunResult sort = DryThenReal({folder, "*", "-a"}, options, root);
  EXPECT_EQ(sort.Err,
            Lines("murv: this sort cannot be undone: no journal can be kept: " + refused + "\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(state.Path() / "real"), {}), kept);
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                               {"in/a/", ""},
                               {"in/a/apple.txt", "apple"},
                               {"in/b/", ""},
                               {"in/b/banana.txt", "banana"}}));
}

TEST(WindowsUndo, OneMurvAtATimeWorksInAFolder) {
  WINDOWS_ONLY();
  TempFolder root, state;
  root.Write("in/a.txt", "a");
  std::string folder = e2e::Spelled(root.Path() / "in");
  RunOptions options;
  options.Environment = {"XDG_STATE_HOME=" + state.Argument()};
  // The first sort makes the journals' folder and names the folder's identity.
  ASSERT_EQ(RunMurv({folder, "*", "-t"}, options).Err, "");
  std::ifstream file(OnlyJournal(state.Path()), std::ios::binary);
  std::string line, identity;
  while (std::getline(file, line))
    if (line.rfind("identity\t", 0) == 0) identity = line.substr(9);
  ASSERT_FALSE(identity.empty());
  std::replace(identity.begin(), identity.end(), ':', '-');
  RunOptions held = options;
  held.Environment.push_back("MURV_HOLD_LOCK=" +
                             e2e::Spelled(state.Path() / "murv" / (identity + ".lock")));
  root.Write("in/b.txt", "b");
  for (const std::string& arguments : {folder + " * -t", "--undo " + folder}) {
    SCOPED_TRACE(arguments);
    e2e::RunResult result = e2e::RunMurvLine(arguments, held);
    EXPECT_EQ(result.Err, Lines("murv: waiting for another murv in " + folder + "\n"));
    EXPECT_EQ(result.Status, 0);
  }
  // The undo took back the second sort, which moved b.txt.
  EXPECT_EQ(root.Tree(),
            (Tree{{"in/", ""}, {"in/b.txt", "b"}, {"in/txt/", ""}, {"in/txt/a.txt", "a"}}));
}

TEST(WindowsUndo, LeavesAnotherFileThatTookTheNameInTheSubfolder) {
  WINDOWS_ONLY();
  // The file index tells the file the sort moved from one made since.
  TempFolder root;
  root.Write("in/a.txt", "sorted");
  std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*", "-t"}).Status, 0);
  // Made while the sorted file still holds its number, so it has another.
  root.Write("in/txt/another", "another");
  fs::rename(root.Path() / "in/txt/another", root.Path() / "in/txt/a.txt");
  e2e::RunResult result = DryThenReal({"--undo", folder}, {}, root);
  EXPECT_EQ(result.Err.substr(0, result.Err.find("murv: ")),
            Lines("file: a.txt not moved back: another file has its name in the subfolder now\n"));
  EXPECT_EQ(root.Tree(), (Tree{{"in/", ""}, {"in/txt/", ""}, {"in/txt/a.txt", "another"}}));
}

/// A Wine prefix of a test's own, for a test that changes the user's
/// settings: the suite's prefix with its files hard-linked and its registry
/// copied. Its Wine server is stopped at the end.
class OwnPrefix {
 public:
  OwnPrefix() {
    const char* shared = std::getenv("WINEPREFIX");
    fs::path source = shared ? shared : MURV_WINEPREFIX;
    // Beside the suite's prefix, so that hard links can reach it.
    std::string pattern = (source.parent_path() / "own-prefix-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    fs::copy(source, path_,
             fs::copy_options::recursive | fs::copy_options::create_hard_links |
                 fs::copy_options::copy_symlinks);
    for (const auto& entry : fs::directory_iterator(source))
      if (entry.path().extension() == ".reg") {
        // Its own copy: the registry of this prefix changes.
        fs::path copy = path_ / entry.path().filename();
        fs::remove(copy);
        fs::copy_file(entry.path(), copy);
      }
  }
  ~OwnPrefix() {
    std::system(("WINEPREFIX='" + path_.string() + "' wineserver -k").c_str());
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  OwnPrefix(const OwnPrefix&) = delete;
  OwnPrefix& operator=(const OwnPrefix&) = delete;

  /// The environment entry that selects this prefix.
  std::string Setting() const { return "WINEPREFIX=" + path_.string(); }

  /// Sets a value of the user's locale settings.
  void SetInternational(const std::string& value, const std::string& data) const {
    RunOptions options;
    options.Environment = {Setting()};
    options.Program = (path_ / "drive_c/windows/system32/reg.exe").string();
    e2e::RunResult result = e2e::RunMurvLine(
        "add \"HKCU\\Control Panel\\International\" /v " + value + " /d \"" + data + "\" /f",
        options);
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
  }

 private:
  fs::path path_;
};

TEST(WindowsDatePass, AShortDateThatLeadsOutsideCreatesNothingThere) {
  WINDOWS_ONLY();
  struct Case {
    std::string format;  // the user's short date pattern
    std::string key;
  };
  const Case cases[] = {
      {"'..\\'yyyy", "..\\2011"},
      // Windows drops a name's trailing dots and blanks, so these could name
      // the parent or the folder itself; they are refused before Windows reads
      // them (Wine reports no such path).
      {"'.. .'", ".. ."},
      {"'...'", "..."},
  };
  OwnPrefix prefix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    prefix.SetInternational("sShortDate", c.format);
    TempFolder root;
    root.Write("in/report.pdf", "report");
    SetModified(root.Path() / "in/report.pdf", 1309473000);  // 30 June 2011
    std::string folder = e2e::Spelled(root.Path() / "in");
    RunOptions options;
    options.Environment = {prefix.Setting(), "TZ=UTC0"};
    e2e::RunResult result = RunMurv({folder, "*", "-d"}, options);
    EXPECT_EQ(result.Out,
              Lines("Processing, sort by file creation date *...\nfile: report.pdf moved to: " +
                    folder + "\\" + c.key + "\\\nFinished !\n"));
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
              Lines("file: report.pdf not moved: the subfolder name leads out of the folder\n"));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(root.Tree(), (Tree{{"in/", ""}, {"in/report.pdf", "report"}}));
  }
}

TEST(WindowsDatePass, AKeyEndingInADotIsTheFolderEveryRunUses) {
  WINDOWS_ONLY();
  struct Case {
    std::string format;  // the user's short date pattern
    std::string key;
    bool reserved = false;
  };
  const Case cases[] = {
      {"yyyy. M. d.", "2011. 6. 30"},     // Korean
      {"yyyy. MM. dd.", "2011. 06. 30"},  // Hungarian
      {"yyyy..", "2011"},
      {"d.M.yyyy . ", "30.6.2011"},
      {"'NUL'", "NUL", true},
      {"'Com1'.yyyy", "Com1.2011", true},
  };
  OwnPrefix prefix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    prefix.SetInternational("sShortDate", c.format);
    TempFolder root;
    root.Write("in/report.pdf", "report");
    SetModified(root.Path() / "in/report.pdf", 1309473000);  // 30 June 2011
    std::string folder = e2e::Spelled(root.Path() / "in");
    RunOptions options;
    options.Environment = {prefix.Setting(), "TZ=UTC0"};
    e2e::RunResult result = DryThenReal({folder, "*", "-d"}, options, root);
    EXPECT_EQ(result.Out, Lines("Processing, sort by file creation date *...\nfile: report.pdf "
                                "moved to: " +
                                folder + "\\" + c.key + "\\\nFinished !\n"));
    if (c.reserved) {
      EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
                Lines("file: report.pdf not moved: the subfolder name is reserved on "
                      "Windows\n"));
      EXPECT_EQ(root.Tree(), (Tree{{"in/", ""}, {"in/report.pdf", "report"}}));
      continue;
    }
    EXPECT_EQ(result.Err, "");
    // A later run through the literal path form finds the same folder.
    root.Write("in/notes.txt", "notes");
    SetModified(root.Path() / "in/notes.txt", 1309473000);
    std::string literal = "\\\\?\\" + folder;
    result = DryThenReal({literal, "*", "-d"}, options, root);
    EXPECT_EQ(result.Out, Lines("Processing, sort by file creation date *...\nfile: notes.txt "
                                "moved to: " +
                                literal + "\\" + c.key + "\\\nFinished !\n"));
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                                 {"in/" + c.key + "/", ""},
                                 {"in/" + c.key + "/report.pdf", "report"},
                                 {"in/" + c.key + "/notes.txt", "notes"}}));
  }
}

TEST(WindowsDatePass, TakesTheZoneRulesOfTheCreationYear) {
  WINDOWS_ONLY();
  // New York kept summer time from the first Sunday of April to the last
  // Sunday of October until 2006. Today's rules would put both files in
  // summer time, an hour later, on the next day.
  const std::map<std::string, std::pair<time_t, std::string>> files = {
      {"march.txt", {1110861000, "3.14.2005"}},     // 15 March 2005, 04:30 UTC
      {"november.txt", {1130819400, "10.31.2005"}}  // 1 November 2005, 04:30 UTC
  };
  TempFolder folder;
  Tree tree;
  for (const auto& [name, file] : files) {
    folder.Write(name, name);
    SetModified(folder.Path() / name, file.first);
    tree[file.second + "/"] = "";
    tree[file.second + "/" + name] = name;
  }
  std::vector<std::string> listed = e2e::ListingOrder(folder.Path());
  RunOptions options;
  options.Environment = {"LANG=en_US.UTF-8", "TZ=America/New_York"};
  e2e::RunResult result = RunMurv({folder.Argument(), "*", "-d"}, options);
  EXPECT_EQ(result.Out, Lines("Processing, sort by file creation date *...\n") +
                            InOrder(listed,
                                    [&](const std::string& name) {
                                      if (!files.count(name)) return std::string();
                                      return "file: " + name + " moved to: " + folder.Argument() +
                                             "\\" + files.at(name).second + "\\\n";
                                    }) +
                            "Finished !\r\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(), tree);
}

TEST(WindowsDatePass, TheDateOptionsNameTheSameFoldersAsOnLinux) {
  WINDOWS_ONLY();
  // A text file named like a photo: no system finds a date taken in it.
  struct Case {
    std::vector<std::string> options;
    std::string out, err;
  };
  const std::string heading = "Processing, sort by file creation date *...\n";
  const Case cases[] = {
      {{"--date-source", "taken,modified", "--date-format", "yyyy/MM MMMM"},
       "file: notes.jpg moved to: FOLDER\\2011.06 June\\\n",
       ""},
      {{"--date-source=taken"}, "", "file: notes.jpg not moved: no date from taken\n"},
      {{"--date-source", "modified", "--date-format", "yyyy'\\'MM"},
       "file: notes.jpg moved to: FOLDER\\2011\\06\\\n",
       "file: notes.jpg not moved: the subfolder name leads out of the folder\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("notes.jpg", "2011:12:05 10:30:00");
    SetModified(folder.Path() / "notes.jpg", 1309473000);  // 30 June 2011
    RunOptions options;
    options.Environment = {"LANG=en_US.UTF-8", "TZ=UTC0"};
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {folder.Argument(), "*", "-d"});
    e2e::RunResult result = RunMurv(arguments, options);
    std::string out = c.out;
    if (std::size_t at = out.find("FOLDER"); at != std::string::npos)
      out.replace(at, 6, folder.Argument());
    EXPECT_EQ(result.Out, Lines(heading + out + "Finished !\n"));
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err), Lines(c.err));
    EXPECT_EQ(result.Status, 0);
    bool moved = c.err.empty();
    EXPECT_EQ(folder.Tree().count("2011.06 June/notes.jpg"), moved ? 1u : 0u);
    EXPECT_EQ(folder.Tree().size(), moved ? 2u : 1u);
  }
}

TEST(WindowsDatePass, AFileWindowsWillNotOpenSaysWhyItsDateTakenIsNotRead) {
  WINDOWS_ONLY();
  TempFolder folder;
  folder.Write("held.jpg", "2011:12:05 10:30:00");
  folder.Write("free.jpg", "2011:12:05 10:30:00");
  SetModified(folder.Path() / "held.jpg", 1309473000);  // 30 June 2011
  SetModified(folder.Path() / "free.jpg", 1309473000);
  // A link is never read through, and that is no reason to tell.
  fs::create_symlink("free.jpg", folder.Path() / "link.jpg");
  RunOptions options;
  options.Environment = {"LANG=en_US.UTF-8", "TZ=UTC0",
                         "MURV_HOLD_UNSHARED=" + e2e::Spelled(folder.Path() / "held.jpg")};
  e2e::RunResult result = RunMurv(
      {"--dry-run", "--date-source", "taken,modified", folder.Argument(), "*", "-d"}, options);
  // The system's own words for a sharing violation, whatever they are; the
  // file without a date taken of its own (free.jpg) and the link say nothing.
  const std::string lead = "file: held.jpg: date taken not read: ";
  std::size_t at = result.Err.find(lead);
  ASSERT_NE(at, std::string::npos) << result.Err;
  std::string reason = result.Err.substr(at + lead.size());
  reason = reason.substr(0, reason.find('\r'));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("error "), std::string::npos) << reason;
  EXPECT_EQ(result.Err.find("free.jpg"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find("link.jpg: date taken"), std::string::npos) << result.Err;
  // The next source dates it, as any file without a date taken.
  EXPECT_NE(result.Out.find("held.jpg"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Status, 0);
}

TEST(WindowsDatePass, AHugeSparsePhotoIsReadOnlyAsFarAsTheBudget) {
  WINDOWS_ONLY();
  // A JPEG start marker and 4 GiB of zeros, and a PNG whose one chunk
  // claims 2 GiB: only the budget's first bytes go to the imaging
  // component. Both stay whole and are dated by the next source.
  TempFolder folder;
  folder.Write("zeros.jpg", std::string("\xFF\xD8\xFF\xE0", 4));
  folder.Write("chunk.png", std::string("\x89PNG\r\n\x1A\n\x7F\xFF\xFF\xF0IDAT", 16));
  const std::uintmax_t sizes[] = {std::uintmax_t{4} << 30, std::uintmax_t{2} << 30};
  const char* names[] = {"zeros.jpg", "chunk.png"};
  for (int i = 0; i < 2; ++i) {
    fs::resize_file(folder.Path() / names[i], sizes[i]);
    SetModified(folder.Path() / names[i], 1309473000);  // 30 June 2011
  }
  RunOptions options;
  options.Environment = {"LANG=en_US.UTF-8", "TZ=UTC0"};
  e2e::RunResult result = RunMurv(
      {"--date-source", "taken,modified", "--date-format", "yyyy-MM", folder.Argument(), "*", "-d"},
      options);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_NE(result.Out.find(std::string("file: ") + names[i] + " moved to: "), std::string::npos)
        << result.Out;
    EXPECT_EQ(fs::file_size(folder.Path() / "2011-06" / names[i]), sizes[i]);
  }
}

TEST(WindowsDatePass, TheEraComesOutOnce) {
  WINDOWS_ONLY();
  // The system's era as Wine gives it; "g" and "gg" each stand for it once.
  struct Case {
    const char* locale;
    const char* codePage;
    const char* format;
    std::string key;  // UTF-8
  };
  const Case cases[] = {
      {"en_US.UTF-8", "CP1252", "yyyy g", "2011 AD"},
      {"en_US.UTF-8", "CP1252", "gg yyyy", "AD 2011"},
      {"ja_JP.UTF-8", "CP932", "yyyy g", "2011 \xE8\xA5\xBF\xE6\x9A\xA6"},
      {"ja_JP.UTF-8", "CP932", "gg yyyy", "\xE8\xA5\xBF\xE6\x9A\xA6 2011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.format);
    TempFolder folder;
    folder.Write("notes.txt", "notes");
    SetModified(folder.Path() / "notes.txt", 1309473000);  // 30 June 2011
    RunOptions options;
    options.Environment = {std::string("LANG=") + c.locale, "TZ=UTC0"};
    e2e::RunResult result = RunMurv(
        {"--date-source", "modified", "--date-format", c.format, folder.Argument(), "*", "-d"},
        options);
    EXPECT_EQ(result.Out,
              Lines(e2e::ProgramText("Processing, sort by file creation date "
                                     "*...\nfile: notes.txt moved to: " +
                                         folder.Argument() + "\\" + c.key + "\\\nFinished !\n",
                                     c.codePage)));
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{c.key + "/", ""}, {c.key + "/notes.txt", "notes"}}));
  }
}

TEST(WindowsFolders, TheLongPathFormPassesOverDotEntriesAndLongSubfolders) {
  WINDOWS_ONLY();
  // Its subfolder's path is longer than the 259 characters a plain path holds.
  const std::string longName(240, 'd');
  struct Case {
    const char* sortSwitch;
    const char* heading;
    std::string key;
  };
  const Case cases[] = {
      {"-t", "Processing, sort by file extention ", "txt"},
      {"-d", "Processing, sort by file creation date ", "12.6.2011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortSwitch);
    TempFolder root;
    root.Write("in/notes.txt", "notes");
    root.Write("in/" + longName + "/kept.txt", "kept");
    root.MakeFolder("in/old");
    SetModified(root.Path() / "in/notes.txt", 1323180332);
    std::string folder = "\\\\?\\" + e2e::Spelled(root.Path() / "in");
    ASSERT_GT(folder.size() + 1 + longName.size(), 259u);
    RunOptions options;
    options.Environment = {"LANG=en_US.UTF-8", "TZ=UTC0"};
    e2e::RunResult result = RunMurv({folder, "*", c.sortSwitch}, options);
    EXPECT_EQ(result.Out, Lines(std::string(c.heading) + "*...\nfile: notes.txt moved to: " +
                                folder + "\\" + c.key + "\\\nFinished !\n"));
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(root.Tree(), (Tree{{"in/", ""},
                                 {"in/old/", ""},
                                 {"in/" + longName + "/", ""},
                                 {"in/" + longName + "/kept.txt", "kept"},
                                 {"in/" + c.key + "/", ""},
                                 {"in/" + c.key + "/notes.txt", "notes"}}));
  }
}

TEST(WindowsLinks, ALinkToAFileNeverMovesItsTarget) {
  WINDOWS_ONLY();
  // Wine opens and renames a host link's target, whatever the flags: a link
  // to a file outside and one to a file of the folder stay, the file outside
  // is never touched, and the folder's own file moves by its own name.
  const std::string reason =
      "it is a symbolic link that the system follows, so it cannot move as a link";
  struct Case {
    const char* mask;
    const char* sortSwitch;
    std::string key;  // of x.txt
  };
  const Case cases[] = {{"*", "-t", "txt"}, {"*", "-a", "x"}, {"*.log", "-t", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + c.sortSwitch);
    TempFolder root;
    root.Write("other.txt", "other");
    root.Write("in/x.txt", "inside");
    fs::create_symlink("../other.txt", root.Path() / "in/l.log");
    fs::create_symlink("x.txt", root.Path() / "in/m.log");
    fs::path in = root.Path() / "in";
    std::string folder = e2e::Spelled(in);
    std::vector<std::string> listed = e2e::ListingOrder(in);
    e2e::RunResult result = DryThenReal({folder, c.mask, c.sortSwitch}, {}, root);
    const bool byExtension = c.sortSwitch == std::string("-t");
    Tree keys = {{"l.log", byExtension ? "log" : "l"}, {"m.log", byExtension ? "log" : "m"}};
    if (!c.key.empty()) keys["x.txt"] = c.key;
    EXPECT_EQ(result.Out,
              Lines(std::string("Processing, sort by ") +
                    (byExtension ? "file extention " : "first character ") + c.mask + "...\n") +
                  MovedLines(listed, keys, folder) + "Finished !\r\n");
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err),
              Lines(e2e::NotMovedLines(listed, {"l.log", "m.log"}, reason)));
    EXPECT_EQ(result.Status, 0);
    Tree tree = {
        {"other.txt", "other"}, {"in/", ""}, {"in/l.log@", "../other.txt"}, {"in/m.log@", "x.txt"}};
    if (c.key.empty()) {
      tree["in/x.txt"] = "inside";
    } else {
      tree["in/" + c.key + "/"] = "";
      tree["in/" + c.key + "/x.txt"] = "inside";
    }
    // No folder is made for a link that stays.
    EXPECT_EQ(root.Tree(), tree);
    // The undo takes back what moved, and the links are as they were.
    Tree before = {{"other.txt", "other"},
                   {"in/", ""},
                   {"in/x.txt", "inside"},
                   {"in/l.log@", "../other.txt"},
                   {"in/m.log@", "x.txt"}};
    // A sort in which nothing moved keeps no journal: nothing to undo.
    e2e::RunResult undone = RunMurv({"--undo", folder});
    EXPECT_EQ(undone.Status, c.key.empty() ? 1 : 0) << undone.Err;
    EXPECT_EQ(undone.Err.rfind("murv: nothing to undo for ", 0) == 0, c.key.empty()) << undone.Err;
    EXPECT_EQ(root.Tree(), before);
  }
}

TEST(WindowsUndo, TakesBackAFileWhoseNameChangedCaseInTheSubfolder) {
  WINDOWS_ONLY();
  // The journal's name finds the file in any case, as Windows finds it; the
  // check that the file opened is the one named must agree.
  TempFolder folder;
  folder.Write("a.txt", "a");
  ASSERT_EQ(RunMurv({folder.Argument(), "*", "-t"}).Status, 0);
  fs::rename(folder.Path() / "txt/a.txt", folder.Path() / "txt/A.txt");
  e2e::RunResult result = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(result.Out, Lines("Processing, undo of sort by file extention *...\nfile: a.txt moved "
                              "back to: " +
                              folder.Argument() + "\\\nFinished !\n"));
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}}));
}

TEST(WindowsKeyFolders, ASymbolicLinkAtAKeyIsNeverEntered) {
  WINDOWS_ONLY();
  // Wine shows a link of the host as a reparse point, as Windows shows its
  // own symbolic links and junctions; Wine 8 makes neither of those itself.
  TempFolder root;
  const std::string targets[] = {(root.Path() / "elsewhere").string(), "../elsewhere", ".."};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    fs::remove_all(root.Path() / "in");
    root.Write("in/apple.txt", "apple");
    root.Write("in/avocado.txt", "avocado");
    root.MakeFolder("elsewhere");
    fs::create_directory_symlink(target, root.Path() / "in/a");
    std::string folder = e2e::Spelled(root.Path() / "in");
    fs::path in = root.Path() / "in";
    std::vector<std::string> listed = e2e::ListingOrder(in);
    e2e::RunResult result = RunMurv({folder, "*", "-a"});
    EXPECT_EQ(result.Out, Lines("Processing, sort by first character *...\n") +
                              InOrder(listed,
                                      [&](const std::string& name) {
                                        if (name == "a" || name == "." || name == "..")
                                          return std::string();
                                        return "file: " + name + " moved to: " + folder + "\\a\\\n";
                                      }) +
                              "Finished !\r\n");
    EXPECT_EQ(e2e::WithoutStayedCount(result.Err), InOrder(listed, [](const std::string& name) {
                if (name[0] != 'a' || name == "a") return std::string();
                return "file: " + name +
                       " not moved: the subfolder's name is taken by a symbolic link\n";
              }));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(root.Tree(), (Tree{{"elsewhere/", ""},
                                 {"in/", ""},
                                 {"in/a@", target},
                                 {"in/apple.txt", "apple"},
                                 {"in/avocado.txt", "avocado"}}));
  }
}

}  // namespace
