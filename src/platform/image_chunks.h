// The metadata of a PNG or WebP image too large to be read whole: its
// chunks are walked by their sizes, the picture's passed without being
// read, and the few that hold metadata gathered into a small image of the
// same format, which the imaging library then reads as it reads any.
#pragma once

#include <string>

#include "platform/media_boxes.h"

/// A PNG (signature, IHDR, the text and eXIf chunks, IEND) or WebP (RIFF
/// header, VP8X, EXIF and XMP chunks) made of the metadata chunks of the
/// file `reader` reads, within its budget; false when the file is neither.
bool GatherImageMetadata(MediaReader& reader, std::string& image);

/// The bytes the imaging library reads for the file `reader` reads, within
/// what is left of its budget: the gathered metadata chunks of a PNG or WebP
/// larger than that, else the file's first bytes up to it; false when the
/// file gives fewer bytes than it had when opened (it shrank) or cannot be
/// read.
bool ReadImageHead(MediaReader& reader, std::string& head);
