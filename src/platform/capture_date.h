// The date a photo or a video was taken, read from the file's own metadata:
// the boxes of movies and HEIF images by murv's own walker, Exif and XMP by
// the imaging library of the build (exiv2 on Linux, the Windows Imaging
// Component on Windows), none at all in a build without either. The library
// stays behind these functions; its exceptions and set-up never leave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/media_boxes.h"
#include "platform/platform.h"

/// The date taken of the entry `name` of `folder` in local time, packed
/// as PackTakenDate packs it: the wall-clock time of a photo's EXIF or XMP
/// date as it stands, a video's UTC creation time converted. NoTakenDate
/// when the file holds none, is no file the library reads, is a link or is
/// gone; then `problem` is the system's reason where the file is there but
/// could not be read (no permission, an I/O error), else empty. Reads at
/// most MediaReadBudget bytes of the file, never maps it.
std::uint64_t ReadCaptureStamp(const Folder& folder, std::string_view name, std::string& problem);

/// The date taken held in the bytes of a whole file, as ReadCaptureStamp.
std::uint64_t CaptureStampOf(std::string_view bytes);

/// Why no capture date can be read in this run at all (the library is
/// missing); empty when they can.
std::string CaptureDateProblem();

// On Linux exiv2 is loaded only when a capture date is first asked for, from
// a module of murv's own: a sort that dates no photo neither waits for it
// nor carries it in memory. This is the module's one entry point.

/// Name of the module's entry point, as `CaptureStampEntry`.
constexpr const char* CaptureStampEntryName = "MurvCaptureStampOf";

/// What the bytes handed to the module are.
enum CaptureBytes : int {
  WholeFile = 0,  ///< a file's first bytes: a JPEG, PNG, TIFF, WebP...
  ExifBlock = 1,  ///< an Exif block from its TIFF header on
  XmpPacket = 2,  ///< an XMP packet
};

/// The module's entry: the date taken in `size` bytes at `bytes` of the
/// kind CaptureBytes names, packed as PackTakenDate packs it.
using CaptureStampEntry = std::uint64_t (*)(const char* bytes, std::size_t size, int kind);
