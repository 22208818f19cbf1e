// What forming a batch's keys waits for, read ahead by a small pool of
// workers: on a network share or a slow disk every stat and every read of
// a photo's header waits for a round trip, and sixteen such waits at once
// take the time of one. The workers only read; the keys are formed, and
// every line printed, by the pass in the listing's order as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sorting/sorting.h"

/// What the date sources gave for one file, read ahead, in the order of
/// DateChoice.Sources: `Read` of them, up to the first that gave a date.
struct PrefetchedDates {
  std::string_view Name;
  std::array<std::uint64_t, 3> Stamps{};
  std::array<std::string, 3> Problems;  ///< why a file that is there could not be read
  std::size_t Read = 0;
};

/// Reads ahead for the entries of `list` from `index` on, at most `count`
/// of them, unless it did already: whether each entry of unknown kind is a
/// folder (written into the list), and with `dates` what the date key's
/// sources read. Where the folder answers without waiting, reads nothing.
void ReadAhead(const Folder& folder, FileList& list, std::size_t index, std::size_t count,
               bool dates);

/// The dates read ahead for `name`, looked up from the last entry found
/// on, as the pass asks in the listing's order; nullptr when none were.
const PrefetchedDates* FindPrefetchedDates(std::string_view name);

/// Forgets what was read ahead, so that the next pass starts afresh.
void ForgetReadAhead();

/// Forgets what was read ahead when a pass ends, however it ends.
struct ReadAheadScope {
  ReadAheadScope() = default;
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;
  ~ReadAheadScope() { ForgetReadAhead(); }
};

/// What `source` gives for the entry `name` of `folder`, read as the date
/// key reads it (NoTakenDate for none), with `problem` where the file could
/// not be read; safe to call from any thread once the capture date's
/// library is loaded.
std::uint64_t ReadDateSource(DateSource source, const Folder& folder, std::string_view name,
                             std::string& problem);
