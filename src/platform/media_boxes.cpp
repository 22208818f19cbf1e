#include "platform/media_boxes.h"

#include <string_view>

namespace {

// QuickTime counts seconds from 1904-01-01 UTC; 2082844800 s lie before 1970.
constexpr std::int64_t QuickTimeEpochBefore1970 = 2082844800;

/// The most boxes passed at one level: a real file has a few dozen.
constexpr int MostBoxes = 4096;
/// The largest box whose payload is read whole (keys, iinf, iloc).
constexpr std::size_t LargestTable = 256 * 1024;

std::uint64_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

/// A box: its type and where its payload begins and ends in the file.
struct Box {
  std::string Type;
  std::uint64_t Start = 0, End = 0;
};

/// The box at `at`, which must end by `end`; false when its header cannot
/// be read or its size does not fit.
bool BoxAt(MediaReader& reader, std::uint64_t at, std::uint64_t end, Box& box) {
  std::string header;
  if (end - at < 8 || !ReadExactly(reader, at, 8, header)) return false;
  std::uint64_t size = BigEndian(header, 0, 4);
  std::uint64_t headerSize = 8;
  if (size == 1) {
    std::string large;
    if (end - at < 16 || !ReadExactly(reader, at + 8, 8, large)) return false;
    size = BigEndian(large, 0, 8);
    headerSize = 16;
  } else if (size == 0) {
    size = end - at;  // to the end of what holds it
  }
  if (size < headerSize || size > end - at) return false;
  box.Type = header.substr(4, 4);
  box.Start = at + headerSize;
  box.End = at + size;
  return true;
}

/// The first box of type `type` among the boxes from `at` to `end`.
bool FindBox(MediaReader& reader, std::uint64_t at, std::uint64_t end, std::string_view type,
             Box& found) {
  for (int count = 0; count < MostBoxes && at < end; ++count) {
    if (!BoxAt(reader, at, end, found)) return false;
    if (found.Type == type) return true;
    at = found.End;
  }
  return false;
}

/// The payload of a small box, read whole.
bool ReadPayload(MediaReader& reader, const Box& box, std::string& out) {
  std::uint64_t size = box.End - box.Start;
  return size <= LargestTable &&
         ReadExactly(reader, box.Start, static_cast<std::size_t>(size), out);
}

/// Where the children of a "meta" box begin: ISO files give it four bytes
/// of version and flags first, QuickTime files do not.
std::uint64_t MetaChildren(MediaReader& reader, const Box& meta) {
  std::string head;
  if (meta.End - meta.Start >= 8 && ReadExactly(reader, meta.Start, 8, head) &&
      head.substr(4, 4) == "hdlr")
    return meta.Start;
  return meta.Start + 4;
}

/// A byte view that says when it is read past its end instead of reading.
struct Cursor {
  std::string_view Bytes;
  std::size_t At = 0;
  bool Short = false;

