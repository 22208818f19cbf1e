// The Windows build only: the system's text for its error codes, shared by
// the files of that build that tell why something failed. Where
// OpenEntryForReading gives NoFile, the last error (GetLastError) says why,
// and is ERROR_SUCCESS where the entry is no file to read (a folder, a link
// or a device).
#pragma once

#include <string>

/// The system's text for a Windows error code on one line, without its
/// closing line break and full stop, so a reason reads alike on every system.
std::string SystemMessage(unsigned long code);
