// The walk of a folder and every subfolder below it, for a sort of a tree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

/// A folder the walk takes, as its visit is given it.
struct WalkedFolder {
  /// The folder, open.
  const Folder& Open;
  /// Its path below the top (names joined by the separator; empty for the top).
  std::string_view Below;
  /// Its identity (ReadFolderIdentity) when the walk entered it; none for the top.
  const EntryIdentity& Identity;
  /// Its whole listing (every entry, as SearchFolder with "*" gives it), taken
  /// just before the visit; the visit may keep or change it.
  FileList& Listing;
};

/// How a walk goes and what it is told of the folders it meets.
struct TreeWalk {
  /// Folders the walk holds open at once, the top included (at least 4);
  /// deeper folders are closed and opened again by identity when needed.
  std::size_t OpenBudget = 4;
  /// Folders never entered, by identity (the journals' folder).
  std::vector<EntryIdentity> NeverEnter;
  /// Called once for each folder taken.
  std::function<void(WalkedFolder& folder)> Visit;
  /// Called for each subfolder that may not be listed or was replaced
  /// while the walk was inside it; its files are not taken.
  std::function<void(std::string_view below, const std::string& reason)> Skipped;
};

/// One folder on a path down from another: its name in the folder above
/// and its identity (ReadFolderIdentity) when the path was taken.
struct PathStep {
  std::string Name;
  EntryIdentity Identity;
};

/// The reason OpenByIdentity gives for a folder that is not the one it was.
inline constexpr const char* ReplacedReason = "the folder is gone or was replaced";

/// Opens the folder that `steps` lead to from `from`, name by name, each
/// one as OpenSubfolder opens it (never through a link, never onto another
/// mount) and checked to be the folder of its identity, never by a path
/// that could have changed; holds no more than two folders open at once.
/// False with the reason (ReplacedReason for a folder that is gone, or
/// another one now) when one cannot be opened.
bool OpenByIdentity(const Folder& from, const std::vector<PathStep>& steps, Folder& folder,
                    std::string& reason);

/// Takes `top`, then each subfolder at any depth, a folder before the
/// folders inside it and the subfolders of a folder in byte order of their
/// names; the subfolders of a folder are listed before it is visited, so
/// folders that a visit makes are never entered. Never enters a link, a
/// folder on another file system or mount, or a folder of `NeverEnter`.
void WalkTree(const Folder& top, const TreeWalk& walk);
