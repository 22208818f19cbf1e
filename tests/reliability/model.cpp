#include "model.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>

namespace reliability {

namespace {

// The program writes standard output to a file or a pipe in pieces of this size.
constexpr std::size_t OutputBufferSize = std::size_t{64} * 1024;

// The program forms the keys of this many files before it moves the first.
constexpr std::size_t BatchFiles = 1024;

locale_t LocaleNamed(const std::string& name) {
  // Kept for the whole run and never destroyed: the locales stay in use
  // until the process ends.
  static auto* opened = new std::map<std::string, locale_t>;
  auto found = opened->find(name);
  if (found != opened->end()) return found->second;
  locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (!locale) locale = newlocale(LC_ALL_MASK, "C", nullptr);
  (*opened)[name] = locale;
  return locale;
}

/// Runs `work` with `locale` as this thread's locale.
template <typename Work>
auto InLocale(const std::string& locale, Work work) {
  locale_t previous = uselocale(LocaleNamed(locale));
  auto result = work();
  uselocale(previous);
  return result;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

/// The tree path that `path` names, links followed; nothing when some part
/// is missing or leaves the tree. An absolute link target is followed when
/// it lies under `root`, the tree's place on disk.
std::optional<std::string> Resolve(const Tree& tree, const std::string& root,
                                   const std::string& path, int depth = 0) {
  if (depth > 40) return std::nullopt;
  std::vector<std::string> parts = Components(path);
  std::string current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (current.empty()) return std::nullopt;
      current = Parent(current);
      continue;
    }
    std::string next = current.empty() ? part : current + "/" + part;
    auto node = tree.find(next);
    if (node == tree.end()) return std::nullopt;
    if (node->second.Kind == 'l') {
      std::string target = node->second.Content;
      if (target.empty()) return std::nullopt;
      if (target[0] == '/') {
        if (root.empty() || target.compare(0, root.size() + 1, root + "/") != 0)
          return std::nullopt;
        target.erase(0, root.size() + 1);
      } else if (!current.empty()) {
        target = current + "/" + target;
      }
      auto resolved = Resolve(tree, root, target, depth + 1);
      if (!resolved) return std::nullopt;
      next = *resolved;
      if (next.empty()) {  // the root itself
        current.clear();
        continue;
      }
      node = tree.find(next);
    }
    if (i + 1 < parts.size() && node->second.Kind != 'd') return std::nullopt;
    current = next;
  }
  return current;
}

/// The folder test of an entry: links followed, the root counts as a folder.
bool IsFolderIn(const Tree& tree, const std::string& root, const std::string& path) {
  auto resolved = Resolve(tree, root, path);
  return resolved && (resolved->empty() || tree.at(*resolved).Kind == 'd');
}

bool WritableIn(const Tree& tree, const std::string& folder) {
  auto node = tree.find(folder);
  return node != tree.end() && (node->second.Mode & 0200) != 0;
}

}  // namespace

std::string SwitchArgument(Switch sortSwitch) {
  switch (sortSwitch) {
    case Switch::FirstChar: return "-a";
    case Switch::Extension: return "-t";
    case Switch::Date: return "-d";
  }
  return "";
}

std::string HeadingLine(Switch sortSwitch, const std::string& mask) {
  switch (sortSwitch) {
    case Switch::FirstChar: return "Processing, sort by first character " + mask + "...";
    case Switch::Extension: return "Processing, sort by file extention " + mask + "...";
    case Switch::Date: return "Processing, sort by file creation date " + mask + "...";
  }
  return "";
}

void UseTimeZone(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

std::string FirstCharacterOf(const std::string& name) {
  // Decoded and then judged, unlike the program's table of byte ranges:
  // overlong forms, surrogates and code points above U+10FFFF are no
  // characters, whatever the C library's UTF-8 would take.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  if (name.empty()) return name;
  unsigned char lead = byte(0);
  std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 1;
  if (length == 1 || name.size() < length) return name.substr(0, 1);
  std::uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return name.substr(0, 1);
    point = point << 6 | (byte(i) & 0x3F);
  }
  static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return name.substr(0, 1);
  return name.substr(0, length);
}

std::string ErrorText(int error, const std::string& locale) {
  return strerror_l(error, LocaleNamed(locale));
}

