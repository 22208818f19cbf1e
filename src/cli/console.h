// Console line output and the failure report.
#pragma once

#include <string>
#include <string_view>

#include "cli/failures.h"

/// Writes `text` and the line end to standard output; raises EInOutError
/// when standard output cannot be written.
void WriteLine(std::string_view text);

/// Writes out what standard output still buffers; raises EInOutError on failure.
void FlushStandardOutput();

/// Reports on standard error that a file stayed where it was, after writing
/// out what standard output buffers so both keep their order.
void WriteNotMovedLine(std::string_view fileName, std::string_view reason);

/// Writes the failure report to standard error and returns the exit status 1.
int ReportFailure(const Exception& failure);

/// The report text for a failure raised at `codeOffset` in `module`.
std::string FailureReportText(const Exception& failure, std::string_view module,
                              std::uintptr_t codeOffset);
