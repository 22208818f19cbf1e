// The dates of a batch read by a pool of workers, run against the built
// program: whatever the pool reads and in whatever order its reads end,
// every stream, the tree and the journal are those of the pass that reads
// one file at a time. The preloaded fake file system makes reads slow,
// makes some fail and counts how many were under way at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e_support.h"
#include "photo_fixtures.h"

namespace fs = std::filesystem;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

// 6 December 2011, 13:05:32 UTC, and a day's seconds.
constexpr time_t December2011 = 1323176732;
constexpr time_t Day = 86400;

void SetModified(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Writes `name` into `folder` with `content`, modified `days` after December2011.
void Put(const fs::path& folder, const std::string& name, const std::string& content, int days) {
  fs::create_directories((folder / name).parent_path());
  std::ofstream(folder / name, std::ios::binary) << content;
  SetModified(folder / name, December2011 + days * Day);
}

/// Everything a run did: its streams, status, tree and journal.
struct Outcome {
  e2e::RunResult Result;
  Tree After;
  std::string Journal;
  e2e::RunResult Undo;  // after a real run
  Tree AfterUndo;
};

/// Every entry below `folder`, as TempFolder::Tree gives it.
Tree TreeOf(const fs::path& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string relative = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      tree[relative + "@"] = fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative + "/"] = "";
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream content;
      content << file.rdbuf();
      tree[relative] = content.str();
    }
  }
  return tree;
}

/// The journal's lines without what differs from one making of the same
/// folder to the next: the folder's identity, the time and file numbers.
std::string ComparableJournal(const fs::path& home) {
  std::string text;
  if (!fs::exists(home / "murv")) return text;
  for (const auto& entry : fs::directory_iterator(home / "murv")) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind("identity\t", 0) == 0 || line.rfind("time\t", 0) == 0) continue;
      if (line.rfind("M\t", 0) == 0 || line.rfind("C\t", 0) == 0)
        line = line.substr(0, line.rfind('\t'));
      text += line + "\n";
    }
  }
  return text;
}

/// One folder to sort and how: `make` fills it, `options` come before the
/// folder and `fake` sets the fake file system.
struct Case {
  Case(std::string name, std::function<void(const fs::path&)> make,
       std::vector<std::string> options, std::string sortSwitch = "-d",
       std::vector<std::string> fake = {})
      : Name(std::move(name)),
        Make(std::move(make)),
        Options(std::move(options)),
        Switch(std::move(sortSwitch)),
        Fake(std::move(fake)) {}
  std::string Name;
  std::function<void(const fs::path&)> Make;
  std::vector<std::string> Options;
  std::string Switch;
  std::vector<std::string> Fake;
  std::string Limit;    // a prlimit option the run is made under
  bool Nobody = false;  // as root: run as the user nobody, whom a folder's rights bind
};

/// Makes the case's folder afresh at `folder` and sorts it with `workers`.
Outcome SortCase(const Case& c, const fs::path& folder, const fs::path& home,
                 const std::string& workers) {
  fs::remove_all(folder);
  fs::remove_all(home);
  fs::create_directories(folder);
  fs::create_directories(home);
  c.Make(folder);
  RunOptions run;
  if (c.Nobody) {
    // Every user reaches the folder; the journals go where nobody writes.
    fs::permissions(folder.parent_path(), fs::perms(0755));
    fs::permissions(home, fs::perms(0777));
    run.AsNobody = true;
  }
  run.Environment = {"TZ=UTC0", "LC_ALL=C", "XDG_STATE_HOME=" + home.string(),
                     std::string("LD_PRELOAD=") + MURV_FAKE_FS,
                     // A sanitized murv insists on its runtime coming first.
                     "ASAN_OPTIONS=verify_asan_link_order=0", "MURV_FAKE_NO_BTIME=1",
                     "MURV_TEST_WORKERS=" + workers};
  run.Environment.insert(run.Environment.end(), c.Fake.begin(), c.Fake.end());
  std::vector<std::string> arguments = c.Options;
  arguments.insert(arguments.end(), {folder.string(), "*", c.Switch});
  Outcome outcome;
  if (!c.Limit.empty()) {
    RunOptions limited = run;
    limited.Program = "prlimit";
    arguments.insert(arguments.begin(), {c.Limit, e2e::ProgramPath()});
    outcome.Result = RunMurv(arguments, limited);
  } else {
    outcome.Result = RunMurv(arguments, run);
  }
  outcome.After = TreeOf(folder);
  outcome.Journal = ComparableJournal(home);
  if (std::find(c.Options.begin(), c.Options.end(), "-n") == c.Options.end()) {
    outcome.Undo = RunMurv({"--undo", folder.string()}, run);
    outcome.AfterUndo = TreeOf(folder);
  }
  return outcome;
}

