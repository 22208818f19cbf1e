// The mask match of the folder listing, through OpenFolder and SearchFolder
// on a real folder whose names are made to trip wildcards, against a
// matcher of its own and the names the folder itself lists (readdir).
// Runs in the locale of the environment: the C locale matches bytes, a
// UTF-8 locale characters.
// Input: the mask.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"

namespace {

std::string Path;
Folder Opened;
bool Utf8 = false;

/// One entry as the folder itself lists it.
struct Entry {
  std::string Name;
  EntryKind Kind;
};
std::vector<Entry> Everything;  // in the order readdir gives

/// A text as the matcher sees it: bytes, or the characters of a UTF-8
/// locale; nothing when a UTF-8 locale cannot read it, and the matcher
/// then falls back to bytes, as the C library does.
std::optional<std::vector<std::uint32_t>> Characters(const std::string& text, bool wide) {
  std::vector<std::uint32_t> characters;
  if (!wide) {
    for (unsigned char byte : text) characters.push_back(byte);
    return characters;
  }
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t character;
    std::size_t length = std::mbrtowc(&character, text.data() + i, text.size() - i, &state);
    if (length == 0 || length > text.size() - i) return std::nullopt;
    characters.push_back(static_cast<std::uint32_t>(character));
    i += length;
  }
  return characters;
}

using Text = std::vector<std::uint32_t>;

/// The length of the class name that starts at `mask[at]` when a ":]"
/// closes it ("[:alpha:]" from "alpha"); nothing when it is no class.
std::optional<std::size_t> ClassNameLength(const Text& mask, std::size_t at) {
  std::size_t end = at;
  while (end < mask.size() && mask[end] >= 'a' && mask[end] <= 'z') ++end;
  if (end + 1 >= mask.size() || mask[end] != ':' || mask[end + 1] != ']') return std::nullopt;
  return end - at;
}

/// The bracket expression that opens at `mask[at]` ("["), tried on
/// `character`: `matched` tells whether it holds it; the result is the
/// position after its closing "]". Plain brackets only (see Plain).
std::size_t Bracket(const Text& mask, std::size_t at, std::uint32_t character, bool wide,
                    bool& matched) {
  std::size_t i = at + 1;
  bool negated = i < mask.size() && (mask[i] == '!' || mask[i] == '^');
  if (negated) ++i;
  bool holds = false;
  for (bool first = true; first || mask[i] != ']'; first = false) {
    std::uint32_t c = mask[i];
    if (c == '[' && mask[i + 1] == ':') {
      std::size_t length = *ClassNameLength(mask, i + 2);
      std::string name(mask.begin() + static_cast<std::ptrdiff_t>(i + 2),
                       mask.begin() + static_cast<std::ptrdiff_t>(i + 2 + length));
      // Bytes above 127 belong to no class of their own.
      if ((wide || character < 128) &&
          std::iswctype(static_cast<wint_t>(character), std::wctype(name.c_str())) != 0)
        holds = true;
      i += length + 4;
    } else if (mask[i + 1] == '-' && mask[i + 2] != ']') {
      // A range, by byte or character value; a "-" right after it is a member.
      if (c <= character && character <= mask[i + 2]) holds = true;
      i += 3;
    } else {
      if (c == character) holds = true;
      ++i;
    }
  }
  matched = holds != negated;
  return i + 1;
}

/// True when every bracket expression of `mask` is one a user writes:
/// closed, its classes known by name, without the collating symbols and
/// equivalence classes ("[." and "[=") whose meaning is the locale's, and,
/// in a multibyte locale (`wide`), with ranges between ASCII characters
/// only: the order of others is the locale's too.
bool Plain(const Text& mask, bool wide) {
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != '[') continue;
    std::size_t k = i + 1;
    if (k < mask.size() && (mask[k] == '!' || mask[k] == '^')) ++k;
    for (bool first = true; k < mask.size() && (first || mask[k] != ']'); first = false) {
      if (mask[k] == '[' && k + 1 < mask.size()) {
        if (mask[k + 1] == '.' || mask[k + 1] == '=') return false;
        if (mask[k + 1] == ':') {
          auto length = ClassNameLength(mask, k + 2);
          if (!length) return false;
          std::string name(mask.begin() + static_cast<std::ptrdiff_t>(k + 2),
                           mask.begin() + static_cast<std::ptrdiff_t>(k + 2 + *length));
          if (std::wctype(name.c_str()) == 0) return false;
          k += *length + 4;
          continue;
        }
      }
      if (k + 2 < mask.size() && mask[k + 1] == '-' && mask[k + 2] != ']') {
        if (mask[k + 2] == '[') return false;  // a range that ends in a class or symbol
        if (wide && (mask[k] >= 128 || mask[k + 2] >= 128)) return false;
        k += 3;
      } else {
        ++k;
      }
    }
    if (k >= mask.size()) return false;
    i = k;
  }
  return true;
}

/// True when `name` matches `mask` under the rules a user of the shell
/// knows: "*" any run of characters, "?" one character, "[...]" one of a
/// set (with "!" or "^" one not in it), everything else itself, no escape
/// character, and a leading dot like any other character.
bool Matches(const Text& mask, const Text& name, bool wide) {
  std::size_t m = 0, n = 0, starMask = SIZE_MAX, starName = 0;
  while (n < name.size() || m < mask.size()) {
    if (m < mask.size()) {
      std::uint32_t c = mask[m];
      if (c == '*') {
        starMask = m++;
        starName = n;
        continue;
      }
      if (n < name.size()) {
        bool matched = c == '?' || c == name[n];
        std::size_t after = m + 1;
        if (c == '[') after = Bracket(mask, m, name[n], wide, matched);
        if (matched) {
          m = after;
          ++n;
          continue;
        }
      }
    }
    if (starMask == SIZE_MAX || starName >= name.size()) return false;
    m = starMask + 1;
    n = ++starName;
  }
  return true;
}

