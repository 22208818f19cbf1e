// The date key's sources and patterns, run against the built program on
// folders of photos made at test time: the date a photo was taken, the
// modification time, the creation date, and the order they are tried in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "e2e_support.h"
#include "photo_fixtures.h"

namespace fs = std::filesystem;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::TempFolder;
using fixtures::ImageKind;
using fixtures::MakeImage;
using fixtures::PhotoTaken;
using Tree = std::map<std::string, std::string>;

namespace {

const std::string Heading = "Processing, sort by file creation date *...\n";

// 6 December 2011, 13:05:32 UTC, and 2 January 2016, 12:00 UTC.
constexpr time_t December2011 = 1323176732;
constexpr time_t January2016 = 1451736000;

void SetModified(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// A run without a journal in `timeZone` and the C locale, unless the
/// environment given says otherwise.
e2e::RunResult Sort(const TempFolder& folder, std::vector<std::string> options,
                    std::vector<std::string> environment = {}) {
  environment.push_back("TZ=UTC0");
  environment.push_back("LC_ALL=C");
  RunOptions run;
  // The first of a name counts, so the caller's settings win.
  for (const std::string& setting : environment) {
    std::string name = setting.substr(0, setting.find('='));
    bool taken = false;
    for (const std::string& kept : run.Environment)
      taken = taken || kept.substr(0, kept.find('=')) == name;
    if (!taken) run.Environment.push_back(setting);
  }
  options.insert(options.end(), {folder.Text(), "*", "-d"});
  return RunMurv(options, run);
}

/// The report of a pass that moved each file of `keys` with a key into it,
/// in the listing order `order`; a file with an empty key stays.
std::string Report(const TempFolder& folder, const std::vector<std::string>& order,
                   const std::map<std::string, std::string>& keys) {
  std::string out = Heading;
  for (const std::string& name : order) {
    auto found = keys.find(name);
    if (found != keys.end() && !found->second.empty())
      out += "file: " + name + " moved to: " + folder.Text() + "/" + found->second + "/\n";
  }
  return out + "Finished !\n";
}

/// The files of `keys` that stay, as the lines that say so, and their count.
std::string Stays(const std::vector<std::string>& order,
                  const std::map<std::string, std::string>& keys, const std::string& sources) {
  std::vector<std::string> staying;
  for (const auto& [name, key] : keys)
    if (key.empty()) staying.push_back(name);
  if (staying.empty()) return "";
  return e2e::NotMovedLines(order, staying, "no date from " + sources) +
         e2e::StayedCount(staying.size(), keys.size());
}

/// The tree after a pass that moved each file of `contents` into its key.
Tree Sorted(const std::map<std::string, std::string>& contents,
            const std::map<std::string, std::string>& keys) {
  Tree tree;
  for (const auto& [name, content] : contents) {
    const std::string& key = keys.at(name);
    if (key.empty()) {
      tree[name] = content;
    } else {
      tree[key + "/"] = "";
      tree[key + "/" + name] = content;
    }
  }
  return tree;
}

/// The creation day of `path` in UTC as yyyy-MM-dd: its birth time where
/// the file system keeps one, else its modification time.
std::string CreatedInUtc(const fs::path& path) {
  struct statx status;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &status) != 0)
    return "?";
  time_t seconds =
      (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
  struct tm day;
  gmtime_r(&seconds, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

TEST(DateSources, AreTriedInTheOrderGivenUntilOneGivesADate) {
  const std::string photo = PhotoTaken("2011:12:05 10:30:00");
  const std::map<std::string, std::string> contents = {{"photo.jpg", photo},
                                                       {"notes.txt", "notes"}};
  // "created" stands for the creation day, which is today where the file
  // system keeps birth times.
  struct Case {
    std::string sources;
    std::string photoKey, notesKey;  // empty: the file stays
  };
  const Case cases[] = {
      {"taken", "2011-12-05", ""},
      {"taken,modified", "2011-12-05", "2016-01-02"},
      {"modified", "2011-12-06", "2016-01-02"},
      {"modified,taken", "2011-12-06", "2016-01-02"},
      {"taken,created", "2011-12-05", "created"},
      {"created", "created", "created"},
      {"created,modified", "created", "created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources);
    TempFolder folder;
    for (const auto& [name, content] : contents) folder.Write(name, content);
    SetModified(folder.Path() / "photo.jpg", December2011);
    SetModified(folder.Path() / "notes.txt", January2016);
    const std::vector<std::string> order = e2e::ListingOrder(folder.Path());
    std::map<std::string, std::string> keys = {{"photo.jpg", c.photoKey},
                                               {"notes.txt", c.notesKey}};
    for (auto& [name, key] : keys)
      if (key == "created") key = CreatedInUtc(folder.Path() / name);
    e2e::RunResult result =
        Sort(folder, {"--date-source", c.sources, "--date-format", "yyyy-MM-dd"});
    EXPECT_EQ(result.Out, Report(folder, order, keys));
    EXPECT_EQ(result.Err, Stays(order, keys, c.sources));
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), Sorted(contents, keys));
  }
}

TEST(DateTaken, WithoutItsLibraryModuleNothingMovesAndTheRunSaysWhereItLooked) {
  // A copy of the program with no module beside it nor in a library folder
  // next to it: every photo would go by the next source, into a wrong day.
  const fs::path installed = fs::path(MURV_MODULE_INSTALL_FOLDER) / "murv-exiv2.so";
  if (fs::exists(installed))
    GTEST_SKIP() << "a copy finds the module installed on this machine at " << installed;
  TempFolder lone;
  fs::copy_file(e2e::ProgramPath(), lone.Path() / "murv");
  const std::map<std::string, std::string> contents = {
      {"photo.jpg", PhotoTaken("2011:12:05 10:30:00")},
      {"other.jpg", PhotoTaken("2016:01:02 09:00:00")}};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--date-source", "taken"},
        std::vector<std::string>{"--date-source", "modified,taken"},
        std::vector<std::string>{"-n", "--date-source", "taken,modified"}}) {
    SCOPED_TRACE(options.back());
    TempFolder folder;
    for (const auto& [name, content] : contents) folder.Write(name, content);
    RunOptions run;
    run.Program = (lone.Path() / "murv").string();
    run.Environment = {"TZ=UTC0", "LC_ALL=C"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--date-format", "yyyy-MM-dd", folder.Text(), "*", "-d"});
    e2e::RunResult result = RunMurv(args, run);
    EXPECT_EQ(result.Out, "");
    const std::string notice = "murv: no date taken can be read: murv-exiv2.so is in none of " +
                               lone.Text() + "/, " + lone.Path().parent_path().string() +
                               "/lib/murv/modules/ and " + MURV_MODULE_INSTALL_FOLDER +
                               "/; nothing was moved\n";
    EXPECT_EQ(result.Err, notice);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(folder.Tree(), Tree(contents.begin(), contents.end()));
  }
}

TEST(DateTaken, ACopyOfTheProgramFindsItsModuleBesideItOrInItsLibraryFolder) {
  // Beside the program as in the build tree; in lib/murv/modules as a murv
  // installed under another prefix keeps it.
  for (const std::string& place : {std::string("bin"), std::string("lib/murv/modules")}) {
    SCOPED_TRACE(place);
    TempFolder prefix;
    prefix.MakeFolder("bin");
    prefix.MakeFolder(place);
    fs::copy_file(e2e::ProgramPath(), prefix.Path() / "bin" / "murv");
    fs::copy_file(fs::path(e2e::ProgramPath()).parent_path() / "murv-exiv2.so",
                  prefix.Path() / place / "murv-exiv2.so", fs::copy_options::overwrite_existing);
    TempFolder folder;
    folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
    RunOptions run;
    run.Program = (prefix.Path() / "bin" / "murv").string();
    run.Environment = {"TZ=UTC0", "LC_ALL=C"};
    e2e::RunResult result = RunMurv({"--no-journal", "--date-source", "taken", "--date-format",
                                     "yyyy-MM-dd", folder.Text(), "*", "-d"},
                                    run);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(folder.Tree(), (Tree{{"2011-12-05/", ""},
                                   {"2011-12-05/photo.jpg", PhotoTaken("2011:12:05 10:30:00")}}));
  }
  // The program in the build finds its module: a photo goes by its date taken.
  TempFolder folder;
  folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  e2e::RunResult result =
      Sort(folder, {"--no-journal", "--date-source", "taken", "--date-format", "yyyy-MM-dd"});
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(folder.Tree(), (Tree{{"2011-12-05/", ""},
                                 {"2011-12-05/photo.jpg", PhotoTaken("2011:12:05 10:30:00")}}));
}

TEST(DateTaken, ExivIsNoLibraryThatTheProgramLoadsAtItsStart) {
  // The dynamic loader lists what it loads at the start, and runs nothing.
  RunOptions run;
  run.Environment = {"LD_TRACE_LOADED_OBJECTS=1"};
  e2e::RunResult result = RunMurv({"--version"}, run);
  EXPECT_NE(result.Out.find("libc.so"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("exiv2"), std::string::npos) << result.Out;
}

TEST(DateTaken, ItsModuleIsLoadedOnlyWhenADateTakenIsAskedFor) {
  // With LD_DEBUG=files the dynamic loader names on standard error each
  // library it loads, at the start or later.
  struct Case {
    std::vector<std::string> options;
    std::string sortSwitch;
    bool loads;
  };
  for (const Case& c : {Case{{}, "-t", false}, Case{{}, "-d", false},
                        Case{{"--date-source", "modified,created"}, "-d", false},
                        Case{{"--date-source", "taken,modified"}, "-d", true}}) {
    SCOPED_TRACE(c.sortSwitch + (c.options.empty() ? "" : " " + c.options[1]));
    TempFolder folder;
    folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
    std::vector<std::string> args = {"--no-journal"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {folder.Text(), "*", c.sortSwitch});
    RunOptions run;
    run.Environment = {"LD_DEBUG=files", "TZ=UTC0", "LC_ALL=C"};
    e2e::RunResult result = RunMurv(args, run);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err.find("murv-exiv2.so") != std::string::npos, c.loads) << result.Err;
  }
}

TEST(DateSources, CreatedAloneIsThePlainDateSwitch) {
  TempFolder plain, created;
  for (const TempFolder* folder : {&plain, &created}) {
    folder->Write("a.txt", "a");
    folder->Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  }
  e2e::RunResult expected = Sort(plain, {});
  e2e::RunResult result = Sort(created, {"--date-source", "created"});
  std::string out = result.Out;
  for (std::size_t at; (at = out.find(created.Text())) != std::string::npos;)
    out.replace(at, created.Text().size(), plain.Text());
  EXPECT_EQ(out, expected.Out);
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(created.Tree(), plain.Tree());
}

TEST(DateTaken, ComesFromTheContentsAndOnlyAUsableDateCounts) {
  const std::string jpeg = PhotoTaken("2011:12:05 10:30:00");
  const std::map<std::string, std::string> contents = {
      {"photo.jpg", jpeg},
      {"scan.tif",
       MakeImage(ImageKind::Tiff, {{"Exif.Photo.DateTimeOriginal", "2008:02:29 23:59:59"}})},
      {"screen.png",
       MakeImage(ImageKind::Png, {{"Exif.Photo.DateTimeOriginal", "2019:07:01 00:00:00"}})},
      // XMP only, with a zone: the day as it stands.
      {"edited.jpg",
       MakeImage(ImageKind::Jpeg, {{"Xmp.exif.DateTimeOriginal", "2021-03-04T23:06:07-09:00"}})},
      // A zero original: the time it was stored counts.
      {"digitized.jpg",
       MakeImage(ImageKind::Jpeg, {{"Exif.Photo.DateTimeOriginal", "0000:00:00 00:00:00"},
                                   {"Exif.Photo.DateTimeDigitized", "2010:01:02 03:04:05"}})},
      // When the shutter opened before when the picture was stored.
      {"shot.jpg",
       MakeImage(ImageKind::Jpeg, {{"Exif.Photo.DateTimeDigitized", "2015:02:02 10:00:00"},
                                   {"Exif.Photo.DateTimeOriginal", "2014:01:01 10:00:00"}})},
      // EXIF before XMP.
      {"both.jpg",
       MakeImage(ImageKind::Jpeg, {{"Exif.Photo.DateTimeOriginal", "2012:05:06 07:08:09"},
                                   {"Xmp.exif.DateTimeOriginal", "2013-01-01T00:00:00"}})},
      // Late in the evening where it was taken, whatever the zone of the run.
      {"evening.jpg", PhotoTaken("2011:12:31 23:30:00")},
      {"photo.txt", jpeg},
      {"zero.jpg", PhotoTaken("0000:00:00 00:00:00")},
      {"blank.jpg", PhotoTaken("    :  :     :  :  ")},
      {"february.jpg", PhotoTaken("2011:02:29 10:00:00")},
      {"month13.jpg", PhotoTaken("2011:13:01 10:00:00")},
      // Before the DOS span and after it: a date taken is any from 1826 on.
      {"early.jpg", PhotoTaken("1979:12:31 10:00:00")},
      {"daguerre.jpg", PhotoTaken("1826:06:01 12:00:00")},
      {"future.jpg", PhotoTaken("2150:01:02 03:04:05")},
      {"before.jpg", PhotoTaken("1825:12:31 23:59:59")},
      {"none.jpg", MakeImage(ImageKind::Jpeg, {})},
      {"text.jpg", "2011:12:05 10:30:00 DateTimeOriginal Exif"},
      {"cut.jpg", jpeg.substr(0, 40)},
      {"empty.jpg", ""},
  };
  const std::map<std::string, std::string> keys = {
      {"photo.jpg", "2011-12-05"},
      {"scan.tif", "2008-02-29"},
      {"screen.png", "2019-07-01"},
      {"edited.jpg", "2021-03-04"},
      {"digitized.jpg", "2010-01-02"},
      {"both.jpg", "2012-05-06"},
      {"shot.jpg", "2014-01-01"},
      {"evening.jpg", "2011-12-31"},
      {"photo.txt", "2011-12-05"},
      {"zero.jpg", ""},
      {"blank.jpg", ""},
      {"february.jpg", ""},
      {"month13.jpg", ""},
      {"early.jpg", "1979-12-31"},
      {"daguerre.jpg", "1826-06-01"},
      {"future.jpg", "2150-01-02"},
      {"before.jpg", ""},
      {"none.jpg", ""},
      {"text.jpg", ""},
      {"cut.jpg", ""},
      {"empty.jpg", ""},
  };
  TempFolder folder;
  for (const auto& [name, content] : contents) folder.Write(name, content);
  const std::vector<std::string> order = e2e::ListingOrder(folder.Path());
  e2e::RunResult result =
      Sort(folder, {"--date-source=taken", "--date-format=yyyy-MM-dd"}, {"TZ=UTC-14"});
  EXPECT_EQ(result.Out, Report(folder, order, keys));
  EXPECT_EQ(result.Err, Stays(order, keys, "taken"));
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(folder.Tree(), Sorted(contents, keys));
}

TEST(DateTaken, EveryYearFromTheFirstPhotographNamesItsFolderTheSameWay) {
  TempFolder folder;
  folder.Write("1826.jpg", PhotoTaken("1826:06:01 12:00:00"));
  folder.Write("1975.jpg", PhotoTaken("1975:06:30 12:00:00"));
  folder.Write("2011.jpg", PhotoTaken("2011:12:05 10:30:00"));
  // The locale's own short date (the C locale's "%x") for every year.
  e2e::RunResult result = Sort(folder, {"--date-source", "taken"});
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Status, 0);
  Tree tree = folder.Tree();
  EXPECT_EQ(tree.count("06.01.26/1826.jpg"), 1u);
  EXPECT_EQ(tree.count("06.30.75/1975.jpg"), 1u);
  EXPECT_EQ(tree.count("12.05.11/2011.jpg"), 1u);
}

