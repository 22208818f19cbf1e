// A build without an imaging library: no file tells when it was taken.
#include "platform/capture_date.h"

std::uint64_t ReadCaptureStamp(const Folder&, std::string_view, std::string& problem) {
  problem.clear();
  return NoTakenDate;
}

std::uint64_t CaptureStampOf(std::string_view) { return NoTakenDate; }

std::string CaptureDateProblem() { return {}; }
