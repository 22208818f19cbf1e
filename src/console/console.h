// Console line output and the failure report.
#pragma once

#include <string>
#include <string_view>

#include "console/failures.h"

/// Writes `text` and the line end to standard output; raises EInOutError
/// when standard output cannot be written.
void WriteLine(std::string_view text);

/// Writes out what standard output still buffers; raises EInOutError on failure.
void FlushStandardOutput();

/// Writes one line to standard error, after writing out what standard
/// output buffers so both keep their order.
void WriteNotice(std::string_view text);

/// Reports on standard error that a file stayed where it was.
void WriteNotMovedLine(std::string_view fileName, std::string_view reason);

/// Reports on standard error that an undo left a file where it was.
void WriteNotMovedBackLine(std::string_view fileName, std::string_view reason);

/// After a pass over `considered` files, writes "murv: N of M files stayed
/// where they were" on standard error, N counting the not-moved lines of the
/// run; nothing when N is 0.
void WriteStayedCount(std::size_t considered);

/// After an undo that took up `considered` files, writes "murv: N of M
/// files were not moved back" likewise, with `advice` at its end.
void WriteNotMovedBackCount(std::size_t considered, std::string_view advice);

/// Reports on standard error that a file has no usable creation date.
void WriteNoDateLine(std::string_view fileName);

/// True when standard output is a terminal.
bool StandardOutputIsTerminal();

/// Appends a name as it may be shown: on a terminal every control byte
/// (0x01 to 0x1F, 0x7F) as "?", so a name cannot drive the terminal;
/// elsewhere byte for byte.
void AppendShownName(std::string& line, std::string_view name, bool terminal);

/// The full path of the running program's file, which the failure report names.
extern std::string ProgramFile;

/// Writes the failure report to standard error and returns the exit status 1.
int ReportFailure(const Exception& failure);

/// The report text for a failure raised at `codeOffset` in `module`.
std::string FailureReportText(const Exception& failure, std::string_view module,
                              std::uintptr_t codeOffset);