TEST(DateTaken, AVideosCreationTimeIsShownInLocalTime) {
  // 13:05 UTC is the next day 14 hours east of Greenwich; a photo's EXIF
  // date beside it keeps its day.
  const struct {
    const char* zone;
    const char* day;
  } cases[] = {{"TZ=UTC0", "2011-12-06"}, {"TZ=UTC-14", "2011-12-07"}, {"TZ=UTC+14", "2011-12-05"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    TempFolder folder;
    folder.Write("clip.mov", fixtures::QuickTimeMovie(December2011));
    folder.Write("photo.jpg", PhotoTaken("2011:12:06 13:05:32"));
    e2e::RunResult result =
        Sort(folder, {"--date-source", "taken", "--date-format", "yyyy-MM-dd"}, {c.zone});
    EXPECT_EQ(result.Err, "");
    Tree tree = folder.Tree();
    EXPECT_EQ(tree.count(std::string(c.day) + "/clip.mov"), 1u);
    EXPECT_EQ(tree.count("2011-12-06/photo.jpg"), 1u);
  }
}

TEST(DateTaken, ADamagedMovieHasNoDate) {
  TempFolder folder;
  std::string movie = fixtures::QuickTimeMovie(December2011);
  // The movie and its header claim far more than the file holds: a reader
  // that believed them would read on past the end for a long time.
  std::string damaged = movie;
  damaged.replace(20, 4, std::string("\x00\x20\x00\x00", 4));
  damaged.replace(28, 4, std::string("\x9E\x00\x00\x6C", 4));
  folder.Write("clip.mov", damaged);
  folder.Write("cut.mov", movie.substr(0, 60));
  e2e::RunResult result = Sort(folder, {"--date-source", "taken"});
  EXPECT_EQ(result.Out, Heading + "Finished !\n");
  const std::vector<std::string> order = e2e::ListingOrder(folder.Path());
  EXPECT_EQ(result.Err, e2e::NotMovedLines(order, {"clip.mov", "cut.mov"}, "no date from taken") +
                            e2e::StayedCount(2, 2));
  EXPECT_EQ(folder.Tree().size(), 2u);
}

/// Writes a file of `file.Size` bytes with its parts at their offsets and
/// holes elsewhere, as truncate(1) leaves them.
void WriteSparse(const fs::path& path, const fixtures::SparseFile& file) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (const auto& [at, part] : file.Parts)
    ASSERT_EQ(pwrite(fd, part.data(), part.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(part.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(file.Size)), 0);
  close(fd);
}

/// The CPU seconds and the peak resident size in KiB of one run of murv
/// with `options` over `folder`, from getrusage of the child in a process
/// of its own, so that no other run's peak counts; false when it could not
/// be measured or the run failed.
bool UsageOfRun(const TempFolder& folder, const std::vector<std::string>& options, double& seconds,
                long& maxKiB) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  pid_t measurer = fork();
  if (measurer < 0) return false;
  if (measurer == 0) {
    close(channel[0]);
    e2e::RunResult result = Sort(folder, options);
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    char text[96];
    int length =
        std::snprintf(text, sizeof text, "%d %ld %ld", result.Status,
                      static_cast<long>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
                          static_cast<long>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec),
                      static_cast<long>(usage.ru_maxrss));
    if (write(channel[1], text, static_cast<std::size_t>(length)) != length) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  char text[96] = {};
  ssize_t got = read(channel[0], text, sizeof text - 1);
  close(channel[0]);
  int ended = 0;
  waitpid(measurer, &ended, 0);
  int status = -1;
  long micros = 0;
  if (got <= 0 || std::sscanf(text, "%d %ld %ld", &status, &micros, &maxKiB) != 3) return false;
  seconds = static_cast<double>(micros) / 1e6;
  return status == 0;
}

