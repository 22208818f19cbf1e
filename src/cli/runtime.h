// What the runtime settles at start-up and keeps fixed for the run.
#pragma once

#include <string>

#include "platform/platform.h"

/// The lead-byte set of the active character set.
extern LeadByteSet LeadBytes;
/// The user's date settings.
extern LocaleDateSettings DateSettings;
/// The full path of the running program's file.
extern std::string ProgramFile;

/// Sets up the platform, then reads the lead-byte set, the date settings
/// and the program path.
void StartRuntime();
