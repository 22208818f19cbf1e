/*
 * Checks the text side of the command line without making any file: turning arguments into a
 * Request, reading a list of date sources, numbering a duplicate's name and preparing a name for a
 * terminal. Most tests walk a table of inputs with expected results, and a trace or message names
 * the row that failed. The help text is checked against the date renderer itself, so a pattern
 * letter the renderer reads but the help leaves out fails here. The tests share no state and can
 * run in any order.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cctype>

#include "console/console.h"
#include "sorting/sorting.h"

namespace {

using Args = std::vector<std::string>;

// The first argument decides which rules apply. {"--frob", "*", "-t"} opens with an unknown option
// and is still Specified, while {"-n", "--frob", "in", "*", "-t"} is Misuse, because a known
// option has already been read by then.
TEST(ParseCommandLine, OptionsComeFirstAndAPlainCallStaysThePlainCall) {
  // The flags are filled by position and default to false, so a row stops at the last one it sets:
  // the -i row must spell out three false values before its true.
  struct Case {
    Args arguments;
    Action what;
    Args operands;
    bool dryRun = false;
    bool keepBoth = false;
    bool noJournal = false;
    bool ignoreCase = false;
  };
  const Case cases[] = {
      // Whatever its count, a call that opens with no option is the plain one.
      {{}, Action::Specified, {}},
      {{"in"}, Action::Specified, {"in"}},
      {{"in", "*", "-t"}, Action::Specified, {"in", "*", "-t"}},
      {{"in", "*", "-t", "-n"}, Action::Specified, {"in", "*", "-t", "-n"}},
      {{"--frob", "*", "-t"}, Action::Specified, {"--frob", "*", "-t"}},
      {{"-a", "*", "-t"}, Action::Specified, {"-a", "*", "-t"}},
      {{"--help"}, Action::Help, {}},
      {{"-h"}, Action::Help, {}},
      {{"--version"}, Action::Version, {}},
      {{"-n", "in", "*", "-a"}, Action::Sort, {"in", "*", "-a"}, true},
      {{"--dry-run", "in", "*", "-a"}, Action::Sort, {"in", "*", "-a"}, true},
      {{"--keep-both", "-n", "in", "*", "-d"}, Action::Sort, {"in", "*", "-d"}, true, true},
      {{"--no-journal", "in", "*", "-d"}, Action::Sort, {"in", "*", "-d"}, false, false, true},
      {{"-i", "in", "*", "-t"}, Action::Sort, {"in", "*", "-t"}, false, false, false, true},
      {{"-n", "--ignore-case", "in", "*", "-t"},
       Action::Sort,
       {"in", "*", "-t"},
       true,
       false,
       false,
       true},
      // "--" ends the options: a folder may look like one.
      {{"--", "-n", "*", "-t"}, Action::Sort, {"-n", "*", "-t"}},
      {{"-n", "--", "--keep-both", "*", "-t"}, Action::Sort, {"--keep-both", "*", "-t"}, true},
      {{"--undo", "in"}, Action::Undo, {"in"}},
      {{"-n", "--undo", "in"}, Action::Undo, {"in"}, true},
      // Wrong uses of the options.
      {{"--help", "in"}, Action::Misuse, {}},
      {{"--version", "--help"}, Action::Misuse, {}},
      {{"-n", "--help"}, Action::Misuse, {}},
      {{"-h", "in", "*", "-t"}, Action::Misuse, {}},
      {{"-n", "-h"}, Action::Misuse, {}},
      {{"-n", "--frob", "in", "*", "-t"}, Action::Misuse, {}},
      {{"-n", "-x", "*", "-t"}, Action::Misuse, {}},
      {{"-n"}, Action::Misuse, {}},
      {{"-n", "in", "*"}, Action::Misuse, {}},
      {{"-n", "in", "*", "-t", "extra"}, Action::Misuse, {}},
      {{"--"}, Action::Misuse, {}},
      {{"--undo"}, Action::Misuse, {}},
      {{"--undo", "a", "b"}, Action::Misuse, {}},
      {{"--keep-both", "--undo", "in"}, Action::Misuse, {}},
      {{"--undo", "-i", "in"}, Action::Misuse, {}},
      {{"-i"}, Action::Misuse, {}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    Request request = ParseCommandLine(c.arguments);
    EXPECT_EQ(request.What, c.what);
    // A Misuse row is held only to giving some problem text. Its {} operands are a placeholder, so
    // the comparisons below are skipped.
    if (c.what == Action::Misuse) {
      EXPECT_FALSE(request.Problem.empty());
      continue;
    }
    EXPECT_EQ(request.Operands, c.operands);
    EXPECT_EQ(request.DryRun, c.dryRun);
    EXPECT_EQ(request.KeepBoth, c.keepBoth);
    EXPECT_EQ(request.NoJournal, c.noJournal);
    EXPECT_EQ(request.IgnoreCase, c.ignoreCase);
  }
}

// An option among the operands is reported only when the count is wrong: F *.pdf -t -i is four
// operands where three are needed, so -i is named, whereas F -i -t is exactly three and is
// accepted as it stands.
TEST(ParseCommandLine, AnOptionAfterTheOperandsIsNamedAsOneThatMustComeBeforeThem) {
  const std::pair<Args, std::string> cases[] = {
      {{"-n", "F", "*.pdf", "-t", "-i"}, "-i must come before FOLDER"},
      {{"-n", "F", "-i", "*.pdf", "-t"}, "-i must come before FOLDER"},
      {{"-i", "F", "*", "-t", "--date-format", "yyyy"}, "--date-format must come before FOLDER"},
      {{"-n", "F", "*", "-d", "--date-source=taken"},
       "--date-source=taken must come before FOLDER"},
      {{"--undo", "F", "-n"}, "-n must come before FOLDER"},
      {{"-n", "--undo", "F", "--"}, "-- must come before FOLDER"},
      // Without an option among them, the count is what is wrong.
      {{"-n", "F", "*", "-t", "x"}, "the options need FOLDER MASK SWITCH after them"},
      {{"--undo", "F", "G"}, "--undo takes one FOLDER"},
  };
  for (const auto& [arguments, problem] : cases) {
    SCOPED_TRACE(arguments.back());
    Request request = ParseCommandLine(arguments);
    EXPECT_EQ(request.What, Action::Misuse);
    EXPECT_EQ(request.Problem, problem);
  }
  // With the count right, an operand that looks like an option is one.
  EXPECT_EQ(ParseCommandLine({"-n", "F", "-i", "-t"}).Operands, (Args{"F", "-i", "-t"}));
}

TEST(Help, NamesEveryLetterADatePatternReadsAndSaysToQuoteText) {
  std::string help;
  // The list ends with a null pointer, which stops the loop.
  for (const char* const* line = HelpLines; *line; ++line) help += std::string(*line) + "\n";
  const DateTime date{2009, 3, 5};
  const LocaleDateSettings names;
  // A letter that does not come out as itself is read: the help names it
  // as a word of that letter alone (y, yy or yyyy), in either case.
  for (char letter = 'A'; letter <= 'z'; ++letter) {
    // In ASCII, six punctuation characters lie between 'Z' and 'a'; this skips them.
    if (!std::isalpha(static_cast<unsigned char>(letter))) continue;
    const std::string alone(1, letter);
    if (RenderDatePattern(alone, date, names, LeadByteSet()) == alone) continue;
    SCOPED_TRACE(alone);
    bool named = false;
    for (std::size_t run = 1; run <= 4; ++run)
      for (int folded : {std::tolower(letter), std::toupper(letter)}) {
        // Fills run + 2 copies of the letter, then blanks both ends: 'y' with a run of 4 starts as
        // six letters and becomes " yyyy ". The spaces keep a letter inside an ordinary word from
        // counting, so in the help the letter needs a space on each side, not a line break.
        std::string word(run + 2, static_cast<char>(folded));
        word.front() = word.back() = ' ';
        named = named || help.find(word) != std::string::npos;
      }
    EXPECT_TRUE(named) << help;
  }
  EXPECT_NE(help.find("in either case, so quote text: 'In' yyyy gives In 2009"), std::string::npos)
      << help;
  // Renders the very example the help quotes, so the sentence and the renderer cannot drift apart.
  EXPECT_EQ(RenderDatePattern("'In' yyyy", date, names, LeadByteSet()), "In 2009");
}

TEST(ParseCommandLine, TakesTheDateOptionsWithTheirValueJoinedOrNext) {
  using Sources = std::vector<DateSource>;
  const Sources takenModified = {DateSource::Taken, DateSource::Modified};
  // An empty {} as the format means that no format was given, which differs from an empty pattern.
  struct Case {
    Args arguments;
    Sources sources;
    std::optional<std::string> format;
    Args operands;
  };
  const Case cases[] = {
      {{"--date-source", "taken,modified", "in", "*", "-d"}, takenModified, {}, {"in", "*", "-d"}},
      {{"--date-source=taken,modified", "in", "*", "-d"}, takenModified, {}, {"in", "*", "-d"}},
      {{"--date-format", "yyyy-MM", "in", "*", "-d"}, {}, "yyyy-MM", {"in", "*", "-d"}},
      // A value that looks like an option is the value, and so is a switch.
      {{"--date-format", "-d", "--", "-n", "*", "-d"}, {}, "-d", {"-n", "*", "-d"}},
      {{"--date-format=--", "in", "*", "-d"}, {}, "--", {"in", "*", "-d"}},
      {{"-n", "--date-source", "created", "--date-format", "'d'd", "--", "-a", "*", "-d"},
       {DateSource::Created},
       "'d'd",
       {"-a", "*", "-d"}},
      // An unknown switch is the plain call's error to report, not misuse.
      {{"--date-source", "modified", "in", "*", "-x"},
       {DateSource::Modified},
       {},
       {"in", "*", "-x"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    Request request = ParseCommandLine(c.arguments);
    // Stops the test at the first row that is not a Sort, printing the parser's own problem, since
    // the comparisons below would then mean little.
    ASSERT_EQ(request.What, Action::Sort) << request.Problem;
    EXPECT_EQ(request.DateSources, c.sources);
    EXPECT_EQ(request.DateFormat, c.format);
    EXPECT_EQ(request.Operands, c.operands);
  }
}

TEST(ParseDateSources, KnowsThreeSourcesEachOnce) {
  using Sources = std::vector<DateSource>;
  const std::pair<std::string, Sources> valid[] = {
      {"taken", {DateSource::Taken}},
      {"created,taken,modified", {DateSource::Created, DateSource::Taken, DateSource::Modified}},
  };
  // Comparing vectors compares order too, so the sources must come back in the order they were
  // listed.
  for (const auto& [list, expected] : valid) {
    Sources sources;
    std::string problem;
    EXPECT_TRUE(ParseDateSources(list, sources, problem)) << list;
    EXPECT_EQ(sources, expected) << list;
  }
  // One bad piece fails the whole list, even between valid ones as in "taken,,modified". Names
  // must match exactly, so a capital or a trailing space is refused as well.
  for (const char* list : {"", ",", "taken,", ",taken", "taken,,modified", "taken,taken", "Taken",
                           "taken ", "exif", "mtime"}) {
    Sources sources;
    std::string problem;
    EXPECT_FALSE(ParseDateSources(list, sources, problem)) << list;
    EXPECT_FALSE(problem.empty()) << list;
  }
}

// The number goes before the last dot, unless that dot opens the name: ".bashrc" is all stem and
// gives ".bashrc (2)", while ".config.old" splits at its second dot.
TEST(KeepBothName, NumbersTheStemAndKeepsTheExtension) {
  const LeadByteSet none;
  const std::tuple<std::string, unsigned, std::string> cases[] = {
      {"report.pdf", 2, "report (2).pdf"},
      {"report.pdf", 13, "report (13).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 2, "README (2)"},
      {".bashrc", 2, ".bashrc (2)"},
      {".config.old", 3, ".config (3).old"},
      {"draft.", 2, "draft (2)."},
  };
  for (const auto& [name, n, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KeepBothName(name, n, none), expected);
  }
  // The byte after a lead byte is its second byte, never a dot.
  const LeadByteSet cp932 = MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});
  // 0x83 lies in the range 0x81 to 0x9F, so the final dot belongs to a two-byte character and the
  // split falls on the dot after "a".
  EXPECT_EQ(KeepBothName("a.b\x83.", 2, cp932), "a (2).b\x83.");
}

TEST(AppendShownName, ShowsControlBytesAsQuestionMarksOnlyOnATerminal) {
  std::string name;
  // Holds every byte value except zero, in order, so name[i] is the byte i + 1.
  for (int byte = 1; byte < 256; ++byte) name.push_back(static_cast<char>(byte));
  std::string shown, raw;
  AppendShownName(shown, name, true);
  AppendShownName(raw, name, false);
  EXPECT_EQ(raw, name);
  // The loop below indexes both strings with i, so a difference in length must end the test here.
  ASSERT_EQ(shown.size(), name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast keeps them out of the control range.
    unsigned char byte = static_cast<unsigned char>(name[i]);
    bool control = byte < 0x20 || byte == 0x7F;
    EXPECT_EQ(shown[i], control ? '?' : name[i]) << "byte " << int(byte);
  }
}

}  // namespace