TEST(DateTaken, NoFileCostsMoreThanItsBudgetWhateverItClaims) {
  // A murv that would spin on a file is stopped by the CPU limit it
  // inherits, long before the suite's timeout.
  struct rlimit cpu;
  ASSERT_EQ(getrlimit(RLIMIT_CPU, &cpu), 0);
  cpu.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_CPU, &cpu), 0);
  const unsigned long long gib = 1ull << 30;
  using fixtures::LargeBoxHeader;
  using fixtures::MediaBox;
  // A movie whose sample description claims 0xFFFFFFFF entries.
  const std::string descriptions =
      MediaBox("stsd", std::string("\0\0\0\0\xFF\xFF\xFF\xFF", 8) + std::string(2400, '\x01'));
  const std::string counted = fixtures::QuickTimeMovie(
      December2011,
      MediaBox("trak", MediaBox("mdia", MediaBox("minf", MediaBox("stbl", descriptions)))));
  // A movie whose "moov" follows an "mdat" of 3 GiB.
  const std::string movieType = MediaBox("ftyp", std::string("isom\0\0\x02\0isommp41", 16));
  const std::string movie = fixtures::QuickTimeMovie(December2011);
  const std::string moov = movie.substr(movie.find("moov") - 4);
  fixtures::SparseFile late;
  late.Parts = {{0, movieType + LargeBoxHeader("mdat", 3 * gib)},
                {movieType.size() + 3 * gib, moov}};
  late.Size = movieType.size() + 3 * gib + moov.size();
  // A PNG whose text chunk claims 2 GiB, and a JPEG start marker before 4 GiB of zeros.
  fixtures::SparseFile png;
  png.Parts = {{0, std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) +
                       std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xDE", 17) +
                       std::string("\x7F\xFF\xFF\xFFtEXt", 8)}};
  png.Size = 33 + 8 + 2 * gib;
  fixtures::SparseFile zeros;
  zeros.Parts = {{0, "\xFF\xD8"}};
  zeros.Size = 4 * gib;
  const struct {
    const char* name;
    fixtures::SparseFile file;
    const char* key;
  } cases[] = {
      {"counted.mov", {counted.size(), {{0, counted}}}, "2011-12-06"},
      {"spaced.heic", fixtures::HeifImage("2019:08:10 11:12:13", 3 * gib), "2019-08-10"},
      {"late.mp4", late, "2011-12-06"},
      {"chunk.png", png, "2016-01-02"},
      {"zeros.jpg", zeros, "2016-01-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteSparse(folder.Path() / c.name, c.file);
    SetModified(folder.Path() / c.name, January2016);
    // A dry run reads the date as the sort does, and leaves the file for it.
    double seconds = 0;
    long maxKiB = 0;
    EXPECT_TRUE(UsageOfRun(folder, {"-n", "--date-source=taken,modified"}, seconds, maxKiB));
    e2e::RunResult result =
        Sort(folder, {"--date-source=taken,modified", "--date-format=yyyy-MM-dd"});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out, Heading + "file: " + c.name + " moved to: " + folder.Text() + "/" +
                              c.key + "/\nFinished !\n");
    // Far above the goal (50 ms and 16 MiB a file), so that a busy machine
    // never fails it; a reader that follows what the file claims takes
    // seconds and gigabytes.
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(maxKiB, 64 * 1024);
  }
}