/// A folder of photos with dates taken, files without metadata and ones
/// whose metadata is damaged, each modified on a day of its own.
void Photos(const fs::path& folder) {
  for (int i = 0; i < 40; ++i) {
    std::string day = std::to_string(10 + i % 18);
    Put(folder, "IMG_" + std::to_string(1000 + i) + ".jpg",
        fixtures::PhotoTaken("2019:03:" + day + " 08:00:00"), i);
    Put(folder, "note" + std::to_string(i) + ".txt", "note", i % 7);
  }
  // XMP is read by a toolkit that every worker shares.
  for (int i = 0; i < 12; ++i)
    Put(folder, std::string("xmp").append(std::to_string(i)).append(".png"),
        fixtures::MakeImage(
            fixtures::ImageKind::Png,
            {{"Xmp.exif.DateTimeOriginal", "2020-07-1" + std::to_string(i % 10) + "T09:00:00"}}),
        i);
  Put(folder, "broken.jpg", "\xFF\xD8\xFF\xE1 not a photo", 3);
  Put(folder, "movie.mov", fixtures::QuickTimeMovie(1500000000), 4);
  fs::create_directories(folder / "old");
}

/// A folder of more files than one batch holds, dated over a few weeks.
void ManyFiles(const fs::path& folder) {
  for (int i = 0; i < 2500; ++i) Put(folder, std::to_string(i).append(".dat"), "", i % 23);
}

/// Names that differ only in case, keys met in several cases, and names
/// that are taken in the subfolders already.
void Clashes(const fs::path& folder) {
  for (const char* name : {"apple.txt", "Apple.TXT", "banana.jpg", "BANANA.jpg", "cherry"})
    Put(folder, name, name, 1);
  Put(folder, "Dec-2011/apple.txt", "earlier", 0);
  Put(folder, "DEC-2011/banana.jpg", "earlier", 0);
  Put(folder, "a/apple.txt", "earlier", 0);
  for (int i = 0; i < 30; ++i) Put(folder, std::string("x").append(std::to_string(i)), "", i % 3);
  // A link counts as what it leads to, which only a stat tells.
  fs::create_directory_symlink("Dec-2011", folder / "to-folder");
  fs::create_symlink("cherry", folder / "to-file");
  fs::create_symlink("nowhere", folder / "dangling");
}

/// Files whose subfolders are there already, with names taken in them,
/// twins among them, more than one batch of files and more subfolders
/// than the pass keeps open at a low descriptor limit.
void Taken(const fs::path& folder) {
  // Keys of the date pattern "yyyy-MM-dd": 20 days from 6 December 2011.
  for (int i = 0; i < 1100; ++i) Put(folder, std::to_string(i).append(".dat"), "x", i % 20);
  for (int day = 6; day < 26; day += 2) {
    std::string key = "2011-12-" + std::to_string(day);
    Put(folder, key + "/" + std::to_string(day - 6) + ".dat", "earlier", 0);
    Put(folder, key + "/" + std::to_string(day + 14) + ".dat", "x", 0);
  }
}

/// Subfolders with names taken in them, a twin among them; subfolders the
/// fake file system can make unreadable ("gif", "u"); under -a, files
/// whose key is their own name and a key taken by a link.
void Blocked(const fs::path& folder) {
  // Under -t "jpg" and the like leave for noExt/, and their names are free
  // for the subfolders of the files after them.
  for (const char* name :
       {"a.jpg", "b.png", "c.txt", "cat.txt", "d.gif", "e.gif", "g", "h", "kiwi.txt",
        "umbrella.txt", "jpg", "png", "mov", "x.mov", "doc", "y.doc"})
    Put(folder, name, name, 0);
  for (const char* name : {"txt/c.txt", "c/c.txt"}) Put(folder, name, "other", 0);
  Put(folder, "e/e.gif", "e.gif", 0);
  for (const char* name : {"gif", "f", "u"}) fs::create_directories(folder / name);
  fs::create_directory_symlink("f", folder / "k");
}

