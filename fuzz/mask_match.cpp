// The mask match of the folder listing, through SearchFolder on a real
// folder whose names are made to trip wildcards.
// Input: the mask.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

std::string Folder;
std::vector<std::string> Everything;  // the folder's names in listing order

/// Byte-wise wildcard match of "*" and "?", the C locale's rule.
bool Matches(std::string_view mask, std::string_view name) {
  std::size_t m = 0, n = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

/// The names a search of `pattern` delivers, in its order.
std::vector<std::string> Search(const std::string& pattern) {
  FileList list;
  SearchFolder(pattern, list);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.Ends.size(); ++i) names.emplace_back(NameAt(list, i));
  return names;
}

void RemoveFolder() {
  for (const std::string& name : Everything)
    if (name != "." && name != "..")
      (name == "sub.dir" ? rmdir : unlink)((Folder + "/" + name).c_str());
  rmdir(Folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/murv-fuzz-mask-XXXXXX";
  if (!mkdtemp(pattern.data())) return 0;
  Folder = pattern;
  for (const char* name : {"a",     "A",          ".hidden",   "a.txt",     "b.TXT",
                           "noext", "with space", "tab\tname", "new\nline", "\xC3\xA9t\xC3\xA9.txt",
                           "\xFF",  "x*y",        "q?",        "[br]",      "back\\slash",
                           "-dash", "...",        "a.b.c",     "trail.",    "]"})
    std::ofstream(Folder + "/" + name) << name;
  mkdir((Folder + "/sub.dir").c_str(), 0755);
  Everything = Search(Folder + "/*.*");
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string mask(reinterpret_cast<const char*>(data), size);
  mask = mask.substr(0, mask.find('\0'));
  if (mask.find('/') != std::string::npos) return 0;  // that would list another folder
  std::vector<std::string> found = Search(Folder + "/" + mask);

  std::size_t next = 0;
  for (const std::string& name : found) {
    while (next < Everything.size() && Everything[next] != name) ++next;
    Check(next < Everything.size(), "the names found are the folder's, in its order");
    ++next;
  }
  if (mask == "*.*") Check(found == Everything, "*.* matches every name");
  if (mask.find_first_of("*?[") == std::string::npos) {
    bool present = false;
    for (const std::string& name : Everything) present = present || name == mask;
    Check(found == (present ? std::vector<std::string>{mask} : std::vector<std::string>{}),
          "a mask without wildcards matches its own name only");
  }
  if (mask.find('[') == std::string::npos && mask != "*.*") {
    std::vector<std::string> expected;
    for (const std::string& name : Everything)
      if (Matches(mask, name)) expected.push_back(name);
    if (found != expected) {
      for (const std::string& name : found) std::fprintf(stderr, "found    [%s]\n", name.c_str());
      for (const std::string& name : expected)
        std::fprintf(stderr, "expected [%s]\n", name.c_str());
    }
    Check(found == expected, "* and ? match as the shell does, dot-files included");
  }
  return 0;
}
