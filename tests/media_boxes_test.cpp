// The box walker over movies and HEIF images made by hand: what it finds,
// and that no size or count a file claims makes it read more than its
// budget. Large files are sparse: bytes at a few offsets, zeros elsewhere.
#include "platform/media_boxes.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Writes the low `bytes` bytes of the value, highest first: 600 in four bytes is 00 00 02 58.
// Higher bytes that don't fit are dropped without notice, and `bytes` may not exceed 8.
std::string BigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>(value >> shift & 0xFF);
  return out;
}

// The size field counts its own eight-byte header, so an empty box has size 8. The type must be
// four bytes long; that is not checked, and a wrong length would shift everything after it.
std::string Box(std::string_view type, const std::string& payload) {
  return BigEndian(8 + payload.size(), 4).append(type).append(payload);
}

/// A box with a 64-bit size whose payload is not written: it covers `size`
/// bytes in all.
std::string LargeBoxHeader(std::string_view type, std::uint64_t size) {
  // A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then 16
  // bytes long, and `size` includes them.
  return BigEndian(1, 4).append(type).append(BigEndian(size, 8));
}

std::string FullBox(std::string_view type, int version, const std::string& payload) {
  // The version is the top byte of this field and the lower three bytes are the flags, left zero:
  // version 1 gives 01 00 00 00.
  return Box(type, BigEndian(static_cast<std::uint64_t>(version) << 24, 4) + payload);
}

/// The movie header, version 0 or 1, with its creation time (from 1904).
std::string MovieHeader(int version, std::uint64_t created) {
  // Creation and modification time get the same value, in eight bytes each for version 1 and four
  // otherwise. Version 2 therefore has the layout of version 0, and only its version byte can make
  // the walker refuse it.
  std::string times = version == 1 ? BigEndian(created, 8) + BigEndian(created, 8)
                                   : BigEndian(created, 4) + BigEndian(created, 4);
  return FullBox("mvhd", version, times + BigEndian(600, 4) + std::string(90, '\0'));
}

// Seconds from the start of 1904 to the start of 1970: 24107 days of 86400 seconds. Added to a
// Unix time it gives the value a movie header stores; for December2011 that is 3406021532, which
// fits four bytes only as unsigned.
constexpr std::uint64_t From1904 = 2082844800;
constexpr std::int64_t December2011 = 1323176732;  // 2011-12-06 13:05:32 UTC

/// Apple's keys and items, with the creation date among other keys.
std::string AppleMeta(const std::string& date) {
  // The count comes first, then one entry per key with a size that includes its eight leading
  // bytes. A key is known by its position from 1, so the creation date is key 2.
  std::string keys = BigEndian(3, 4);
  for (std::string_view key : {"com.apple.quicktime.make", "com.apple.quicktime.creationdate",
                               "com.apple.quicktime.model"})
    keys += BigEndian(8 + key.size(), 4) + "mdta" + std::string(key);
  // The type of an item box is not text but the number of its key. Its "data" box starts with the
  // value's type, 1 for UTF-8 text, and a locale of 0.
  auto item = [](std::uint32_t index, const std::string& text) {
    return Box(BigEndian(index, 4), Box("data", BigEndian(1, 4) + BigEndian(0, 4) + text));
  };
  // The date is placed last although its key is the second, so a lookup by position instead of by
  // key number would return "iPhone".
  std::string list = item(1, "Apple") + item(3, "iPhone") + item(2, date);
  return Box("meta", FullBox("hdlr", 0, std::string(4, '\0') + "mdta" + std::string(13, '\0')) +
                         FullBox("keys", 0, keys) + Box("ilst", list));
}

/// A file of `size` bytes holding `parts` at their offsets, zeros elsewhere.
struct SparseFile {
  std::uint64_t Size = 0;
  // Keyed by offset in the file. Parts should not overlap, since a later one would overwrite the
  // earlier in what is read.
  std::map<std::uint64_t, std::string> Parts;