/// True when `name` matches `mask`, both taken as bytes or, with `wide`,
/// as characters.
bool MatchesAs(const std::string& mask, const std::string& name, bool wide) {
  auto maskText = Characters(mask, wide), nameText = Characters(name, wide);
  return maskText && nameText && Matches(*maskText, *nameText, wide);
}

/// The oracle: what the listing must deliver for `mask` and `name`. In a
/// UTF-8 locale the C library matches characters and, where that fails,
/// bytes: "??" takes the two-byte "\xC3\x9F" as well as "ab". Nothing when
/// the mask has brackets of another kind: only the C library could say, and
/// it would be compared with itself.
std::optional<bool> Expected(const std::string& mask, const std::string& name) {
  if (mask == "*.*") return true;  // the classic mask for every name
  if (!Plain(*Characters(mask, false), Utf8)) return std::nullopt;
  return (Utf8 && MatchesAs(mask, name, true)) || MatchesAs(mask, name, false);
}

/// The entries a search for `mask` delivers, in its order.
std::vector<Entry> Search(const std::string& mask) {
  FileList list;
  std::string reason;
  Check(SearchFolder(Opened, mask, list, reason), "a readable folder is listed to its end");
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < list.Ends.size(); ++i)
    entries.push_back({std::string(NameAt(list, i)), KindAt(list, i)});
  return entries;
}

void RemoveFolder() {
  CloseFolder(Opened);
  for (const Entry& entry : Everything)
    if (entry.Name != "." && entry.Name != "..")
      (entry.Kind == EntryKind::Folder ? rmdir : unlink)((Path + "/" + entry.Name).c_str());
  rmdir(Path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A locale that is not there would leave a silent C-locale run.
  Check(std::setlocale(LC_ALL, "") != nullptr, "the locale of the environment is installed");
  Utf8 = MB_CUR_MAX > 1;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/murv-fuzz-mask-XXXXXX";
  if (!mkdtemp(pattern.data())) return 0;
  Path = pattern;
  for (const char* name : {"a",
                           "A",
                           ".hidden",
                           "a.txt",
                           "b.TXT",
                           "noext",
                           "with space",
                           "tab\tname",
                           "new\nline",
                           "\xC3\xA9t\xC3\xA9.txt",
                           "\xC3\x89T\xC3\x89",
                           "\xC3\x9F",
                           "\xE6\x97\xA5\xE6\x9C\xAC.txt",
                           "\xF0\x9F\x98\x80",
                           "\xFF",
                           "\xC3",
                           "a\xC3\xA9\xFF",
                           "x*y",
                           "q?",
                           "[br]",
                           "back\\slash",
                           "-dash",
                           "...",
                           "a.b.c",
                           "trail.",
                           "]",
                           "!",
                           "^x",
                           "7",
                           "Z9",
                           ":colon"})
    std::ofstream(Path + "/" + name) << name;
  mkdir((Path + "/sub.dir").c_str(), 0755);
  symlink("sub.dir", (Path + "/link.dir").c_str());
  // The names as the folder lists them, apart from the code under test.
  DIR* dir = opendir(Path.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    struct stat status;
    lstat((Path + "/" + entry->d_name).c_str(), &status);
    EntryKind kind = S_ISDIR(status.st_mode)   ? EntryKind::Folder
                     : S_ISLNK(status.st_mode) ? EntryKind::Unknown
                                               : EntryKind::File;
    Everything.push_back({entry->d_name, kind});
  }
  if (dir) closedir(dir);
  std::string reason;
  Check(OpenFolder(Path, Opened, reason), "the scratch folder opens");
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string mask(reinterpret_cast<const char*>(data), size);
  mask = mask.substr(0, mask.find('\0'));
  std::vector<Entry> found = Search(mask);

  std::size_t next = 0;
  for (const Entry& entry : found) {
    while (next < Everything.size() && Everything[next].Name != entry.Name) ++next;
    Check(next < Everything.size(), "the names found are the folder's, in its order");
    // Unknown sends the pass to look for itself; a kind it takes on trust
    // must be the entry's own (a link is never taken for a file).
    Check(entry.Kind == EntryKind::Unknown || entry.Kind == Everything[next].Kind,
          "a kind the listing gives is the entry's own");
    ++next;
  }
  if (!Plain(*Characters(mask, false), Utf8) && mask != "*.*") return 0;
  std::vector<std::string> expected, names;
  for (const Entry& entry : Everything)
    if (*Expected(mask, entry.Name)) expected.push_back(entry.Name);
  for (const Entry& entry : found) names.push_back(entry.Name);
  if (names != expected) {
    for (const std::string& name : names) std::fprintf(stderr, "found    [%s]\n", name.c_str());
    for (const std::string& name : expected) std::fprintf(stderr, "expected [%s]\n", name.c_str());
  }
  Check(names == expected, "the mask matches as the shell's wildcards do, dot-files included");
  return 0;
}
