// The capture date by the Windows Imaging Component: a decoder from the
// file's own handle (never through a link) or from the bytes, and the
// metadata query reader of its first frame. COM is set up here and only here.
#include <wincodec.h>
#include <windows.h>

#include <string>

#include "platform/capture_date.h"

namespace {

/// Where each format keeps the photo's dates, best first: EXIF of a JPEG,
/// EXIF of a TIFF, then XMP of a JPEG or a TIFF.
const wchar_t* const DateQueries[] = {
    L"/app1/ifd/exif/{ushort=36867}",   L"/app1/ifd/exif/{ushort=36868}",
    L"/ifd/exif/{ushort=36867}",        L"/ifd/exif/{ushort=36868}",
    L"/xmp/exif:DateTimeOriginal",      L"/xmp/exif:DateTimeDigitized",
    L"/xmp/photoshop:DateCreated",      L"/xmp/xmp:CreateDate",
    L"/app1/xmp/exif:DateTimeOriginal", L"/app1/xmp/exif:DateTimeDigitized",
    L"/app1/xmp/photoshop:DateCreated", L"/app1/xmp/xmp:CreateDate",
    L"/ifd/xmp/exif:DateTimeOriginal",  L"/ifd/xmp/exif:DateTimeDigitized",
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

std::uint32_t DateOfDecoder(IWICBitmapDecoder* decoder) {
  Held<IWICBitmapFrameDecode> frame;
  Held<IWICMetadataQueryReader> reader;
  if (FAILED(decoder->GetFrame(0, &frame.Pointer)) ||
      FAILED(frame.Pointer->GetMetadataQueryReader(&reader.Pointer)))
    return NoPackedDate;
  for (const wchar_t* query : DateQueries) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(reader.Pointer->GetMetadataByName(query, &value))) continue;
    std::uint32_t stamp = ParseMetadataDate(Narrow(value));
    PropVariantClear(&value);
    if (stamp != NoPackedDate) return stamp;
  }
  return NoPackedDate;
}

}  // namespace

std::uint32_t CaptureStampOf(std::string_view bytes) {
  IWICImagingFactory* factory = Factory();
  if (!factory || bytes.empty() || bytes.size() > 0xFFFFFFFFu) return NoPackedDate;
  Held<IWICStream> stream;
  Held<IWICBitmapDecoder> decoder;
  // The stream only reads the bytes it is given.
  BYTE* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  if (FAILED(factory->CreateStream(&stream.Pointer)) ||
      FAILED(stream.Pointer->InitializeFromMemory(data, static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Pointer, nullptr,
                                              WICDecodeMetadataCacheOnDemand, &decoder.Pointer)))
    return NoPackedDate;
  return DateOfDecoder(decoder.Pointer);
}

std::uint32_t ReadCaptureStamp(const Folder& folder, std::string_view name) {
  IWICImagingFactory* factory = Factory();
  if (!factory) return NoPackedDate;
  FileHandle file = OpenEntryForReading(folder, name);
  if (file == NoFile) return NoPackedDate;
  std::uint32_t stamp = NoPackedDate;
  {
    Held<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(factory->CreateDecoderFromFileHandle(static_cast<ULONG_PTR>(file), nullptr,
                                                       WICDecodeMetadataCacheOnDemand,
                                                       &decoder.Pointer)))
      stamp = DateOfDecoder(decoder.Pointer);
  }
  CloseFile(file);
  return stamp;
}

std::string CaptureDateProblem() { return {}; }