TEST(DateTaken, APngOrWebPLargerThanTheReadBudgetKeepsTheDateAfterItsPicture) {
  // A WebP's EXIF follows the picture by its format; a PNG's may. With 2 MiB
  // of picture before it, the date lies past the first MiB read of a file.
  const std::string tiff =
      MakeImage(ImageKind::Tiff, {{"Exif.Photo.DateTimeOriginal", "2019:08:10 11:12:13"}});
  const std::string picture(2 << 20, '\x01');
  auto bigEndian = [](std::size_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
    return out;
  };
  auto littleEndian = [](std::size_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
    return out;
  };
  auto pngChunk = [&](const std::string& type, const std::string& data) {
    return bigEndian(data.size()) + type + data + std::string(4, '\0');
  };
  auto webpChunk = [&](const std::string& type, const std::string& data) {
    return type + littleEndian(data.size()) + data + std::string(data.size() % 2, '\0');
  };
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) +
                          pngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13)) +
                          pngChunk("IDAT", picture) + pngChunk("eXIf", tiff) + pngChunk("IEND", "");
  const std::string body = "WEBP" + webpChunk("VP8X", std::string("\x08\0\0\0\0\0\0\0\0\0", 10)) +
                           webpChunk("VP8L", picture) + webpChunk("EXIF", tiff);
  TempFolder folder;
  folder.Write("late.png", png);
  folder.Write("late.webp", "RIFF" + littleEndian(body.size()) + body);
  e2e::RunResult result = Sort(folder, {"--date-source", "taken", "--date-format", "yyyy-MM"});
  EXPECT_EQ(result.Err, "");
  Tree tree = folder.Tree();
  EXPECT_EQ(tree.count("2019-08/late.png"), 1u);
  EXPECT_EQ(tree.count("2019-08/late.webp"), 1u);
}

