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

namespace {

void AppendBigEndian(std::string& out, unsigned long value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

std::string Box(const char* type, const std::string& payload) {
  std::string box;
  AppendBigEndian(box, 8 + payload.size(), 4);
  return box + type + payload;
}

}  // namespace

std::string QuickTimeMovie(long long unixSeconds) {
  // QuickTime counts seconds from 1904; 2082844800 of them lie before 1970.
  const unsigned long created = static_cast<unsigned long>(unixSeconds + 2082844800LL);
  std::string header(4, '\0');  // version 0, no flags
  for (unsigned long value : {created, created, 600ul, 600ul}) AppendBigEndian(header, value, 4);
  AppendBigEndian(header, 0x10000, 4);  // rate 1.0
  AppendBigEndian(header, 0x100, 2);    // volume 1.0
  header.append(10, '\0');
  for (unsigned long value : {0x10000ul, 0ul, 0ul, 0ul, 0x10000ul, 0ul, 0ul, 0ul, 0x40000000ul})
    AppendBigEndian(header, value, 4);  // the identity matrix
  header.append(24, '\0');
  AppendBigEndian(header, 2, 4);  // the next track's number
  std::string brand = "qt  ";
  std::string type = brand;
  AppendBigEndian(type, 0x200, 4);
  return Box("ftyp", type + brand) + Box("moov", Box("mvhd", header));
}

}  // namespace fixtures
