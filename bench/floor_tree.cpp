// The least work that sorting a whole tree by extension can do on Linux
// (murv -r -t): each folder opened once relative to its parent
// (O_NOFOLLOW | O_DIRECTORY, so a link to a folder is never followed) and
// listed once by getdents64, files and subfolders together; a folder on
// another file system or mount never entered; the folders a folder holds
// listed before its files move, so the key folders this run makes are never
// entered; one mkdir per new key, one renameat2(RENAME_NOREPLACE) per file
// from its open folder into TOP/KEY/; and murv's report line per file (the
// file's path below the top) written through one 64 KiB buffer. A file
// already in TOP/KEY stays without a line, as murv leaves it. Only the
// folders on the path from the top are open. murv -r is measured against
// this.
//
// Usage: floor_tree FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t OutputLimit = 64 * 1024;

std::string Output;

void Flush() {
  std::string_view bytes = Output;
  while (!bytes.empty()) {
    ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      std::perror("floor_tree: write");
      _exit(1);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  Output.clear();
}

std::string_view ExtensionKey(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view("noExt") : name.substr(dot + 1);
}

/// The device and mount of the folder open as `fd`; false when unreadable.
bool ReadMount(int fd, struct statx& status) {
  return statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &status) == 0;
}

bool SameMount(const struct statx& a, const struct statx& b) {
  bool mounts = (a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0;
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
         (!mounts || a.stx_mnt_id == b.stx_mnt_id);
}

/// One listing of the folder open as `fd`: file names packed end to end,
/// subfolder names apart. False when it cannot be read.
bool List(int fd, std::string& files, std::vector<std::string>& subfolders) {
  alignas(8) static char buffer[64 * 1024];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        // A link to a folder counts as a folder, as murv takes it: it stays,
        // and the open refuses to follow it. Only links, and file systems
        // that leave the type out of the listing, cost a stat.
        struct stat status;
        if (fstatat(fd, name, &status, 0) == 0 && S_ISDIR(status.st_mode)) type = DT_DIR;
      }
      if (type == DT_DIR)
        subfolders.emplace_back(name);
      else
        files.append(name).push_back('\0');
    }
  }
}

/// A folder on the path from the top: open, with its subfolders left to take.
struct Frame {
  int Fd;
  std::vector<std::string> Subfolders;
  std::size_t Next = 0;
  std::size_t BelowSize;  // bytes of the path below the top, up to it
};

struct Sorter {
  std::string Top;
  int TopFd = -1;
  struct statx TopMount {};
  std::unordered_set<std::string> MadeKeys;
  std::string Below, Target, Files;

  /// Moves the files of the folder open as `fd` at `Below` into TOP/KEY/.
  void SortFiles(int fd, std::size_t depth) {
    for (std::size_t at = 0; at < Files.size();) {
      std::string_view name(Files.c_str() + at);
      at += name.size() + 1;
      std::string_view key = ExtensionKey(name);
      if (key.empty()) continue;  // a name ending in a dot has no folder to go to
      // A file in TOP/KEY whose key is KEY is where it belongs.
      if (depth == 1 && key == Below) continue;
      if (MadeKeys.emplace(key).second) mkdirat(TopFd, std::string(key).c_str(), 0777);
      Output.append("file: ");
      if (depth > 0) Output.append(Below).push_back('/');
      Output.append(name).append(" moved to: ").append(Top);
      Output.append("/").append(key).append("/\n");
      if (Output.size() >= OutputLimit) Flush();
      Target.assign(key).append("/").append(name);
      if (renameat2(fd, name.data(), TopFd, Target.c_str(), RENAME_NOREPLACE) != 0) {
        Flush();
        std::fprintf(stderr, "file: %s%s%.*s not moved: %s\n", Below.c_str(), depth > 0 ? "/" : "",
                     static_cast<int>(name.size()), name.data(), std::strerror(errno));
      }
    }
    Files.clear();
  }

  /// Opens the subfolder `name` of `parent`; -1 for one never entered.
  int Enter(int parent, const std::string& name) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT)
        std::fprintf(stderr, "floor_tree: cannot read folder %s: %s\n", Below.c_str(),
                     std::strerror(errno));
      return -1;
    }
    struct statx mount;
    if (!ReadMount(fd, mount) || !SameMount(mount, TopMount)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Walk() {
    std::vector<Frame> frames;
    frames.push_back({TopFd, {}, 0, 0});
    if (!List(TopFd, Files, frames.back().Subfolders)) std::perror("floor_tree: list");
    std::sort(frames.back().Subfolders.begin(), frames.back().Subfolders.end());
    SortFiles(TopFd, 0);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.Next == frame.Subfolders.size()) {
        if (frames.size() > 1) close(frame.Fd);
        frames.pop_back();
        if (!frames.empty()) Below.resize(frames.back().BelowSize);
        continue;
      }
      const std::string& name = frame.Subfolders[frame.Next++];
      std::size_t size = Below.size();
      if (!Below.empty()) Below.push_back('/');
      Below.append(name);
      int fd = Enter(frame.Fd, name);
      if (fd < 0) {
        Below.resize(size);
        continue;
      }
      Frame child{fd, {}, 0, Below.size()};
      if (!List(fd, Files, child.Subfolders))
        std::fprintf(stderr, "floor_tree: cannot read folder %s\n", Below.c_str());
      std::sort(child.Subfolders.begin(), child.Subfolders.end());
      std::size_t depth = frames.size();
      frames.push_back(std::move(child));
      SortFiles(fd, depth);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_tree FOLDER\n");
    return 2;
  }
  Sorter sorter;
  sorter.Top = argv[1];
  sorter.TopFd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sorter.TopFd < 0 || !ReadMount(sorter.TopFd, sorter.TopMount)) {
    std::perror("floor_tree: open");
    return 1;
  }
  Output.reserve(OutputLimit + 4096);
  Output.append("Processing, sort by file extention *...\n");
  sorter.Walk();
  Output.append("Finished !\n");
  Flush();
  close(sorter.TopFd);
  return 0;
}
