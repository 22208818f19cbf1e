// The capture date by exiv2, built as a module that murv loads on first
// use. exiv2 reads bytes it is given; whatever it cannot read, it throws
// for, and that is a file without a date. Nothing but the entry point is
// seen from outside.
#include <exiv2/exiv2.hpp>
#include <exiv2/quicktimevideo.hpp>
#include <mutex>

#include "platform/capture_date.h"

namespace {

/// Photo dates, best first: when the shutter opened, when it was stored.
const char* const ExifKeys[] = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"};
const char* const FirstDirectoryKeys[] = {"Exif.Image.DateTimeOriginal"};
const char* const XmpKeys[] = {"Xmp.exif.DateTimeOriginal", "Xmp.exif.DateTimeDigitized",
                               "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"};

/// Locks or unlocks `data`, a mutex, for exiv2's XMP parser.
void LockXmp(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock)
    mutex->lock();
  else
    mutex->unlock();
}

void StartLibrary() {
  static std::mutex xmpLock;
  static const bool started = [] {
    // Its warnings about damaged files would mix into the program's output.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Several threads read photos at once: the XMP toolkit is shared by
    // them all and safe only behind a lock of the caller's.
    Exiv2::XmpParser::initialize(LockXmp, &xmpLock);
    return true;
  }();
  (void)started;
}

/// The first usable date of `keys` in the metadata `data`.
template <typename Key, typename Data, std::size_t Count>
std::uint64_t FirstDate(const Data& data, const char* const (&keys)[Count]) {
  for (const char* key : keys) {
    auto found = data.findKey(Key(key));
    if (found == data.end()) continue;
    std::uint64_t stamp = ParseMetadataDate(found->toString());
    if (stamp != NoTakenDate) return stamp;
  }
  return NoTakenDate;
}

std::uint64_t DateOfFile(const Exiv2::byte* bytes, long size) {
  auto image = Exiv2::ImageFactory::open(bytes, size);
  if (!image.get()) return NoTakenDate;
  // Movies are read by murv's own walker: exiv2 0.27's movie reader
  // follows any count or size it is told.
  if (image->imageType() == Exiv2::ImageType::qtime) return NoTakenDate;
  try {
    image->readMetadata();
  } catch (...) {
    // The bytes are the file's first part only: what was read before the
    // cut still counts.
  }
  std::uint64_t stamp = FirstDate<Exiv2::ExifKey>(image->exifData(), ExifKeys);
  return stamp != NoTakenDate ? stamp : FirstDate<Exiv2::XmpKey>(image->xmpData(), XmpKeys);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint64_t MurvCaptureStampOf(const char* data,
                                                                                   std::size_t size,
                                                                                   int kind) {
  if (size == 0 || size > 0x7FFFFFFF) return NoTakenDate;
  StartLibrary();
  const auto* bytes = reinterpret_cast<const Exiv2::byte*>(data);
  try {
    switch (kind) {
      case WholeFile: return DateOfFile(bytes, static_cast<long>(size));
      case ExifBlock: {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, bytes, static_cast<std::uint32_t>(size));
        std::uint64_t stamp = FirstDate<Exiv2::ExifKey>(exif, ExifKeys);
        // A Canon CR3's Exif directory comes as a TIFF of its own, its
        // dates in the first directory.
        return stamp != NoTakenDate ? stamp : FirstDate<Exiv2::ExifKey>(exif, FirstDirectoryKeys);
      }
      case XmpPacket: {
        Exiv2::XmpData xmp;
        if (Exiv2::XmpParser::decode(xmp, std::string(data, size)) != 0) return NoTakenDate;
        return FirstDate<Exiv2::XmpKey>(xmp, XmpKeys);
      }
    }
  } catch (...) {
  }
  return NoTakenDate;
}

// The entry point keeps the type murv calls it by.
static_assert(std::is_same_v<decltype(&MurvCaptureStampOf), CaptureStampEntry>);
