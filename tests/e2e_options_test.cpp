// The options that may open a command line: --help, --version, a dry run
// and --keep-both, run against the built program on real folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"

#ifndef MURV_VERSION
// Keeps the file compiling when the build passes no version; the version check below compares the
// program's output with whatever this macro holds.
#define MURV_VERSION ""
#endif

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::Sep;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

/// Output without its last line.
std::string AllButLastLine(const std::string& out) {
  // The output is expected to end with the target's line end. The backward search starts one
  // character before that final line end, so it finds the one before it: in "a\nb\n" it starts at
  // index 2, finds index 1 and returns "a\n". With a two-character line end the offset grows with
  // it. Output of a single line has no earlier line end and gives an empty string.
  const std::string& end = e2e::Target().LineEnd;
  std::size_t last = out.rfind(end, out.size() - end.size() - 1);
  return last == std::string::npos ? "" : out.substr(0, last + end.size());
}

// Takes what AllButLastLine leaves, so the two always join up to the whole output; a single line
// is entirely the last line.
std::string LastLine(const std::string& out) { return out.substr(AllButLastLine(out).size()); }

/// True when a line of `help` describes `entry`: after its indent (and a
/// short form such as "-n, "), the line starts with `entry` and a blank, or
/// is `entry` alone (its text below it), so "-d" is not found in
/// "--dry-run" nor "--help" in "see murv --help".
bool HelpDescribes(const std::string& help, const std::string& entry) {
  const std::string& end = e2e::Target().LineEnd;
  // A final line without a line end still gets its turn: stop becomes the text's size, and start
  // then lands beyond it, which ends the loop.
  for (std::size_t start = 0; start < help.size();) {
    std::size_t stop = help.find(end, start);
    if (stop == std::string::npos) stop = help.size();
    std::string line = help.substr(start, stop - start);
    start = stop + end.size();
    std::size_t text = line.find_first_not_of(' ');
    // Only indented lines can be entries. Headings and other text at column 0 are passed over, as
    // are empty and all-blank lines.
    if (text == 0 || text == std::string::npos) continue;
    line.erase(0, text);
    // The short form is cut off only when a long option is sought. So "--dry-run" is found in "-n,
    // --dry-run", while the entry "-n, --dry-run" is compared with the uncut line. The size test
    // comes first so that the four characters are there to be cut.
    if (line.size() > 4 && line[0] == '-' && line[1] != '-' && line.compare(2, 2, ", ") == 0 &&
        entry.compare(0, 2, "--") == 0)
      line.erase(0, 4);
    // The character after the entry has to be a blank or the end of the line; otherwise an entry
    // would also match any longer word that begins with it.
    if (line.compare(0, entry.size(), entry) == 0 &&
        (line.size() == entry.size() || line[entry.size()] == ' '))
      return true;
  }
  return false;
}

TEST(Options, HelpAndVersionStandAlone) {
  e2e::RunResult help = RunMurv({"--help"});
  e2e::RunResult shortHelp = RunMurv({"-h"});
  // The short form is held to the long form's text, so the content checks that follow need only
  // look at one of them.
  EXPECT_EQ(shortHelp.Out, help.Out);
  EXPECT_EQ(shortHelp.Err, "");
  EXPECT_EQ(shortHelp.Status, 0);
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Err, "");
  EXPECT_NE(help.Out.find("FOLDER MASK SWITCH"), std::string::npos);
  for (const char* entry :
       {"-a", "-t", "-d", "-n, --dry-run", "--dry-run", "-i, --ignore-case", "--ignore-case",
        "--keep-both", "--no-journal", "--undo", "--help", "--version", "--", "--date-source LIST",
        "--date-format PATTERN", "0", "1", "2"})
    EXPECT_TRUE(HelpDescribes(help.Out, entry)) << entry << " in\n" << help.Out;
  // The exit statuses above, and where the journals are kept.
  EXPECT_NE(help.Out.find(Lines("Exit status:\n")), std::string::npos) << help.Out;
  // The journal folder is written the way each platform's users know it, so the expected text
  // depends on the target the program was built for.
  EXPECT_NE(help.Out.find(e2e::Target().Windows ? "%LOCALAPPDATA%\\murv" : "~/.local/state/murv"),
            std::string::npos)
      << help.Out;
  e2e::RunResult version = RunMurv({"--version"});
  EXPECT_EQ(version.Out, Lines(std::string("murv ") + MURV_VERSION + "\n"));
  EXPECT_EQ(version.Status, 0);
}

