// The least work that sorting one folder can do on Linux: one listing taken
// whole before the first change, one mkdir per new key, one
// renameat2(RENAME_NOREPLACE) per file, and the same report line as murv
// written through one buffer. By extension (murv -t); with -a by the first
// character (murv -a), whose folders hold names that share their first
// bytes, which the file system takes longer to search; or with -d by the
// creation day (murv -d), which adds what dating a file takes: one statx,
// localtime_r and strftime("%x") in the user's locale per file. murv is
// measured against this.
//
// Usage: floor [-a | -d] FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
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

bool IsFolderEntry(int folderFd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  // Only file systems that leave the type out of the listing cost a stat.
  struct stat status;
  return fstatat(folderFd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

std::string_view ExtensionKey(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view("noExt") : name.substr(dot + 1);
}

/// The first character of a UTF-8 name; "." (the folder itself) for a dot-file.
std::string_view FirstCharKey(std::string_view name) {
  auto lead = static_cast<unsigned char>(name[0]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return name.substr(0, std::min(length, name.size()));
}

/// The creation day as the locale writes %x, "/" turned into "."; the last
/// change where the file system keeps no birth time. Empty when unknown.
std::string_view DateKey(int folderFd, const char* name, std::string& key) {
  struct statx status;
  if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &status) != 0)
    return {};
  time_t seconds =
      (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  struct tm local;
  char text[128];
  if (!localtime_r(&seconds, &local)) return {};
  key.assign(text, std::strftime(text, sizeof text, "%x", &local));
  for (char& c : key)
    if (c == '/') c = '.';
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  bool byDate = argc == 3 && std::strcmp(argv[1], "-d") == 0;
  bool byFirst = argc == 3 && std::strcmp(argv[1], "-a") == 0;
  if (argc != 2 && !byDate && !byFirst) {
    std::fprintf(stderr, "usage: floor [-a | -d] FOLDER\n");
    return 2;
  }
  // The date format is the user's, as murv reads it.
  if (byDate) std::setlocale(LC_ALL, "");
  const std::string folder = argv[argc - 1];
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
    if (IsFolderEntry(folderFd, entry)) continue;
    names.append(entry->d_name).push_back('\0');
  }
  closedir(dir);

  Output.reserve(64 * 1024 + 4096);
  Output.append(byDate    ? "Processing, sort by file creation date *...\n"
                : byFirst ? "Processing, sort by first character *...\n"
                          : "Processing, sort by file extention *...\n");
  std::unordered_set<std::string> madeKeys;
  std::string target, dateKey;
  for (std::size_t at = 0; at < names.size();) {
    std::string_view name(names.c_str() + at);
    at += name.size() + 1;
    std::string_view key = byDate    ? DateKey(folderFd, name.data(), dateKey)
                           : byFirst ? FirstCharKey(name)
                                     : ExtensionKey(name);
    if (key.empty()) continue;  // a name ending in a dot has no folder to go to
    if (key == ".") {
      // A dot-file's key is the folder it is in: it stays, reported as moved there.
      Output.append("file: ").append(name).append(" moved to: ").append(folder).append("/./\n");
      continue;
    }
    if (madeKeys.emplace(key).second) mkdirat(folderFd, std::string(key).c_str(), 0777);
    Output.append("file: ").append(name).append(" moved to: ").append(folder);
    Output.append("/").append(key).append("/\n");
    if (Output.size() >= 64 * 1024) Flush();
    target.assign(key).append("/").append(name);
    if (renameat2(folderFd, name.data(), folderFd, target.c_str(), RENAME_NOREPLACE) != 0) {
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
