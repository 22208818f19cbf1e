#include <algorithm>

#include "sorting/sorting.h"

namespace {

// Enough for every key of a typical folder; a folder with more keys than
// this reopens the ones it meets again rather than run out of descriptors.
constexpr std::size_t MaxOpenKeyFolders = 256;

}  // namespace

const Folder* FindKeyFolder(KeyFolders& folders, const std::string& key) {
  auto found = folders.Open.find(key);
  return found == folders.Open.end() ? nullptr : &found->second;
}

const Folder* KeepKeyFolder(KeyFolders& folders, const std::string& key, Folder&& folder) {
  static const std::size_t cap = std::min(MaxOpenKeyFolders, OpenFoldersAllowed());
  if (folders.Open.size() >= cap) CloseKeyFolders(folders);
  return &folders.Open.emplace(key, std::move(folder)).first->second;
}

void CloseKeyFolders(KeyFolders& folders) {
  for (auto& [key, folder] : folders.Open) CloseFolder(folder);
  folders.Open.clear();
}