TEST(DateTaken, AFileThatShrinksWhileReadHasNoDateAndTheRunGoesOn) {
  TempFolder folder;
  folder.Write("a.jpg", PhotoTaken("2011:12:05 10:30:00"));
  folder.Write("b.jpg", PhotoTaken("2012:01:02 03:04:05"));
  const std::vector<std::string> order = e2e::ListingOrder(folder.Path());
  std::vector<std::string> names;
  for (const std::string& name : order)
    if (name != "." && name != "..") names.push_back(name);
  ASSERT_EQ(names.size(), 2u);
  // The first file read is emptied just before its first read.
  e2e::RunResult result =
      Sort(folder, {"--date-source", "taken", "--date-format", "yyyy"},
           {std::string("LD_PRELOAD=") + MURV_FAKE_FS, "ASAN_OPTIONS=verify_asan_link_order=0",
            "MURV_FAKE_SHRINK_AT_READ=1"});
  const std::string year = names[1] == "a.jpg" ? "2011" : "2012";
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(result.Out, Heading + "file: " + names[1] + " moved to: " + folder.Text() + "/" + year +
                            "/\nFinished !\n");
  EXPECT_EQ(result.Err,
            "file: " + names[0] + " not moved: no date from taken\n" + e2e::StayedCount(1, 2));
  Tree tree = folder.Tree();
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[names[0]], "");
  EXPECT_EQ(tree.count(year + "/" + names[1]), 1u);
}