std::string ExtensionOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "noExt" : name.substr(dot + 1);
}

std::optional<std::int64_t> CreationSecond(const std::string& path) {
  struct statx status;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0)
    return std::nullopt;
  return (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
}

bool DateUsable(std::int64_t second) {
  time_t instant = static_cast<time_t>(second);
  struct tm local;
  if (!localtime_r(&instant, &local)) return false;
  return local.tm_year + 1900 >= 1980 && local.tm_year + 1900 <= 2107;
}

std::string DateFolderOf(std::int64_t second, const std::string& locale) {
  time_t instant = static_cast<time_t>(second);
  struct tm local;
  localtime_r(&instant, &local);
  char text[256];
  std::size_t length = strftime_l(text, sizeof text, "%x", &local, LocaleNamed(locale));
  std::string folder(text, length);
  for (char& c : folder)
    if (c == '/') c = '.';
  return folder;
}

std::string KeyOf(Switch sortSwitch, const std::string& folder, const std::string& name,
                  const std::string& locale) {
  switch (sortSwitch) {
    case Switch::FirstChar: return FirstCharacterOf(name);
    case Switch::Extension: return ExtensionOf(name);
    case Switch::Date: {
      auto second = CreationSecond(folder + "/" + name);
      return second && DateUsable(*second) ? DateFolderOf(*second, locale) : NoUsableDate;
    }
  }
  return "";
}

bool MaskMatches(const std::string& mask, const std::string& name, const std::string& locale) {
  if (mask == "*.*") return true;
  return InLocale(locale, [&] { return fnmatch(mask.c_str(), name.c_str(), FNM_NOESCAPE) == 0; });
}

/// True when the key of `step` names the folder itself, the empty key and
/// ".": the file stays, with no report line.
bool NamesTheFolder(const Step& step) { return step.Key.empty() || step.Key == "."; }

/// Does to `tree` what the program does with the file of `step`, and
/// records it in `step`.
void MoveStep(Tree& tree, const PassInput& input, Step& step) {
  if (step.NoDate) return;
  const std::string& folder = input.Folder;
  // The empty key and "." name the folder itself: the file stays, and has
  // no report line.
  if (NamesTheFolder(step)) {
    step.Reason = "its key names the folder itself";
    return;
  }
  std::string subfolder = folder + "/" + step.Key;
  auto standing = tree.find(subfolder);
  int error = 0;
  if (standing == tree.end()) {
    if (input.PermissionsApply && !WritableIn(tree, folder)) {
      error = EACCES;  // the creation's own failure
    } else {
      step.CreatedFolder = subfolder;
      tree[subfolder] = Node{'d', "", 0755};
    }
  } else if (standing->second.Kind == 'l') {
    step.Reason = TakenByLink;
  } else if (standing->second.Kind != 'd') {
    step.Reason = TakenByFile;
  }
  if (error == 0 && step.Reason.empty()) {
    // The order of the system's checks: an existing target refuses the
    // move before permissions are tested.
    std::string target = subfolder + "/" + step.Name;
    if (tree.count(target)) {
      error = EEXIST;
    } else if (input.PermissionsApply &&
               (!WritableIn(tree, folder) || !WritableIn(tree, subfolder))) {
      error = EACCES;
    } else {
      tree[target] = tree.at(step.Source);
      tree.erase(step.Source);
      step.Target = target;
    }
  }
  // The program prints the system's text in the run's language.
  if (error != 0) step.Reason = ErrorText(error, input.Locale);
}

std::string ListingNotice(const Tree& before, const PassInput& input) {
  if (input.Mask.find('/') != std::string::npos)
    return "murv: a mask matches names in the folder and cannot hold \"/\"\n";
  auto folder = before.find(input.Folder);
  if (input.PermissionsApply && folder != before.end() && (folder->second.Mode & 0400) == 0)
    return "murv: cannot read folder " + ShownFolder(input) + ": " +
           ErrorText(EACCES, input.Locale) + "\n";
  return "";
}