/// Photos in a folder that nobody may write to, or may only add to (the
/// sticky bit keeps another user's files in place).
void NotWritable(const fs::path& folder) {
  Photos(folder);
  fs::permissions(folder, fs::perms(0755));
}
void Sticky(const fs::path& folder) {
  Photos(folder);
  fs::create_directories(folder / "03.10.19");
  fs::permissions(folder / "03.10.19", fs::perms(0777));
  fs::permissions(folder, fs::perms(01777));
}

/// A tree whose files meet in a subfolder that is there already: the
/// second of two files of one name finds it taken by the first.
void TreeTaken(const fs::path& folder) {
  for (const char* name : {"1.dat", "sub/1.dat", "sub/2.dat", "2.dat", "2011-12-06/keep.dat"})
    Put(folder, name, name, 0);
}

/// A folder nobody may write to, with a subfolder everyone may: its files
/// could leave it, but no subfolder for them can be made.
void NotWritableTree(const fs::path& folder) {
  for (int i = 0; i < 20; ++i) Put(folder, "sub/" + std::to_string(i) + ".txt", "x", i % 3);
  fs::permissions(folder / "sub", fs::perms(0777));
  NotWritable(folder);
}

const std::vector<std::string> NoDate = {"MURV_FAKE_UNREADABLE=note3.txt"};

std::vector<Case> Cases() {
  const std::string slow = "MURV_FAKE_SLOW_READ_OF=IMG_1002.jpg";
  return {
      {"created", Photos, {}},
      {"created, dry run", Photos, {"-n"}},
      {"taken,modified", Photos, {"--date-source", "taken,modified"}},
      {"taken", Photos, {"--date-source", "taken"}},
      {"modified,taken", Photos, {"--date-source", "modified,taken"}},
      {"taken,created, pattern",
       Photos,
       {"--date-source", "taken,created", "--date-format", "yyyy-MMM"}},
      {"taken,modified, a photo that hangs",
       Photos,
       {"--date-source", "taken,modified"},
       "-d",
       {slow}},
      {"taken,modified, a file that cannot be read",
       Photos,
       {"--date-source", "taken,modified"},
       "-d",
       NoDate},
      {"taken,created, a file that cannot be read ends the run",
       Photos,
       {"--date-source", "taken,created"},
       "-d",
       NoDate},
      {"created, a file that cannot be read ends the run", Photos, {}, "-d", NoDate},
      {"created, past one batch", ManyFiles, {}},
      {"modified, past one batch, dry run", ManyFiles, {"-n", "--date-source", "modified"}},
      {"-t", Photos, {}, "-t"},
      {"-a", Photos, {}, "-a"},
      {"-i, keep both", Clashes, {"-i", "--keep-both", "--date-format", "MMM-yyyy"}},
      {"-i", Clashes, {"-i", "--date-format", "MMM-yyyy"}},
      {"-a -i, keep both", Clashes, {"-i", "--keep-both"}, "-a"},
      {"-t, a listing without types", Clashes, {}, "-t", {"MURV_FAKE_NO_DTYPE=1"}},
      {"-a, a listing without types, dry run", Photos, {"-n"}, "-a", {"MURV_FAKE_NO_DTYPE=1"}},
      {"created, a listing without types", Clashes, {}, "-d", {"MURV_FAKE_NO_DTYPE=1"}},
      // A dry run's look at each move, taken from the pool where it reads.
      {"taken,modified, a photo that hangs, dry run",
       Photos,
       {"-n", "--date-source", "taken,modified"},
       "-d",
       {slow}},
      {"taken,modified, a file that cannot be read, dry run",
       Photos,
       {"-n", "--date-source", "taken,modified"},
       "-d",
       NoDate},
      {"-i, keep both, dry run", Clashes, {"-n", "-i", "--keep-both", "--date-format", "MMM-yyyy"}},
      {"-i, dry run", Clashes, {"-n", "-i", "--date-format", "MMM-yyyy"}},
      {"names taken, past one batch, dry run", Taken, {"-n", "--date-format", "yyyy-MM-dd"}},
      {"names taken, keep both, dry run",
       Taken,
       {"-n", "--keep-both", "--date-format", "yyyy-MM-dd"},
       "-d",
       {"MURV_FAKE_NO_DTYPE=1"}},
      {"-r, a name taken by a file moved before, dry run",
       TreeTaken,
       {"-n", "-r", "--date-format", "yyyy-MM-dd"}},
      {"-t, subfolders blocked, dry run", Blocked, {"-n"}, "-t", {"MURV_FAKE_UNREADABLE=gif"}},
      {"-a, subfolders blocked, dry run",
       Blocked,
       {"-n"},
       "-a",
       {"MURV_FAKE_NO_DTYPE=1", "MURV_FAKE_UNREADABLE=u"}},
  };
}