  MediaReader Reader() const {
    MediaReader reader;
    reader.FileSize = Size;
    // The parts and the size are copied into the function, so a reader stays usable after its file
    // is gone. Tests rely on this when they call Reader() on a temporary.
    reader.ReadAt = [parts = Parts, total = Size](std::uint64_t offset, std::size_t size,
                                                  std::string& out) {
      // A read that crosses the end is cut there and comes back shorter than asked. The offset
      // must not lie past the end, because `end - offset` is unsigned.
      std::uint64_t end = std::min<std::uint64_t>(offset + size, total);
      out.assign(static_cast<std::size_t>(end - offset), '\0');
      for (const auto& [at, bytes] : parts) {
        // The overlap of part and read, in file offsets. For a part of 20 bytes at 100 and a read
        // of 50 bytes at 110 it is 110 to 120: ten bytes, taken from position 10 of the part and
        // put at position 0 of the result.
        std::uint64_t from = std::max(at, offset), to = std::min(at + bytes.size(), end);
        if (from < to)
          out.replace(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from),
                      bytes, static_cast<std::size_t>(from - at),
                      static_cast<std::size_t>(to - from));
      }
      return true;
    };
    return reader;
  }
};

SparseFile Whole(const std::string& bytes) { return {bytes.size(), {{0, bytes}}}; }

const std::string MovieType = Box("ftyp", "isom" + BigEndian(0x200, 4) + "isommp41");
const std::string QuickTimeType = Box("ftyp", "qt  " + BigEndian(0x200, 4) + "qt  ");
const std::string HeifType = Box("ftyp", "heic" + BigEndian(0, 4) + "mif1heic");
// The length is given because the header contains zero bytes, at which a plain literal would end.
// No real directory follows, only text: the tests compare the bytes handed over and don't need
// them to be parsed.
const std::string Tiff = std::string("MM\0*\0\0\0\x08", 8) + "2015:06:07 08:09:10";
const std::string Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

