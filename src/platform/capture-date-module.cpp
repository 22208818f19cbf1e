// The capture date on Linux: exiv2 sits in a module of murv's own, loaded
// the first time a date is asked for, from beside the program (a build
// tree, or a copy with its module), from murv's library folder relative to
// it (a murv installed under any prefix), or from the library folder murv
// was configured to be installed in (a program copied anywhere else). The
// file is opened relative to its folder, never through a link, and the
// module reads its mapped bytes.
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include "platform/capture_date.h"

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

std::uint32_t CaptureStampOf(std::string_view bytes) {
  CaptureStampEntry entry = LoadedModule().Entry;
  return entry ? entry(bytes.data(), bytes.size(), PackLocalTime) : NoPackedDate;
}

std::uint32_t ReadCaptureStamp(const Folder& folder, std::string_view name) {
  if (!LoadedModule().Entry) return NoPackedDate;
  FileHandle file = OpenEntryForReading(folder, name);
  if (file == NoFile) return NoPackedDate;
  int fd = static_cast<int>(file);
  struct stat status;
  std::uint32_t stamp = NoPackedDate;
  if (fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size <= LONG_MAX) {
    std::size_t size = static_cast<std::size_t>(status.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      stamp = CaptureStampOf(std::string_view(static_cast<const char*>(bytes), size));
      munmap(bytes, size);
    }
  }
  CloseFile(file);
  return stamp;
}