TEST(Options, AWrongUseIsOneLineOnStandardErrorAndTouchesNothing) {
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  const std::string dir = folder.Argument();
  // The cases that give a folder share one that holds a real file, so a command line wrongly taken
  // as valid would have something to move. Those opening with -n followed by too few or too many
  // operands show that a known option in front turns a wrong operand count into status 2; compare
  // the next test, where the status is 0.
  const std::vector<std::string> cases[] = {
      {"--help", dir},
      {"-n", "--frob", dir, "*", "-a"},
      {"-n", dir, "*"},
      {"-n", dir, "*", "-a", "x"},
      {"--keep-both"},
      {"--", dir},
      {"-n", "-t", dir, "*"},
      {"--version", "x"},
      {"--undo"},
      {"--undo", dir, dir},
      {"--undo", "--keep-both", dir},
      {"--no-journal", "--undo", dir},
      // The date options: with -d only, never with --undo, each with a value.
      {"--date-source", "taken", dir, "*", "-a"},
      {"--date-format", "yyyy", dir, "*", "-t"},
      {"--date-source=taken", "--undo", dir},
      {"--date-source", "shot", dir, "*", "-d"},
      {"--date-source", "", dir, "*", "-d"},
      {"--date-source", "taken,", dir, "*", "-d"},
      {"--date-source", "taken,modified,taken", dir, "*", "-d"},
      {"--date-source", "Taken", dir, "*", "-d"},
      {"--date-format", "", dir, "*", "-d"},
      {"--date-format="},
      {"-n", "--date-source"},
  };
  for (const auto& arguments : cases) {
    std::string trace;
    for (const std::string& argument : arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    e2e::RunResult result = RunMurv(arguments);
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Out, "");
    // Counting the newline character alone gives one per line whether or not a carriage return
    // comes before it.
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_NE(result.Err.find("see murv --help"), std::string::npos) << result.Err;
  }
  // Checked once after all the cases, because none of them may change the folder; a failure here
  // does not tell which case did it.
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
}

// When the command line does not open with an option murv knows, too many arguments give the plain
// error on standard output and status 0, and only standard error carries the hint. Scripts can
// depend on both, so the hint must not leak into the output or change the status.
TEST(Options, TooManyParametersNamesAnUnknownOptionThatLedThem) {
  TempFolder folder;
  folder.Write("apple.txt", "apple");
  const std::string dir = folder.Argument();
  const std::string expanded =
      "murv: expected FOLDER MASK SWITCH; quote the mask so the shell does not expand it, and "
      "put options before FOLDER (see murv --help)\n";
  // The hint depends on the first argument, then on the ones after the operands. An unknown option
  // in front is named; a lone "-" does not count as an option and gets the general hint, as do
  // file names in place of a mask, which is what a shell leaves after expanding it. A known option
  // at the end is told where it belongs.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frob", dir, "*", "-t"}, "murv: --frob is not an option of murv; see murv --help\n"},
      {{"-x", dir, "*", "-t"}, "murv: -x is not an option of murv; see murv --help\n"},
      {{dir, "apple.txt", "banana.txt", "-t"}, expanded},
      {{"-", dir, "*", "-t"}, expanded},
      {{dir, "*", "-t", "-i"}, "murv: -i must come before FOLDER; see murv --help\n"},
  };
  for (const auto& [arguments, hint] : cases) {
    SCOPED_TRACE(arguments[0]);
    e2e::RunResult result = RunMurv(arguments);
    EXPECT_EQ(result.Out, Lines("Error, Too many parameters\n"));
    EXPECT_EQ(result.Err, Lines(hint));
    EXPECT_EQ(result.Status, 0);
  }
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.txt", "apple"}}));
}

