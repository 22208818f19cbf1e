// Runs the built program on real temporary folders and captures what it did.
// The program is either murv, run directly, or murv.exe, run under Wine; the
// target's separator, line end, code page and spelling of paths are here.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

/// Where the program's standard output goes.
/// Terminal: a pseudo-terminal of its own (raw, so line ends arrive as
/// written), captured in `Out`; standard error goes where RunOptions says.
enum class Stdout { Capture, MergeStderr, DevFull, Closed, BrokenPipe, Terminal };

/// How to start one run.
struct RunOptions {
  Stdout Output = Stdout::Capture;
  std::vector<std::string> Environment;  // "NAME=value", replacing an inherited NAME
  std::string WorkingDirectory;          // empty: the test's own
  std::string Program;                   // empty: the program under test
  bool AsNobody = false;                 // Linux, as root: run as the user nobody
  bool StderrTerminal = false;           // Linux: standard error on a pseudo-terminal of
                                         // its own, captured in `Err`
};

/// The state folder (XDG_STATE_HOME) of every run that sets none itself.
const std::filesystem::path& JournalHome();

/// True when runs can be made as the user nobody (the tests run as root).
bool CanRunAsNobody();

/// What one run printed and how it ended.
struct RunResult {
  std::string Out;
  std::string Err;
  int Status = -1;
};

/// The system the program under test is built for.
struct Platform {
  bool Windows = false;         // murv.exe, started under Wine
  char Separator = '/';         // joins a folder and a name
  std::string LineEnd = "\n";   // ends every line the program writes
  std::string Module = "murv";  // the program's file name, as a failure report names it
};

/// The platform of the program under test (murv.exe means Windows).
const Platform& Target();

/// The target's separator as text.
inline std::string Sep() { return std::string(1, Target().Separator); }

/// `text` with every "\n" turned into the target's line end.
std::string Lines(std::string_view text);

/// A path of this machine as the target spells it: unchanged on Linux; on
/// Windows in the form Wine gives it, Z: and backslashes (Z:\tmp\x).
std::string Spelled(const std::filesystem::path& path);

/// UTF-8 text as the target writes it: unchanged on Linux; on Windows in the
/// ANSI code page of the run (`codePage`, an iconv name).
std::string ProgramText(std::string_view text, const char* codePage = "CP1252");

/// The program under test: MURV_BINARY in the environment, else the build's.
std::string ProgramPath();

/// Runs the program with `arguments` after its name. On Windows the command
/// line holds each argument as typed at a console: in double quotes where it
/// is empty or holds a blank. Windows runs get LANG=en_US.UTF-8 unless the
/// options set a locale variable of their own.
RunResult RunMurv(const std::vector<std::string>& arguments, const RunOptions& options = {});

/// Windows only: runs the program with a command line of its quoted full
/// name, a blank and `arguments` exactly as written.
RunResult RunMurvLine(const std::string& arguments, const RunOptions& options = {});

/// The names of a folder in the order the target's directory search lists
/// them, "." and ".." included.
std::vector<std::string> ListingOrder(const std::filesystem::path& folder);

/// "file: NAME not moved: REASON", a line for each of `names` that stayed,
/// in the listing order `order` (line ends of LF, as Lines takes them).
std::string NotMovedLines(const std::vector<std::string>& order,
                          const std::vector<std::string>& names, const std::string& reason);

/// The last line on standard error after a pass in which `stayed` of
/// `files` files stayed where they were (a line end of LF).
std::string StayedCount(std::size_t stayed, std::size_t files);

/// `err` without its last line when that is the count of as many files as
/// it has "not moved" lines; unchanged otherwise, for the comparison to show.
std::string WithoutStayedCount(const std::string& err);

/// The same after an undo in which `stayed` of `files` were not moved back;
/// `folder` when some of them may still go back and the line says what to do.
std::string NotMovedBackCount(std::size_t stayed, std::size_t files,
                              const std::string& folder = {});

/// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

/// Every path below `root` with its type, mode and content (a link's
/// target): what an undo must give back byte for byte.
std::map<std::string, std::string> Manifest(const std::filesystem::path& root);

/// A temporary folder, removed with everything in it at the end of a test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// The folder's path.
  const std::filesystem::path& Path() const { return path_; }
  /// The folder's path as text.
  std::string Text() const { return path_.string(); }
  /// The folder's path as the target spells it (see Spelled).
  std::string Argument() const { return Spelled(path_); }
  /// Creates a file (and any missing folders before it) holding `content`.
  void Write(const std::string& relative, const std::string& content) const;
  /// Creates a folder.
  void MakeFolder(const std::string& relative) const;
  /// Every entry below the folder: folders as "name/" mapped to "", files to
  /// their content, links as "name@" mapped to their target.
  std::map<std::string, std::string> Tree() const;

 private:
  std::filesystem::path path_;
};

/// A folder of journals of its own, so that each test finds only its sorts.
class StateFolder : public TempFolder {
 public:
  /// Run options that keep the journals here, with `settings` added.
  RunOptions Options(std::vector<std::string> settings = {}) const {
    RunOptions options;
    options.Environment = std::move(settings);
    options.Environment.push_back("XDG_STATE_HOME=" + Argument());
    return options;
  }
};

}  // namespace e2e

/// Skips a case that only the Windows build (under Wine) can show.
#define WINDOWS_ONLY() \
  if (!e2e::Target().Windows) GTEST_SKIP() << "a case of the Windows build"

/// Skips a case that only the Linux build can show.
#define SKIP_ON_WINDOWS() \
  if (e2e::Target().Windows) GTEST_SKIP() << "a case of the Linux build"