  std::size_t Left() const { return Bytes.size() - At; }
  std::uint64_t Take(std::size_t count) {
    if (count > Left()) {
      Short = true;
      At = Bytes.size();
      return 0;
    }
    std::uint64_t value = BigEndian(Bytes, At, count);
    At += count;
    return value;
  }
  /// A text ended by a zero byte (or by the end of the bytes).
  std::string_view Text() {
    std::size_t zero = Bytes.find('\0', At);
    std::size_t end = zero == std::string_view::npos ? Bytes.size() : zero;
    std::string_view text = Bytes.substr(At, end - At);
    At = zero == std::string_view::npos ? end : end + 1;
    return text;
  }
};

/// Apple's creation date in a "meta" box: the index of its name in "keys",
/// then the item of that index in "ilst".
std::uint64_t KeyedCreationDate(MediaReader& reader, const Box& meta) {
  Box keys, list;
  std::uint64_t children = MetaChildren(reader, meta);
  std::string table;
  if (!FindBox(reader, children, meta.End, "keys", keys) || !ReadPayload(reader, keys, table))
    return NoTakenDate;
  Cursor cursor{table};
  cursor.Take(4);  // version and flags
  std::uint64_t count = cursor.Take(4);
  // Each key takes eight bytes at least: a count that cannot fit is false.
  if (cursor.Short || count > cursor.Left() / 8) return NoTakenDate;
  std::uint64_t wanted = 0;
  for (std::uint64_t index = 1; index <= count; ++index) {
    std::uint64_t size = cursor.Take(4);
    if (cursor.Short || size < 8 || size - 4 > cursor.Left()) return NoTakenDate;
    std::string_view key = cursor.Bytes.substr(cursor.At + 4, static_cast<std::size_t>(size) - 8);
    cursor.At += static_cast<std::size_t>(size) - 4;
    if (key == "com.apple.quicktime.creationdate") {
      wanted = index;
      break;
    }
  }
  if (wanted == 0 || !FindBox(reader, children, meta.End, "ilst", list)) return NoTakenDate;
  std::uint64_t at = list.Start;
  Box item, data;
  for (int n = 0; n < MostBoxes && at < list.End; ++n) {
    if (!BoxAt(reader, at, list.End, item)) return NoTakenDate;
    at = item.End;
    if (BigEndian(item.Type, 0, 4) != wanted) continue;
    std::string value;
    // "data": a type and a locale of four bytes each, then the text.
    if (!FindBox(reader, item.Start, item.End, "data", data) || data.End - data.Start < 8 ||
        data.End - data.Start > 256 || !ReadPayload(reader, data, value))
      return NoTakenDate;
    return ParseMetadataDate(std::string_view(value).substr(8));
  }
  return NoTakenDate;
}

/// Apple's creation date: in moov/meta as Apple writes it, or in
/// moov/udta/meta as other writers (ffmpeg) put the same keys.
std::uint64_t AppleCreationDate(MediaReader& reader, const Box& moov) {
  Box meta, data;
  std::uint64_t date = NoTakenDate;
  if (FindBox(reader, moov.Start, moov.End, "meta", meta)) date = KeyedCreationDate(reader, meta);
  if (date == NoTakenDate && FindBox(reader, moov.Start, moov.End, "udta", data) &&
      FindBox(reader, data.Start, data.End, "meta", meta))
    date = KeyedCreationDate(reader, meta);
  return date;
}

/// The movie header's creation time, versions 0 and 1; false when it has
/// none (0 stands for none).
bool MovieCreation(MediaReader& reader, const Box& moov, std::int64_t& instant) {
  Box header;
  std::string head;
  if (!FindBox(reader, moov.Start, moov.End, "mvhd", header) || header.End - header.Start < 12 ||
      !ReadExactly(reader, header.Start, 12, head))
    return false;
  // Version 1 gives the time in eight bytes, version 0 in four.
  if (head[0] != 0 && head[0] != 1) return false;
  std::uint64_t created = BigEndian(head, 4, head[0] == 1 ? 8 : 4);
  // Beyond the year 9999 no date is taken; the check keeps the sum in range.
  if (created == 0 || created > 255000000000ull) return false;
  instant = static_cast<std::int64_t>(created) - QuickTimeEpochBefore1970;
  return true;
}

/// An item of a HEIF file: its number and what it holds.
struct Item {
  std::uint64_t Id = 0;
  bool Exif = false, Xmp = false;
};

/// The Exif and XMP items that "iinf" lists, at most one of each.
bool ListItems(std::string_view table, Item& exif, Item& xmp) {
  Cursor cursor{table};
  int version = static_cast<int>(cursor.Take(4) >> 24);
  std::uint64_t count = cursor.Take(version == 0 ? 2 : 4);
  // Each entry is a box of twelve bytes at least.
  if (cursor.Short || count > cursor.Left() / 12) return false;
  for (std::uint64_t n = 0; n < count; ++n) {
    std::size_t start = cursor.At;
    std::uint64_t size = cursor.Take(4);
    if (cursor.Short || size < 12 || size - 4 > cursor.Left()) return false;
    Cursor entry{table.substr(start + 8, static_cast<std::size_t>(size) - 8)};
    cursor.At = start + static_cast<std::size_t>(size);
    if (table.substr(start + 4, 4) != "infe") continue;
    int entryVersion = static_cast<int>(entry.Take(4) >> 24);
    Item item;
    std::string_view type, mime;
    if (entryVersion >= 2) {
      item.Id = entry.Take(entryVersion == 2 ? 2 : 4);
      entry.Take(2);  // protection
      type = entry.Bytes.substr(entry.At, 4);
      entry.Take(4);
      entry.Text();  // name
      if (type == "mime") mime = entry.Text();
    } else {
      item.Id = entry.Take(2);
      entry.Take(2);
      entry.Text();
      mime = entry.Text();
    }
    if (entry.Short) continue;
    if (type == "Exif" && !exif.Exif) {
      item.Exif = true;
      exif = item;
    } else if (mime == "application/rdf+xml" && !xmp.Xmp) {
      item.Xmp = true;
      xmp = item;
    }
  }
  return true;
}

/// The bytes of an item: its extents as "iloc" gives them, read within the
/// budget. Only items stored in the file itself (construction method 0).
bool ReadItem(MediaReader& reader, std::string_view table, std::uint64_t id, std::string& out) {
  Cursor cursor{table};
  int version = static_cast<int>(cursor.Take(4) >> 24);
  if (version > 2) return false;
  std::uint64_t sizes = cursor.Take(2);
  std::size_t offsetSize = sizes >> 12 & 15, lengthSize = sizes >> 8 & 15,
              baseSize = sizes >> 4 & 15, indexSize = version > 0 ? sizes & 15 : 0;
  for (std::size_t size : {offsetSize, lengthSize, baseSize, indexSize})
    if (size != 0 && size != 4 && size != 8) return false;
  std::uint64_t count = cursor.Take(version < 2 ? 2 : 4);
  std::size_t idSize = version < 2 ? 2 : 4;
  // Each item takes its number, the data reference, its base offset and
  // the count of its extents at least.
  std::size_t leastItem = idSize + (version > 0 ? 2 : 0) + 2 + baseSize + 2;
  std::size_t extentSize = indexSize + offsetSize + lengthSize;
  if (cursor.Short || count > cursor.Left() / leastItem) return false;
  for (std::uint64_t n = 0; n < count; ++n) {
    std::uint64_t itemId = cursor.Take(idSize);
    int method = version > 0 ? static_cast<int>(cursor.Take(2) & 15) : 0;
    cursor.Take(2);  // data reference
    std::uint64_t base = cursor.Take(baseSize);
    std::uint64_t extents = cursor.Take(2);
    if (cursor.Short || (extentSize > 0 && extents > cursor.Left() / extentSize)) return false;
    if (itemId != id) {
      cursor.At += static_cast<std::size_t>(extents) * extentSize;
      continue;
    }
    if (method != 0) return false;
    out.clear();
    for (std::uint64_t e = 0; e < extents; ++e) {
      cursor.Take(indexSize);
      std::uint64_t offset = cursor.Take(offsetSize), length = cursor.Take(lengthSize);
      if (offset > reader.FileSize || base > reader.FileSize - offset) return false;
      std::uint64_t start = base + offset;
      if (length == 0) length = reader.FileSize - start;  // to the end of the file
      if (length > MediaReadBudget - out.size()) return false;
      std::string part;
      if (!ReadExactly(reader, start, static_cast<std::size_t>(length), part)) return false;
      out += part;
    }
    return true;
  }
  return false;
}

/// The Exif and XMP of a HEIF image, from its top-level "meta" box.
void ReadImageItems(MediaReader& reader, const Box& meta, MediaFinding& finding) {
  std::uint64_t children = meta.Start + 4;
  Box info, locations;
  std::string infoTable, locationTable;
  if (!FindBox(reader, children, meta.End, "iinf", info) || !ReadPayload(reader, info, infoTable) ||
      !FindBox(reader, children, meta.End, "iloc", locations) ||
      !ReadPayload(reader, locations, locationTable))
    return;
  Item exif, xmp;
  if (!ListItems(infoTable, exif, xmp)) return;
  std::string bytes;
  if (exif.Exif && ReadItem(reader, locationTable, exif.Id, bytes) && bytes.size() >= 4) {
    // The item opens with the distance from its fifth byte to the TIFF header.
    std::uint64_t skip = BigEndian(bytes, 0, 4);
    if (skip < bytes.size() - 4) finding.Exif = bytes.substr(4 + static_cast<std::size_t>(skip));
  }
  if (xmp.Xmp && ReadItem(reader, locationTable, xmp.Id, bytes)) finding.Xmp = bytes;
}

/// The Exif directory of a Canon CR3 raw file: CMT2, a TIFF of its own,
/// in the box "uuid" of Canon's identifier inside "moov".
std::string CanonExif(MediaReader& reader, const Box& moov) {
  static const std::string Canon("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48",
                                 16);
  std::uint64_t at = moov.Start;
  Box box, directory;
  std::string id, exif;
  for (int count = 0; count < MostBoxes && at < moov.End; ++count) {
    if (!BoxAt(reader, at, moov.End, box)) break;
    at = box.End;
    if (box.Type != "uuid" || box.End - box.Start < 16 || !ReadExactly(reader, box.Start, 16, id) ||
        id != Canon)
      continue;
    if (FindBox(reader, box.Start + 16, box.End, "CMT2", directory) &&
        ReadPayload(reader, directory, exif))
      return exif;
    break;
  }
  return {};
}

/// True for the types a QuickTime or ISO file may open with.
bool IsFirstBoxType(std::string_view type) {
  for (std::string_view known : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "JXL "})
    if (type == known) return true;
  return false;
}

}  // namespace

