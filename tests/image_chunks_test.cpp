// The metadata chunks of a large PNG or WebP, gathered without reading its
// picture: what is kept, and that no length a chunk claims is trusted.
#include "platform/image_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Gives the low 32 bits of `value`, highest byte first, as a PNG length field holds them: 13
// becomes 00 00 00 0D. Anything from 4 GiB up would lose its upper bits; the largest length used
// here, 3 GiB, still fits.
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

// The length field counts `data` alone, so a chunk takes 12 bytes more than its data. "CRC!"
// stands where the checksum goes, so these tests pass only while the gathering code doesn't check
// it.
std::string PngChunk(const std::string& type, const std::string& data) {
  return BigEndian(data.size()) + type + data + "CRC!";
}

// Data of odd length is followed by one NUL that the size field doesn't count: 3 bytes of data are
// announced as 3 but take 4.
std::string WebPChunk(const std::string& type, const std::string& data) {
  return type + LittleEndian(data.size()) + data + std::string(data.size() % 2, '\0');
}

/// A reader over `bytes`, counting what it is asked for.
MediaReader Reader(const std::string& bytes, std::size_t& asked) {
  MediaReader reader;
  reader.FileSize = bytes.size();
  // Both captures are references, so the string and the counter must outlive the reader.
  reader.ReadAt = [&bytes, &asked](std::uint64_t offset, std::size_t size, std::string& out) {
    // The size requested is counted, not the size delivered, so a read that runs past the end
    // counts in full.
    asked += size;
    // An offset equal to the size gives an empty `out`, but one beyond it makes `substr` throw,
    // which fails the test.
    out = bytes.substr(static_cast<std::size_t>(offset), size);
    return true;
  };
  return reader;
}

const std::string Signature("\x89PNG\r\n\x1A\n", 8);
const std::string Header = PngChunk("IHDR", std::string(13, '\x01'));
// At 3 MiB, this is far above the 4096 bytes the tests below allow, so reading the picture instead
// of skipping it would show in the count.
const std::string Picture(3 << 20, '\x02');

TEST(ImageChunks, KeepsAPngsMetadataChunksAndPassesItsPicture) {
  // The explicit 13 keeps the NUL between keyword and text, where a plain literal would end: 7 + 1
  // + 5 bytes.
  const std::string text = PngChunk("tEXt", std::string("Comment\0hello", 13));
  const std::string exif = PngChunk("eXIf", "MM\0*exif");
  const std::string png =
      Signature + Header + text + PngChunk("IDAT", Picture) + exif + PngChunk("IEND", "");
  std::size_t asked = 0;
  MediaReader reader = Reader(png, asked);
  std::string image;
  ASSERT_TRUE(GatherImageMetadata(reader, image));
  // The closing IEND carries its real checksum, not the "CRC!" of the input, so it has to be
  // written anew rather than copied.
  EXPECT_EQ(image,
            Signature + Header + text + exif + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  EXPECT_LT(asked, 4096u);
}

TEST(ImageChunks, KeepsAWebPsMetadataChunksUnderARiffSizeOfTheirOwn) {
  const std::string extended = WebPChunk("VP8X", std::string(10, '\x08'));
  const std::string exif = WebPChunk("EXIF", "II*\0odd");
  const std::string xmp = WebPChunk("XMP ", "<x/>");
  const std::string body = "WEBP" + extended + WebPChunk("VP8L", Picture) + exif + xmp;
  // The RIFF size counts from "WEBP" onward and leaves out its own 8-byte header. The result needs
  // a size recomputed without the dropped picture.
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
             // An empty chunk is 12 bytes, so these come to 2,400,000 bytes in which every chunk
             // is metadata and none can be skipped as a picture.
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
    // The 12 bytes of slack leave room for an IEND chunk that is written without having been read.
    EXPECT_LE(image.size(), asked + 12);
  }
}