/// Cases that need a few descriptors only, or a user whom rights bind.
std::vector<Case> BoundCases() {
  std::vector<Case> cases = {
      {"names taken, few descriptors, dry run", Taken, {"-n", "--date-format", "yyyy-MM-dd"}},
      {"a folder that cannot be written, dry run", NotWritable, {"-n"}},
      {"the sticky bit, dry run", Sticky, {"-n", "--date-source", "taken,modified"}},
      {"a folder that cannot be written, -r, dry run", NotWritableTree, {"-n", "-r"}},
  };
  cases[0].Limit = "--nofile=24";
  for (std::size_t i = 1; i < cases.size(); ++i) cases[i].Nobody = true;
  return cases;
}

TEST(DatePool, GivesEveryStreamTreeAndJournalOfTheSerialPass) {
  TempFolder scratch;
  const fs::path folder = scratch.Path() / "sorted", home = scratch.Path() / "state";
  std::vector<Case> cases = Cases();
  for (Case& c : BoundCases())
    if (!c.Nobody || e2e::CanRunAsNobody()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome serial = SortCase(c, folder, home, "1");
    Outcome pool = SortCase(c, folder, home, "16");
    EXPECT_EQ(pool.Result.Out, serial.Result.Out);
    EXPECT_EQ(pool.Result.Err, serial.Result.Err);
    EXPECT_EQ(pool.Result.Status, serial.Result.Status);
    EXPECT_EQ(pool.After, serial.After);
    EXPECT_EQ(pool.Journal, serial.Journal);
    EXPECT_EQ(pool.Undo.Out, serial.Undo.Out);
    EXPECT_EQ(pool.Undo.Err, serial.Undo.Err);
    EXPECT_EQ(pool.Undo.Status, serial.Undo.Status);
    EXPECT_EQ(pool.AfterUndo, serial.AfterUndo);
    if (!serial.AfterUndo.empty()) {
      EXPECT_EQ(serial.Undo.Status, 0) << serial.Undo.Err;
    }
    // The case sorts something, or says why not.
    EXPECT_NE(serial.Result.Out.find("file: "), std::string::npos) << serial.Result.Err;
    // The dry runs reach the answers they are there for.
    const std::map<std::string, std::vector<std::string>> says = {
        {"names taken, past one batch, dry run",
         {"File exists", "the same file is already in 2011-12-"}},
        {"names taken, keep both, dry run", {" kept as: 8 (2).dat"}},
        {"names taken, few descriptors, dry run", {"File exists", "the same file is already in"}},
        {"-r, a name taken by a file moved before, dry run",
         {"sub/1.dat not moved: File exists", "sub/2.dat not moved: File exists"}},
        {"-t, subfolders blocked, dry run",
         {"c.txt not moved: File exists", "d.gif not moved: Permission denied",
          "file: cat.txt moved to: " + folder.string() + "/txt/"}},
        {"-a, subfolders blocked, dry run",
         {"g not moved: the subfolder's name is taken by a file",
          "kiwi.txt not moved: the subfolder's name is taken by a symbolic link",
          "umbrella.txt not moved: Permission denied", "c.txt not moved: File exists",
          "e.gif not moved: the same file is already in e/"}},
        {"a folder that cannot be written, dry run", {"IMG_1000.jpg not moved: Permission denied"}},
        {"the sticky bit, dry run",
         {"IMG_1001.jpg not moved: Operation not permitted",
          "IMG_1000.jpg not moved: Operation not permitted"}},
        {"a folder that cannot be written, -r, dry run",
         {"sub/7.txt not moved: Permission denied"}},
    };
    if (auto wanted = says.find(c.Name); wanted != says.end()) {
      for (const std::string& text : wanted->second) {
        EXPECT_NE((serial.Result.Out + serial.Result.Err).find(text), std::string::npos)
            << text << "\n"
            << serial.Result.Err;
      }
    }
    if (c.Name == "taken") {
      // Photos are dated by their EXIF and by their XMP.
      EXPECT_NE(
          serial.Result.Out.find("file: IMG_1002.jpg moved to: " + folder.string() + "/03.12.19/"),
          std::string::npos);
      EXPECT_NE(
          serial.Result.Out.find("file: xmp3.png moved to: " + folder.string() + "/07.13.20/"),
          std::string::npos);
    }
  }
}

