#include "console/console.h"

#include <cstdio>
#include <optional>

#include "platform/platform.h"

std::string ProgramFile;

namespace {

// Large enough that a pass over a big folder costs few writes.
constexpr std::size_t OutputBufferSize = std::size_t{64} * 1024;

std::string OutputBuffer;
std::optional<OutputKind> Output;

// Files reported as not moved, or not moved back, in this run.
std::size_t NotMovedFiles = 0;

}  // namespace

void FlushStandardOutput() {
  if (OutputBuffer.empty()) return;
  OsError error;
  bool written = WriteStandardOutput(OutputBuffer, error);
  // The bytes of a failed write are lost, as the runtime loses them.
  OutputBuffer.clear();
  if (!written) RaiseInOutError(error);
}

void WriteLine(std::string_view text) {
  if (!Output) Output = StandardOutputKind();
  if (*Output == OutputKind::Missing) RaiseInOutError({105, true});
  OutputBuffer.append(text);
  OutputBuffer.append(LineEnd);
  if (*Output == OutputKind::Terminal || OutputBuffer.size() >= OutputBufferSize)
    FlushStandardOutput();
}

bool StandardOutputIsTerminal() {
  if (!Output) Output = StandardOutputKind();
  return *Output == OutputKind::Terminal;
}

void AppendShownName(std::string& line, std::string_view name, bool terminal) {
  if (!terminal) {
    line.append(name);
    return;
  }
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    line.push_back((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F ? '?' : c);
  }
}

void WriteNotice(std::string_view text) {
  FlushStandardOutput();
  std::string line(text);
  line.append(LineEnd);
  WriteStandardError(line);
}

namespace {

/// Writes "file: NAME" and then `what` and `reason` to standard error.
void WriteFileNotice(std::string_view fileName, std::string_view what, std::string_view reason) {
  std::string line = "file: ";
  AppendShownName(line, fileName, StandardErrorIsTerminal());
  line.append(what).append(reason);
  WriteNotice(line);
}

/// Writes "murv: N of M files" and `what` when N files were not moved.
void WriteCount(std::size_t considered, std::string_view what, std::string_view advice = {}) {
  if (NotMovedFiles == 0) return;
  WriteNotice("murv: " + std::to_string(NotMovedFiles) + " of " + std::to_string(considered) +
              " files " + std::string(what) + std::string(advice));
}

}  // namespace

void WriteNotMovedLine(std::string_view fileName, std::string_view reason) {
  ++NotMovedFiles;
  WriteFileNotice(fileName, " not moved: ", reason);
}

void WriteNotMovedBackLine(std::string_view fileName, std::string_view reason) {
  ++NotMovedFiles;
  WriteFileNotice(fileName, " not moved back: ", reason);
}

void WriteStayedCount(std::size_t considered) { WriteCount(considered, "stayed where they were"); }

void WriteNotMovedBackCount(std::size_t considered, std::string_view advice) {
  WriteCount(considered, "were not moved back", advice);
}

void WriteNoDateLine(std::string_view fileName) {
  WriteFileNotice(fileName, " has no usable creation date", "");
}

std::string FailureReportText(const Exception& failure, std::string_view module,
                              std::uintptr_t codeOffset) {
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
    reported = &*flushFailure;
  }
  std::string text = FailureReportText(*reported, NamePart(ProgramFile, NameDelimiters, LeadBytes),
                                       CodeOffset(reported->Address()));
  ConvertToOem(text);
  WriteStandardError(text);
  WriteStandardError(LineEnd);
  return 1;
}