TEST(DateTaken, AFileThatCannotBeReadSaysWhyAndTheNextSourceDatesIt) {
  TempFolder folder;
  folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  SetModified(folder.Path() / "photo.jpg", January2016);
  e2e::RunResult failed =
      Sort(folder, {"--date-source", "taken,modified", "--date-format", "yyyy"},
           {std::string("LD_PRELOAD=") + MURV_FAKE_FS, "ASAN_OPTIONS=verify_asan_link_order=0",
            "MURV_FAKE_READ_ERROR_AT=1"});
  EXPECT_EQ(failed.Err, "file: photo.jpg: date taken not read: Input/output error\n");
  EXPECT_EQ(failed.Out,
            Heading + "file: photo.jpg moved to: " + folder.Text() + "/2016/\nFinished !\n");
  EXPECT_EQ(failed.Status, 0);

  if (!e2e::CanRunAsNobody()) GTEST_SKIP() << "a file's permissions bind only a run as nobody";
  TempFolder shared;
  fs::permissions(shared.Path(), fs::perms(0777));
  shared.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  fs::permissions(shared.Path() / "photo.jpg", fs::perms(0));
  SetModified(shared.Path() / "photo.jpg", January2016);
  RunOptions options;
  options.AsNobody = true;
  options.Environment = {"TZ=UTC0", "LC_ALL=C"};
  e2e::RunResult denied = RunMurv({"--no-journal", "--date-source", "taken,modified",
                                   "--date-format", "yyyy", shared.Text(), "*", "-d"},
                                  options);
  EXPECT_EQ(denied.Err, "file: photo.jpg: date taken not read: Permission denied\n");
  EXPECT_EQ(denied.Out,
            Heading + "file: photo.jpg moved to: " + shared.Text() + "/2016/\nFinished !\n");
  EXPECT_EQ(denied.Status, 0);
}

