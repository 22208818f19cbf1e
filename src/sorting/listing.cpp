#include "platform/platform.h"
#include "sorting/sorting.h"

void ListFolder(const std::string& folder, const std::string& mask, FileList& list) {
  ClearList(list);
  std::string pattern = folder;
  pattern += PathSeparator;
  pattern += mask;
  SearchFolder(pattern, list);
}
