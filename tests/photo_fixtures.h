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
/// writes none), whose movie header says it was created at `unixSeconds`;
/// `moreInMoov` follows the header inside the movie box.
std::string QuickTimeMovie(long long unixSeconds, const std::string& moreInMoov = "");

/// An ISO base media box: its size, its type and `payload`.
std::string MediaBox(const std::string& type, const std::string& payload);

/// The header of a box with a 64-bit size that covers `size` bytes in all,
/// its payload left for the caller to place (or to leave out of a sparse file).
std::string LargeBoxHeader(const std::string& type, unsigned long long size);

/// A file given as its size and the bytes at a few offsets, zeros elsewhere.
struct SparseFile {
  unsigned long long Size = 0;
  std::vector<std::pair<unsigned long long, std::string>> Parts;
};

/// A HEIF image as phones and libheif write it: its Exif item, taken at
/// `exifDate`, placed by "iloc" through a base offset; a "free" box of
/// `gap` bytes before its "meta" box where `gap` is not 0.
SparseFile HeifImage(const std::string& exifDate, unsigned long long gap = 0);

/// The bytes of a file that is not sparse.
std::string Bytes(const SparseFile& file);

}  // namespace fixtures