TEST(Options, AnOptionAfterTheOperandsIsNamedAndNothingMoves) {
  TempFolder folder;
  folder.Write("apple.pdf", "apple");
  const std::string dir = folder.Argument();
  // The second value is the option the message must name as late. It is empty for -h, which has a
  // message of its own because it accepts no other argument at all.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-n", dir, "*.pdf", "-t", "-i"}, "-i"},
      {{"--keep-both", dir, "*", "-a", "--no-journal"}, "--no-journal"},
      {{"--undo", dir, "-n"}, "-n"},
      {{"-h", dir}, ""},
  };
  for (const auto& [arguments, late] : cases) {
    // The last argument is what sets these cases apart, so it labels the failure.
    SCOPED_TRACE(arguments.back());
    e2e::RunResult result = RunMurv(arguments);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err,
              late.empty()
                  ? Lines("murv: -h takes no other argument; see murv --help\n")
                  : Lines("murv: " + late + " must come before FOLDER; see murv --help\n"));
    EXPECT_EQ(result.Status, 2);
  }
  EXPECT_EQ(folder.Tree(), (Tree{{"apple.pdf", "apple"}}));
}

TEST(Options, AFolderNamedLikeAnOptionComesAfterTheirEnd) {
  TempFolder root;
  root.Write("-n/apple.txt", "apple");
  RunOptions options;
  // The folder has to be given as the relative name "-n" for the test to mean anything: a full
  // path would not begin with a dash. Running from the parent makes that name resolve.
  options.WorkingDirectory = root.Text();
  e2e::RunResult result = RunMurv({"--", "-n", "*", "-a"}, options);
  EXPECT_EQ(result.Out,
            Lines("Processing, sort by first character *...\nfile: apple.txt moved to: -n" + Sep() +
                  "a" + Sep() + "\nFinished !\n"));
  EXPECT_EQ(root.Tree(), (Tree{{"-n/", ""}, {"-n/a/", ""}, {"-n/a/apple.txt", "apple"}}));
}

/// A folder where the order of the pass matters: a key's subfolder made
/// by an earlier file, a key named by a file that another key moves away,
/// a file at a key, and a name already taken in a subfolder.
void MakeTangledFolder(const TempFolder& folder) {
  // With -t, a.txt and b.txt need a subfolder "txt" where a file of that name stands until it is
  // itself moved to noExt, so the outcome depends on which is listed first; d.doc and "doc" repeat
  // this. c.pdf meets a taken name, and e.jpg and f.jpg share a subfolder that the first of them
  // creates. With -a, "doc" and d.doc share the key "d" instead.
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  folder.Write("txt", "a file named like a key");
  folder.Write("c.pdf", "c");
  folder.Write("pdf/c.pdf", "taken");
  folder.Write("d.doc", "d");
  folder.Write("doc", "a file at a key");
  folder.Write("e.jpg", "e");
  folder.Write("f.jpg", "f");
  folder.MakeFolder("old");
}

TEST(DryRun, PrintsWhatTheRealRunPrintsAndChangesNothing) {
  for (const char* sortSwitch : {"-t", "-a"}) {
    for (bool keepBoth : {false, true}) {
      SCOPED_TRACE(std::string(sortSwitch) + (keepBoth ? " --keep-both" : ""));
      TempFolder folder;
      MakeTangledFolder(folder);
      // The dry run goes first and must leave the folder as it was, so that the real run starts
      // from the same state and its output can be compared line by line.
      Tree before = folder.Tree();
      std::vector<std::string> options = {"-n"};
      if (keepBoth) options.push_back("--keep-both");
      // The real run gets the same options without the leading -n.
      std::vector<std::string> dry = options, real(options.begin() + 1, options.end());
      for (auto* arguments : {&dry, &real})
        arguments->insert(arguments->end(), {folder.Argument(), "*", sortSwitch});
      // Three arguments mean that no option is left, so "--" goes in front and the real run, like
      // the dry one, opens with an option.
      if (real.size() == 3) real.insert(real.begin(), "--");
      e2e::RunResult preview = RunMurv(dry);
      EXPECT_EQ(folder.Tree(), before);
      e2e::RunResult result = RunMurv(real);
      EXPECT_EQ(AllButLastLine(preview.Out), AllButLastLine(result.Out));
      EXPECT_EQ(LastLine(preview.Out), Lines("Finished ! (dry run: nothing was moved)\n"));
      EXPECT_EQ(LastLine(result.Out), Lines("Finished !\n"));
      EXPECT_EQ(preview.Err, result.Err);
      EXPECT_EQ(preview.Status, result.Status);
      // Guards the comparisons above: if the real run moved nothing, a dry run that printed just
      // as little would pass them.
      EXPECT_NE(folder.Tree(), before);
    }
  }
}

