/*
 * Fills the shared date settings and the path ReportFailure names.
 */
#include "cli/runtime.h"

#include "console/console.h"
#include "sorting/sorting.h"

void StartRuntime() {
  StartPlatform();
  DateSettings = ReadLocaleDateSettings();
  ProgramFile = ProgramPath();
}
