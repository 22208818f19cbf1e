/*
 * Turns the command line into one sort, one undo or a printed text, and the outcome into an exit
 * status. ParseCommandLine only builds a Request and leaves the global state alone. For a sort,
 * RunProgram moves the operands into Arguments, raises Settings.CanRun and calls CheckParameters,
 * which either fills Settings or clears the flag. The pass then runs from Settings and the options
 * of the Request. EndRun puts the shared state back before RunProgram returns a status.
 */
#include "cli/cli.h"

#include <algorithm>
#include <new>

#include "cli/runtime.h"
#include "console/console.h"
#include "platform/capture_date.h"
#include "sorting/journal.h"
#include "sorting/sorting.h"

// CanRun is raised by RunProgram and cleared by a refusal. The folder, mask and sort type are
// filled in only once every check has passed.
RunSettings Settings;
// The operands of the current call, with any leading options already taken off by
// ParseCommandLine.
std::vector<std::string> Arguments;

// Printed for a sort call without operands. The loop goes by the size of the array, so there is no
// null at the end as in HelpLines. The doubled backslash prints as one character, which is why its
// row looks a column too wide here.
const char* const BannerLines[13] = {
    "########################################################",
    "# Murvane - v1.0                                       #",
    "# Automaticly orgenaize files from a single folder     #",
    "# into sub folders                                     #",
    "# by the Murvane makers, 2011, murvane.example.org     #",
    "#                                                      #",
    "# Usage: Murv [Folder_path] [Mask] [-Sort_Type]        #",
    "# Example: Murv c:\\test *.* -d                         #",
    "# Sort_types:                                          #",
    "# -d  :sort files into subfolders by date created      #",
    "# -t  :sort files into subfolders by file types        #",
    "# -a  :sort files into subfolders by first character   #",
    "########################################################",
};

// The null at the end stops the loop that prints these lines, so new lines go before it. A comma
// left out between two lines would join them into one, as is done on purpose around the journal
// folder's name.
const char* const HelpLines[] = {
    "Usage: murv [OPTION]... FOLDER MASK SWITCH",
    "       murv [-n] --undo FOLDER",
    "Moves every file of FOLDER whose name matches MASK into a subfolder of",
    "FOLDER named by the file's key. A file is never replaced.",
    "",
    "Switches:",
    "  -a  the first character of the name",
    "  -t  the extension, without its dot (noExt when there is none)",
    "  -d  the creation date, in the locale's short date format",
    "",
    "Options, before FOLDER:",
    "      --date-source LIST  with -d: the date by the first of LIST, a",
    "                   comma-separated list of taken (when the photo or video",
    "                   was taken, from its metadata), modified and created",
    "                   (the default); a file no source dates stays",
    "      --date-format PATTERN  with -d: the subfolder name by PATTERN, in",
    "                   which d dd ddd dddd give the day (5 05 Thu Thursday),",
    "                   M MM MMM MMMM the month (3 03 Mar March), yy yyyy the",
    "                   year (09 2009) and g the era (A.D.); these letters count",
    "                   in either case, so quote text: 'In' yyyy gives In 2009;",
    "                   '' is a quote, and yyyy-MM gives 2009-03",
    "  -n, --dry-run    show what would be done, and change nothing in FOLDER",
    "  -i, --ignore-case",
    "                   match MASK without regard to case, and sort keys that",
    "                   differ only in case into one subfolder: an existing one",
    "                   of that name in any case, else one named in lower case",
    "  -r, --recursive  take the matching files of every subfolder of FOLDER too,",
    "                   into the key's subfolder directly under FOLDER; never",
    "                   enters a link, another mount or the journals' folder",
    "      --keep-both  when the name is taken in the subfolder, move the file",
    "                   under the first free name NAME (2).EXT, NAME (3).EXT, ...",
    "                   (a file whose twin, the same bytes, holds the name stays)",
    "      --no-journal keep no journal of this sort, so it cannot be undone",
    "      --undo       move the files of the newest sort of FOLDER back; run it",
    "                   again to retry the files it could not move back",
    "  -h, --help       show this text and exit",
    "      --version    show the version and exit",
    "      --           end of the options (for a FOLDER that starts with -)",
    "",
    "Quote the mask, so that the shell does not expand it: murv ~/Downloads '*.pdf' -t",
    "Photos by month: murv --date-source taken,modified --date-format yyyy-MM ~/Pictures '*' -d",
    "",
    "Files that stay where they are get a line each on standard error, and the",
    "last line there counts them: murv: N of M files stayed where they were.",
    "Each sort keeps a journal, for --undo, in",
    "  " MURV_JOURNAL_FOLDER ".",
    "",
    "Exit status:",
    "  0  the run was completed, also when files stayed where they were",
    "  1  a failure ended the run, or an undo found nothing to undo, met a",
    "     damaged journal, or is not finished (see the lines on standard error)",
    "  2  wrong arguments in a call that starts with an option (such as --);",
    "     a call without options ends with 0 after a wrong argument",
    nullptr,
};

