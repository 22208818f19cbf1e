/*
 * Keys a file by the text after its last delimiter if that is a dot, else by "noExt", so no name
 * is left without an outcome.
 */
#include "sorting/sorting.h"

std::string ExtensionKeyFor(std::string_view entryPath, std::string_view delimiters,
                            const LeadByteSet& leadBytes) {
  std::size_t p = FindLastSeparator(entryPath, delimiters, leadBytes);
  if (p > 0 && entryPath[p - 1] == '.') return std::string(entryPath.substr(p));
  return "noExt";
}

KeyOutcome ExtensionKey(const Folder&, std::string_view name, std::string& key) {
  key = ExtensionKeyFor(name, ExtensionDelimiters, LeadBytes);
  return KeyOutcome::Formed;
}
