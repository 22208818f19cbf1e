// The capture date on Linux: exiv2 sits in a module of murv's own, loaded
// the first time a date is asked for, from beside the program (a build
// tree, or a copy with its module), from murv's library folder relative to
// it (a murv installed under any prefix), or from the library folder murv
// was configured to be installed in (a program copied anywhere else). The
// file is opened relative to its folder, never through a link, and read
// within a budget: movies and HEIF images are walked here, and only the
// Exif or XMP they hold, or another file's first bytes, go to the module.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/capture_date.h"
#include "platform/image_chunks.h"

namespace {

struct Module {
  CaptureStampEntry Entry = nullptr;
  std::string Problem;
};

/// The folder the running program was started from, with a final "/".
std::string ProgramFolder() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
  } else if (const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    path = started;
  } else {
    return {};
  }
  return path.substr(0, path.rfind('/') + 1);
}

Module LoadModule() {
  Module module;
  std::string folder = ProgramFolder();
  // Only these places: never a name the dynamic loader would look up in
  // folders the environment names.
  std::vector<std::string> folders;
  if (!folder.empty()) {
    folders.push_back(folder);
    folders.push_back(
        (std::filesystem::path(folder) / MURV_MODULE_DIR).lexically_normal().string() + "/");
  }
  std::string installed = std::string(MURV_MODULE_INSTALL_FOLDER) + "/";
  if (std::find(folders.begin(), folders.end(), installed) == folders.end())
    folders.push_back(installed);
  for (const std::string& place : folders) {
    std::string path = place + MURV_CAPTURE_MODULE;
    if (access(path.c_str(), F_OK) != 0) continue;
    // A module that is there but cannot be loaded says why, and is the
    // one to mend: none further on is tried in its place.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      module.Problem = dlerror();
      return module;
    }
    module.Entry = reinterpret_cast<CaptureStampEntry>(dlsym(handle, CaptureStampEntryName));
    if (!module.Entry) module.Problem = path + ": no entry point " + CaptureStampEntryName;
    return module;
  }
  module.Problem = std::string(MURV_CAPTURE_MODULE) + " is in none of ";
  for (std::size_t i = 0; i < folders.size(); ++i)
    module.Problem += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
  return module;
}

const Module& LoadedModule() {
  static const Module module = LoadModule();
  return module;
}

}  // namespace

std::string CaptureDateProblem() { return LoadedModule().Problem; }

namespace {

/// An instant in local time with the offset in force at that instant.
std::uint64_t LocalTakenDate(std::int64_t instant) {
  time_t seconds = static_cast<time_t>(instant);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return NoTakenDate;
  return PackTakenDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

/// The date taken of the file `reader` reads: a movie's or a HEIF image's
/// from its boxes, any other file's from its first bytes by exiv2.
std::uint64_t StampOf(MediaReader& reader, CaptureStampEntry entry) {
  MediaFinding media = FindMediaDate(reader);
  if (media.IsMedia) {
    // Apple's local time, then a photo's own dates (a raw file may carry a
    // movie header too), then the movie header's instant.
    if (media.WallClock != NoTakenDate) return media.WallClock;
    std::uint64_t stamp = NoTakenDate;
    if (!media.Exif.empty()) stamp = entry(media.Exif.data(), media.Exif.size(), ExifBlock);
    if (stamp == NoTakenDate && !media.Xmp.empty())
      stamp = entry(media.Xmp.data(), media.Xmp.size(), XmpPacket);
    if (stamp == NoTakenDate && media.HasInstant) stamp = LocalTakenDate(media.Instant);
    return stamp;
  }
  std::string head;
  if (!ReadImageHead(reader, head)) return NoTakenDate;
  return entry(head.data(), head.size(), WholeFile);
}

}  // namespace

std::uint64_t CaptureStampOf(std::string_view bytes) {
  CaptureStampEntry entry = LoadedModule().Entry;
  if (!entry || bytes.empty()) return NoTakenDate;
  MediaReader reader;
  reader.FileSize = bytes.size();
  reader.ReadAt = [bytes](std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(bytes.substr(static_cast<std::size_t>(offset), size));
    return true;
  };
  return StampOf(reader, entry);
}

std::uint64_t ReadCaptureStamp(const Folder& folder, std::string_view name, std::string& problem) {
  problem.clear();
  CaptureStampEntry entry = LoadedModule().Entry;
  if (!entry) return NoTakenDate;
  // Never through a link, never waiting on a pipe or a device.
  int fd = openat(folder.Descriptor, std::string(name).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link, or a file gone since the listing, holds no date; a file
    // that is there and cannot be read says why.
    if (errno != ENOENT && errno != ELOOP && errno != ENXIO && errno != ENOTDIR)
      problem = std::strerror(errno);
    return NoTakenDate;
  }
  std::uint64_t stamp = NoTakenDate;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISREG(status.st_mode) && status.st_size > 0) {
    MediaReader reader;
    reader.FileSize = static_cast<std::uint64_t>(status.st_size);
    // Read, never mapped: a file that shrinks meanwhile gives fewer bytes,
    // and so no date, where a mapping would end the run with SIGBUS.
    reader.ReadAt = [fd, &problem](std::uint64_t offset, std::size_t size, std::string& out) {
      // After a read error nothing more of the file is trusted.
      if (!problem.empty()) return false;
      out.resize(size);
      std::size_t done = 0;
      while (done < size) {
        ssize_t got = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          problem = std::strerror(errno);
          return false;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
      }
      out.resize(done);
      return true;
    };
    stamp = StampOf(reader, entry);
    if (!problem.empty()) stamp = NoTakenDate;
  }
  close(fd);
  return stamp;
}