TEST(DatePool, AFileThatHangsKeepsItsPlaceInTheListing) {
  TempFolder scratch;
  const fs::path folder = scratch.Path() / "sorted", home = scratch.Path() / "state";
  const std::vector<std::string> order = [&] {
    fs::create_directories(folder);
    Photos(folder);
    std::vector<std::string> names = e2e::ListingOrder(folder);
    fs::remove_all(folder);
    return names;
  }();
  // The first photo the listing gives hangs: every other read ends first.
  std::string first;
  for (const std::string& name : order)
    if (name.rfind("IMG_", 0) == 0 && first.empty()) first = name;
  Case c{"hangs",
         Photos,
         {"--date-source", "taken,modified"},
         "-d",
         {"MURV_FAKE_SLOW_READ_OF=" + first, "MURV_FAKE_SLOW_MS=500"}};
  Outcome pool = SortCase(c, folder, home, "16");
  ASSERT_EQ(pool.Result.Status, 0) << pool.Result.Err;
  std::string expectedOrder;
  for (const std::string& name : order)
    if (name.find('.') != std::string::npos && name != "." && name != "..")
      expectedOrder += name + "\n";
  std::string shownOrder;
  std::istringstream lines(pool.Result.Out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("file: ", 0) == 0)
      shownOrder += line.substr(6, line.find(" moved to: ") - 6) + "\n";
  EXPECT_EQ(shownOrder, expectedOrder);
}

/// The most reads by name that were under way at once in a run of `c`.
int ReadsAtOnce(const Case& c, const std::string& workers) {
  TempFolder scratch;
  Case counted = c;
  counted.Fake.push_back("MURV_FAKE_COUNT_READS_AT_ONCE=" + (scratch.Path() / "count").string());
  Outcome outcome = SortCase(counted, scratch.Path() / "sorted", scratch.Path() / "state", workers);
  EXPECT_EQ(outcome.Result.Status, 0) << outcome.Result.Err;
  int most = 0;
  std::ifstream(scratch.Path() / "count") >> most;
  return most;
}

TEST(DatePool, ReadsTheDatesOfABatchAtOnceWhereEachReadWaits) {
  const std::vector<std::string> slow = {"MURV_FAKE_SLOW_READ_OF=*", "MURV_FAKE_SLOW_MS=2"};
  const Case taken{"taken", Photos, {"-n", "--date-source", "taken,modified"}, "-d", slow};
  const Case created{"created", Photos, {"-n"}, "-d", slow};
  EXPECT_EQ(ReadsAtOnce(taken, "1"), 1);
  EXPECT_GT(ReadsAtOnce(taken, "16"), 1);
  EXPECT_GT(ReadsAtOnce(created, "16"), 1);
  // Where the listing gives no types, a stat tells a file from a folder.
  std::vector<std::string> untyped = slow;
  untyped.push_back("MURV_FAKE_NO_DTYPE=1");
  EXPECT_GT(ReadsAtOnce(Case("-t", Photos, {"-n"}, "-t", untyped), "16"), 1);
  // Each worker holds a file open: with few descriptors, few workers.
  Case limited = taken;
  limited.Limit = "--nofile=20";
  EXPECT_LE(ReadsAtOnce(limited, "16"), 3);
  // Unforced, the first reads show that the folder keeps them waiting.
  EXPECT_GT(ReadsAtOnce(taken, ""), 1);
  EXPECT_GT(ReadsAtOnce(created, ""), 1);
}

}  // namespace
