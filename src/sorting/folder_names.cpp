/*
 * Lookups fold a name just as insertion did, so Fold must not change once names are in.
 */
#include "sorting/sorting.h"

void AddName(FolderNames& names, std::string_view name) {
  names.Names.insert(names.Fold ? names.Fold(name) : std::string(name));
}

bool HasName(const FolderNames& names, std::string_view name) {
  if (names.Names.empty()) return false;
  if (names.Fold) return names.Names.count(names.Fold(name)) > 0;
  return names.Names.count(name) > 0;
}