TEST(KeepBoth, MovesATakenNameUnderTheFirstFreeNumber) {
  TempFolder folder;
  folder.Write("report.pdf", "new report");
  folder.Write("pdf/report.pdf", "report");
  folder.Write("pdf/report (2).pdf", "report 2");
  folder.Write("archive.tar.gz", "new archive");
  folder.Write("gz/archive.tar.gz", "archive");
  folder.Write("README", "new readme");
  folder.Write("noExt/README", "readme");
  folder.Write(".bashrc", "new bashrc");
  folder.Write("bashrc/.bashrc", "bashrc");
  // Read before the run, since the run empties the folder. Files are handled in the order the
  // directory delivers them, which differs between file systems, so the expected output is built
  // from it.
  std::vector<std::string> order = e2e::ListingOrder(folder.Path());
  e2e::RunResult result = RunMurv({"--keep-both", folder.Argument(), "*", "-t"});
  // Numbers start at 2 and go before the last extension only: archive.tar.gz becomes "archive.tar
  // (2).gz". report.pdf gets 3 because 2 is taken. A name without an extension gets the number at
  // its end, and so does .bashrc, although its sort key is "bashrc".
  const std::map<std::string, std::pair<std::string, std::string>> kept = {
      {"report.pdf", {"pdf", "report (3).pdf"}},
      {"archive.tar.gz", {"gz", "archive.tar (2).gz"}},
      {"README", {"noExt", "README (2)"}},
      {".bashrc", {"bashrc", ".bashrc (2)"}},
  };
  std::string out = "Processing, sort by file extention *...\n";
  for (const std::string& name : order) {
    auto found = kept.find(name);
    // The listing also delivers the subfolders, such as pdf, which are not moved and print
    // nothing.
    if (found == kept.end()) continue;
    out += "file: " + name + " moved to: " + folder.Argument() + Sep() + found->second.first +
           Sep() + "\nfile: " + name + " kept as: " + found->second.second + "\n";
  }
  EXPECT_EQ(result.Out, Lines(out + "Finished !\n"));
  EXPECT_EQ(result.Err, "");
  // The files that stood in the subfolders keep their content, so no move has replaced one.
  EXPECT_EQ(folder.Tree(), (Tree{{"pdf/", ""},
                                 {"pdf/report.pdf", "report"},
                                 {"pdf/report (2).pdf", "report 2"},
                                 {"pdf/report (3).pdf", "new report"},
                                 {"gz/", ""},
                                 {"gz/archive.tar.gz", "archive"},
                                 {"gz/archive.tar (2).gz", "new archive"},
                                 {"noExt/", ""},
                                 {"noExt/README", "readme"},
                                 {"noExt/README (2)", "new readme"},
                                 {"bashrc/", ""},
                                 {"bashrc/.bashrc", "bashrc"},
                                 {"bashrc/.bashrc (2)", "new bashrc"}}));
}

TEST(KeepBoth, AFileWhoseKeyNamesItsOwnFolderStaysAsItIs) {
  TempFolder folder;
  folder.Write(".profile", "profile");
  // The first character of .profile is a dot, and a folder named "." is the folder itself, so the
  // file's destination is its own place. With --keep-both it must not take itself for a taken name
  // and become ".profile (2)". The plain run comes first and leaves the file there for the second.
  e2e::RunResult plain = RunMurv({"--", folder.Argument(), ".*", "-a"});
  e2e::RunResult keepBoth = RunMurv({"--keep-both", folder.Argument(), ".*", "-a"});
  EXPECT_EQ(keepBoth.Out, plain.Out);
  EXPECT_EQ(keepBoth.Err, plain.Err);
  EXPECT_EQ(folder.Tree(), (Tree{{".profile", "profile"}}));
}

