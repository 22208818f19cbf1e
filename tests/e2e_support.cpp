#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Redirect(int fd, int target) {
  if (target != fd) dup2(target, fd);
}

}  // namespace

std::string ProgramPath() {
  const char* fromEnvironment = std::getenv("MURV_BINARY");
  return fromEnvironment ? fromEnvironment : MURV_BINARY;
}

RunResult RunMurv(const std::vector<std::string>& arguments, const RunOptions& options) {
  TempFolder capture;
  std::string outPath = (capture.Path() / "out").string();
  std::string errPath = (capture.Path() / "err").string();
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), options.Environment.begin(), options.Environment.end());
  std::vector<char*> environmentPointers;
  for (auto& e : environment) environmentPointers.push_back(e.data());
  environmentPointers.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (options.Output == Stdout::BrokenPipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    close(pipeFds[0]);  // the reader has gone before the first line
  }
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0) _exit(127);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Redirect(STDERR_FILENO, err);
    switch (options.Output) {
      case Stdout::Capture:
        Redirect(STDOUT_FILENO, open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        break;
      case Stdout::MergeStderr:
        Redirect(STDOUT_FILENO, err);
        break;
      case Stdout::DevFull:
        Redirect(STDOUT_FILENO, open("/dev/full", O_WRONLY));
        break;
      case Stdout::Closed:
        close(STDOUT_FILENO);
        break;
      case Stdout::BrokenPipe:
        Redirect(STDOUT_FILENO, pipeFds[1]);
        break;
    }
    execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Err = ReadFile(errPath);
  if (options.Output == Stdout::Capture) result.Out = ReadFile(outPath);
  return result;
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "murv-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void TempFolder::Write(const std::string& relative, const std::string& content) const {
  fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

void TempFolder::MakeFolder(const std::string& relative) const {
  fs::create_directories(path_ / relative);
}

std::map<std::string, std::string> TempFolder::Tree() const {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), path_).string();
    if (it->is_symlink()) {
      tree[relative + "@"] = fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  return tree;
}

std::vector<std::string> ListingOrder(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

}  // namespace e2e
