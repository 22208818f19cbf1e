#include "sorting/prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/capture_date.h"

namespace {

// Enough reads at once to hide a share's round trips, few enough that a
// pass holds no more than a handful of descriptors more.
constexpr unsigned PoolSize = 16;

// The first reads of a pass, made one at a time, tell whether the folder
// makes them wait: a local disk answers from memory in a few microseconds
// of the program's own time; a share keeps it waiting a round trip.
constexpr std::size_t SampleSize = 8;
constexpr std::chrono::microseconds WaitWorthAPool{50};

// Key folders found by ProbeBatchAhead stay open until the pass takes
// them: no more than this many, beside the pass's own open key folders.
constexpr std::size_t MaxProbedKeysOpen = 64;

enum class Mode { Undecided, Serial, Pool };

/// A key folder looked for ahead of the pass.
struct ProbedKey {
  std::string Key;
  KeyState Found = KeyState::Missing;
  std::string Reason;
  Folder Opened;       // the folder found, while no one took it
  bool Taken = false;  // Opened was handed over
};

struct ReadAheadState {
  bool Started = false;
  Mode How = Mode::Undecided;
  unsigned Workers = PoolSize;
  // The rows of the batch in the listing's order; a batch may read ahead
  // several times where it skips folders, and keeps all its rows.
  std::vector<PrefetchedDates> Table;
  std::size_t Cursor = 0;   // the entry after the last one found
  std::size_t Covered = 0;  // listing index after the last one read ahead
  std::vector<std::size_t> Work;
  std::unordered_map<std::string_view, std::size_t> Rows;  // Table by name, once probed
  std::vector<ProbedKey> Keys;
  std::unordered_map<std::string_view, std::size_t> KeyIndex;  // Keys by key
  bool CreateAsked = false;
  bool MayCreate = false;
  std::string CreateReason;
} State;

void CloseProbedKeys() {
  for (ProbedKey& key : State.Keys)
    if (key.Opened.Descriptor >= 0) CloseFolder(key.Opened);
  State.Keys.clear();
  State.KeyIndex.clear();
}

/// The workers a test asks for: 1 reads nothing ahead, more never waits to
/// see whether the folder is slow. 0 when it asks for none.
unsigned WorkersForTests() {
  const char* value = std::getenv("MURV_TEST_WORKERS");
  if (!value || !*value) return 0;
  long workers = std::strtol(value, nullptr, 10);
  return workers >= 1 && workers <= 256 ? static_cast<unsigned>(workers) : 0;
}

void StartState() {
  State.Started = true;
  if (unsigned forced = WorkersForTests()) {
    State.Workers = forced;
    State.How = Mode::Pool;
  }
  // Each worker holds a file open while it reads: half of what the pass
  // keeps spare beside its open subfolders, so that no open fails for want
  // of a descriptor and leaves a date unread that the serial pass reads.
  State.Workers = static_cast<unsigned>(
      std::min<std::size_t>(State.Workers, std::max<std::size_t>(OpenFoldersAllowed() / 2, 1)));
  if (!ReadsFromThreads || State.Workers == 1) State.How = Mode::Serial;
}

/// Reads ahead for one entry; whatever fails is left for the pass to read.
/// With `probe`, also asks what a dry run's move of the file asks the disk
/// whatever the key. It asks first: the look-up it makes serves the reads
/// after it from the system's caches, whereas after a read a FUSE file
/// system's attributes are stale (the access time) and a stat waits for
/// them again.
void ReadEntry(const Folder& folder, FileList& list, std::size_t index, PrefetchedDates& entry,
               bool dates, bool probe) {
  try {
    if (KindAt(list, index) == EntryKind::Unknown) {
      bool isFolder = IsFolderEntry(folder, entry.Name, EntryKind::Unknown);
      // Each worker writes its own entries' bytes, which no other touches.
      list.Kinds[index] = isFolder ? EntryKind::Folder : EntryKind::File;
      if (isFolder) return;
    }
    if (probe) {
      std::string_view fileName = NamePart(entry.Name, NameDelimiters, LeadBytes);
      entry.IntoNew = ProbeMove(folder, entry.Name, nullptr, fileName, entry.IntoNewReason);
      entry.MayTake = MayTakeAway(folder, entry.Name, entry.TakeReason);
      entry.Probed = true;
    }
    if (dates) {
      for (DateSource source : DateChoice.Sources) {
        std::string& problem = entry.Problems[entry.Read];
        problem.clear();
        std::uint64_t stamp = ReadDateSource(source, folder, entry.Name, problem);
        entry.Stamps[entry.Read++] = stamp;
        // The date key stops here too: at the first date, or at `created`.
        if (stamp != NoTakenDate || source == DateSource::Created) break;
      }
    }
  } catch (...) {
    entry.Read = 0;
    entry.Probed = false;
  }
}

/// Runs `job` for each of `first` to `end` with the pool; the calling
/// thread is one of its workers.
template <typename Job>
void InPool(std::size_t first, std::size_t end, const Job& job) {
  std::atomic<std::size_t> next{first};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < end;) job(i);
  };
  std::vector<std::thread> workers;
  for (std::size_t n = 1; n < std::min<std::size_t>(State.Workers, end - first); ++n) {
    try {
      workers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads than asked for: those there share the work
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
}

/// Reads the entries of the table from `first` on, one at a time, until
/// SampleSize were read; true when they waited long enough for a pool.
bool SampleIsSlow(const Folder& folder, FileList& list, std::size_t& first, bool dates) {
  std::size_t last = std::min(State.Table.size(), first + SampleSize);
  std::size_t sampled = last - first;
  auto wallStart = std::chrono::steady_clock::now();
  std::clock_t cpuStart = std::clock();
  // A sampled file is probed by the pass, as where no pool reads ahead.
  for (; first < last; ++first)
    ReadEntry(folder, list, State.Work[first], State.Table[first], dates, false);
  auto wall = std::chrono::steady_clock::now() - wallStart;
  auto cpu =
      std::chrono::duration<double>(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
  return wall - std::chrono::duration_cast<std::chrono::steady_clock::duration>(cpu) >
         WaitWorthAPool * sampled;
}

}  // namespace

void ReadAhead(const Folder& folder, FileList& list, std::size_t index, std::size_t count,
               bool dates, bool probes) {
  if (index < State.Covered) return;
  if (!State.Started) StartState();
  std::size_t end = std::min(list.Ends.size(), index + count);
  State.Covered = end;
  if (State.How == Mode::Serial) return;
  const std::size_t before = State.Table.size();
  for (std::size_t i = index; i < end; ++i) {
    EntryKind kind = KindAt(list, i);
    if (kind == EntryKind::Folder || kind == EntryKind::Unwritable) continue;
    if (kind != EntryKind::Unknown && !dates) continue;
    State.Work.push_back(i);
    State.Table.emplace_back().Name = NameAt(list, i);
  }
  if (State.Table.size() == before) return;
  // The imaging library is loaded before the workers start, never by them.
  if (dates && std::find(DateChoice.Sources.begin(), DateChoice.Sources.end(), DateSource::Taken) !=
                   DateChoice.Sources.end())
    CaptureDateProblem();
  std::size_t first = before;
  if (State.How == Mode::Undecided) {
    State.How = SampleIsSlow(folder, list, first, dates) ? Mode::Pool : Mode::Serial;
    if (State.How == Mode::Serial) {
      State.Table.resize(first);
      return;
    }
  }
  InPool(first, State.Table.size(), [&](std::size_t i) {
    ReadEntry(folder, list, State.Work[i], State.Table[i], dates, probes);
  });
}

void ForgetBatchReadAhead() {
  State.Table.clear();
  State.Work.clear();
  State.Cursor = 0;
  State.Rows.clear();
  CloseProbedKeys();
}

void ProbeBatchAhead(const Folder& top, const Folder& from, const std::vector<BatchProbe>& files) {
  if (State.How != Mode::Pool || files.empty()) return;
  for (std::size_t i = 0; i < State.Table.size(); ++i) State.Rows.emplace(State.Table[i].Name, i);
  CloseProbedKeys();
  {
    std::unordered_set<std::string_view> seen;
    for (const BatchProbe& file : files)
      if (file.ProbeKey && seen.insert(file.Key).second) State.Keys.emplace_back().Key = file.Key;
  }
  // Indexed once the keys' strings stay where they are.
  for (std::size_t i = 0; i < State.Keys.size(); ++i) State.KeyIndex.emplace(State.Keys[i].Key, i);
  const std::size_t keepOpen =
      std::min<std::size_t>(MaxProbedKeysOpen, std::max<std::size_t>(OpenFoldersAllowed() / 4, 1));
  std::atomic<std::size_t> kept{0};
  InPool(0, State.Keys.size(), [&](std::size_t i) {
    ProbedKey& probed = State.Keys[i];
    probed.Found = ProbeKeyFolder(top, probed.Key, probed.Opened, probed.Reason);
    // A folder beyond the share of descriptors is looked for again by the pass.
    if (probed.Found == KeyState::Folder && kept.fetch_add(1) >= keepOpen)
      CloseFolder(probed.Opened);
  });
  // The moves into folders that exist: a look-up of the name in each.
  std::vector<std::pair<PrefetchedDates*, const Folder*>> moves;
  for (const BatchProbe& file : files) {
    auto row = State.Rows.find(file.Name);
    if (row == State.Rows.end()) continue;
    const Folder* into = file.Open;
    if (auto key = State.KeyIndex.find(file.Key); !into && key != State.KeyIndex.end()) {
      const ProbedKey& probed = State.Keys[key->second];
      if (probed.Found == KeyState::Folder && probed.Opened.Descriptor >= 0) into = &probed.Opened;
    }
    if (!into) continue;
    PrefetchedDates& entry = State.Table[row->second];
    entry.IntoKey = file.Key;
    moves.emplace_back(&entry, into);
  }
  InPool(0, moves.size(), [&](std::size_t i) {
    PrefetchedDates& entry = *moves[i].first;
    std::string_view fileName = NamePart(entry.Name, NameDelimiters, LeadBytes);
    entry.Into = ProbeMove(from, entry.Name, moves[i].second, fileName, entry.IntoReason);
  });
}

std::optional<KeyState> TakeProbedKey(const std::string& key, Folder& folder, std::string& reason) {
  auto found = State.KeyIndex.find(key);
  if (found == State.KeyIndex.end()) return std::nullopt;
  ProbedKey& probed = State.Keys[found->second];
  // A folder found is handed over once; what stood in the way, or that
  // nothing stood there, a dry run sees again each time it asks.
  if (probed.Found == KeyState::Folder) {
    if (probed.Taken || probed.Opened.Descriptor < 0) return std::nullopt;
    probed.Taken = true;
    folder = probed.Opened;
    probed.Opened.Descriptor = -1;
  } else if (probed.Found == KeyState::Blocked) {
    reason = probed.Reason;
  }
  return probed.Found;
}

const PrefetchedDates* FindProbedFile(std::string_view name) {
  auto found = State.Rows.find(name);
  return found == State.Rows.end() ? nullptr : &State.Table[found->second];
}

bool CanCreateInOnce(const Folder& folder, std::string& reason) {
  if (State.How != Mode::Pool) return CanCreateIn(folder, reason);
  // A dry run changes nothing, so nothing the pass does can change whether
  // the folder takes a new subfolder (its rights, a read-only mount); only
  // another program could, and a dry run tells what it saw a moment before.
  if (!State.CreateAsked) {
    State.MayCreate = CanCreateIn(folder, State.CreateReason);
    State.CreateAsked = true;
  }
  if (!State.MayCreate) reason = State.CreateReason;
  return State.MayCreate;
}

const PrefetchedDates* FindPrefetchedDates(std::string_view name) {
  for (std::size_t i = State.Cursor; i < State.Table.size(); ++i) {
    if (State.Table[i].Name == name) {
      State.Cursor = i + 1;
      return &State.Table[i];
    }
  }
  return nullptr;
}

void ForgetReadAhead() {
  CloseProbedKeys();
  State = ReadAheadState();
}
