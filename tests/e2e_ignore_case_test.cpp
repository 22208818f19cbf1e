// --ignore-case, the closing count of the files that stayed and the exit
// status of a call with options, run against the built program on real
// folders, on Linux and under Wine.
#include <gtest/gtest.h>

#include <functional>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Sep;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

/// What a pass prints: the heading, then for each name of the listing
/// order `order` (taken before the run) that `keyOf` gives a key, its report line, then "Finished
/// !"; UTF-8 turned into the target's code page `codePage`.
std::string PassOutput(const std::string& heading, const TempFolder& folder,
                       const std::vector<std::string>& order,
                       const std::function<std::string(const std::string&)>& keyOf,
                       const char* codePage = "CP1252") {
  std::string out = heading + "\n";
  for (const std::string& name : order) {
    std::string key = keyOf(name);
    if (!key.empty())
      out += "file: " + name + " moved to: " + folder.Argument() + Sep() + key + Sep() + "\n";
  }
  return Lines(e2e::ProgramText(out + "Finished !\n", codePage));
}

/// The key of each name, from a table; no key for a name not in it.
std::function<std::string(const std::string&)> KeysFrom(const Tree& keys) {
  return [keys](const std::string& name) {
    auto found = keys.find(name);
    return found == keys.end() ? std::string() : found->second;
  };
}

/// Files of every case of three extensions, a folder of one of them in a
/// case no file has, and a file without an extension.
void MakeMixedCaseFolder(const TempFolder& folder) {
  for (const char* name : {"a.JPG", "b.jpg", "c.Jpg", "d.PDF", "e.pdf", "f.Txt", "README"})
    folder.Write(name, name);
  folder.Write("pDf/old.pdf", "old");
}

TEST(IgnoreCase, KeysThatDifferOnlyInCaseShareOneSubfolder) {
  TempFolder folder;
  MakeMixedCaseFolder(folder);
  const Tree before = folder.Tree();
  // The folder of another case is used as it is; a new one is named in
  // lower case, "noExt" too.
  const Tree keys = {{"a.JPG", "jpg"}, {"b.jpg", "jpg"}, {"c.Jpg", "jpg"},   {"d.PDF", "pDf"},
                     {"e.pdf", "pDf"}, {"f.Txt", "txt"}, {"README", "noext"}};
  const std::string expected = PassOutput("Processing, sort by file extention *...", folder,
                                          e2e::ListingOrder(folder.Path()), KeysFrom(keys));
  e2e::RunResult preview = RunMurv({"-n", "-i", folder.Argument(), "*", "-t"});
  EXPECT_EQ(folder.Tree(), before);
  e2e::RunResult result = RunMurv({"--ignore-case", folder.Argument(), "*", "-t"});
  EXPECT_EQ(result.Out, expected);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  // The dry run predicts the same subfolders.
  EXPECT_EQ(preview.Out.substr(0, preview.Out.rfind("Finished !")),
            expected.substr(0, expected.rfind("Finished !")));
  EXPECT_EQ(preview.Err, result.Err);
  Tree after = {{"jpg/", ""}, {"pDf/", ""}, {"pDf/old.pdf", "old"}, {"txt/", ""}, {"noext/", ""}};
  for (const auto& [name, key] : keys) after[key + "/" + name] = name;
  EXPECT_EQ(folder.Tree(), after);
  // The journal names the subfolders that were used, so the undo finds
  // every file and removes only the folders the sort made.
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(), before);
}

TEST(IgnoreCase, OfSeveralFoldersOfOneNameTakesTheOneInLowerCase) {
  if (e2e::Target().Windows) GTEST_SKIP() << "Windows keeps one folder of a name in any case";
  TempFolder folder;
  for (const char* name : {"a.JPG", "b.jpg"}) folder.Write(name, name);
  for (const char* name : {"JPG", "Jpg", "jpg"}) folder.MakeFolder(name);
  for (const char* name : {"c.PNG", "d.png"}) folder.Write(name, name);
  for (const char* name : {"PNG", "Png"}) folder.MakeFolder(name);
  e2e::RunResult result = RunMurv({"-i", folder.Argument(), "*", "-t"});
  EXPECT_EQ(result.Err, "");
  // Without a folder in lower case, the first in byte order: "PNG".
  EXPECT_EQ(folder.Tree(), (Tree{{"JPG/", ""},
                                 {"Jpg/", ""},
                                 {"jpg/", ""},
                                 {"jpg/a.JPG", "a.JPG"},
                                 {"jpg/b.jpg", "b.jpg"},
                                 {"PNG/", ""},
                                 {"PNG/c.PNG", "c.PNG"},
                                 {"PNG/d.png", "d.png"},
                                 {"Png/", ""}}));
}