namespace {

/// The options that take a value, as "--date-format PATTERN" or
/// "--date-format=PATTERN".
constexpr std::string_view ValueOptions[] = {"--date-source", "--date-format"};

/// The option of `argument` that takes a value, if it is one; `value` then
/// holds the value joined to it by "=", and `joined` says whether it was.
std::string_view ValueOption(std::string_view argument, std::string_view& value, bool& joined) {
  // A longer word that merely begins like an option, such as "--date-formats", passes neither test
  // below and ends as no option. `value` is a view into `argument` and must not outlive it; it is
  // left untouched when nothing is joined.
  for (std::string_view option : ValueOptions) {
    if (argument.substr(0, option.size()) != option) continue;
    if (argument.size() == option.size()) {
      joined = false;
      return option;
    }
    // The index is in range: the argument starts with the option and is not equal to it, so it is
    // longer. "--date-format=" counts as joined, with an empty value.
    if (argument[option.size()] == '=') {
      joined = true;
      value = argument.substr(option.size() + 1);
      return option;
    }
  }
  return {};
}

// Decides whether a call is read as one with options at all, so a new option has to be added both
// here and in the loop of ParseCommandLine. The sort switches -a, -t and -d are left out because
// they are operands.
bool IsOption(std::string_view argument) {
  for (std::string_view option :
       {"-n", "--dry-run", "-i", "--ignore-case", "-r", "--recursive", "--keep-both",
        "--no-journal", "--undo", "-h", "--help", "--version", "--"})
    if (argument == option) return true;
  std::string_view value;
  bool joined = false;
  return !ValueOption(argument, value, joined).empty();
}

/// The first option among `operands` after the first, where a call with
/// one argument too many most often has it; null when there is none.
const std::string* LateOption(const std::vector<std::string>& operands) {
  // The first operand is skipped because after "--" it may be a folder whose name looks like an
  // option. The pointer returned is into `operands` and holds only while that vector is unchanged.
  for (std::size_t i = 1; i < operands.size(); ++i)
    if (IsOption(operands[i])) return &operands[i];
  return nullptr;
}

// Starts from a fresh Request, so the options gathered before the mistake are dropped and only
// What and Problem carry meaning.
Request Misuse(std::string problem) {
  Request request;
  request.What = Action::Misuse;
  request.Problem = std::move(problem);
  return request;
}

// Returns nothing, so that CheckParameters can report and leave in one statement.
void Refuse(const char* message) {
  WriteLine(message);
  Settings.CanRun = false;
}

/// False, after saying why and where its reader was looked for, when dates
/// taken are asked for and none can be read: every photo would otherwise go
/// by the next source, into a folder of the wrong day.
bool CanReadDatesTaken(const std::vector<DateSource>& sources) {
  // An empty list, as when no --date-source was given, also passes here, and the reader is then
  // not asked about.
  if (std::find(sources.begin(), sources.end(), DateSource::Taken) == sources.end()) return true;
  std::string problem = CaptureDateProblem();
  if (problem.empty()) return true;
  WriteNotice("murv: no date taken can be read: " + problem + "; nothing was moved");
  return false;
}

/// FOLDER as every line shows it: a separator the shell's completion left
/// at its end would double the one each line puts after it.
std::string ShownFolder(const std::string& folder) {
  return WithoutTrailingSeparators(folder, NameDelimiters, PathSeparator, LeadBytes);
}

// Puts back all three globals, so that another RunProgram in the same process does not inherit
// this call's choices. Calling it twice does no harm.
void EndRun() {
  Settings = RunSettings();
  DateChoice = DateKeyChoice();
  Arguments.clear();
}

}  // namespace

