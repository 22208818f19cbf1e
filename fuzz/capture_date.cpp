// CaptureStampOf over random and mutated image bytes: the imaging library
// behind it may throw or give up, but the call never crashes or hangs, and
// gives a date only where the bytes hold one: a photo's as text, a PNG's
// perhaps compressed, or a movie's in its header.
#include "platform/capture_date.h"

#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without its library every call would give no date, and find nothing.
  static const bool loaded = CaptureDateProblem().empty();
  Check(loaded, "the imaging library cannot be loaded");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint64_t stamp = CaptureStampOf(bytes);
  if (stamp == NoTakenDate) return 0;
  // A movie's creation time is a number of seconds, shown in local time;
  // a PNG keeps its metadata in text chunks that may be compressed.
  // exiv2 takes a box's type in either case.
  const std::string lower = LowerAscii(bytes);
  for (std::string_view hidden : {"mvhd", "ztxt", "itxt"})
    if (lower.find(hidden) != std::string::npos) return 0;
  char day[16];
  int year = static_cast<int>(stamp >> 26), month = static_cast<int>((stamp >> 22) & 15),
      dayOfMonth = static_cast<int>((stamp >> 17) & 31);
  std::snprintf(day, sizeof day, "%04d:%02d:%02d", year, month, dayOfMonth);
  bool found = bytes.find(day) != std::string_view::npos;
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", year, month, dayOfMonth);
  found = found || bytes.find(day) != std::string_view::npos;
  Check(found, "a date taken that the bytes do not hold");
  return 0;
}