/// A sparse file of `size` bytes, zeros but for `parts` at their offsets,
/// that holds only `kept` bytes by the time it is read (a file that shrank),
/// counting what it is asked for.
MediaReader SparseReader(std::uint64_t size, std::map<std::uint64_t, std::string> parts,
                         std::uint64_t kept, std::size_t& asked) {
  MediaReader reader;
  reader.FileSize = size;
  // `parts` and `kept` are copied because they are parameters that end with this call, while
  // `asked` belongs to the caller.
  reader.ReadAt = [parts, kept, &asked](std::uint64_t offset, std::size_t count, std::string& out) {
    asked += count;
    // The inner `min` keeps the unsigned subtraction from wrapping. With 10 bytes kept, a read of
    // 1000 at offset 0 gives 10, and one at offset 12 gives none; both still report success, so
    // only the size of `out` tells of the shortfall.
    out.assign(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kept - std::min(kept, offset))),
        '\0');
    for (const auto& [at, bytes] : parts)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= offset && at + i < offset + out.size()) out[at + i - offset] = bytes[i];
    return true;
  };
  return reader;
}

TEST(ImageHead, ReadsAtMostTheBudgetOfAFileOfAnySize) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const std::string exif = PngChunk("eXIf", "MM\0*exif");
  // A PNG whose 3 GiB picture comes before its Exif chunk.
  const std::string idat = BigEndian(3 * GiB) + "IDAT";
  // That is 8 + 25 + 8 bytes, the 3 GiB of picture and its 4 checksum bytes, which the sparse file
  // leaves as zeros.
  const std::uint64_t exifAt = Signature.size() + Header.size() + idat.size() + 3 * GiB + 4;
  const std::string png =
      Signature + Header + exif + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const std::string jpeg("\xFF\xD8\xFF\xE1", 4);
  // A file larger than the budget is first asked whether it is a PNG or a
  // WebP, in its first 12 bytes, which count.
  constexpr std::size_t Probe = 12;
  const struct {
    const char* name;
    std::uint64_t size;
    std::map<std::uint64_t, std::string> parts;
    std::size_t used;    // already read by the walk of boxes
    std::string start;   // what the imaging library is given: these bytes,
    std::size_t length;  // this many in all
  } cases[] = {
      {"a 4 GiB JPEG start marker and zeros",
       4 * GiB,
       {{0, jpeg}},
       0,
       jpeg,
       MediaReadBudget - Probe},
      {"the same after the walk read some of it",
       4 * GiB,
       {{0, jpeg}},
       1000,
       jpeg,
       MediaReadBudget - 1000 - Probe},
      {"a PNG with its Exif after a 3 GiB picture",
       exifAt + exif.size() + 12,
       {{0, Signature + Header + idat}, {exifAt, exif + PngChunk("IEND", "")}},
       0,
       png,
       png.size()},
      {"a small file, whole", 10, {{0, "0123456789"}}, 0, "0123456789", 10},
      {"a file of exactly the budget, whole",
       MediaReadBudget,
       {{0, jpeg}},
       0,
       jpeg,
       MediaReadBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    MediaReader reader = SparseReader(c.size, c.parts, c.size, asked);
    reader.Used = c.used;
    std::string head;
    ASSERT_TRUE(ReadImageHead(reader, head));
    EXPECT_EQ(head.size(), c.length);
    EXPECT_EQ(head.substr(0, c.start.size()), c.start);
    // Past the expected start only zeros may follow; a head that ends right there passes as well.
    EXPECT_EQ(head.find_first_not_of('\0', c.start.size()), std::string::npos);
    EXPECT_LE(asked + c.used, MediaReadBudget);
  }
}

TEST(ImageHead, AFileThatShrankOrFailsGivesNoHead) {
  const std::string big = Signature + Header + PngChunk("IDAT", Picture);
  const struct {
    const char* name;
    std::uint64_t size, kept;
    std::string start;
  } cases[] = {
      {"a JPEG cut short", 3 << 20, 1 << 19, "\xFF\xD8"},
      {"a small file cut short", 1000, 10, "\xFF\xD8"},
      {"a file emptied", 1000, 0, ""},
      {"a large PNG cut before its header", big.size(), 4, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    // `FileSize` still claims the full size while only `kept` bytes arrive, so the head must be
    // refused because of the short read.
    MediaReader reader = SparseReader(c.size, {{0, c.start}}, c.kept, asked);
    std::string head;
    EXPECT_FALSE(ReadImageHead(reader, head));
  }
  // Here the read itself reports failure, unlike the short reads above that report success.
  MediaReader failing;
  failing.FileSize = 100;
  failing.ReadAt = [](std::uint64_t, std::size_t, std::string&) { return false; };
  std::string head;
  EXPECT_FALSE(ReadImageHead(failing, head));
}

}  // namespace
