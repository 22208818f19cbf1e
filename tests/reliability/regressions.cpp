// Fixed folders for the faults the random legs found, so that each stays
// fixed whatever seed a run draws. The keys are written out here, not
// taken from the model.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "legs.h"

namespace reliability {

namespace {

struct FixedCase {
  std::string What;
  Switch Sort;
  std::map<std::string, std::string> Keys;  // file name -> expected key
};

const std::vector<FixedCase> Cases = {
    // Under a UTF-8 locale the C library takes these for characters: the
    // first-character key took up to six bytes there, one byte under C.
    {"sequences that are no UTF-8 characters give a one-byte key in every locale",
     Switch::FirstChar,
     {{"\xF4\x90\x80\x80 above U+10FFFF", "\xF4"},
      {"\xF8\x88\x80\x80\x80 five bytes", "\xF8"},
      {"\xFC\x84\x80\x80\x80\x80 six bytes", "\xFC"},
      {"\xED\xA0\x80 surrogate", "\xED"},
      {"\xC0\xAF overlong", "\xC0"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80 four bytes", "\xF0\x9F\x98\x80"},
      {"\xE6\x97\xA5.jpg", "\xE6\x97\xA5"}}},
};

/// Gives a file the modification time of noon UTC on 5 May of `year`.
void SetYear(const std::string& path, int year) {
  struct tm noon {};
  noon.tm_year = year - 1900;
  noon.tm_mon = 4;
  noon.tm_mday = 5;
  noon.tm_hour = 12;
  struct timespec times[2] = {{timegm(&noon), 0}, {timegm(&noon), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

/// The random trees found a dry run that took a name in a year's
/// subfolder for taken, where a file of another year had left it earlier
/// in the run and the real run moved the later file in.
void NameLeftInAKeysSubfolder(Suite& suite) {
  std::string root = MakeScratchFolder("murv-regression");
  std::string base = root + "/folder";
  for (const char* folder : {"", "/2019", "/sub"}) mkdir((base + folder).c_str(), 0755);
  WriteFile(base + "/2019/a.txt", "of 2020");
  WriteFile(base + "/sub/a.txt", "of 2019");
  SetYear(base + "/2019/a.txt", 2020);
  SetYear(base + "/sub/a.txt", 2019);
  const std::string lines =
      "Processing, sort by file creation date *...\nfile: 2019/a.txt moved to: " + base +
      "/2020/\nfile: sub/a.txt moved to: " + base + "/2019/\n";
  std::string problems;
  for (bool dryRun : {true, false}) {
    Launch launch;
    launch.Environment = RunEnvironment("C", "UTC0");
    launch.Arguments = {"-r", "--date-source", "modified", "--date-format", "yyyy", base, "*",
                        "-d"};
    if (dryRun) launch.Arguments.insert(launch.Arguments.begin(), "-n");
    Finished run = Run(suite.Murv, launch, suite.Scratch);
    std::string out =
        lines + (dryRun ? "Finished ! (dry run: nothing was moved)\n" : "Finished !\n");
    if (run.Status != 0 || run.Out != out || !run.Err.empty())
      problems += std::string(dryRun ? "  dry run" : "  sort") + ": status " +
                  std::to_string(run.Status) + "\n    out " + Printable(run.Out) + "\n    err " +
                  Printable(run.Err) + "\n";
  }
  if (ReadFile(base + "/2019/a.txt") != std::optional<std::string>("of 2019") ||
      ReadFile(base + "/2020/a.txt") != std::optional<std::string>("of 2020"))
    problems += "  the files are not in their years' subfolders\n";
  suite.Count("regression runs", 2);
  if (!problems.empty())
    suite.Fail("regressions", "a name left free in a key's subfolder of a tree\n" + problems);
  RemoveTree(root);
}

}  // namespace

void Regressions(Suite& suite) {
  NameLeftInAKeysSubfolder(suite);
  for (const FixedCase& fixed : Cases) {
    for (const std::string& locale : Locales()) {
      std::string root = MakeScratchFolder("murv-regression");
      std::string base = root + "/folder";
      mkdir(base.c_str(), 0755);
      for (const auto& [name, key] : fixed.Keys) WriteFile(base + "/" + name, name);
      PassInput input;
      input.Sort = fixed.Sort;
      input.Mask = "*";
      input.FolderArgument = base;
      input.Folder = "folder";
      input.Listing = ListingOrder(base);
      input.Locale = locale;
      input.Key = [&](const std::string& name) { return fixed.Keys.at(name); };
      Launch launch;
      launch.Environment = RunEnvironment(locale, "UTC0");
      launch.Arguments = {base, "*", SwitchArgument(fixed.Sort)};
      std::vector<Step> steps;
      std::size_t lost = 0;
      std::string problems = RunAgainstModel(suite, root, input, launch, steps, lost);
      suite.Count("regression runs");
      if (!problems.empty())
        suite.Fail("regressions", fixed.What + ", locale " + locale + "\n" + problems);
      RemoveTree(root);
    }
  }
}

}  // namespace reliability
