#include "cli/runtime.h"

LeadByteSet LeadBytes;
LocaleDateSettings DateSettings;
std::string ProgramFile;

void StartRuntime() {
  StartPlatform();
  LeadBytes = ReadLeadByteSet();
  DateSettings = ReadLocaleDateSettings();
  ProgramFile = ProgramPath();
}