TEST(IgnoreCase, TheMaskMatchesWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> options;
    std::string mask;
    bool matchesEveryCase;
  };
  // Windows matches every mask without regard to case in any event.
  const bool windows = e2e::Target().Windows;
  const Case cases[] = {
      {{"--"}, "*.jpg", windows},
      {{"-i"}, "*.jpg", true},
      {{"-i"}, "*.JPG", true},
      {{"--ignore-case"}, "?.jPg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.mask);
    TempFolder folder;
    for (const char* name : {"a.JPG", "b.jpg", "c.png"}) folder.Write(name, name);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {folder.Argument(), c.mask, "-a"});
    std::vector<std::string> order = e2e::ListingOrder(folder.Path());
    e2e::RunResult result = RunMurv(arguments);
    Tree moved = {{"b.jpg", "b"}};
    if (c.matchesEveryCase) moved["a.JPG"] = "a";
    EXPECT_EQ(result.Out, PassOutput("Processing, sort by first character " + c.mask + "...",
                                     folder, order, KeysFrom(moved)));
    EXPECT_EQ(result.Status, 0);
    Tree after = {{"c.png", "c.png"}, {"b/", ""}, {"b/b.jpg", "b.jpg"}};
    if (c.matchesEveryCase)
      after.insert({{"a/", ""}, {"a/a.JPG", "a.JPG"}});
    else
      after["a.JPG"] = "a.JPG";
    EXPECT_EQ(folder.Tree(), after);
  }
}

TEST(IgnoreCase, FoldsWholeCharactersByTheLocale) {
  const std::string upperE = "\xC3\x89", lowerE = "\xC3\xA9", sun = "\xE6\x97\xA5";
  struct Case {
    const char* locale;
    const char* codePage;  // of murv.exe under Wine
    Tree keys;             // -a with -i, name to subfolder
  };
  const std::vector<Case> linux = {
      // The C locale folds the ASCII letters only.
      {"C",
       "",
       {{upperE + "1", upperE},
        {lowerE + "2", lowerE},
        {"E3", "e"},
        {"e4", "e"},
        {sun + "6", sun}}},
      {"C.UTF-8",
       "",
       {{upperE + "1", lowerE},
        {lowerE + "2", lowerE},
        {"E3", "e"},
        {"e4", "e"},
        {sun + "6", sun}}},
      {"de_DE.UTF-8",
       "",
       {{upperE + "1", lowerE},
        {lowerE + "2", lowerE},
        {"\xC3\x84"
         "5",
         "\xC3\xA4"}}},
  };
  const std::vector<Case> windows = {
      {"de_DE.UTF-8",
       "CP1252",
       {{upperE + "1", lowerE},
        {lowerE + "2", lowerE},
        {"\xC3\x84"
         "5",
         "\xC3\xA4"}}},
      // Code page 932: ア is 83 41 and ヂ 83 61, the same lead byte with the
      // trail bytes "A" and "a": each keeps its own folder. Fullwidth Ａ
      // (82 60) and ａ (82 81) are lowered whole and share one.
      {"ja_JP.UTF-8",
       "CP932",
       {{"\xE3\x82\xA2"
         "1",
         "\xE3\x82\xA2"},
        {"\xE3\x83\x82"
         "2",
         "\xE3\x83\x82"},
        {"\xEF\xBC\xA1"
         "3",
         "\xEF\xBD\x81"},
        {"\xEF\xBD\x81"
         "4",
         "\xEF\xBD\x81"},
        {"E5", "e"}}},
  };
  for (const Case& c : e2e::Target().Windows ? windows : linux) {
    SCOPED_TRACE(c.locale);
    TempFolder folder;
    for (const auto& [name, key] : c.keys) folder.Write(name, name);
    RunOptions options;
    options.Environment = {std::string("LC_ALL=") + c.locale};
    if (e2e::Target().Windows) options.Environment = {std::string("LANG=") + c.locale};
    std::vector<std::string> order = e2e::ListingOrder(folder.Path());
    e2e::RunResult result = RunMurv({"-i", folder.Argument(), "*", "-a"}, options);
    EXPECT_EQ(result.Out, PassOutput("Processing, sort by first character *...", folder, order,
                                     KeysFrom(c.keys), *c.codePage ? c.codePage : "UTF-8"));
    EXPECT_EQ(result.Err, "");
    Tree after;
    for (const auto& [name, key] : c.keys) {
      after[key + "/"] = "";
      after[key + "/" + name] = name;
    }
    EXPECT_EQ(folder.Tree(), after);
  }
}

TEST(IgnoreCase, AnInvalidByteStaysAndTheLettersAfterItAreFolded) {
  if (e2e::Target().Windows) GTEST_SKIP() << "Windows names are Unicode text";
  TempFolder folder;
  folder.Write("a.\xFFJPG", "a");
  folder.Write("b.\xFFjpg", "b");
  RunOptions options;
  options.Environment = {"LC_ALL=C.UTF-8"};
  e2e::RunResult result = RunMurv({"-i", folder.Argument(), "*", "-t"}, options);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(),
            (Tree{{"\xFFjpg/", ""}, {"\xFFjpg/a.\xFFJPG", "a"}, {"\xFFjpg/b.\xFFjpg", "b"}}));
}

