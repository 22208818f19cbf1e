// The program's entry: arguments, their checks, dispatch and the end of a run.
#pragma once

#include <string>
#include <vector>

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

/// The 13 lines of the usage banner.
extern const char* const BannerLines[13];

/// Prints the banner or the first argument error and clears CanRun, or
/// stores the three arguments in Settings.
void CheckParameters();

/// Runs the program and returns its exit status.
int RunProgram(int argc, char** argv);