// The first argument alone decides how the call is read. If it is no option, everything becomes an
// operand, What keeps its initial value, and the checks are left to CheckParameters. Otherwise
// options are read up to the first operand, and the first mistake found is returned as a Misuse.
Request ParseCommandLine(const std::vector<std::string>& arguments) {
  Request request;
  if (arguments.empty() || !IsOption(arguments[0])) {
    request.Operands = arguments;
    return request;
  }
  if (arguments[0] == "-h" || arguments[0] == "--help" || arguments[0] == "--version") {
    if (arguments.size() > 1) return Misuse(arguments[0] + " takes no other argument");
    request.What = arguments[0] == "--version" ? Action::Version : Action::Help;
    return request;
  }
  // Marks a call with options, which ends with status 2 when CheckParameters refuses it. A later
  // --undo replaces this value.
  request.What = Action::Sort;
  // Kept as text until the operands have been checked. Being optional, it tells an empty list that
  // was given from no list at all.
  std::optional<std::string> dateSources;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The "--" itself is stepped over, and whatever follows is an operand even when it starts with
    // a dash.
    if (argument == "--") {
      ++i;
      break;
    }
    // An empty argument or a single "-" counts as an operand and ends the options. The length test
    // also comes first so that an empty argument is not indexed.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::string_view value;
    bool joined = false;
    if (std::string_view option = ValueOption(argument, value, joined); !option.empty()) {
      if (!joined) {
        if (i + 1 == arguments.size())
          return Misuse(std::string(option) +
                        (option == "--date-source" ? " needs a LIST" : " needs a PATTERN"));
        // The next argument is taken as the value whatever it looks like: "--date-format -n" makes
        // "-n" the pattern and not a dry run. When an option is repeated, the last value wins.
        value = arguments[++i];
      }
      (option == "--date-source" ? dateSources : request.DateFormat) = std::string(value);
    } else if (argument == "-n" || argument == "--dry-run")
      request.DryRun = true;
    else if (argument == "-i" || argument == "--ignore-case")
      request.IgnoreCase = true;
    else if (argument == "--keep-both")
      request.KeepBoth = true;
    else if (argument == "-r" || argument == "--recursive")
      request.Recursive = true;
    else if (argument == "--no-journal")
      request.NoJournal = true;
    else if (argument == "--undo")
      request.What = Action::Undo;
    else if (argument == "-h" || argument == "--help" || argument == "--version")
      return Misuse(argument + " stands alone");
    else
      return Misuse("unknown option " + argument);
  }
  request.Operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  const std::size_t operandCount = request.What == Action::Undo ? 1 : 3;
  // Options are looked for only when there are too many operands, so a mask that looks like one is
  // accepted in a call of the right length. "murv -n photos -r '*' -t" leaves four operands, and
  // the message then names -r.
  if (request.Operands.size() > operandCount)
    if (const std::string* late = LateOption(request.Operands))
      return Misuse(*late + " must come before FOLDER");
  // Serves the messages only; when both date options were given, the source is the one named.
  const char* dateOption = dateSources ? "--date-source" : "--date-format";
  const bool dateOptions = dateSources || request.DateFormat;
  // Of the options, only the dry run goes with an undo. The others are refused by name rather than
  // ignored.
  if (request.What == Action::Undo) {
    if (request.KeepBoth) return Misuse("--keep-both does not go with --undo");
    if (request.NoJournal) return Misuse("--no-journal does not go with --undo");
    if (dateOptions) return Misuse(std::string(dateOption) + " does not go with --undo");
    if (request.IgnoreCase) return Misuse("--ignore-case does not go with --undo");
    if (request.Recursive) return Misuse("--recursive does not go with --undo");
    if (request.Operands.size() != 1) return Misuse("--undo takes one FOLDER");
  } else if (request.Operands.size() != 3) {
    return Misuse("the options need FOLDER MASK SWITCH after them");
  }
  // FindPass comes first so that an unknown switch gets through here and is reported by
  // CheckParameters as an unknown sort type, not as a clash with the date option.
  if (dateOptions && FindPass(request.Operands[2]) && request.Operands[2] != "-d")
    return Misuse(std::string(dateOption) + " goes with -d only, not with " + request.Operands[2]);
  std::string problem;
  if (dateSources && !ParseDateSources(*dateSources, request.DateSources, problem))
    return Misuse(problem);
  // An empty pattern has to be refused, because RunProgram hands ChooseDateKey an empty text to
  // mean that no pattern was given.
  if (request.DateFormat && request.DateFormat->empty())
    return Misuse("--date-format needs a PATTERN");
  if (request.DateFormat) {
    if (std::string why = DatePatternProblem(*request.DateFormat); !why.empty()) return Misuse(why);
  }
  return request;
}

