// The capture date by the Windows Imaging Component: the file, opened by
// its own handle (never through a link), is read within the budget into a
// buffer, and WIC decodes that buffer, never the file, so that it reads no
// more than the budget whatever the file claims. Movies and HEIF images are
// walked by murv's own reader, which hands their Exif or XMP to WIC; a PNG
// or WebP larger than the budget gives its metadata chunks alone. COM is
// set up here and only here.
#include <wincodec.h>
#include <windows.h>

#include <string>

#include "platform/capture_date.h"
#include "platform/image_chunks.h"
#include "platform/system_message.h"

namespace {

/// Where each format keeps the photo's dates, best first: EXIF of a JPEG,
/// EXIF of a TIFF, then XMP of a JPEG or a TIFF.
const wchar_t* const DateQueries[] = {
    L"/app1/ifd/exif/{ushort=36867}",
    L"/app1/ifd/exif/{ushort=36868}",
    L"/ifd/exif/{ushort=36867}",
    L"/ifd/exif/{ushort=36868}",
    L"/xmp/exif:DateTimeOriginal",
    L"/xmp/exif:DateTimeDigitized",
    L"/xmp/photoshop:DateCreated",
    L"/xmp/xmp:CreateDate",
    L"/app1/xmp/exif:DateTimeOriginal",
    L"/app1/xmp/exif:DateTimeDigitized",
    L"/app1/xmp/photoshop:DateCreated",
    L"/app1/xmp/xmp:CreateDate",
    L"/ifd/xmp/exif:DateTimeOriginal",
    L"/ifd/xmp/exif:DateTimeDigitized",
    // A Canon CR3's Exif directory, carried as the first directory.
    L"/app1/ifd/{ushort=36867}",
};

/// The imaging factory of the run; nullptr where the system has none.
IWICImagingFactory* Factory() {
  static IWICImagingFactory* factory = [] {
    IWICImagingFactory* made = nullptr;
    // A thread that already chose its apartment keeps it; either way COM
    // works for the calls below.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&made))))
      return static_cast<IWICImagingFactory*>(nullptr);
    return made;
  }();
  return factory;
}

/// Releases a COM object at the end of a scope.
template <typename Interface>
struct Held {
  Interface* Pointer = nullptr;
  ~Held() {
    if (Pointer) Pointer->Release();
  }
};

/// A text value of the metadata as bytes: dates are ASCII.
std::string Narrow(const PROPVARIANT& value) {
  if (value.vt == VT_LPSTR && value.pszVal) return value.pszVal;
  std::string text;
  if (value.vt == VT_LPWSTR && value.pwszVal)
    for (const wchar_t* c = value.pwszVal; *c; ++c) text += *c < 128 ? static_cast<char>(*c) : '?';
  return text;
}

std::uint64_t DateOfDecoder(IWICBitmapDecoder* decoder) {
  Held<IWICBitmapFrameDecode> frame;
  Held<IWICMetadataQueryReader> reader;
  if (FAILED(decoder->GetFrame(0, &frame.Pointer)) ||
      FAILED(frame.Pointer->GetMetadataQueryReader(&reader.Pointer)))
    return NoTakenDate;
  for (const wchar_t* query : DateQueries) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(reader.Pointer->GetMetadataByName(query, &value))) continue;
    std::uint64_t stamp = ParseMetadataDate(Narrow(value));
    PropVariantClear(&value);
    if (stamp != NoTakenDate) return stamp;
  }
  return NoTakenDate;
}

/// A picture of one grey pixel as JPEG, without its start marker: the
/// smallest frame WIC's JPEG decoder takes, to carry Exif or XMP found in
/// a HEIF image to WIC's metadata readers in an APP1 segment.
const unsigned char GreyPixel[] = {
    0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09,
    0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D,
    0x1A, 0x1F, 0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20, 0x22, 0x2C, 0x23, 0x1C,
    0x1C, 0x28, 0x37, 0x29, 0x2C, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1F, 0x27, 0x39, 0x3D, 0x38, 0x32,
    0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01,
    0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
    0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x2A, 0x9F, 0xFF, 0xD9};

/// The date of an Exif block or an XMP packet, read by WIC from a JPEG made
/// around it; NoTakenDate when it does not fit in one segment.
std::uint64_t DateOfSegment(std::string_view signature, const std::string& block) {
  if (block.size() > 65533 - signature.size()) return NoTakenDate;
  std::size_t length = 2 + signature.size() + block.size();
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  jpeg += static_cast<char>(length >> 8);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg.append(signature).append(block);
  jpeg.append(reinterpret_cast<const char*>(GreyPixel), sizeof GreyPixel);
  return CaptureStampOf(jpeg);
}

