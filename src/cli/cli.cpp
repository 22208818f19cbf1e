#include "cli/cli.h"

#include <new>

#include "cli/console.h"
#include "cli/runtime.h"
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

namespace {

void Refuse(const char* message) {
  WriteLine(message);
  Settings.CanRun = false;
}

void EndRun() {
  Settings = RunSettings();
  Arguments.clear();
}

}  // namespace

void CheckParameters() {
  std::size_t count = Arguments.size();
  if (count == 0) {
    for (const char* line : BannerLines) WriteLine(line);
    Settings.CanRun = false;
    return;
  }
  if (count < 3) return Refuse("Error, Not enough parameters");
  if (count > 3) return Refuse("Error, Too many parameters");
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
      Arguments = CommandArguments(argc, argv);
      Settings.CanRun = true;
      CheckParameters();
      if (Settings.CanRun)
        RunSortPass(*FindPass(Settings.SortType), Settings.FolderPath, Settings.Mask);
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