// Tests Arguments in a fixed order and stops at the first failure. It never sets CanRun to true,
// so the caller must have done that before.
void CheckParameters() {
  std::size_t count = Arguments.size();
  if (count == 0) {
    for (const char* line : BannerLines) WriteLine(line);
    Settings.CanRun = false;
    return;
  }
  if (count < 3) return Refuse("Error, Not enough parameters");
  if (count > 3) {
    // Exactly one hint follows this line: an unknown option in first place, else an option placed
    // too late, else a mask that was not quoted.
    Refuse("Error, Too many parameters");
    // An option of another tool, or one misspelt, makes the call a classic one.
    if (Arguments[0].size() > 1 && Arguments[0][0] == '-')
      return WriteNotice("murv: " + Arguments[0] + " is not an option of murv; see murv --help");
    if (const std::string* late = LateOption(Arguments))
      return WriteNotice("murv: " + *late + " must come before FOLDER; see murv --help");
    // Most often the shell expanded the mask into file names.
    WriteNotice(
        "murv: expected FOLDER MASK SWITCH; quote the mask so the shell does not expand "
        "it, and put options before FOLDER (see murv --help)");
    return;
  }
  if (!IsFolder(Arguments[0])) return Refuse("Error, Folder does not exists");
  // By identity: "." or a trailing separator names the same folder, and a
  // folder that differs only in letter case is another one on Linux.
  if (IsSameFolder(Arguments[0],
                   ProgramFolder(ProgramFile, NameDelimiters, PathSeparator, LeadBytes)))
    return Refuse("Error, Can't run from target folder");
  const std::string& sortType = Arguments[2];
  // RunProgram dereferences the result of FindPass for this sort type without a test, and relies
  // on this line for it.
  if (!FindPass(sortType)) return Refuse("Unknown sort type parameter");
  Settings.FolderPath = Arguments[0];
  Settings.Mask = Arguments[1];
  Settings.SortType = sortType;
}

// The try blocks are nested because an exception thrown in one handler is not caught by another
// handler of the same try. The inner one turns a failed allocation into an EOutOfMemory, so that
// the outer one reports it like other failures.
int RunProgram(int argc, char** argv) {
  try {
    try {
      StartRuntime();
      int status = 0;
      Request request = ParseCommandLine(CommandArguments(argc, argv));
      switch (request.What) {
        case Action::Misuse:
          WriteNotice("murv: " + request.Problem + "; see murv --help");
          EndRun();
          return 2;
        case Action::Help:
          for (const char* const* line = HelpLines; *line; ++line) WriteLine(*line);
          break;
        case Action::Version: WriteLine("murv " MURV_VERSION); break;
        case Action::Undo:
          // False from the undo becomes status 1. The output is flushed after EndRun, so the
          // globals are already reset if the flush throws.
          if (!RunUndo(ShownFolder(request.Operands[0]), request.DryRun)) {
            EndRun();
            FlushStandardOutput();
            return 1;
          }
          break;
        // Both kinds of call take the same path; they differ only in the status after a refusal.
        case Action::Specified:
        case Action::Sort: {
          // The operands are moved out, so from here on they are read from Arguments or Settings.
          // The other fields of the request are still intact.
          Arguments = std::move(request.Operands);
          Settings.CanRun = true;
          CheckParameters();
          if (!Settings.CanRun) {
            // The classic call keeps its status 0; a call with options is
            // new, and a script that starts one can tell a wrong argument.
            if (request.What == Action::Sort) status = 2;
            break;
          }
          // Asked before the journal and the pass are set up, so a refusal comes while every file
          // is still in its place.
          if (!CanReadDatesTaken(request.DateSources)) {
            EndRun();
            FlushStandardOutput();
            return 1;
          }
          // Without a date option the date key is left as it stands. One option alone gets the
          // default of the other: "--date-format yyyy-MM" goes with the creation date, and
          // "--date-source taken" with an empty pattern.
          if (!request.DateSources.empty() || request.DateFormat)
            ChooseDateKey(request.DateSources.empty() ? std::vector{DateSource::Created}
                                                      : std::move(request.DateSources),
                          request.DateFormat.value_or(""));
          PassOptions options;
          options.DryRun = request.DryRun;
          options.KeepBoth = request.KeepBoth;
          options.IgnoreCase = request.IgnoreCase;
          options.Recursive = request.Recursive;
          // The options hold only a pointer to this journal, so it has to live until the pass has
          // returned. With --no-journal the pointer is not set, and the writer is closed without
          // having been handed to the pass.
          JournalWriter journal;
          journal.Notify = WriteNotice;
          if (!request.NoJournal) options.Journal = &journal;
          RunSortPass(*FindPass(Settings.SortType), ShownFolder(Settings.FolderPath), Settings.Mask,
                      options);
          CloseJournal(journal);
          break;
        }
      }
      // Help, version, a completed undo and every sort call that was refused or has run meet here;
      // the other ways out have called EndRun themselves.
      EndRun();
      // A line lost in the last write-out is a failure like any other.
      FlushStandardOutput();
      return status;
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(reinterpret_cast<const void*>(&RunProgram));
    }
  } catch (const Exception& failure) {
    // Covers a failure at any point above, including one in the flush after EndRun has already
    // run. The exit status is whatever ReportFailure returns.
    EndRun();
    return ReportFailure(failure);
  }
}
