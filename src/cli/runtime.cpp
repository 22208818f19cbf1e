#include "cli/runtime.h"

#include "sorting/sorting.h"

std::string ProgramFile;

void StartRuntime() {
  StartPlatform();
  DateSettings = ReadLocaleDateSettings();
  ProgramFile = ProgramPath();
}
