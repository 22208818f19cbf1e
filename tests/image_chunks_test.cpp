// The metadata chunks of a large PNG or WebP, gathered without reading its
// picture: what is kept, and that no length a chunk claims is trusted.
#include "platform/image_chunks.h"

#include <gtest/gtest.h>

namespace {

std::string BigEndian(std::uint64_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
  return out;
}

std::string LittleEndian(std::uint64_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
  return out;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  return BigEndian(data.size()) + type + data + "CRC!";
}

std::string WebPChunk(const std::string& type, const std::string& data) {
  return type + LittleEndian(data.size()) + data + std::string(data.size() % 2, '\0');
}

/// A reader over `bytes`, counting what it is asked for.
MediaReader Reader(const std::string& bytes, std::size_t& asked) {
  MediaReader reader;
  reader.FileSize = bytes.size();
  reader.ReadAt = [&bytes, &asked](std::uint64_t offset, std::size_t size, std::string& out) {
    asked += size;
    out = bytes.substr(static_cast<std::size_t>(offset), size);
    return true;
  };
  return reader;
}

const std::string Signature("\x89PNG\r\n\x1A\n", 8);
const std::string Header = PngChunk("IHDR", std::string(13, '\x01'));
const std::string Picture(3 << 20, '\x02');

TEST(ImageChunks, KeepsAPngsMetadataChunksAndPassesItsPicture) {
  const std::string text = PngChunk("tEXt", std::string("Comment\0hello", 13));
  const std::string exif = PngChunk("eXIf", "MM\0*exif");
  const std::string png =
      Signature + Header + text + PngChunk("IDAT", Picture) + exif + PngChunk("IEND", "");
  std::size_t asked = 0;
  MediaReader reader = Reader(png, asked);
  std::string image;
  ASSERT_TRUE(GatherImageMetadata(reader, image));
  EXPECT_EQ(image,
            Signature + Header + text + exif + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  EXPECT_LT(asked, 4096u);
}

TEST(ImageChunks, KeepsAWebPsMetadataChunksUnderARiffSizeOfTheirOwn) {
  const std::string extended = WebPChunk("VP8X", std::string(10, '\x08'));
  const std::string exif = WebPChunk("EXIF", "II*\0odd");
  const std::string xmp = WebPChunk("XMP ", "<x/>");
  const std::string body = "WEBP" + extended + WebPChunk("VP8L", Picture) + exif + xmp;
  const std::string webp = "RIFF" + LittleEndian(body.size()) + body;
  std::size_t asked = 0;
  MediaReader reader = Reader(webp, asked);
  std::string image;
  ASSERT_TRUE(GatherImageMetadata(reader, image));
  const std::string kept = "WEBP" + extended + exif + xmp;
  EXPECT_EQ(image, "RIFF" + LittleEndian(kept.size()) + kept);
  EXPECT_LT(asked, 4096u);
}

TEST(ImageChunks, TrustsNoLengthBeyondTheFileAndReadsWithinTheBudget) {
  const struct {
    const char* name;
    std::string bytes;
    bool image;
  } cases[] = {
      {"a PNG chunk past the end", Signature + Header + BigEndian(0x7FFFFFFF) + "tEXt" + "x", true},
      {"a WebP chunk past the end", "RIFF" + LittleEndian(100) + "WEBPEXIF" + LittleEndian(~0u),
       true},
      {"a PNG of a million empty text chunks",
       Signature + Header +
           [] {
             std::string many;
             for (int i = 0; i < 200000; ++i) many += PngChunk("tEXt", "");
             return many;
           }(),
       true},
      {"neither", "GIF89a and more bytes", false},
      {"too short", "\x89PNG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    MediaReader reader = Reader(c.bytes, asked);
    std::string image;
    EXPECT_EQ(GatherImageMetadata(reader, image), c.image);
    EXPECT_LE(asked, MediaReadBudget);
    EXPECT_LE(image.size(), asked + 12);
  }
}

}  // namespace
