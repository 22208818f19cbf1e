// The program's entry: arguments, their checks, dispatch and the end of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sorting/sorting.h"

/// The three arguments of a run and whether the run may go on.
struct RunSettings {
  std::string FolderPath;
  std::string Mask;
  std::string SortType;
  bool CanRun = false;
};

/// The settings of this run; written once by CheckParameters.
extern RunSettings Settings;

/// The arguments after the program's name, as the platform delivers them.
extern std::vector<std::string> Arguments;

/// What a command line asks for.
enum class Action { Specified, Sort, Undo, Help, Version, Misuse };

/// A command line read by the option grammar: leading options, then the
/// operands. A line whose first argument is no option is the plain call.
struct Request {
  Action What = Action::Specified;
  bool DryRun = false;
  bool KeepBoth = false;
  bool NoJournal = false;
  bool IgnoreCase = false;
  bool Recursive = false;
  std::vector<DateSource> DateSources;    ///< --date-source; empty when not given
  std::optional<std::string> DateFormat;  ///< --date-format
  std::vector<std::string> Operands;      ///< FOLDER MASK SWITCH, or FOLDER for --undo
  std::string Problem;                    ///< what is wrong, for Misuse
};

/// Reads the arguments after the program's name by the option grammar.
Request ParseCommandLine(const std::vector<std::string>& arguments);

/// The text of `murv --help`, one line an entry.
extern const char* const HelpLines[];

/// The 13 lines of the usage banner.
extern const char* const BannerLines[13];

/// Prints the banner or the first argument error and clears CanRun, or
/// stores the three arguments in Settings.
void CheckParameters();

/// Runs the program and returns its exit status.
int RunProgram(int argc, char** argv);
