#include "cli/cli.h"

#include <new>

#include "cli/console.h"
#include "cli/runtime.h"
#include "sorting/journal.h"
#include "sorting/sorting.h"

RunSettings Settings;
std::vector<std::string> Arguments;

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
    "  -n, --dry-run    show what would be done, and change nothing",
    "      --keep-both  when the name is taken in the subfolder, move the file",
    "                   under the first free name NAME (2).EXT, NAME (3).EXT, ...",
    "      --no-journal keep no journal of this sort, so it cannot be undone",
    "      --undo       move the files of the newest sort of FOLDER back; run it",
    "                   again to retry the files it could not move back",
    "      --help       show this text and exit",
    "      --version    show the version and exit",
    "      --           end of the options (for a FOLDER that starts with -)",
    "",
    "Quote the mask, so that the shell does not expand it: murv ~/Downloads '*.pdf' -t",
    nullptr,
};

namespace {

bool IsOption(std::string_view argument) {
  for (std::string_view option :
       {"-n", "--dry-run", "--keep-both", "--no-journal", "--undo", "--help", "--version", "--"})
    if (argument == option) return true;
  return false;
}

Request Misuse(std::string problem) {
  Request request;
  request.What = Action::Misuse;
  request.Problem = std::move(problem);
  return request;
}

void Refuse(const char* message) {
  WriteLine(message);
  Settings.CanRun = false;
}

void EndRun() {
  Settings = RunSettings();
  Arguments.clear();
}

}  // namespace

Request ParseCommandLine(const std::vector<std::string>& arguments) {
  Request request;
  if (arguments.empty() || !IsOption(arguments[0])) {
    request.Operands = arguments;
    return request;
  }
  if (arguments[0] == "--help" || arguments[0] == "--version") {
    if (arguments.size() > 1) return Misuse(arguments[0] + " takes no other argument");
    request.What = arguments[0] == "--help" ? Action::Help : Action::Version;
    return request;
  }
  request.What = Action::Sort;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') break;
    if (argument == "-n" || argument == "--dry-run")
      request.DryRun = true;
    else if (argument == "--keep-both")
      request.KeepBoth = true;
    else if (argument == "--no-journal")
      request.NoJournal = true;
    else if (argument == "--undo")
      request.What = Action::Undo;
    else if (argument == "--help" || argument == "--version")
      return Misuse(argument + " stands alone");
    else
      return Misuse("unknown option " + argument);
  }
  request.Operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  if (request.What == Action::Undo) {
    if (request.KeepBoth) return Misuse("--keep-both does not go with --undo");
    if (request.NoJournal) return Misuse("--no-journal does not go with --undo");
    if (request.Operands.size() != 1) return Misuse("--undo takes one FOLDER");
  } else if (request.Operands.size() != 3) {
    return Misuse("the options need FOLDER MASK SWITCH after them");
  }
  return request;
}

void CheckParameters() {
  std::size_t count = Arguments.size();
  if (count == 0) {
    for (const char* line : BannerLines) WriteLine(line);
    Settings.CanRun = false;
    return;
  }
  if (count < 3) return Refuse("Error, Not enough parameters");
  if (count > 3) {
    Refuse("Error, Too many parameters");
    // An option of another tool, or one misspelt, makes the call a classic one.
    if (Arguments[0].size() > 1 && Arguments[0][0] == '-')
      return WriteNotice("murv: " + Arguments[0] + " is not an option of murv; see murv --help");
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
  if (!FindPass(sortType)) return Refuse("Unknown sort type parameter");
  Settings.FolderPath = Arguments[0];
  Settings.Mask = Arguments[1];
  Settings.SortType = sortType;
}

int RunProgram(int argc, char** argv) {
  try {
    try {
      StartRuntime();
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
          if (!RunUndo(request.Operands[0], request.DryRun)) {
            EndRun();
            FlushStandardOutput();
            return 1;
          }
          break;
        case Action::Specified:
        case Action::Sort: {
          Arguments = std::move(request.Operands);
          Settings.CanRun = true;
          CheckParameters();
          if (!Settings.CanRun) break;
          PassOptions options;
          options.DryRun = request.DryRun;
          options.KeepBoth = request.KeepBoth;
          JournalWriter journal;
          if (!request.NoJournal) options.Journal = &journal;
          RunSortPass(*FindPass(Settings.SortType), Settings.FolderPath, Settings.Mask, options);
          CloseJournal(journal);
          break;
        }
      }
      EndRun();
      // A line lost in the last write-out is a failure like any other.
      FlushStandardOutput();
      return 0;
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(reinterpret_cast<const void*>(&RunProgram));
    }
  } catch (const Exception& failure) {
    EndRun();
    return ReportFailure(failure);
  }
}
