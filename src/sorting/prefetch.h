// What forming a batch's keys waits for, read ahead by a small pool of
// workers: on a network share or a slow disk every stat and every read of
// a photo's header waits for a round trip, and sixteen such waits at once
// take the time of one. The workers only read; the keys are formed, and
// every line printed, by the pass in the listing's order as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorting/sorting.h"

/// What the date sources gave for one file, read ahead, in the order of
/// DateChoice.Sources: `Read` of them, up to the first that gave a date;
/// in a dry run read by the pool, also what its move would ask the disk.
struct PrefetchedDates {
  std::string_view Name;
  std::array<std::uint64_t, 3> Stamps{};
  std::array<std::string, 3> Problems;  ///< why a file that is there could not be read
  std::size_t Read = 0;
  bool Probed = false;  ///< MayTake and IntoNew hold
  bool MayTake = true;  ///< MayTakeAway's answer, with TakeReason
  std::string TakeReason;
  MoveOutcome IntoNew = MoveOutcome::Failed;  ///< ProbeMove into a folder not made yet
  std::string IntoNewReason;
  std::string IntoKey;  ///< the key whose existing folder Into was probed in; empty for none
  MoveOutcome Into = MoveOutcome::Failed;
  std::string IntoReason;
};

/// Reads ahead for the entries of `list` from `index` on, at most `count`
/// of them, unless it did already: whether each entry of unknown kind is a
/// folder (written into the list), with `dates` what the date key's
/// sources read, and with `probes` (a dry run) what its move would ask of
/// the file. Where the folder answers without waiting, reads nothing.
void ReadAhead(const Folder& folder, FileList& list, std::size_t index, std::size_t count,
               bool dates, bool probes);

/// Forgets the rows read ahead for the batch before, and the key folders
/// probed for it: called before a batch's keys are formed.
void ForgetBatchReadAhead();

/// A file of a batch whose move a dry run is about to look into: its key,
/// the key's folder where it is open already, and whether the key's folder
/// is still to be looked for.
struct BatchProbe {
  std::string_view Name;
  std::string_view Key;
  const Folder* Open = nullptr;
  bool ProbeKey = false;
};

/// Where the pool reads ahead, in a dry run: looks for the batch's key
/// folders (ProbeKeyFolder) and probes the moves of the files into those
/// that exist (ProbeMove), all at once; does nothing otherwise.
void ProbeBatchAhead(const Folder& top, const Folder& from, const std::vector<BatchProbe>& files);

/// What ProbeBatchAhead found at `key`, once: the folder handed over when
/// it is one; nothing where it did not look or kept no descriptor.
std::optional<KeyState> TakeProbedKey(const std::string& key, Folder& folder, std::string& reason);

/// The row read ahead, and probed in a dry run, for the entry `name` of the
/// current batch; nullptr when there is none.
const PrefetchedDates* FindProbedFile(std::string_view name);

/// For a dry run: CanCreateIn, asked once per listing where the pool reads
/// ahead, every time otherwise.
bool CanCreateInOnce(const Folder& folder, std::string& reason);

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