TEST(DateTaken, ALinkIsNeverReadThrough) {
  TempFolder outside, folder;
  outside.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  fs::create_symlink(outside.Path() / "photo.jpg", folder.Path() / "link.jpg");
  SetModified(folder.Path() / "link.jpg", January2016);
  e2e::RunResult taken = Sort(folder, {"--date-source", "taken", "--date-format", "yyyy"});
  EXPECT_EQ(taken.Out, Heading + "Finished !\n");
  EXPECT_EQ(taken.Err, "file: link.jpg not moved: no date from taken\n" + e2e::StayedCount(1, 1));
  e2e::RunResult modified =
      Sort(folder, {"--date-source", "taken,modified", "--date-format", "yyyy"});
  EXPECT_EQ(modified.Out,
            Heading + "file: link.jpg moved to: " + folder.Text() + "/2016/\nFinished !\n");
  EXPECT_EQ(folder.Tree(),
            (Tree{{"2016/", ""}, {"2016/link.jpg@", outside.Text() + "/photo.jpg"}}));
}

TEST(DateSources, OnlyCreatedEndsTheRunForAFileWithoutADate) {
  // Without a birth time the creation date is the modification time, and
  // one before 1980 is no usable date.
  RunOptions options;
  std::vector<std::string> fake = {std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                                   "ASAN_OPTIONS=verify_asan_link_order=0", "MURV_FAKE_NO_BTIME=1"};
  for (const char* sources : {"taken,modified", "taken,created"}) {
    SCOPED_TRACE(sources);
    TempFolder folder;
    folder.Write("old.txt", "old");
    SetModified(folder.Path() / "old.txt", 315532799);  // 31 December 1979, 23:59:59 UTC
    e2e::RunResult result = Sort(folder, {"--date-source", sources}, fake);
    if (std::string(sources) == "taken,modified") {
      EXPECT_EQ(result.Status, 0);
      EXPECT_EQ(result.Err,
                "file: old.txt not moved: no date from taken,modified\n" + e2e::StayedCount(1, 1));
      EXPECT_EQ(result.Out, Heading + "Finished !\n");
    } else {
      EXPECT_EQ(result.Status, 1);
      EXPECT_EQ(result.Err.substr(0, result.Err.find('\n') + 1),
                "file: old.txt has no usable creation date\n");
      EXPECT_NE(result.Err.find("EConvertError"), std::string::npos) << result.Err;
    }
    EXPECT_EQ(folder.Tree(), (Tree{{"old.txt", "old"}}));
  }
}

TEST(DateFormat, SlashesBecomeDotsAndAPatternNamingNoSubfolderIsRefusedBeforeAnythingMoves) {
  TempFolder folder;
  folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
  const std::pair<const char*, std::string> refused[] = {
      {"\"\"", "an empty subfolder name"},
      {"'.'", "the subfolder name ., which is no subfolder"},
      {".", "the subfolder name ., which is no subfolder"},
      {"/", "the subfolder name ., which is no subfolder"},
      {"'..'", "the subfolder name .., which is no subfolder"},
      {"..", "the subfolder name .., which is no subfolder"},
      {"//", "the subfolder name .., which is no subfolder"},
      {"'.'\"\".", "the subfolder name .., which is no subfolder"},
  };
  for (const auto& [pattern, why] : refused) {
    SCOPED_TRACE(pattern);
    e2e::RunResult result = Sort(folder, {"--date-source", "taken", "--date-format", pattern});
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "murv: --date-format gives " + why + "; see murv --help\n");
    EXPECT_EQ(folder.Tree().size(), 1u);
  }
  e2e::RunResult slashed =
      Sort(folder, {"--date-source", "taken", "--date-format", "yyyy/MM' 'd/M"});
  EXPECT_EQ(slashed.Out, Heading + "file: photo.jpg moved to: " + folder.Text() +
                             "/2011.12 5.12/\nFinished !\n");
  EXPECT_EQ(folder.Tree().count("2011.12 5.12/photo.jpg"), 1u);
}

