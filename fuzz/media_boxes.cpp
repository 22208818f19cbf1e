// The box walker, and the gathering of a PNG's or WebP's metadata chunks,
// over any bytes taken as a whole file: it never reads past
// the end or beyond its budget, never asks for the same file more than
// the budget allows, and whatever it finds comes from the bytes: an Exif
// or XMP item is no larger than the file, a creation date is spelled in it,
// a creation time stands in it as a number.
#include "platform/media_boxes.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "platform/image_chunks.h"

namespace {

// QuickTime counts seconds from 1904; 2082844800 of them lie before 1970.
constexpr std::int64_t QuickTimeEpochBefore1970 = 2082844800;

bool HoldsBigEndian(std::string_view bytes, std::uint64_t value, int size) {
  std::string number;
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
    number += static_cast<char>(value >> shift & 0xFF);
  return bytes.find(number) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MediaReader reader;
  reader.FileSize = bytes.size();
  std::size_t asked = 0;
  reader.ReadAt = [&](std::uint64_t offset, std::size_t count, std::string& out) {
    Check(offset <= bytes.size() && count <= bytes.size() - offset, "a read past the end");
    asked += count;
    out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
    return true;
  };
  MediaFinding found = FindMediaDate(reader);
  Check(asked <= MediaReadBudget && reader.Used <= MediaReadBudget, "a read beyond the budget");
  Check(found.Exif.size() + found.Xmp.size() <= reader.Used, "an item of bytes that were not read");
  if (found.WallClock != NoTakenDate) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(found.WallClock >> 26),
                  static_cast<int>(found.WallClock >> 22 & 15),
                  static_cast<int>(found.WallClock >> 17 & 31));
    std::string dashed = day;
    std::string coloned = dashed;
    coloned[4] = coloned[7] = ':';
    Check(bytes.find(dashed) != std::string_view::npos ||
              bytes.find(coloned) != std::string_view::npos,
          "a creation date that the bytes do not spell");
  }
  if (found.HasInstant) {
    std::uint64_t created = static_cast<std::uint64_t>(found.Instant + QuickTimeEpochBefore1970);
    Check(HoldsBigEndian(bytes, created, 4) || HoldsBigEndian(bytes, created, 8),
          "a creation time that the bytes do not hold");
  }
  // The same bytes as a PNG or WebP whose metadata chunks are gathered:
  // the small image holds only bytes that were read, and its own ending.
  MediaReader chunks = reader;
  chunks.Used = 0;
  asked = 0;
  std::string image;
  if (GatherImageMetadata(chunks, image))
    Check(image.size() <= chunks.Used + 12, "a gathered image of bytes that were not read");
  Check(asked <= MediaReadBudget && chunks.Used <= MediaReadBudget, "a read beyond the budget");
  return 0;
}
