// Small photos made at test time with exiv2, with the metadata a test asks
// for. The only test code that sees exiv2's headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fixtures {

/// The kinds of image the fixtures can be written as.
enum class ImageKind { Jpeg, Tiff, Png };

/// Metadata fields by exiv2's key: "Exif.Photo.DateTimeOriginal",
/// "Xmp.exif.DateTimeOriginal", each with its value as text.
using Fields = std::vector<std::pair<std::string, std::string>>;

/// The bytes of a small image of `kind` whose metadata holds `fields`.
std::string MakeImage(ImageKind kind, const Fields& fields);

/// A JPEG taken at `exifDate` ("2011:12:05 10:30:00").
inline std::string PhotoTaken(const std::string& exifDate) {
  return MakeImage(ImageKind::Jpeg, {{"Exif.Photo.DateTimeOriginal", exifDate}});
}

/// The bytes of a QuickTime movie with no picture, made by hand (exiv2
/// writes none), whose movie header says it was created at `unixSeconds`.
std::string QuickTimeMovie(long long unixSeconds);

}  // namespace fixtures
