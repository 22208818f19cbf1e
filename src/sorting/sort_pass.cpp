#include <unordered_map>

#include "cli/console.h"
#include "sorting/sorting.h"

const PassSettings Passes[3] = {
    {"-d", "Processing, sort by file creation date ", DateKey, true},
    {"-t", "Processing, sort by file extention ", ExtensionKey, false},
    {"-a", "Processing, sort by first character ", FirstCharKey, false},
};

const PassSettings* FindPass(std::string_view sortType) {
  for (const PassSettings& pass : Passes)
    if (pass.Switch == sortType) return &pass;
  return nullptr;
}

namespace {

// Enough for every key of a typical folder; a folder with more keys than
// this reopens the ones it meets again rather than run out of descriptors.
constexpr std::size_t MaxOpenKeyFolders = 256;

/// The key subfolders opened so far in a pass, by the name they were opened
/// under. Failures are not kept: a name that was taken may be free later,
/// when the file that took it has been moved away.
using KeyFolders = std::unordered_map<std::string, Folder>;

void CloseAll(KeyFolders& folders) {
  for (auto& [key, folder] : folders) CloseFolder(folder);
  folders.clear();
}

/// A key with a separator, or "..", would lead out of the folder.
bool LeadsOutside(std::string_view key) {
  return key == ".." || key.find_first_of(NameForbidden) != std::string_view::npos;
}

/// The bytes no name holds, for a message: "/" or "\", "/" or ":".
std::string ForbiddenList() {
  std::string text;
  for (std::size_t i = 0; i < NameForbidden.size(); ++i) {
    if (i > 0) text += i + 1 == NameForbidden.size() ? " or " : ", ";
    text.append(1, '"').append(1, NameForbidden[i]).append(1, '"');
  }
  return text;
}

/// The empty key and "." name the sorted folder itself.
bool IsTheFolderItself(std::string_view key) { return key.empty() || key == "."; }

/// The key's subfolder, opened or taken from `open`; nullptr with the reason
/// when there is none to move into.
const Folder* KeyFolderFor(const Folder& folder, const std::string& key, KeyFolders& open,
                           std::string& reason) {
  if (IsTheFolderItself(key)) return &folder;
  if (LeadsOutside(key)) {
    reason = "the subfolder name leads out of the folder";
    return nullptr;
  }
  auto found = open.find(key);
  if (found != open.end()) return &found->second;
  Folder keyFolder;
  if (!OpenKeyFolder(folder, key, keyFolder, reason)) return nullptr;
  if (open.size() >= MaxOpenKeyFolders) CloseAll(open);
  return &open.emplace(key, std::move(keyFolder)).first->second;
}

}  // namespace

void RunSortPass(const PassSettings& pass, const std::string& folderPath, const std::string& mask) {
  WriteLine(std::string(pass.Heading) + mask + "...");
  FileList list;
  Folder folder;
  std::string reason;
  if (mask.find_first_of(NameForbidden) != std::string::npos) {
    WriteNotice("murv: a mask matches names in the folder and cannot hold " + ForbiddenList());
  } else if (!OpenFolder(folderPath, folder, reason)) {
    WriteNotice("murv: cannot read folder " + folderPath + ": " + reason);
  } else if (!ListFolder(folder, mask, list, reason)) {
    WriteNotice("murv: cannot read folder " + folderPath + ": " + reason);
  }
  KeyFolders keyFolders;
  const bool terminal = StandardOutputIsTerminal();
  std::string line, openKey;
  const std::size_t count = list.Ends.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view entry = NameAt(list, i);
    EntryKind kind = KindAt(list, i);
    if (IsFolderEntry(folder, entry, kind)) continue;
    if (kind == EntryKind::Unwritable) {
      WriteNotMovedLine(entry, "its name cannot be written in the system's code page");
      continue;
    }
    std::string_view fileName = NamePart(entry, NameDelimiters, LeadBytes);
    std::string key = pass.Rule(folder, entry);
    // Only where the system itself drops trailing blanks does the subfolder
    // opened differ from the key; the front is never trimmed.
    if (pass.TrimSubfolderPath && DropsTrailingBlanks) openKey = TrimTrailingControls(key);
    else openKey = key;
    const Folder* keyFolder = KeyFolderFor(folder, openKey, keyFolders, reason);
    line.assign("file: ");
    AppendShownName(line, fileName, terminal);
    line.append(" moved to: ").append(folderPath).append(1, PathSeparator);
    AppendShownName(line, key, terminal);
    line.append(1, PathSeparator);
    WriteLine(line);
    if (!keyFolder || MoveEntry(folder, entry, *keyFolder, fileName, reason) != MoveOutcome::Moved)
      WriteNotMovedLine(fileName, reason);
  }
  CloseAll(keyFolders);
  CloseFolder(folder);
  ClearList(list);
  WriteLine("Finished !");
}

std::string FirstCharKey(const Folder&, std::string_view name) {
  std::string_view part = NamePart(name, NameDelimiters, LeadBytes);
  return std::string(part.substr(0, FirstCharLength(part)));
}
