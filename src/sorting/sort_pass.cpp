#include "cli/cli.h"
#include "cli/console.h"
#include "cli/runtime.h"
#include "sorting/sorting.h"

void RunSortPass(const std::string& heading, KeyRule keyRule, bool trimSubfolderPath) {
  const std::string& folder = Settings.FolderPath;
  WriteLine(heading + Settings.Mask + "...");
  FileList list;
  ListFolder(folder, Settings.Mask, list);
  std::string entryPath, subfolderPath, line, targetPath, reason;
  const std::size_t count = list.Ends.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view entry = NameAt(list, i);
    entryPath.assign(folder).append(1, PathSeparator).append(entry);
    if (IsFolder(entryPath)) continue;
    std::string_view fileName = NamePart(entry, NameDelimiters, LeadBytes);
    std::string key = keyRule(entryPath);
    subfolderPath.assign(folder).append(1, PathSeparator).append(key);
    // Only where the system itself drops trailing blanks does the test path
    // differ; the front is never trimmed, so the folder stays the one given.
    if (trimSubfolderPath && DropsTrailingBlanks) {
      std::string testPath = TrimTrailingControls(subfolderPath);
      if (!IsFolder(testPath)) CreateFolder(testPath);
    } else if (!IsFolder(subfolderPath)) {
      CreateFolder(subfolderPath);
    }
    line.assign("file: ").append(fileName).append(" moved to: ").append(subfolderPath);
    line.append(1, PathSeparator);
    WriteLine(line);
    targetPath.assign(subfolderPath).append(1, PathSeparator).append(fileName);
    if (!MoveFileNoReplace(entryPath, targetPath, reason)) WriteNotMovedLine(fileName, reason);
  }
  ClearList(list);
  WriteLine("Finished !");
}

std::string FirstCharKey(const std::string& entryPath) {
  std::string_view name = NamePart(entryPath, NameDelimiters, LeadBytes);
  return std::string(name.substr(0, FirstCharLength(name)));
}