TEST(DateFormat, MonthNamesComeFromTheUserLocale) {
  const struct {
    const char* locale;
    const char* key;
  } cases[] = {
      {"LC_ALL=C", "December 2011, Dec"},
      {"LC_ALL=de_DE.UTF-8", "Dezember 2011, Dez"},
      {"LC_ALL=fr_FR.UTF-8",
       "d\xC3\xA9"
       "cembre 2011, d\xC3\xA9"
       "c."},
      // The names follow the time settings, not the rest of the locale.
      {"LC_TIME=de_DE.UTF-8", "Dezember 2011, Dez"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    TempFolder folder;
    folder.Write("photo.jpg", PhotoTaken("2011:12:05 10:30:00"));
    std::vector<std::string> environment = {c.locale};
    if (std::string(c.locale).rfind("LC_TIME", 0) == 0)
      environment = {"LC_ALL=", c.locale, "LANG=C"};
    e2e::RunResult result =
        Sort(folder, {"--date-source", "taken", "--date-format", "MMMM yyyy, MMM"}, environment);
    EXPECT_EQ(result.Out, Heading + "file: photo.jpg moved to: " + folder.Text() + "/" + c.key +
                              "/\nFinished !\n");
  }
}

/// A folder of photos, a file without any date and a file that `taken`
/// does not date, as a photo library copied from elsewhere looks.
void FillLibrary(const TempFolder& folder) {
  folder.Write("2008.jpg", PhotoTaken("2008:07:14 12:00:00"));
  folder.Write("2019.jpg", PhotoTaken("2019:01:01 08:00:00"));
  folder.Write("2021.jpg", PhotoTaken("2021:10:31 18:00:00"));
  folder.Write("2021-b.jpg", PhotoTaken("2021:10:02 18:00:00"));
  folder.Write("plain.jpg", MakeImage(ImageKind::Jpeg, {}));
  folder.MakeFolder("2021-10");
  folder.Write("2021-10/2021-b.jpg", "already there");
}

TEST(DateSources, ADryRunSaysWhatTheRealRunDoes) {
  TempFolder folder;
  FillLibrary(folder);
  const Tree before = folder.Tree();
  const std::vector<std::string> options = {"--date-source", "taken", "--date-format", "yyyy-MM"};
  std::vector<std::string> preview = options;
  preview.insert(preview.begin(), "-n");
  e2e::RunResult dry = Sort(folder, preview);
  EXPECT_EQ(folder.Tree(), before);
  e2e::RunResult real = Sort(folder, options);
  const std::string last = "Finished !\n";
  ASSERT_GE(real.Out.size(), last.size());
  EXPECT_EQ(dry.Out, real.Out.substr(0, real.Out.size() - last.size()) +
                         "Finished ! (dry run: nothing was moved)\n");
  EXPECT_EQ(dry.Err, real.Err);
  EXPECT_NE(real.Err.find("file: plain.jpg not moved: no date from taken\n"), std::string::npos);
  EXPECT_NE(real.Err.find("file: 2021-b.jpg not moved: "), std::string::npos);
  EXPECT_EQ(folder.Tree().count("2021-10/2021.jpg"), 1u);
}

TEST(DateSources, ASortByTakenIsUndone) {
  TempFolder folder;
  FillLibrary(folder);
  const Tree before = folder.Tree();
  RunOptions options;
  options.Environment = {"TZ=UTC0", "LC_ALL=C"};
  e2e::RunResult sorted = RunMurv(
      {"--date-source", "taken,modified", "--date-format", "yyyy", folder.Text(), "*", "-d"},
      options);
  ASSERT_EQ(sorted.Status, 0) << sorted.Err;
  EXPECT_EQ(folder.Tree().count("2008/2008.jpg"), 1u);
  e2e::RunResult undone = RunMurv({"--undo", folder.Text()}, options);
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(folder.Tree(), before);
}

}  // namespace
