#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#ifndef MURV_LAUNCHER
#define MURV_LAUNCHER ""
#endif
#ifndef MURV_EMULATOR
#define MURV_EMULATOR ""
#endif
#ifndef MURV_WINEPREFIX
#define MURV_WINEPREFIX ""
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

void Redirect(int fd, int target) {
  if (target != fd) dup2(target, fd);
}

std::string_view VariableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool IsLocaleVariable(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.substr(0, 3) == "LC_";
}

/// This process's environment with `settings` in place of the entries of
/// the same names. A Windows run gets a locale of its own unless `settings`
/// choose one, so that Wine's code page and messages never depend on the
/// machine; and, where none is set, the build's Wine prefix and no Wine
/// diagnostics, which would mix with the program's standard error. A run as
/// nobody keeps its journals apart from the test's own, as a user's are.
std::vector<std::string> RunEnvironment(const std::vector<std::string>& settings, bool nobody) {
  std::vector<std::string> environment, added = settings;
  if (Target().Windows) {
    bool ownLocale = true;
    for (const std::string& setting : settings)
      if (IsLocaleVariable(VariableName(setting))) ownLocale = false;
    if (ownLocale) added.emplace_back("LANG=en_US.UTF-8");
    if (!std::getenv("WINEPREFIX") && *MURV_WINEPREFIX)
      added.emplace_back(std::string("WINEPREFIX=") + MURV_WINEPREFIX);
    if (!std::getenv("WINEDEBUG")) added.emplace_back("WINEDEBUG=-all");
  }
  if (!Target().Windows) {
    bool ownState = false;
    for (const std::string& setting : settings)
      ownState |= VariableName(setting) == "XDG_STATE_HOME";
    if (!ownState)
      added.push_back("XDG_STATE_HOME=" +
                      (nobody ? JournalHome() / "nobody" : JournalHome()).string());
  }
  // Wine sets LOCALAPPDATA itself; murv.exe takes XDG_STATE_HOME first, so
  // its journals go to the run's own folder too.
  if (Target().Windows && std::none_of(settings.begin(), settings.end(), [](const std::string& s) {
        return VariableName(s) == "XDG_STATE_HOME";
      }))
    added.push_back("XDG_STATE_HOME=" + Spelled(JournalHome()));
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e), name = VariableName(entry);
    bool replaced = Target().Windows && IsLocaleVariable(name);
    for (const std::string& setting : added) replaced |= VariableName(setting) == name;
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

