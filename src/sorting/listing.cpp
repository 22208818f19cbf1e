#include "sorting/sorting.h"

bool ListFolder(const Folder& folder, const std::string& mask, FileList& list,
                std::string& reason) {
  ClearList(list);
  return SearchFolder(folder, mask, list, reason);
}
