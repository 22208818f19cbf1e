/*
 * Searches a folder into a list cleared beforehand, so even a failed search discards earlier
 * entries.
 */
#include "sorting/sorting.h"

bool ListFolder(const Folder& folder, const std::string& mask, FileList& list, std::string& reason,
                bool ignoreCase) {
  ClearList(list);
  return SearchFolder(folder, mask, list, reason, ignoreCase);
}
