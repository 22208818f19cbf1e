// A build without an imaging library: no file tells when it was taken.
#include "platform/capture_date.h"

std::uint32_t ReadCaptureStamp(const Folder&, std::string_view) { return NoPackedDate; }

std::uint32_t CaptureStampOf(std::string_view) { return NoPackedDate; }

std::string CaptureDateProblem() { return {}; }
