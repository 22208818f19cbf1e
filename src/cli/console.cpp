/*
 * Collects output lines in one shared buffer and turns a failure into the report that ends a run.
 * Text for standard error first pushes out the buffered lines, and a write error surfaces as
 * EInOutError from whichever call happened to flush.
 */
#include "cli/console.h"

#include <cstdio>
#include <optional>

#include "cli/runtime.h"

namespace {

// Large enough that a pass over a big folder costs few writes.
constexpr std::size_t OutputBufferSize = std::size_t{64} * 1024;

std::string OutputBuffer;
// Empty until the first WriteLine asks the platform; the answer then holds for the run.
std::optional<OutputKind> Output;

}  // namespace

void FlushStandardOutput() {
  if (OutputBuffer.empty()) return;
  OsError error;
  bool written = WriteStandardOutput(OutputBuffer, error);
  // The bytes of a failed write are lost, as the runtime loses them.
  OutputBuffer.clear();
  // Raised only after the clear, so the flush in ReportFailure finds an empty buffer and does not
  // fail again on the same bytes.
  if (!written) RaiseInOutError(error);
}

void WriteLine(std::string_view text) {
  if (!Output) Output = StandardOutputKind();
  // InOutErrorMessage has no text for 105, so the report reads "I/O error 105".
  if (*Output == OutputKind::Missing) RaiseInOutError({105, true});
  OutputBuffer.append(text);
  OutputBuffer.append(LineEnd);
  if (*Output == OutputKind::Terminal || OutputBuffer.size() >= OutputBufferSize)
    FlushStandardOutput();
}

void WriteNotMovedLine(std::string_view fileName, std::string_view reason) {
  FlushStandardOutput();
  std::string line = "file: ";
  line.append(fileName);
  line.append(" not moved: ");
  line.append(reason);
  line.append(LineEnd);
  WriteStandardError(line);
}

std::string FailureReportText(const Exception& failure, std::string_view module,
                              std::uintptr_t codeOffset) {
  // The mask leaves at most eight hex digits, so the text always fits: offset 0x1A2B gives
  // "00001A2B".
  char position[17];
  std::snprintf(position, sizeof position, "%08llX",
                static_cast<unsigned long long>(codeOffset & 0xFFFFFFFFu));
  std::string text = "Exception " + failure.ClassName() + " in module ";
  text.append(module);
  text.append(" at ");
  text.append(position);
  text.append(".");
  text.append(LineEnd);
  const std::string& message = failure.Message();
  text.append(message);
  if (!message.empty() && message.back() != '.') text.append(".");
  text.append(LineEnd);
  return text;
}

int ReportFailure(const Exception& failure) {
  const Exception* reported = &failure;
  std::optional<EInOutError> flushFailure;
  try {
    FlushStandardOutput();
  } catch (const EInOutError& error) {
    // Nothing is left in the buffer now, so this report is the last one.
    flushFailure.emplace(error);
    // A failed flush replaces the failure passed in; the optional outlives the catch block, so the
    // pointer stays valid.
    reported = &*flushFailure;
  }
  std::string text = FailureReportText(*reported, NamePart(ProgramFile, NameDelimiters, LeadBytes),
                                       CodeOffset(reported->Address()));
  ConvertToOem(text);
  WriteStandardError(text);
  WriteStandardError(LineEnd);
  return 1;
}
