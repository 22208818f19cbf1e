#include "sorting/prefetch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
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

enum class Mode { Undecided, Serial, Pool };

struct ReadAheadState {
  bool Started = false;
  Mode How = Mode::Undecided;
  unsigned Workers = PoolSize;
  std::vector<PrefetchedDates> Table;
  std::size_t Cursor = 0;   // the entry after the last one found
  std::size_t Covered = 0;  // listing index after the last one read ahead
  std::vector<std::size_t> Work;
} State;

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
void ReadEntry(const Folder& folder, FileList& list, std::size_t index, PrefetchedDates& entry,
               bool dates) {
  try {
    if (KindAt(list, index) == EntryKind::Unknown) {
      bool isFolder = IsFolderEntry(folder, entry.Name, EntryKind::Unknown);
      // Each worker writes its own entries' bytes, which no other touches.
      list.Kinds[index] = isFolder ? EntryKind::Folder : EntryKind::File;
      if (isFolder) return;
    }
    if (!dates) return;
    for (DateSource source : DateChoice.Sources) {
      std::string& problem = entry.Problems[entry.Read];
      problem.clear();
      std::uint64_t stamp = ReadDateSource(source, folder, entry.Name, problem);
      entry.Stamps[entry.Read++] = stamp;
      // The date key stops here too: at the first date, or at `created`.
      if (stamp != NoTakenDate || source == DateSource::Created) break;
    }
  } catch (...) {
    entry.Read = 0;
  }
}

/// Reads the entries of the table from `first` on, one at a time, until
/// SampleSize were read; true when they waited long enough for a pool.
bool SampleIsSlow(const Folder& folder, FileList& list, std::size_t& first, bool dates) {
  std::size_t last = std::min(State.Table.size(), first + SampleSize);
  std::size_t sampled = last - first;
  auto wallStart = std::chrono::steady_clock::now();
  std::clock_t cpuStart = std::clock();
  for (; first < last; ++first)
    ReadEntry(folder, list, State.Work[first], State.Table[first], dates);
  auto wall = std::chrono::steady_clock::now() - wallStart;
  auto cpu =
      std::chrono::duration<double>(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
  return wall - std::chrono::duration_cast<std::chrono::steady_clock::duration>(cpu) >
         WaitWorthAPool * sampled;
}

/// Reads the entries of the table from `first` on with the pool; the
/// calling thread is one of its workers.
void ReadWithPool(const Folder& folder, FileList& list, std::size_t first, bool dates) {
  std::atomic<std::size_t> next{first};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < State.Table.size();)
      ReadEntry(folder, list, State.Work[i], State.Table[i], dates);
  };
  std::size_t left = State.Table.size() - first;
  std::vector<std::thread> workers;
  for (std::size_t n = 1; n < std::min<std::size_t>(State.Workers, left); ++n) {
    try {
      workers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads than asked for: those there share the work
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

void ReadAhead(const Folder& folder, FileList& list, std::size_t index, std::size_t count,
               bool dates) {
  if (index < State.Covered) return;
  if (!State.Started) StartState();
  State.Table.clear();
  State.Work.clear();
  State.Cursor = 0;
  std::size_t end = std::min(list.Ends.size(), index + count);
  State.Covered = end;
  if (State.How == Mode::Serial) return;
  for (std::size_t i = index; i < end; ++i) {
    EntryKind kind = KindAt(list, i);
    if (kind == EntryKind::Folder || kind == EntryKind::Unwritable) continue;
    if (kind != EntryKind::Unknown && !dates) continue;
    State.Work.push_back(i);
    State.Table.emplace_back().Name = NameAt(list, i);
  }
  if (State.Table.empty()) return;
  // The imaging library is loaded before the workers start, never by them.
  if (dates && std::find(DateChoice.Sources.begin(), DateChoice.Sources.end(), DateSource::Taken) !=
                   DateChoice.Sources.end())
    CaptureDateProblem();
  std::size_t first = 0;
  if (State.How == Mode::Undecided) {
    State.How = SampleIsSlow(folder, list, first, dates) ? Mode::Pool : Mode::Serial;
    if (State.How == Mode::Serial) {
      State.Table.resize(first);
      return;
    }
  }
  if (first < State.Table.size()) ReadWithPool(folder, list, first, dates);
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

void ForgetReadAhead() { State = ReadAheadState(); }
