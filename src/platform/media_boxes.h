// The date in an ISO base media file (MP4, MOV, 3GP, HEIF, AVIF), found by
// walking its boxes with a budget: every size and count is checked against
// what holds it before it is followed, a box that is not needed is passed
// by its size without being read, and no more than a fixed number of bytes
// is read from any file. Pure code over a reading function, the same on
// every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/text.h"

/// The most bytes read from one file to find its date taken.
inline constexpr std::size_t MediaReadBudget = 1 << 20;

/// Reads from one file at given offsets, within MediaReadBudget in all.
struct MediaReader {
  /// The file's size when it was opened.
  std::uint64_t FileSize = 0;
  /// Puts up to `size` bytes at `offset` into `out`, fewer where the file
  /// ends sooner; false on a read error.
  std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)> ReadAt;
  /// The bytes read so far.
  std::size_t Used = 0;
};

/// Reads exactly `size` bytes at `offset`; false when the budget, the file
/// or the reading function gives fewer.
bool ReadExactly(MediaReader& reader, std::uint64_t offset, std::size_t size, std::string& out);

/// What the walk found in a file.
struct MediaFinding {
  /// False when the file is no chain of boxes, so another reader may try it.
  bool IsMedia = false;
  /// A local date and time as the file writes it (Apple's creation date),
  /// as PackTakenDate packs it; NoTakenDate when there is none.
  std::uint64_t WallClock = NoTakenDate;
  /// A movie's creation instant, seconds since 1970 UTC; set when HasInstant.
  std::int64_t Instant = 0;
  bool HasInstant = false;
  /// A HEIF image's Exif block from its TIFF header on (for a Canon CR3 raw
  /// file its Exif directory, a TIFF of its own), and its XMP packet; empty
  /// when it has none.
  std::string Exif, Xmp;
};

/// Walks the boxes of the file `reader` reads and gathers what tells when
/// it was taken.
MediaFinding FindMediaDate(MediaReader& reader);