/// An instant in local time, by the zone rules in force at that instant.
std::uint64_t LocalTakenDate(std::int64_t seconds) {
  constexpr std::int64_t SecondsBefore1601 = 11644473600;
  if (seconds < -SecondsBefore1601 || seconds > 253402300799) return NoTakenDate;
  std::uint64_t ticks = static_cast<std::uint64_t>(seconds + SecondsBefore1601) * 10000000u;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&time, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return NoTakenDate;
  return PackTakenDate(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                       local.wSecond);
}

/// The date of a movie or a HEIF image from what the walk found.
std::uint64_t DateOfMedia(const MediaFinding& media) {
  // Apple's local time, then a photo's own dates (a raw file may carry a
  // movie header too), then the movie header's instant.
  if (media.WallClock != NoTakenDate) return media.WallClock;
  std::uint64_t stamp = NoTakenDate;
  if (!media.Exif.empty()) stamp = DateOfSegment(std::string_view("Exif\0\0", 6), media.Exif);
  if (stamp == NoTakenDate && !media.Xmp.empty())
    stamp = DateOfSegment(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), media.Xmp);
  if (stamp == NoTakenDate && media.HasInstant) stamp = LocalTakenDate(media.Instant);
  return stamp;
}

/// The date WIC reads in the bytes of an image, held in memory.
std::uint64_t DateOfImage(IWICImagingFactory* factory, const std::string& bytes) {
  if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return NoTakenDate;
  Held<IWICStream> stream;
  Held<IWICBitmapDecoder> decoder;
  // The stream only reads the bytes it is given.
  BYTE* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  if (FAILED(factory->CreateStream(&stream.Pointer)) ||
      FAILED(stream.Pointer->InitializeFromMemory(data, static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Pointer, nullptr,
                                              WICDecodeMetadataCacheOnDemand, &decoder.Pointer)))
    return NoTakenDate;
  return DateOfDecoder(decoder.Pointer);
}

/// The date taken of the file `reader` reads: a movie's or a HEIF image's
/// from its boxes, any other file's from what the budget holds of it.
std::uint64_t StampOf(IWICImagingFactory* factory, MediaReader& reader) {
  MediaFinding media = FindMediaDate(reader);
  if (media.IsMedia) return DateOfMedia(media);
  std::string head;
  if (!ReadImageHead(reader, head)) return NoTakenDate;
  return DateOfImage(factory, head);
}

}  // namespace

std::uint64_t CaptureStampOf(std::string_view bytes) {
  IWICImagingFactory* factory = Factory();
  if (!factory || bytes.empty()) return NoTakenDate;
  MediaReader reader;
  reader.FileSize = bytes.size();
  reader.ReadAt = [bytes](std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(bytes.substr(static_cast<std::size_t>(offset), size));
    return true;
  };
  return StampOf(factory, reader);
}

std::uint64_t ReadCaptureStamp(const Folder& folder, std::string_view name, std::string& problem) {
  problem.clear();
  IWICImagingFactory* factory = Factory();
  if (!factory) return NoTakenDate;
  FileHandle file = OpenEntryForReading(folder, name);
  if (file == NoFile) {
    // A file gone since the listing, or no file to read, holds no date; a
    // file that is there and cannot be opened says why.
    DWORD error = GetLastError();
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      problem = SystemMessage(error);
    return NoTakenDate;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  std::uint64_t stamp = NoTakenDate;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) {
    problem = SystemMessage(GetLastError());
  } else if (size.QuadPart > 0) {
    MediaReader reader;
    reader.FileSize = static_cast<std::uint64_t>(size.QuadPart);
    // Read at offsets into a buffer, never mapped: a file that shrinks
    // meanwhile gives fewer bytes, and so no date.
    reader.ReadAt = [handle, &problem](std::uint64_t offset, std::size_t count, std::string& out) {
      // After a read error nothing more of the file is trusted.
      if (!problem.empty()) return false;
      out.resize(count);
      std::size_t done = 0;
      while (done < count) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, out.data() + done, static_cast<DWORD>(count - done), &got, &at)) {
          DWORD error = GetLastError();
          if (error == ERROR_HANDLE_EOF) break;
          problem = SystemMessage(error);
          return false;
        }
        if (got == 0) break;
        done += got;
      }
      out.resize(done);
      return true;
    };
    stamp = StampOf(factory, reader);
    if (!problem.empty()) stamp = NoTakenDate;
  }
  CloseFile(file);
  return stamp;
}

std::string CaptureDateProblem() { return {}; }