std::vector<Step> PredictPass(const Tree& before, const PassInput& input) {
  std::vector<Step> steps;
  if (!ListingNotice(before, input).empty()) return steps;
  Tree tree = before;
  const std::string& folder = input.Folder;
  const std::vector<std::string>& listing = input.Listing;
  std::size_t next = 0;
  while (next < listing.size()) {
    // The program takes the files of a batch, with their keys, before the
    // first of them moves: a link among them is tested for a folder as the
    // batch starts. A file without a date ends the batch.
    std::vector<Step> batch;
    for (; next < listing.size() && batch.size() < BatchFiles &&
           !(!batch.empty() && batch.back().NoDate);
         ++next) {
      const std::string& name = listing[next];
      if (name == "." || name == ".." || !MaskMatches(input.Mask, name, input.Locale)) continue;
      std::string entry = folder + "/" + name;
      if (IsFolderIn(tree, input.Root, entry)) continue;
      Step step;
      step.Name = name;
      step.Source = entry;
      step.Key = input.Key(name);
      step.NoDate = step.Key == NoUsableDate;
      batch.push_back(step);
    }
    for (Step& step : batch) {
      MoveStep(tree, input, step);
      steps.push_back(step);
      if (step.NoDate) return steps;
    }
  }
  return steps;
}

Tree ApplySteps(Tree tree, const std::vector<Step>& steps, std::size_t count) {
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.CreatedFolder.empty()) tree[step.CreatedFolder] = Node{'d', "", 0755};
    if (step.Target.empty()) continue;
    tree[step.Target] = tree.at(step.Source);
    tree.erase(step.Source);
  }
  return tree;
}

std::string ShownFolder(const PassInput& input) {
  std::string shown = input.FolderArgument;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

std::string ReportLine(const PassInput& input, const Step& step) {
  std::string line;
  if (NamesTheFolder(step)) return line;
  line.append("file: ").append(step.Name).append(" moved to: ").append(ShownFolder(input));
  return line.append(1, '/').append(step.Key).append("/\n");
}

std::string NotMovedLines(const std::vector<Step>& steps, std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count && i < steps.size(); ++i) {
    if (steps[i].NoDate)
      lines += "file: " + steps[i].Name + " has no usable creation date\n";
    else if (steps[i].Target.empty())
      lines += "file: " + steps[i].Name + " not moved: " + steps[i].Reason + "\n";
  }
  return lines;
}

bool EndsInDateFailure(const std::vector<Step>& steps) {
  return !steps.empty() && steps.back().NoDate;
}

std::string StayedCountLine(const std::vector<Step>& steps) {
  if (EndsInDateFailure(steps)) return "";
  std::size_t stayed = 0;
  for (const Step& step : steps) stayed += step.Target.empty() ? 1 : 0;
  if (stayed == 0) return "";
  return "murv: " + std::to_string(stayed) + " of " + std::to_string(steps.size()) +
         " files stayed where they were\n";
}

std::string CompleteOutput(const PassInput& input, const std::vector<Step>& steps) {
  std::string out = HeadingLine(input.Sort, input.Mask) + "\n";
  for (const Step& step : steps)
    if (!step.NoDate) out += ReportLine(input, step);
  return EndsInDateFailure(steps) ? out : out + "Finished !\n";
}

std::string CompleteError(const Tree& before, const PassInput& input,
                          const std::vector<Step>& steps) {
  return ListingNotice(before, input) + NotMovedLines(steps, steps.size()) + StayedCountLine(steps);
}

std::vector<FlushPoint> FlushPoints(const PassInput& input, const std::vector<Step>& steps) {
  std::vector<FlushPoint> points;
  std::size_t buffered = HeadingLine(input.Sort, input.Mask).size() + 1, written = 0;
  auto flush = [&](std::size_t done, bool nextMade, std::size_t shown) {
    if (buffered == 0) return;  // an empty buffer is not written at all
    points.push_back({done, nextMade, shown, written, buffered});
    written += buffered;
    buffered = 0;
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The folder step comes before the report line, the move after it.
    buffered += ReportLine(input, steps[i]).size();
    if (buffered >= OutputBufferSize) flush(i, !steps[i].CreatedFolder.empty(), i);
    // Standard output is written out before a "not moved" line.
    if (steps[i].Target.empty()) flush(i + 1, false, i);
  }
  buffered += std::strlen("Finished !\n");
  if (buffered >= OutputBufferSize) flush(steps.size(), false, steps.size());
  flush(steps.size(), false, steps.size());
  return points;
}

}  // namespace reliability
