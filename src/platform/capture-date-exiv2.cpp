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
const char* const XmpKeys[] = {"Xmp.exif.DateTimeOriginal", "Xmp.exif.DateTimeDigitized",
                               "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"};

// QuickTime counts seconds from 1904-01-01 UTC; 2082844800 s lie before 1970.
constexpr std::int64_t QuickTimeEpochBefore1970 = 2082844800;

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
    Exiv2::enableBMFF();
    // Several threads read photos at once: the XMP toolkit is shared by
    // them all and safe only behind a lock of the caller's.
    Exiv2::XmpParser::initialize(LockXmp, &xmpLock);
    return true;
  }();
  (void)started;
}

/// The first usable date of `keys` in the metadata `data`.
template <typename Key, typename Data, std::size_t Count>
std::uint32_t FirstDate(const Data& data, const char* const (&keys)[Count]) {
  for (const char* key : keys) {
    auto found = data.findKey(Key(key));
    if (found == data.end()) continue;
    std::uint32_t stamp = ParseMetadataDate(found->toString());
    if (stamp != NoPackedDate) return stamp;
  }
  return NoPackedDate;
}

/// A video's creation time: an instant, so it is shown in local time.
std::uint32_t MovieDate(const Exiv2::XmpData& xmp, std::uint32_t (*packLocalTime)(std::int64_t)) {
  auto found = xmp.findKey(Exiv2::XmpKey("Xmp.video.DateUTC"));
  if (found == xmp.end()) return NoPackedDate;
  std::int64_t seconds = found->toLong();
  if (seconds <= 0) return NoPackedDate;
  return packLocalTime(seconds - QuickTimeEpochBefore1970);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t MurvCaptureStampOf(
    const char* data, std::size_t size, std::uint32_t (*packLocalTime)(std::int64_t)) {
  std::string_view bytes(data, size);
  if (bytes.empty()) return NoPackedDate;
  StartLibrary();
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                           static_cast<long>(bytes.size()));
    if (!image.get()) return NoPackedDate;
    // exiv2 0.27's movie reader reads a box of any size it is told, byte by
    // byte past the end: a damaged movie would keep it busy for minutes.
    if (image->imageType() == Exiv2::ImageType::qtime && !MediaBoxesFit(bytes)) return NoPackedDate;
    image->readMetadata();
    std::uint32_t stamp = FirstDate<Exiv2::ExifKey>(image->exifData(), ExifKeys);
    if (stamp == NoPackedDate) stamp = FirstDate<Exiv2::XmpKey>(image->xmpData(), XmpKeys);
    return stamp != NoPackedDate ? stamp : MovieDate(image->xmpData(), packLocalTime);
  } catch (...) {
    return NoPackedDate;
  }
}

// The entry point keeps the type murv calls it by.
static_assert(std::is_same_v<decltype(&MurvCaptureStampOf), CaptureStampEntry>);
