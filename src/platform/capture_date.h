// The date a photo or a video was taken, read from the file's own metadata
// by the imaging library of the build: exiv2 on Linux, the Windows Imaging
// Component on Windows, none at all in a build without either. The library
// stays behind these functions; its exceptions and set-up never leave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

/// The capture date of the entry `name` of `folder` in local time, packed:
/// the wall-clock day of a photo's EXIF or XMP date as it stands, a video's
/// UTC creation time converted. NoPackedDate when the file holds none, is
/// no file the library reads, is a link or cannot be opened.
std::uint32_t ReadCaptureStamp(const Folder& folder, std::string_view name);

/// The capture date held in the bytes of a whole file, as ReadCaptureStamp.
std::uint32_t CaptureStampOf(std::string_view bytes);

/// Why no capture date can be read in this run at all (the library is
/// missing); empty when they can.
std::string CaptureDateProblem();

// On Linux exiv2 is loaded only when a capture date is first asked for, from
// a module of murv's own: a sort that dates no photo neither waits for it
// nor carries it in memory. This is the module's one entry point.

/// Name of the module's entry point, as `CaptureStampEntry`.
constexpr const char* CaptureStampEntryName = "MurvCaptureStampOf";

/// The module's entry: CaptureStampOf over `size` bytes at `bytes`, with
/// the caller's conversion of an instant to packed local time.
using CaptureStampEntry = std::uint32_t (*)(const char* bytes, std::size_t size,
                                            std::uint32_t (*packLocalTime)(std::int64_t));
