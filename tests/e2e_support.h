// Runs the built program on real temporary folders and captures what it did.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

/// Where the program's standard output goes.
enum class Stdout { Capture, MergeStderr, DevFull, Closed, BrokenPipe };

/// How to start one run.
struct RunOptions {
  Stdout Output = Stdout::Capture;
  std::vector<std::string> Environment;  // "NAME=value" added to the run's environment
  std::string WorkingDirectory;          // empty: the test's own
};

/// What one run printed and how it ended.
struct RunResult {
  std::string Out;
  std::string Err;
  int Status = -1;
};

/// The program under test: MURV_BINARY in the environment, else the build's.
std::string ProgramPath();

/// Runs the program with `arguments` after its name.
RunResult RunMurv(const std::vector<std::string>& arguments, const RunOptions& options = {});

/// The names of a folder in the order the system lists them, "." and ".." included.
std::vector<std::string> ListingOrder(const std::filesystem::path& folder);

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

}  // namespace e2e