bool ReadExactly(MediaReader& reader, std::uint64_t offset, std::size_t size, std::string& out) {
  out.clear();
  if (size > MediaReadBudget - reader.Used || offset > reader.FileSize ||
      size > reader.FileSize - offset)
    return false;
  reader.Used += size;
  return reader.ReadAt(offset, size, out) && out.size() == size;
}

MediaFinding FindMediaDate(MediaReader& reader) {
  MediaFinding finding;
  Box first;
  if (!BoxAt(reader, 0, reader.FileSize, first) || !IsFirstBoxType(first.Type)) return finding;
  finding.IsMedia = true;
  // The top level, box by box: a movie's "moov" may follow an "mdat" of
  // any size, which is passed by its size and never read.
  Box box = first, moov, meta, exif, xml;
  bool hasMoov = false, hasMeta = false, hasExif = false, hasXml = false;
  for (int count = 0; count < MostBoxes;) {
    if (box.Type == "moov" && !hasMoov) {
      moov = box;
      hasMoov = true;
    } else if (box.Type == "meta" && !hasMeta) {
      meta = box;
      hasMeta = true;
    } else if (box.Type == "Exif" && !hasExif) {
      exif = box;  // JPEG XL keeps its Exif and XMP in boxes of the top level
      hasExif = true;
    } else if (box.Type == "xml " && !hasXml) {
      xml = box;
      hasXml = true;
    }
    if (++count == MostBoxes || box.End >= reader.FileSize ||
        !BoxAt(reader, box.End, reader.FileSize, box))
      break;
  }
  if (hasMoov) {
    finding.WallClock = AppleCreationDate(reader, moov);
    finding.HasInstant = MovieCreation(reader, moov, finding.Instant);
    finding.Exif = CanonExif(reader, moov);
  }
  if (hasMeta) ReadImageItems(reader, meta, finding);
  std::string bytes;
  if (hasExif && finding.Exif.empty() && ReadPayload(reader, exif, bytes) && bytes.size() >= 4) {
    // As a HEIF Exif item: the distance from its fifth byte to the TIFF header first.
    std::uint64_t skip = BigEndian(bytes, 0, 4);
    if (skip < bytes.size() - 4) finding.Exif = bytes.substr(4 + static_cast<std::size_t>(skip));
  }
  if (hasXml && finding.Xmp.empty() && ReadPayload(reader, xml, bytes)) finding.Xmp = bytes;
  return finding;
}