TEST(KeepBoth, AFileWhoseTwinHoldsItsNameStaysWithOrWithoutIt) {
  // What stands in pdf/ before the sort; report.pdf of the folder holds
  // "twin". Files of one size are compared by their bytes.
  struct Case {
    const char* Name;
    Tree InPdf;
    bool KeepBoth;
    const char* KeptAs;  // the name the file is kept under; nullptr: it stays
    bool Twin;           // stays for its twin, not for a taken name
  };
  // "twim" has the length of "twin" and differs only in its last byte, so equal size is not enough
  // to make a twin. "twins" begins with all of "twin", so an equal beginning is not enough either.
  // In the case with "report (2).pdf" the twin sits under a number, and the search must stop there
  // rather than add "report (3).pdf" each time the same file is sorted again.
  const Case cases[] = {
      {"twin at its name", {{"report.pdf", "twin"}}, false, nullptr, true},
      {"twin at its name, keep-both", {{"report.pdf", "twin"}}, true, nullptr, true},
      {"same size, other bytes", {{"report.pdf", "twim"}}, false, nullptr, false},
      {"same size, other bytes, keep-both",
       {{"report.pdf", "twim"}},
       true,
       "report (2).pdf",
       false},
      {"twin kept before, keep-both",
       {{"report.pdf", "other"}, {"report (2).pdf", "twin"}},
       true,
       nullptr,
       true},
      {"longer twin, keep-both", {{"report.pdf", "twins"}}, true, "report (2).pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    folder.Write("report.pdf", "twin");
    Tree after = {{"pdf/", ""}};
    for (const auto& [name, content] : c.InPdf) {
      folder.Write("pdf/" + name, content);
      after["pdf/" + name] = content;
    }
    // The file ends up in exactly one place: under its new name in pdf, or untouched in the
    // folder.
    if (c.KeptAs)
      after["pdf/" + std::string(c.KeptAs)] = "twin";
    else
      after["report.pdf"] = "twin";
    std::vector<std::string> arguments = {folder.Argument(), "*", "-t"};
    arguments.insert(arguments.begin(), c.KeepBoth ? "--keep-both" : "--");
    e2e::RunResult result = RunMurv(arguments);
    // The "moved to" line is printed even when the file stays; only standard error tells that it
    // did. The "kept as" line follows only when a number was given.
    std::string moved =
        "file: report.pdf moved to: " + folder.Argument() + Sep() + "pdf" + Sep() + "\n" +
        (c.KeptAs ? "file: report.pdf kept as: " + std::string(c.KeptAs) + "\n" : "");
    EXPECT_EQ(result.Out,
              Lines("Processing, sort by file extention *...\n" + moved + "Finished !\n"));
    std::string twin = "file: report.pdf not moved: the same file is already in pdf" + Sep() + "\n";
    if (c.KeptAs)
      EXPECT_EQ(result.Err, "");
    else if (c.Twin)
      EXPECT_EQ(result.Err, Lines(twin + e2e::StayedCount(1, 1)));
    else
      EXPECT_EQ(result.Err.find("the same file"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), after);
  }
}

TEST(KeepBoth, ADryRunFindsTheTwinsTheRealRunFinds) {
  // "x.txt" is kept as "x (2).txt", where the folder's own "x (2).txt",
  // its twin, then finds it, whichever of the two is listed first.
  for (bool keepBoth : {false, true}) {
    SCOPED_TRACE(keepBoth ? "--keep-both" : "plain");
    TempFolder folder;
    folder.Write("x.txt", "same");
    // With --keep-both, whichever of the pair comes first lands as "x (2).txt" in txt, and the
    // other then finds its own bytes there and stays. The dry run writes nothing, so it has to
    // remember both the planned name and the content that would stand under it.
    folder.Write("x (2).txt", "same");
    folder.Write("txt/x.txt", "other");
    folder.Write("y.txt", "y");
    folder.Write("txt/y.txt", "y");
    Tree before = folder.Tree();
    std::vector<std::string> real = {keepBoth ? "--keep-both" : "--", folder.Argument(), "*", "-t"};
    std::vector<std::string> dry = real;
    // -n goes before "--" as well as before --keep-both, since nothing after "--" is read as an
    // option.
    dry.insert(dry.begin(), "-n");
    e2e::RunResult preview = RunMurv(dry);
    EXPECT_EQ(folder.Tree(), before);
    e2e::RunResult result = RunMurv(real);
    EXPECT_EQ(AllButLastLine(preview.Out), AllButLastLine(result.Out));
    EXPECT_EQ(preview.Err, result.Err);
    EXPECT_NE(result.Err.find("file: y.txt not moved: the same file is already in txt"),
              std::string::npos)
        << result.Err;
    // Two files stay: y.txt, and the later one of the x pair. Which of them is reported last
    // depends on the listing, so the check asks only for a twin message directly before the count.
    if (keepBoth) {
      EXPECT_NE(result.Err.find("not moved: the same file is already in txt" + Sep() +
                                e2e::Target().LineEnd + "murv: 2 of"),
                std::string::npos)
          << result.Err;
    }
  }
}

}  // namespace
