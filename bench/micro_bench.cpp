// The pure work murv does per entry, timed without the file system: the key
// rules, the separator search, the date pattern and the mask match. Beside
// the system calls of one move (microseconds), each of these should stay in
// the tens of nanoseconds.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "cli/runtime.h"
#include "platform/text.h"
#include "sorting/sorting.h"

namespace {

const std::string FolderText = "/home/user/Downloads";

/// A mix like the harness's folders: short and long names, upper and lower
/// case, no extension, a double extension, a dot-file, non-ASCII.
const std::vector<std::string> Names = {
    "IMG_20240612_184512.JPG",
    "report-2031.pdf",
    "notes",
    "backup-77.tar.gz",
    ".bashrc",
    "Song 12 - Live.mp3",
    "été-photo.png",
    "a.txt",
    "Makefile",
    "Screenshot 2024-06-01 at 10.15.22.png",
    "data_0042.csv",
    "video.MP4",
};

std::vector<std::string> EntryPaths() {
  std::vector<std::string> paths;
  for (const std::string& name : Names) paths.push_back(FolderText + "/" + name);
  return paths;
}

void BM_FindLastSeparator(benchmark::State& state) {
  const std::vector<std::string> paths = EntryPaths();
  const LeadByteSet noLeadBytes;
  const LeadByteSet cp932 = MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});
  const LeadByteSet& leadBytes = state.range(0) ? cp932 : noLeadBytes;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindLastSeparator(paths[i], "/", leadBytes));
    if (++i == paths.size()) i = 0;
  }
}
BENCHMARK(BM_FindLastSeparator)->ArgName("doubleByte")->Arg(0)->Arg(1);

void BM_ExtensionKeyFor(benchmark::State& state) {
  const std::vector<std::string> paths = EntryPaths();
  const LeadByteSet noLeadBytes;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtensionKeyFor(paths[i], "./", noLeadBytes));
    if (++i == paths.size()) i = 0;
  }
}
BENCHMARK(BM_ExtensionKeyFor);

void BM_FirstCharKey(benchmark::State& state) {
  const Folder none;
  std::string key;
  std::size_t i = 0;
  for (auto _ : state) {
    FirstCharKey(none, Names[i], key);
    benchmark::DoNotOptimize(key.data());
    if (++i == Names.size()) i = 0;
  }
}
BENCHMARK(BM_FirstCharKey);

/// The pure half of the date key on Linux: unpack the stamp, write the
/// locale's format with the C library, turn "/" into ".".
void BM_DateKeyStrftime(benchmark::State& state, const char* format) {
  const std::uint32_t stamp = PackDosDateTime(2011, 12, 6, 14, 5, 32);
  for (auto _ : state) {
    DateTime date = StampToDateTime(stamp);
    benchmark::DoNotOptimize(DateFolderName(
        FormatCDate(format, date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second)));
  }
}
BENCHMARK_CAPTURE(BM_DateKeyStrftime, en_US, "%m/%d/%Y");
BENCHMARK_CAPTURE(BM_DateKeyStrftime, de_DE, "%d.%m.%Y");

/// The same on Windows, where the locale gives a short date pattern.
void BM_DateKeyText(benchmark::State& state, const char* pattern) {
  LocaleDateSettings settings;
  const LeadByteSet noLeadBytes;
  const std::uint32_t stamp = PackDosDateTime(2011, 12, 6, 14, 5, 32);
  for (auto _ : state) {
    DateTime date = StampToDateTime(stamp);
    benchmark::DoNotOptimize(
        DateFolderName(RenderDatePattern(pattern, date, settings, noLeadBytes)));
  }
}
BENCHMARK_CAPTURE(BM_DateKeyText, en_US, "MM/dd/yyyy");
BENCHMARK_CAPTURE(BM_DateKeyText, de_DE, "dd.MM.yyyy");
BENCHMARK_CAPTURE(BM_DateKeyText, long_names, "dddd, d MMMM yyyy");

/// The local-time conversion the date key makes for each file.
void BM_PackLocalTime(benchmark::State& state) {
  std::int64_t instant = 1323180332;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PackLocalTime(instant));
    instant += 3600;
  }
}
BENCHMARK(BM_PackLocalTime);

void BM_MaskMatch(benchmark::State& state, const char* mask) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fnmatch(mask, Names[i].c_str(), FNM_NOESCAPE));
    if (++i == Names.size()) i = 0;
  }
}
BENCHMARK_CAPTURE(BM_MaskMatch, star, "*");
BENCHMARK_CAPTURE(BM_MaskMatch, star_dot_jpg, "*.JPG");
BENCHMARK_CAPTURE(BM_MaskMatch, class_and_query, "[a-m]*.??g");

/// The text the pass composes for one file: its key and its report line,
/// into buffers kept across files as the pass keeps them.
void BM_ComposeLine(benchmark::State& state) {
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& name = Names[i];
    std::string key = ExtensionKeyFor(name, "./", LeadByteSet());
    line.assign("file: ").append(name).append(" moved to: ").append(FolderText).append(1, '/');
    line.append(key).append(1, '/');
    benchmark::DoNotOptimize(line.data());
    if (++i == Names.size()) i = 0;
  }
}
BENCHMARK(BM_ComposeLine);

}  // namespace

int main(int argc, char** argv) {
  // The user's locale and time zone, as murv runs under them.
  StartRuntime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
