/*
 * Builds test files in memory and returns their bytes: images through exiv2, HEIF and QuickTime
 * files by hand out of nested boxes. A box is put together from the inside out, since its size
 * field needs the finished payload, and numbers go in most significant byte first. HeifImage takes
 * its EXIF bytes from MakeImage's TIFF form, and Bytes turns its sparse result into one plain
 * string. Nothing is kept between calls.
 */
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
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // key without the prefix goes to EXIF.
    if (key.rfind("Xmp.", 0) == 0)
      image->xmpData()[key] = value;
    else
      image->exifData()[key] = value;
  }
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  // The read starts at the current position, so it must be at the first byte to get the whole
  // image.
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(bytes.pData_),
                     static_cast<std::size_t>(bytes.size_));
}

namespace {

// Bits above the lowest `bytes` bytes are dropped. 0x10000 in four bytes uses shifts 24, 16, 8 and
// 0 and gives 00 01 00 00.
void AppendBigEndian(std::string& out, unsigned long value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

std::string Box(const std::string& type, const std::string& payload) {
  std::string box;
  // The size counts itself and the four characters of `type`: 100 bytes of payload give 108.
  AppendBigEndian(box, 8 + payload.size(), 4);
  return box + type + payload;
}

std::string BigEndian(unsigned long long value, int bytes) {
  std::string out;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

/// A box that opens with a version and flags.
std::string FullBox(const std::string& type, int version, const std::string& payload) {
  return Box(type, BigEndian(static_cast<unsigned long long>(version) << 24, 4) + payload);
}

}  // namespace

std::string MediaBox(const std::string& type, const std::string& payload) {
  return Box(type, payload);
}

// A 1 in the 32-bit size field sends the reader to the eight bytes after the type. The header is
// 16 bytes long, and `size` includes them.
std::string LargeBoxHeader(const std::string& type, unsigned long long size) {
  return BigEndian(1, 4) + type + BigEndian(size, 8);
}

SparseFile HeifImage(const std::string& exifDate, unsigned long long gap) {
  const std::string tiff = MakeImage(ImageKind::Tiff, {{"Exif.Photo.DateTimeOriginal", exifDate}});
  // The item: the distance to the TIFF header, "Exif\0\0", the TIFF header.
  const std::string item = BigEndian(6, 4) + std::string("Exif\0\0", 6) + tiff;
  const std::string type = Box("ftyp", "heic" + BigEndian(0, 4) + "mif1heic");
  // The length does not depend on `base`, which takes eight bytes whatever its value. So the box
  // can be built with 0 to measure it, then again with the real offset.
  auto meta = [&](unsigned long long base) {
    std::string info = BigEndian(2, 2);
    info += FullBox("infe", 2, BigEndian(1, 2) + BigEndian(0, 2) + "hvc1" + std::string(1, '\0'));
    info += FullBox("infe", 2, BigEndian(2, 2) + BigEndian(0, 2) + "Exif" + std::string(1, '\0'));
    // iloc version 1: offsets and lengths of four bytes, base offsets of
    // eight; the picture item empty, the Exif item at its base offset.
    std::string locations = BigEndian(0x44, 1) + BigEndian(0x80, 1) + BigEndian(2, 2);
    locations += BigEndian(1, 2) + BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(0, 8) +
                 BigEndian(1, 2) + BigEndian(0, 4) + BigEndian(0, 4);
    locations += BigEndian(2, 2) + BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(base, 8) +
                 BigEndian(1, 2) + BigEndian(0, 4) + BigEndian(item.size(), 4);
    return FullBox("meta", 0,
                   FullBox("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                       FullBox("iinf", 0, info) + FullBox("iloc", 1, locations));
  };
  const unsigned long long metaAt = type.size() + gap;
  // The 8 is the header of "mdat". Without a gap, 24 bytes of "ftyp", 165 of "meta" and these 8
  // put the item at offset 197.
  const unsigned long long itemAt = metaAt + meta(0).size() + 8;
  const std::string rest = meta(itemAt) + Box("mdat", item);
  SparseFile file;
  file.Size = metaAt + rest.size();
  if (gap == 0) {
    file.Parts.push_back({0, type + rest});
  } else {
    // `gap` includes this 16-byte header, so it must be at least 16 to keep "meta" clear of it.
    file.Parts.push_back({0, type + LargeBoxHeader("free", gap)});
    file.Parts.push_back({metaAt, rest});
  }
  return file;
}

std::string Bytes(const SparseFile& file) {
  // Takes `Size` bytes of memory, gaps included; each part then overwrites zeros without changing
  // the length.
  std::string bytes(file.Size, '\0');
  for (const auto& [at, part] : file.Parts) bytes.replace(at, part.size(), part);
  return bytes;
}

std::string QuickTimeMovie(long long unixSeconds, const std::string& moreInMoov) {
  // QuickTime counts seconds from 1904; 2082844800 of them lie before 1970.
  const unsigned long created = static_cast<unsigned long>(unixSeconds + 2082844800LL);
  std::string header(4, '\0');  // version 0, no flags
  // Creation and modification time, time scale and duration: 600 units at 600 a second last one
  // second. Four bytes hold a creation time up to Unix second 2212122495.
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
  return Box("ftyp", type + brand) + Box("moov", Box("mvhd", header) + moreInMoov);
}

}  // namespace fixtures
