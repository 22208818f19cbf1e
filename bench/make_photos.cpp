// Writes a folder of small JPEGs for the photo benchmark, each with an EXIF
// date taken, spread over ten years, written by exiv2.
//
//   make_photos FOLDER COUNT
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_photos FOLDER COUNT\n");
    return 2;
  }
  const std::string folder = argv[1];
  const long count = std::atol(argv[2]);
  for (long i = 0; i < count; ++i) {
    // A fixed walk through 2015 to 2024: the same folder on every run.
    long day = (i * 7919) % 3650;
    int year = 2015 + static_cast<int>(day / 365),
        month = 1 + static_cast<int>(day % 365 / 31 % 12),
        dayOfMonth = 1 + static_cast<int>(day % 28);
    char date[32];
    std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:00", year, month, dayOfMonth,
                  static_cast<int>(i % 24), static_cast<int>(i % 60));
    auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg);
    image->exifData()["Exif.Image.Make"] = "Murvane";
    image->exifData()["Exif.Photo.DateTimeOriginal"] = date;
    image->exifData()["Exif.Photo.DateTimeDigitized"] = date;
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%05ld.JPG", i);
    std::ofstream(folder + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.pData_), bytes.size_);
  }
  return 0;
}
