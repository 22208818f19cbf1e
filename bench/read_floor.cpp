// The least time reading what dates the files of one folder can take where
// every read waits for a round trip (a share): one listing, then, with a
// fixed number of threads, per file either one statx (what a creation or
// modification date needs) or an open, a read of the first 64 KiB and a
// close (what the date taken needs of most photos). Nothing is moved and
// nothing is printed but the count of files read. murv's dry runs on a
// share are measured against this.
//
// Usage: read_floor [-s] [-j THREADS] FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t HeaderBytes = 64 * 1024;

/// Reads what dates one file; true when it could.
bool ReadOne(int folderFd, const std::string& name, bool statOnly, std::vector<char>& buffer) {
  if (statOnly) {
    struct statx status;
    return statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &status) ==
           0;
  }
  int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = pread(fd, buffer.data(), buffer.size(), 0);
  close(fd);
  return got >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool statOnly = false;
  unsigned threads = 16;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-s") == 0) {
      statOnly = true;
    } else if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      break;
    }
  }
  if (i + 1 != argc || threads == 0) {
    std::fprintf(stderr, "usage: read_floor [-s] [-j THREADS] FOLDER\n");
    return 2;
  }
  int folderFd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = folderFd < 0 ? nullptr : fdopendir(dup(folderFd));
  if (!listing) {
    std::perror(argv[i]);
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type == DT_DIR) continue;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(listing);
  std::atomic<std::size_t> next{0}, read{0};
  auto work = [&] {
    std::vector<char> buffer(HeaderBytes);
    for (std::size_t n; (n = next.fetch_add(1)) < names.size();)
      if (ReadOne(folderFd, names[n], statOnly, buffer)) ++read;
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  std::printf("%zu of %zu files read\n", read.load(), names.size());
  return read == names.size() ? 0 : 1;
}
