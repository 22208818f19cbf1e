#include "photo_fixtures.h"

#include <exiv2/exiv2.hpp>

namespace fixtures {

std::string MakeImage(ImageKind kind, const Fields& fields) {
  if (kind == ImageKind::Tiff) {
    // exiv2 creates no TIFF image, but its EXIF block is one: a TIFF header
    // and the directories, here with no picture in them.
    Exiv2::ExifData exif;
    for (const auto& [key, value] : fields) exif[key] = value;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
  }
  auto image = Exiv2::ImageFactory::create(kind == ImageKind::Jpeg ? Exiv2::ImageType::jpeg
                                                                   : Exiv2::ImageType::png);
  for (const auto& [key, value] : fields) {
    if (key.rfind("Xmp.", 0) == 0)
      image->xmpData()[key] = value;
    else
      image->exifData()[key] = value;
  }
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(bytes.pData_),
                     static_cast<std::size_t>(bytes.size_));
}

}  // namespace fixtures
