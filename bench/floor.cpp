// The least work that sorting one folder by extension can do on Linux: one
// listing taken whole before the first change, one mkdir per new key, one
// renameat2(RENAME_NOREPLACE) per file, and the same report line as murv -t
// written through one buffer. murv is measured against this.
//
// With --folder-tests it does, in the least way, the work murv's behaviour
// asks for on top of that: a folder test of every entry path and of every
// subfolder path (creating the subfolder when the test fails), and paths
// composed from the folder as typed rather than relative to an open folder.
// murv over this is what murv's own code costs.
//
// Usage: floor FOLDER [--folder-tests]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

std::string Output;

void Flush() {
  std::string_view bytes = Output;
  while (!bytes.empty()) {
    ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      std::perror("floor: write");
      _exit(1);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  Output.clear();
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFolderEntry(int folderFd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  // Only file systems that leave the type out of the listing cost a stat.
  struct stat status;
  return fstatat(folderFd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

std::string_view KeyOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view("noExt") : name.substr(dot + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool folderTests = argc == 3 && std::string_view(argv[2]) == "--folder-tests";
  if (argc != 2 && !folderTests) {
    std::fprintf(stderr, "usage: floor FOLDER [--folder-tests]\n");
    return 2;
  }
  const std::string folder = argv[1];
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  DIR* dir = folderFd < 0 ? nullptr : fdopendir(dup(folderFd));
  if (!dir) {
    std::perror("floor: open");
    return 1;
  }
  // The whole listing first, names packed end to end: the least memory a
  // listing can take. The folder's size bounds the names' total, so the
  // buffer never grows by copying; pages it does not fill stay untouched.
  std::string names;
  struct stat folderStatus;
  if (fstat(folderFd, &folderStatus) == 0) names.reserve(folderStatus.st_size);
  while (const dirent* entry = readdir(dir)) {
    if (!folderTests && IsFolderEntry(folderFd, entry)) continue;
    names.append(entry->d_name).push_back('\0');
  }
  closedir(dir);

  Output.reserve(64 * 1024 + 4096);
  Output.append("Processing, sort by file extention *...\n");
  std::unordered_set<std::string> madeKeys;
  std::string entryPath, subfolderPath, target;
  for (std::size_t at = 0; at < names.size();) {
    std::string_view name(names.c_str() + at);
    at += name.size() + 1;
    if (folderTests && IsFolder(entryPath.assign(folder).append("/").append(name))) continue;
    std::string_view key = KeyOf(name);
    if (key.empty()) continue;  // a name ending in a dot has no folder to go to
    if (folderTests) {
      subfolderPath.assign(folder).append("/").append(key);
      if (!IsFolder(subfolderPath)) mkdir(subfolderPath.c_str(), 0777);
    } else if (madeKeys.emplace(key).second) {
      mkdirat(folderFd, std::string(key).c_str(), 0777);
    }
    Output.append("file: ").append(name).append(" moved to: ").append(folder);
    Output.append("/").append(key).append("/\n");
    if (Output.size() >= 64 * 1024) Flush();
    int moved;
    if (folderTests) {
      target.assign(subfolderPath).append("/").append(name);
      moved = renameat2(AT_FDCWD, entryPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    } else {
      target.assign(key).append("/").append(name);
      moved = renameat2(folderFd, name.data(), folderFd, target.c_str(), RENAME_NOREPLACE);
    }
    if (moved != 0) {
      Flush();
      std::fprintf(stderr, "file: %.*s not moved: %s\n", static_cast<int>(name.size()), name.data(),
                   std::strerror(errno));
    }
  }
  Output.append("Finished !\n");
  Flush();
  close(folderFd);
  return 0;
}