/// A folder where two of the four files "*.txt" matches stay under -a:
/// "a.txt" is taken in "a/", and a file stands at "b", the key of "b.txt".
void MakeFolderWhereTwoStay(const TempFolder& folder) {
  folder.Write("a.txt", "new a");
  folder.Write("a/a.txt", "old a");
  folder.Write("b.txt", "b");
  folder.Write("b", "a file at a key");
  folder.Write("c.txt", "c");
  folder.Write("d.txt", "d");
  folder.MakeFolder("sub.txt");
}

TEST(ClosingCount, CountsTheFilesThatStayedAfterFinished) {
  struct Case {
    std::vector<std::string> options;
    bool twoStay;
  };
  const Case cases[] = {
      {{}, true},      // the classic call: nothing new on standard output
      {{"-n"}, true},  // a dry run counts what the real run would
      {{"--"}, true},
      {{"--"}, false},  // all moved: no count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.options.empty() ? "classic" : c.options[0]) + (c.twoStay ? "" : " all moved"));
    TempFolder folder;
    if (c.twoStay) {
      MakeFolderWhereTwoStay(folder);
    } else {
      for (const char* name : {"a.txt", "b.txt"}) folder.Write(name, name);
      folder.MakeFolder("sub.txt");
    }
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {folder.Argument(), "*.txt", "-a"});
    e2e::RunResult result = RunMurv(arguments);
    EXPECT_EQ(result.Status, 0);
    const std::string last = Lines("murv: 2 of 4 files stayed where they were\n");
    if (!c.twoStay) {
      EXPECT_EQ(result.Err, "");
      continue;
    }
    // The folder "sub.txt" matches the mask too, but is no file.
    ASSERT_GE(result.Err.size(), last.size());
    EXPECT_EQ(result.Err.substr(result.Err.size() - last.size()), last);
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 3) << result.Err;
    EXPECT_EQ(result.Out.find("stayed"), std::string::npos);
  }
}

TEST(ClosingCount, AnUndoCountsTheFilesNotMovedBack) {
  TempFolder folder;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) folder.Write(name, name);
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-a"}).Status, 0);
  fs::remove(folder.Path() / "b" / "b.txt");
  folder.Write("c.txt", "a new c");
  e2e::RunResult preview = RunMurv({"-n", "--undo", folder.Argument()});
  e2e::RunResult undone = RunMurv({"--undo", folder.Argument()});
  // One file gone, one whose old name is taken; only "a.txt" goes back.
  const std::string last = Lines(e2e::NotMovedBackCount(2, 3, folder.Argument()));
  ASSERT_GE(undone.Err.size(), last.size());
  EXPECT_EQ(undone.Err.substr(undone.Err.size() - last.size()), last);
  std::size_t fileLines = 0;
  for (std::size_t at = undone.Err.find(" not moved back: "); at != std::string::npos;
       at = undone.Err.find(" not moved back: ", at + 1))
    ++fileLines;
  EXPECT_EQ(fileLines, 2u) << undone.Err;
  EXPECT_EQ(preview.Err, undone.Err);
  // The taken name keeps the sort open; freed, the next undo takes c.txt back.
  fs::remove(folder.Path() / "c.txt");
  ASSERT_EQ(RunMurv({"--undo", folder.Argument()}).Err, "");
  // Everything back: no count at all.
  ASSERT_EQ(RunMurv({"--", folder.Argument(), "*", "-t"}).Status, 0);
  e2e::RunResult whole = RunMurv({"--undo", folder.Argument()});
  EXPECT_EQ(whole.Err, "");
}

TEST(ExitStatus, IsTwoForAWrongArgumentOnlyAfterOptions) {
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  const std::string dir = folder.Argument(), missing = dir + Sep() + "missing";
  const std::string own = e2e::Spelled(fs::path(e2e::ProgramPath()).parent_path());
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {{dir, "*"}, "Error, Not enough parameters\n"},
      {{missing, "*", "-t"}, "Error, Folder does not exists\n"},
      {{own, "*", "-t"}, "Error, Can't run from target folder\n"},
      {{dir, "*", "-x"}, "Unknown sort type parameter\n"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"", "--", "-i", "-n"}) {
      std::vector<std::string> arguments = c.arguments;
      if (*option) arguments.insert(arguments.begin(), option);
      std::string trace;
      for (const std::string& argument : arguments) trace += argument + " ";
      SCOPED_TRACE(trace);
      e2e::RunResult result = RunMurv(arguments);
      if (*option && arguments.size() != 4) {
        // Options without FOLDER MASK SWITCH are a wrong use of them.
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Status, 2);
        continue;
      }
      EXPECT_EQ(result.Out, Lines(c.out));
      EXPECT_EQ(result.Err, "");
      EXPECT_EQ(result.Status, *option ? 2 : 0);
    }
  }
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
  EXPECT_EQ(RunMurv({}).Status, 0);
  EXPECT_EQ(RunMurv({"--", dir, "*", "-a"}).Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a/", ""}, {"a/apple.txt", "apple"}}));
}

}  // namespace