/// A pseudo-terminal in raw mode, so line ends arrive as written: the
/// program gets `Side`, the test reads what it wrote from the other end.
struct RawTerminal {
  int Reader = -1, Side = -1;
  std::string Text;
  void Open() {
    if (openpty(&Reader, &Side, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    termios mode;
    tcgetattr(Side, &mode);
    cfmakeraw(&mode);
    tcsetattr(Side, TCSANOW, &mode);
  }
};

/// Reads both terminals while the program runs, so that it never waits on a
/// full one; each ends with EIO (or a hang-up) once the program's side is
/// closed.
void ReadTerminals(RawTerminal& out, RawTerminal& err) {
  for (RawTerminal* terminal : {&out, &err})
    if (terminal->Side >= 0) close(terminal->Side);
  for (;;) {
    std::vector<pollfd> wanted;
    std::vector<RawTerminal*> owners;
    for (RawTerminal* terminal : {&out, &err})
      if (terminal->Reader >= 0) {
        wanted.push_back({terminal->Reader, POLLIN, 0});
        owners.push_back(terminal);
      }
    if (wanted.empty()) return;
    if (poll(wanted.data(), wanted.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(wanted[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        owners[i]->Text.append(buffer, static_cast<std::size_t>(got));
      } else if (!(got < 0 && errno == EINTR)) {
        close(owners[i]->Reader);
        owners[i]->Reader = -1;
      }
    }
  }
}

/// Starts `argv` (searched for on PATH) with the options' output, working
/// folder and environment, and waits for its end.
RunResult Spawn(std::vector<std::string> argv, const RunOptions& options) {
  TempFolder capture;
  std::string outPath = (capture.Path() / "out").string();
  std::string errPath = (capture.Path() / "err").string();
  std::vector<char*> argvPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> environment = RunEnvironment(options.Environment, options.AsNobody);
  std::vector<char*> environmentPointers;
  for (auto& e : environment) environmentPointers.push_back(e.data());
  environmentPointers.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (options.Output == Stdout::BrokenPipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    close(pipeFds[0]);  // the reader has gone before the first line
  }
  // Standard output and standard error each on a terminal of its own, so
  // that a test sees which stream's terminal decides what.
  RawTerminal outTerminal, errTerminal;
  if (options.Output == Stdout::Terminal) outTerminal.Open();
  if (options.StderrTerminal) errTerminal.Open();
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0)
      _exit(127);
    int err = options.StderrTerminal ? errTerminal.Side
                                     : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outTerminal.Side >= 0 || errTerminal.Side >= 0) setsid();
    Redirect(STDERR_FILENO, err);
    switch (options.Output) {
      case Stdout::Capture:
        Redirect(STDOUT_FILENO, open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        break;
      case Stdout::MergeStderr: Redirect(STDOUT_FILENO, err); break;
      case Stdout::DevFull: Redirect(STDOUT_FILENO, open("/dev/full", O_WRONLY)); break;
      case Stdout::Closed:
        // Wine would hand a Windows program whatever file it opened next
        // under the free number; the launcher withholds the handle instead.
        if (Target().Windows)
          Redirect(STDOUT_FILENO, open("/dev/null", O_WRONLY));
        else
          close(STDOUT_FILENO);
        break;
      case Stdout::BrokenPipe: Redirect(STDOUT_FILENO, pipeFds[1]); break;
      case Stdout::Terminal: Redirect(STDOUT_FILENO, outTerminal.Side); break;
    }
    // Last, so the captures are opened with the test's own rights.
    if (options.AsNobody &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    execvpe(argvPointers[0], argvPointers.data(), environmentPointers.data());
    _exit(127);
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  ReadTerminals(outTerminal, errTerminal);
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Err = options.StderrTerminal ? errTerminal.Text : ReadFile(errPath);
  if (options.Output == Stdout::Capture) result.Out = ReadFile(outPath);
  if (options.Output == Stdout::Terminal) result.Out = outTerminal.Text;
  return result;
}

/// Runs the launcher inside Wine in `mode`, with `settings` added to the options' environment.
RunResult Launch(const char* mode, const std::vector<std::string>& settings, RunOptions options) {
  options.Environment.insert(options.Environment.end(), settings.begin(), settings.end());
  RunResult result = Spawn({MURV_EMULATOR, MURV_LAUNCHER, mode}, options);
  // Status 127 with nothing on standard output is the emulator or the
  // launcher failing to start a program (murv.exe never ends with 127): a
  // fault of the test machine, seen once under load, so it is tried again.
  for (int retry = 0; retry < 2 && result.Status == 127 && result.Out.empty(); ++retry)
    result = Spawn({MURV_EMULATOR, MURV_LAUNCHER, mode}, options);
  return result;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

/// An argument as typed at a Windows console: quoted where it is empty or holds a blank.
std::string TypedArgument(const std::string& argument) {
  if (argument.find('"') != std::string::npos)
    throw std::invalid_argument("no argument of a Windows command line holds a double quote");
  bool quote = argument.empty();
  for (char c : argument) quote |= static_cast<unsigned char>(c) <= 32;
  return quote ? Quoted(argument) : argument;
}

}  // namespace

// Never the user's own; open to every user, for runs as nobody.
const fs::path& JournalHome() {
  static const TempFolder home;
  static const bool open = [] {
    fs::permissions(home.Path(), fs::perms(01777));
    return true;
  }();
  (void)open;
  return home.Path();
}

bool CanRunAsNobody() { return !Target().Windows && geteuid() == 0; }

namespace {

/// A copy of the program that the user nobody can run: the build may lie
/// in a folder nobody cannot reach (a clone under /root).
const std::string& ProgramForNobody() {
  static const TempFolder folder;
  static const std::string program = [] {
    fs::permissions(folder.Path(), fs::perms(0755));
    fs::path copy = folder.Path() / fs::path(ProgramPath()).filename();
    fs::copy_file(ProgramPath(), copy);
    fs::permissions(copy, fs::perms(0755));
    // The modules it loads on demand go with it.
    for (const auto& entry : fs::directory_iterator(fs::path(ProgramPath()).parent_path()))
      if (entry.path().extension() == ".so" &&
          entry.path().filename().string().rfind("murv-", 0) == 0)
        fs::copy_file(entry.path(), folder.Path() / entry.path().filename());
    return copy.string();
  }();
  return program;
}

}  // namespace

const Platform& Target() {
  static const Platform platform = [] {
    Platform p;
    std::string program = ProgramPath();
    if (program.size() > 4 && program.substr(program.size() - 4) == ".exe") {
      p.Windows = true;
      p.Separator = '\\';
      p.LineEnd = "\r\n";
      p.Module = fs::path(program).filename().string();
    }
    return p;
  }();
  return platform;
}

std::string Lines(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n')
      lines += Target().LineEnd;
    else
      lines += c;
  }
  return lines;
}

std::string Spelled(const fs::path& path) {
  if (!Target().Windows) return path.string();
  std::string spelled = path.is_absolute() ? "Z:" + path.string() : path.string();
  for (char& c : spelled)
    if (c == '/') c = '\\';
  return spelled;
}

std::string ProgramText(std::string_view text, const char* codePage) {
  if (!Target().Windows) return std::string(text);
  iconv_t converter = iconv_open(codePage, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string in(text), out(text.size() * 4, '\0');
  char* inPointer = in.data();
  char* outPointer = out.data();
  std::size_t inLeft = in.size(), outLeft = out.size();
  std::size_t done = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1))
    throw std::runtime_error("no such text in " + std::string(codePage));
  out.resize(out.size() - outLeft);
  return out;
}

std::string ProgramPath() {
  const char* fromEnvironment = std::getenv("MURV_BINARY");
  return fromEnvironment ? fromEnvironment : MURV_BINARY;
}

RunResult RunMurv(const std::vector<std::string>& arguments, const RunOptions& options) {
  if (Target().Windows) {
    std::string line;
    for (const std::string& argument : arguments) {
      if (!line.empty()) line += ' ';
      line += TypedArgument(argument);
    }
    return RunMurvLine(line, options);
  }
  std::string program = !options.Program.empty() ? options.Program
                        : options.AsNobody       ? ProgramForNobody()
                                                 : ProgramPath();
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Spawn(argv, options);
}

RunResult RunMurvLine(const std::string& arguments, const RunOptions& options) {
  if (!Target().Windows) throw std::logic_error("a command line is split by Windows programs only");
  std::string program = options.Program.empty() ? ProgramPath() : options.Program;
  std::vector<std::string> settings = {"MURV_COMMAND_LINE=" + Quoted(Spelled(program)) + " " +
                                       arguments};
  if (options.Output == Stdout::Closed) settings.emplace_back("MURV_NO_STANDARD_OUTPUT=1");
  return Launch("run", settings, options);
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
    // Lexically: fs::relative would resolve a link to where it points.
    std::string relative = it->path().lexically_relative(path_).string();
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
  if (Target().Windows) {
    std::string pattern = Spelled(folder) + "\\*";
    RunResult listing = Launch("list", {"MURV_SEARCH_PATTERN=" + pattern}, {});
    if (listing.Status != 0) throw std::runtime_error("listing failed: " + listing.Err);
    std::size_t start = 0;
    while (start < listing.Out.size()) {
      std::size_t end = listing.Out.find('\n', start);
      if (end == std::string::npos) end = listing.Out.size();
      names.push_back(listing.Out.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

std::string NotMovedLines(const std::vector<std::string>& order,
                          const std::vector<std::string>& names, const std::string& reason) {
  std::string lines;
  for (const std::string& name : order)
    if (std::find(names.begin(), names.end(), name) != names.end())
      lines += "file: " + name + " not moved: " + reason + "\n";
  return lines;
}

std::string StayedCount(std::size_t stayed, std::size_t files) {
  return "murv: " + std::to_string(stayed) + " of " + std::to_string(files) +
         " files stayed where they were\n";
}

std::string WithoutStayedCount(const std::string& err) {
  std::size_t stayed = 0;
  for (std::size_t at = err.find(" not moved: "); at != std::string::npos;
       at = err.find(" not moved: ", at + 1))
    ++stayed;
  const std::string& end = Target().LineEnd;
  const std::string tail = " files stayed where they were" + end;
  std::size_t start = err.rfind("murv: " + std::to_string(stayed) + " of ");
  if (stayed == 0 || start == std::string::npos || start < end.size() ||
      err.compare(start - end.size(), end.size(), end) != 0 || err.size() < tail.size() ||
      err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
    return err;
  return err.substr(0, start);
}

std::string NotMovedBackCount(std::size_t stayed, std::size_t files, const std::string& folder) {
  std::string advice;
  if (!folder.empty())
    advice = "; mend what is said above and run murv --undo " + folder +
             " again, or move them out of their subfolders yourself";
  return "murv: " + std::to_string(stayed) + " of " + std::to_string(files) +
         " files were not moved back" + advice + "\n";
}

std::map<std::string, std::string> Manifest(const fs::path& root) {
  std::map<std::string, std::string> manifest;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0) continue;
    std::string entry = std::to_string(status.st_mode) + " ";
    if (S_ISLNK(status.st_mode)) {
      entry += "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (S_ISREG(status.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      entry.append(std::istreambuf_iterator<char>(in), {});
    }
    manifest[it->path().lexically_relative(root).string()] = entry;
  }
  return manifest;
}

}  // namespace e2e