/// The "meta" box of a HEIF image whose Exif item (number 2) and XMP item
/// (number 3) "iloc" of `version` places at `exifAt` and `xmpAt`, both
/// counted from `base` where the version has base offsets.
std::string ImageMeta(int version, std::uint64_t base, std::uint64_t exifAt, std::uint64_t exifSize,
                      std::uint64_t xmpAt, std::uint64_t xmpSize) {
  std::string info = BigEndian(3, 2);
  // Item 1 is the picture itself, there so that the wanted items are not the first ones found.
  info += FullBox("infe", 2, BigEndian(1, 2) + BigEndian(0, 2) + "hvc1" + std::string(1, '\0'));
  info += FullBox("infe", 2, BigEndian(2, 2) + BigEndian(0, 2) + "Exif" + std::string("Exif\0", 5));
  // A "mime" item is told apart by the content type after its name; "application/rdf+xml" marks
  // XMP.
  info += FullBox("infe", 2,
                  BigEndian(3, 2) + BigEndian(0, 2) + "mime" + std::string("XMP\0", 4) +
                      "application/rdf+xml" + std::string(1, '\0'));
  // Offsets of four bytes, lengths of four, base offsets of eight.
  std::string locations = BigEndian(0x44, 1) + BigEndian(version > 0 ? 0x80 : 0x80, 1);
  // Item numbers and the item count take two bytes in versions 0 and 1 and four in version 2.
  int idSize = version < 2 ? 2 : 4;
  locations += BigEndian(3, idSize);
  auto item = [&](std::uint32_t id, std::uint64_t at, std::uint64_t size) {
    std::string row = BigEndian(id, idSize);
    // Only versions 1 and 2 have this field. A row is thus 22 bytes in version 0, 24 in version 1
    // and 26 in version 2, and reading it with the wrong layout misplaces every later field.
    if (version > 0) row += BigEndian(0, 2);  // construction method 0
    // A data reference of 0 means this same file; then come the base offset and a count of one
    // extent.
    row += BigEndian(0, 2) + BigEndian(base, 8) + BigEndian(1, 2);
    return row + BigEndian(at, 4) + BigEndian(size, 4);
  };
  locations += item(1, 0, 0) + item(2, exifAt, exifSize) + item(3, xmpAt, xmpSize);
  return FullBox("meta", 0,
                 FullBox("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0')) +
                     FullBox("iinf", 0, info) + FullBox("iloc", version, locations));
}

/// A HEIF image: type, meta, then the items in an "mdat"; with a "free"
/// box of `gap` bytes (a 64-bit size, its payload not written) before meta.
SparseFile HeifImage(int version, bool withBase, std::uint64_t gap = 0) {
  // The leading 6 is the distance from the end of that field to the TIFF header, here over "Exif"
  // and two zeros. The walker must skip all ten bytes, so that the expected Exif is Tiff alone.
  std::string exifItem = BigEndian(6, 4) + std::string("Exif\0\0", 6) + Tiff;
  // Lay out once to learn where "mdat" begins, then again with the offsets.
  std::uint64_t metaSize = ImageMeta(version, 0, 0, 0, 0, 0).size();
  // Where the payload of "mdat" starts, past its eight-byte header. The fields of "iloc" have
  // fixed widths, so the real offsets don't change the size measured with zeros.
  std::uint64_t data = HeifType.size() + gap + metaSize + 8;
  // Both forms point to the same bytes: either the base carries the position and the items count
  // from 0, or the base is 0 and the items carry it.
  std::uint64_t base = withBase ? data : 0;
  std::uint64_t exifAt = withBase ? 0 : data;
  std::string meta =
      ImageMeta(version, base, exifAt, exifItem.size(), exifAt + exifItem.size(), Xmp.size());
  std::string rest = meta + Box("mdat", exifItem + Xmp);
  if (gap == 0) return Whole(HeifType + rest);
  SparseFile file;
  // A gap other than 0 must be at least 16, the size of this header, because `gap` counts the
  // whole "free" box. The next part starts exactly where that box ends.
  file.Parts[0] = HeifType + LargeBoxHeader("free", gap);
  file.Parts[HeifType.size() + gap] = rest;
  file.Size = HeifType.size() + gap + rest.size();
  return file;
}

// What a test expects of FindMediaDate. As built it means a media file without any date; Instant
// counts only where HasInstant is set.
struct Found {
  bool IsMedia = true;
  std::uint64_t WallClock = NoTakenDate;
  bool HasInstant = false;
  std::int64_t Instant = 0;
  std::string Exif, Xmp;
};

/// A movie with its creation instant, and Apple's date where given.
Found Movie(std::int64_t instant, std::uint64_t wallClock = NoTakenDate) {
  Found found;
  found.HasInstant = true;
  found.Instant = instant;
  found.WallClock = wallClock;
  return found;
}

/// Boxes without a date, or no boxes at all.
Found Nothing(bool isMedia = true) {
  Found found;
  found.IsMedia = isMedia;
  return found;
}

void ExpectFinding(const SparseFile& file, const Found& expected) {
  // A variable, not a temporary, because the reader keeps count of the bytes used, and the budget
  // is checked after the walk.
  MediaReader reader = file.Reader();
  MediaFinding found = FindMediaDate(reader);
  EXPECT_EQ(found.IsMedia, expected.IsMedia);
  EXPECT_EQ(found.WallClock, expected.WallClock);
  EXPECT_EQ(found.HasInstant, expected.HasInstant);
  // Without a creation instant the value has no meaning and is not compared.
  if (expected.HasInstant) {
    EXPECT_EQ(found.Instant, expected.Instant);
  }
  EXPECT_EQ(found.Exif, expected.Exif);
  EXPECT_EQ(found.Xmp, expected.Xmp);
  EXPECT_LE(reader.Used, MediaReadBudget);
}

TEST(MediaBoxes, FindsAMoviesCreationTimeInEitherVersionOfItsHeader) {
  const std::uint64_t created = December2011 + From1904;
  // The first box decides whether a file is media at all: "moov" is enough without "ftyp", while
  // an unknown box in front rules the file out even though a good "moov" follows. A known file
  // with an unusable header is still media, only without a date.
  const struct {
    const char* name;
    SparseFile file;
    Found expected;
  } cases[] = {
      {"mp4, version 0", Whole(MovieType + Box("moov", MovieHeader(0, created))),
       Movie(December2011)},
      {"mov, version 1", Whole(QuickTimeType + Box("moov", MovieHeader(1, created))),
       Movie(December2011)},
      {"moov first, no type", Whole(Box("moov", MovieHeader(0, created))), Movie(December2011)},
      {"mdat before moov",
       Whole(MovieType + Box("mdat", std::string(5000, 'x')) +
             Box("moov", MovieHeader(0, created))),
       Movie(December2011)},
      {"a time of 0 is none", Whole(MovieType + Box("moov", MovieHeader(0, 0))), Nothing()},
      {"version 2 is unknown", Whole(MovieType + Box("moov", MovieHeader(2, created))), Nothing()},
      {"header cut short",
       Whole(MovieType + Box("moov", FullBox("mvhd", 0, BigEndian(created, 2)))), Nothing()},
      {"no moov", Whole(MovieType + Box("free", "")), Nothing()},
      {"not boxes", Whole("\xFF\xD8\xFF\xE1 a JPEG"), Nothing(false)},
      {"an unknown first box", Whole(Box("abcd", "") + Box("moov", MovieHeader(0, created))),
       Nothing(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFinding(c.file, c.expected);
  }
}

TEST(MediaBoxes, PrefersApplesCreationDateAsItStands) {
  const std::string header = MovieHeader(0, December2011 + From1904);
  // 00:05:32 at +11:00 is 13:05:32 UTC on the day before, the same moment as December2011. The
  // wall clock must keep the 7th, so a conversion to UTC would fail here.
  const std::uint64_t local = PackTakenDate(2011, 12, 7, 0, 5, 32);
  ExpectFinding(Whole(QuickTimeType + Box("moov", header + AppleMeta("2011-12-07T00:05:32+1100"))),
                Movie(December2011, local));
  // A meta box of the ISO form, with its version and flags, is read alike.
  std::string meta = AppleMeta("2011-12-07T00:05:32+1100");
  // Cuts off the old eight-byte header and wraps the rest again behind four zero bytes. In the
  // next line this box also stands before the movie header, so the order of the two must not
  // matter.
  std::string isoMeta = Box("meta", std::string(4, '\0') + meta.substr(8));
  ExpectFinding(Whole(MovieType + Box("moov", isoMeta + header)), Movie(December2011, local));
  // Other writers (ffmpeg) put the same keys in moov/udta/meta.
  ExpectFinding(Whole(QuickTimeType +
                      Box("moov", header + Box("udta", AppleMeta("2011-12-07T00:05:32+1100")))),
                Movie(December2011, local));
  // A date that is none leaves the movie header's.
  ExpectFinding(Whole(QuickTimeType + Box("moov", header + AppleMeta("0000-00-00T00:00:00Z"))),
                Movie(December2011));
}

TEST(MediaBoxes, GivesTheExifAndXmpItemsOfAHeifImageWhereverIlocPutsThem) {
  for (int version : {0, 1, 2}) {
    for (bool withBase : {false, true}) {
      SCOPED_TRACE("iloc version " + std::to_string(version) + (withBase ? ", base offset" : ""));
      Found items = Nothing();
      items.Exif = Tiff;
      items.Xmp = Xmp;
      ExpectFinding(HeifImage(version, withBase), items);
    }
  }
}

TEST(MediaBoxes, GivesTheExifDirectoryOfACanonRawFile) {
  const std::string canon("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
  const std::string type = Box("ftyp", "crx " + BigEndian(1, 4) + "crx isom");
  const std::string header = MovieHeader(0, December2011 + From1904);
  // The same inner name under a different 16-byte identifier, placed ahead of the real box: a
  // search by "CMT2" alone would return "not this".
  const std::string other = Box("uuid", std::string(16, '\x11') + Box("CMT2", "not this"));
  const std::string raw =
      Box("uuid", canon + Box("CNCV", "CanonCR3") + Box("CMT1", "first") + Box("CMT2", Tiff));
  // The movie header's instant is expected along with the Exif data; finding one must not end the
  // search for the other.
  Found found = Movie(December2011);
  found.Exif = Tiff;
  ExpectFinding(Whole(type + Box("moov", other + raw + header)), found);
  // Another maker's box of the same name is none of it.
  ExpectFinding(Whole(type + Box("moov", other + header)), Movie(December2011));
}

TEST(MediaBoxes, GivesTheExifAndXmpBoxesOfAJpegXlContainer) {
  const std::string signature = Box("JXL ", "\r\n\x87\n");
  const std::string type = Box("ftyp", "jxl " + BigEndian(0, 4) + "jxl ");
  Found items = Nothing();
  items.Exif = Tiff;
  items.Xmp = Xmp;
  // Here the items are boxes at the top level, with no "meta" or "iloc". The four zero bytes are
  // the offset to the TIFF header, which follows at once, unlike the 6 in the HEIF item.
  ExpectFinding(Whole(signature + type + Box("jxlc", std::string(100, '\xFF')) +
                      Box("Exif", BigEndian(0, 4) + Tiff) + Box("xml ", Xmp)),
                items);
}

TEST(MediaBoxes, FollowsSixtyFourBitSizesWithoutReadingWhatTheyCover) {
  // The suffix matters: 3 GiB is more than a signed 32-bit int can hold.
  const std::uint64_t three = 3ull << 30;
  const std::uint64_t created = December2011 + From1904;
  // A movie whose "moov" follows an "mdat" of 3 GiB.
  SparseFile movie;
  movie.Parts[0] = MovieType + LargeBoxHeader("mdat", three);
  std::string moov = Box("moov", MovieHeader(1, created));
  // The size of "mdat" counts from its own first byte, so "moov" begins at the end of the type box
  // plus 3 GiB.
  movie.Parts[MovieType.size() + three] = moov;
  movie.Size = MovieType.size() + three + moov.size();
  MediaReader reader = movie.Reader();
  MediaFinding found = FindMediaDate(reader);
  EXPECT_TRUE(found.HasInstant);
  EXPECT_EQ(found.Instant, December2011);
  // Shows that the large box was stepped over by its size and not read through.
  EXPECT_LT(reader.Used, 4096u);

  // A HEIF image with a "free" box of 3 GiB before its meta.
  MediaReader imageReader = HeifImage(1, true, three).Reader();
  MediaFinding items = FindMediaDate(imageReader);
  EXPECT_EQ(items.Exif, Tiff);
  EXPECT_EQ(items.Xmp, Xmp);
  EXPECT_LT(imageReader.Used, 8192u);
}

TEST(MediaBoxes, TrustsNoSizeOrCountBeyondWhatHoldsIt) {
  const std::uint64_t created = December2011 + From1904;
  const std::string header = MovieHeader(0, created);
  // Claims 4294967295 keys but holds one, and that one claims 40 bytes where only eight are
  // present.
  std::string hugeKeys = FullBox("keys", 0, BigEndian(0xFFFFFFFF, 4) + BigEndian(40, 4) + "mdta");
  std::string hugeItems = FullBox("iinf", 0, BigEndian(0xFFFF, 2));
  std::string hugeLocations =
      FullBox("iloc", 1, BigEndian(0x44, 1) + BigEndian(0, 1) + BigEndian(0xFFFF, 2));
  // Item 2 claims 65535 extents; the last eight bytes are the offset and length of the only one
  // written.
  std::string hugeExtents =
      FullBox("iloc", 1,
              BigEndian(0x44, 1) + BigEndian(0, 1) + BigEndian(1, 2) + BigEndian(2, 2) +
                  BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(0xFFFF, 2) + BigEndian(0, 8));
  // Declares item 2 as Exif, so that the walker has a reason to look up the broken location of
  // that item.
  std::string exifInfo = FullBox(
      "iinf", 0,
      BigEndian(1, 2) + FullBox("infe", 2, BigEndian(2, 2) + BigEndian(0, 2) + "Exif" + '\0'));
  // Base and extent offset add up to more than 64 bits hold: FFFFFFFFFFFFFF00 plus 200 wraps round
  // to 100, which looks like a modest offset.
  std::string farItem =
      FullBox("iloc", 1,
              BigEndian(0x44, 1) + BigEndian(0x80, 1) + BigEndian(1, 2) + BigEndian(2, 2) +
                  BigEndian(0, 2) + BigEndian(0, 2) + BigEndian(0xFFFFFFFFFFFFFF00ull, 8) +
                  BigEndian(1, 2) + BigEndian(0x200, 4) + BigEndian(0x100, 4));
  // This item starts inside the file, at offset 0, so only its length of 4 GiB less one byte rules
  // it out.
  std::string longItem = FullBox("iloc", 1,
                                 BigEndian(0x44, 1) + BigEndian(0, 1) + BigEndian(1, 2) +
                                     BigEndian(2, 2) + BigEndian(0, 2) + BigEndian(0, 2) +
                                     BigEndian(1, 2) + BigEndian(0, 4) + BigEndian(0xFFFFFFFF, 4));
  // The 64-bit size of all ones is also a wrapping case: added to the box's offset of 24 it gives
  // 23, which is behind the box. A size of 4 would end inside the box's own header.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"keys counts more than it holds",
       QuickTimeType + Box("moov", header + Box("meta", hugeKeys + Box("ilst", "")))},
      {"iinf counts more than it holds", HeifType + FullBox("meta", 0, hugeItems + exifInfo)},
      {"iloc counts more items than it holds",
       HeifType + FullBox("meta", 0, exifInfo + hugeLocations)},
      {"iloc counts more extents than it holds",
       HeifType + FullBox("meta", 0, exifInfo + hugeExtents)},
      {"an item past the end of the file", HeifType + FullBox("meta", 0, exifInfo + farItem)},
      {"an item longer than the file", HeifType + FullBox("meta", 0, exifInfo + longItem)},
      {"a box larger than what holds it", MovieType + BigEndian(0x9E00006C, 4) + "moov" + header},
      {"a 64-bit size past the end", MovieType + LargeBoxHeader("moov", ~0ull) + header},
      {"a box smaller than its header", MovieType + BigEndian(4, 4) + "moov" + header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaReader reader = Whole(c.bytes).Reader();
    MediaFinding found = FindMediaDate(reader);
    EXPECT_TRUE(found.IsMedia);
    // HasInstant is not checked, because the first case holds a good movie header and only its
    // keys are broken.
    EXPECT_EQ(found.WallClock, NoTakenDate);
    EXPECT_EQ(found.Exif, "");
    // Tighter than the budget: a walker that believed a count and read the same bytes again and
    // again would exceed the file's own length.
    EXPECT_LE(reader.Used, c.bytes.size());
  }
}

TEST(MediaBoxes, ReadsNoMoreThanItsBudgetWhateverTheFileHolds) {
  // A million empty boxes: the walk stops after a bounded number.
  SparseFile many;
  std::string boxes = MovieType;
  // Each box is eight bytes, 800000 in all, and the only date stands behind them. Finding no
  // instant shows that the walk gave up before reaching it.
  for (int i = 0; i < 100000; ++i) boxes += Box("free", "");
  boxes += Box("moov", MovieHeader(0, December2011 + From1904));
  MediaReader reader = Whole(boxes).Reader();
  MediaFinding found = FindMediaDate(reader);
  EXPECT_FALSE(found.HasInstant);
  EXPECT_LE(reader.Used, MediaReadBudget);

  // An Exif item of more than the budget is not read.
  std::string info = FullBox(
      "iinf", 0,
      BigEndian(1, 2) + FullBox("infe", 2, BigEndian(2, 2) + BigEndian(0, 2) + "Exif" + '\0'));
  // The item starts at 0 and is twice the budget long, while the file is four times the budget. It
  // lies wholly inside the file, so only the budget can refuse it.
  std::string locations = FullBox("iloc", 0,
                                  BigEndian(0x44, 1) + BigEndian(0, 1) + BigEndian(1, 2) +
                                      BigEndian(2, 2) + BigEndian(0, 2) + BigEndian(1, 2) +
                                      BigEndian(0, 4) + BigEndian(2 * MediaReadBudget, 4));
  SparseFile large;
  large.Parts[0] = HeifType + FullBox("meta", 0, info + locations);
  large.Size = 4 * MediaReadBudget;
  MediaReader largeReader = large.Reader();
  EXPECT_EQ(FindMediaDate(largeReader).Exif, "");
  EXPECT_LT(largeReader.Used, 4096u);
}

TEST(MediaBoxes, AFileThatEndsEarlierThanItsSizeSaidHasNoDate) {
  // The reading function gives fewer bytes than asked: the file shrank.
  std::string movie = MovieType + Box("moov", MovieHeader(0, December2011 + From1904));
  MediaReader reader;
  reader.FileSize = movie.size();
  reader.ReadAt = [&](std::uint64_t offset, std::size_t size, std::string& out) {
    // The type box takes 24 bytes and the headers of "moov" and "mvhd" eight each, which makes 40.
    // The boxes can thus be found, but a read starting at the header's version and times gets
    // nothing.
    out = offset < 40 ? movie.substr(static_cast<std::size_t>(offset), size) : "";
    // Success is reported even for an empty result, so the walker can notice the loss only by the
    // length of what it received.
    return true;
  };
  EXPECT_FALSE(FindMediaDate(reader).HasInstant);
}

}  // namespace
