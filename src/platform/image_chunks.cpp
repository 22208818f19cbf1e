#include "platform/image_chunks.h"

#include <algorithm>
#include <string_view>

namespace {

/// The most chunks passed: a real image has a few dozen.
constexpr int MostChunks = 4096;

std::uint64_t BigEndian(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t LittleEndian(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = at + 4; i > at; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[i - 1]);
  return value;
}

std::string LittleEndianText(std::uint64_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>(value >> (8 * i) & 0xFF);
  return text;
}

bool IsPngMetadata(std::string_view type) {
  for (std::string_view kept : {"IHDR", "tEXt", "zTXt", "iTXt", "eXIf"})
    if (type == kept) return true;
  return false;
}

/// PNG chunks: a length (big-endian), a type, the data and a checksum.
void GatherPng(MediaReader& reader, std::string& image) {
  std::uint64_t at = 8;
  std::string header, chunk;
  for (int count = 0; count < MostChunks && reader.FileSize - at >= 12; ++count) {
    if (!ReadExactly(reader, at, 8, header)) break;
    std::uint64_t length = BigEndian(header, 0);
    std::string_view type = std::string_view(header).substr(4, 4);
    if (length > reader.FileSize - at - 12 || type == "IEND") break;
    if (IsPngMetadata(type) &&
        ReadExactly(reader, at, static_cast<std::size_t>(length + 12), chunk))
      image += chunk;
    at += length + 12;
  }
  image.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
}

/// WebP chunks: a type, a length (little-endian), the data, a byte of
/// padding after an odd length.
void GatherWebP(MediaReader& reader, std::string& image) {
  std::uint64_t at = 12;
  std::string header, chunk;
  for (int count = 0; count < MostChunks && reader.FileSize - at >= 8; ++count) {
    if (!ReadExactly(reader, at, 8, header)) break;
    std::uint64_t length = LittleEndian(header, 4);
    std::uint64_t padded = length + (length & 1);
    if (padded > reader.FileSize - at - 8) break;
    std::string_view type = std::string_view(header).substr(0, 4);
    if ((type == "VP8X" || type == "EXIF" || type == "XMP ") &&
        ReadExactly(reader, at, static_cast<std::size_t>(padded + 8), chunk))
      image += chunk;
    at += padded + 8;
  }
  image.replace(4, 4, LittleEndianText(image.size() - 8));
}

}  // namespace

bool GatherImageMetadata(MediaReader& reader, std::string& image) {
  std::string head;
  if (!ReadExactly(reader, 0, 12, head)) return false;
  if (head.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) {
    image = head.substr(0, 8);
    GatherPng(reader, image);
    return true;
  }
  if (head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WEBP") == 0) {
    image = head;
    GatherWebP(reader, image);
    return true;
  }
  return false;
}

bool ReadImageHead(MediaReader& reader, std::string& head) {
  auto left = [&reader] { return MediaReadBudget - std::min(reader.Used, MediaReadBudget); };
  // A PNG or WebP larger than the budget may keep its metadata after the
  // picture (a WebP's EXIF always follows it): its metadata chunks alone.
  if (reader.FileSize > left() && GatherImageMetadata(reader, head)) return true;
  std::uint64_t size = std::min<std::uint64_t>(reader.FileSize, left());
  return ReadExactly(reader, 0, static_cast<std::size_t>(size), head);
}
