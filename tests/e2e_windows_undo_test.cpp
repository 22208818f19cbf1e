// murv.exe's undo under Wine: it moves back only what the sort moved,
// removes only what the sort made, and says so when its journal cannot be
// trusted, read or written. Each case is one that Windows has and Wine can
// show; doc/windows.md says which cannot be shown here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "e2e_support.h"

#ifndef MURV_LAUNCHER
#define MURV_LAUNCHER ""
#endif
#ifndef MURV_EMULATOR
#define MURV_EMULATOR "wine"
#endif
#ifndef MURV_WINEPREFIX
#define MURV_WINEPREFIX ""
#endif

namespace fs = std::filesystem;
using e2e::Lines;
using e2e::ReadFile;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A folder of journals of its own, so that each case finds only its sorts.
class StateFolder : public e2e::StateFolder {
 public:
  /// The journals' folder.
  fs::path Journals() const { return Path() / "murv"; }
  /// The journals, oldest first.
  std::vector<fs::path> JournalFiles() const {
    std::vector<fs::path> journals;
    if (fs::exists(Journals()))
      for (const auto& entry : fs::directory_iterator(Journals()))
        if (entry.path().extension() == ".journal") journals.push_back(entry.path());
    std::sort(journals.begin(), journals.end());
    return journals;
  }
  /// The newest journal.
  fs::path Newest() const {
    std::vector<fs::path> journals = JournalFiles();
    return journals.empty() ? fs::path() : journals.back();
  }
};

/// Writes `count` files with long names into `folder` of `root`, so that
/// the lines a sort or an undo of them prints fill a pipe many times over.
void WriteManyFiles(const TempFolder& root, const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(10000 + i);
    root.Write(folder + "/" + std::string(200, 'x') + number + ".txt", number);
  }
}

/// murv.exe started under Wine with its standard output on a pipe that the
/// test reads only when told: once the pipe and murv's own buffer are
/// full, murv waits in the middle of its run, holding what it holds then.
class Held {
 public:
  Held(const std::string& commandLine, const StateFolder& state) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    errPath_ = (capture_.Path() / "err").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(out[0]);
      dup2(out[1], STDOUT_FILENO);
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      setenv("MURV_COMMAND_LINE",
             ("\"" + e2e::Spelled(e2e::ProgramPath()) + "\" " + commandLine).c_str(), 1);
      setenv("XDG_STATE_HOME", state.Argument().c_str(), 1);
      setenv("LANG", "en_US.UTF-8", 1);
      unsetenv("LANGUAGE");
      unsetenv("LC_ALL");
      if (!std::getenv("WINEPREFIX") && *MURV_WINEPREFIX) setenv("WINEPREFIX", MURV_WINEPREFIX, 1);
      setenv("WINEDEBUG", "-all", 0);
      execlp(MURV_EMULATOR, MURV_EMULATOR, MURV_LAUNCHER, "run", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Held() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  /// Waits until murv has written to standard output: it is past its
  /// start, and cannot end before the test reads.
  bool WaitForOutput() const {
    pollfd wanted{out_, POLLIN, 0};
    return poll(&wanted, 1, 120000) == 1 && (wanted.revents & POLLIN);
  }

  /// Reads the rest of standard output and waits for the end: the status,
  /// with what murv wrote on each stream.
  int Finish(std::string& out, std::string& err) {
    char buffer[65536];
    for (ssize_t got; (got = read(out_, buffer, sizeof buffer)) != 0;)
      if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    err = ReadFile(errPath_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  TempFolder capture_;
  std::string errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
};

/// Runs Wine's own command interpreter with `command`; its exit status.
int RunCommand(const std::string& command) {
  const char* prefix = std::getenv("WINEPREFIX");
  fs::path cmd = fs::path(prefix ? prefix : MURV_WINEPREFIX) / "drive_c/windows/system32/cmd.exe";
  RunOptions options;
  options.Program = cmd.string();
  return e2e::RunMurvLine("/c " + command, options).Status;
}

TEST(WindowsUndoTrust, ADamagedNewestJournalStopsTheUndoInEachForm) {
  WINDOWS_ONLY();
  // murv.exe writes its journals with LF line ends, as murv does: a journal
  // saved again with CR LF (by Notepad) is as damaged as any other edit.
  struct Damage {
    const char* What;
    std::function<std::string(const std::string&)> Apply;
    std::string Problem;  // after the journal's path
  };
  auto firstLine = [](const std::string& line) {
    return [line](const std::string& text) { return line + text.substr(text.find('\n')); };
  };
  const Damage damages[] = {
      {"cut inside its header",
       [](const std::string& text) { return text.substr(0, text.find("\nidentity\t") + 4); },
       ":4: the journal holds the header ends early"},
      {"a version murv does not know", firstLine("murv-journal 4"),
       ":1: the journal holds no murv journal"},
      {"lines that end in CR LF",
       [](const std::string& text) {
         std::string crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       },
       ":1: the journal holds no murv journal"},
      {"the first line of version 1 on a body of a later version", firstLine("murv-journal 1"),
       ":2: the journal holds no \"folder\" line in its place"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.What);
    TempFolder root;
    StateFolder state;
    root.Write("in/a.txt", "a");
    root.Write("in/b.pdf", "b");
    const std::string folder = e2e::Spelled(root.Path() / "in");
    ASSERT_EQ(RunMurv({folder, "*.txt", "-t"}, state.Options()).Status, 0);
    ASSERT_EQ(RunMurv({folder, "*.pdf", "-t"}, state.Options()).Status, 0);
    const Tree sorted = root.Tree();
    const fs::path journal = state.Newest();
    WriteText(journal, damage.Apply(ReadFile(journal)));
    for (const char* dry : {"-n", ""}) {
      SCOPED_TRACE(*dry ? "dry run" : "real run");
      RunResult undone = *dry ? RunMurv({dry, "--undo", folder}, state.Options())
                              : RunMurv({"--undo", folder}, state.Options());
      EXPECT_EQ(undone.Err,
                Lines("murv: cannot undo: " + e2e::Spelled(journal) + damage.Problem + "\n"));
      EXPECT_EQ(undone.Out, "");
      EXPECT_EQ(undone.Status, 1);
      EXPECT_EQ(root.Tree(), sorted);
    }
    // Set aside under a name murv does not read, it lets the sort before it
    // be taken back.
    fs::rename(journal, journal.string() + ".damaged");
    RunResult older = RunMurv({"--undo", folder}, state.Options());
    EXPECT_EQ(older.Err, "");
    EXPECT_EQ(older.Status, 0);
    EXPECT_EQ(root.Tree(),
              (Tree{{"in/", ""}, {"in/a.txt", "a"}, {"in/pdf/", ""}, {"in/pdf/b.pdf", "b"}}));
  }
}

TEST(WindowsUndoTrust, AFolderWhoseCreationFailedIsTheUsersAndStays) {
  WINDOWS_ONLY();
  // Wine does not see a host's link that leads nowhere: the key's name looks
  // free, and its creation fails. The user then removes the link and makes a
  // folder of that name of their own. Another file moves into a subfolder
  // that is there, so the sort has something to take back.
  TempFolder root;
  StateFolder state;
  root.Write("in/a.txt", "a");
  root.Write("in/b.pdf", "b");
  root.MakeFolder("in/pdf");
  fs::create_symlink("nowhere", root.Path() / "in/txt");
  const std::string folder = e2e::Spelled(root.Path() / "in");
  RunResult sorted = RunMurv({folder, "*", "-t"}, state.Options());
  ASSERT_EQ(sorted.Status, 0);
  ASSERT_NE(sorted.Err.find("file: a.txt not moved: "), std::string::npos) << sorted.Err;
  ASSERT_NE(ReadFile(state.Newest()).find("\nD\ttxt\n"), std::string::npos);
  fs::remove(root.Path() / "in/txt");
  root.MakeFolder("in/txt");
  RunResult undone = RunMurv({"--undo", folder}, state.Options());
  EXPECT_EQ(undone.Out, Lines("Processing, undo of sort by file extention *...\nfile: b.pdf moved "
                              "back to: " +
                              folder + "\\\nFinished !\n"));
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(
      root.Tree(),
      (Tree{{"in/", ""}, {"in/a.txt", "a"}, {"in/b.pdf", "b"}, {"in/pdf/", ""}, {"in/txt/", ""}}));
}

TEST(WindowsUndoTrust, AFileInUseKeepsTheSortUndoableUntilItGoesBack) {
  WINDOWS_ONLY();
  // Another program holds a sorted file open without sharing its deletion:
  // a reason that passes, not a file that left. The sort stays the newest
  // to undo, and the next undo takes the file back.
  TempFolder root;
  StateFolder state;
  root.Write("in/a.txt", "a");
  root.Write("in/b.txt", "b");
  const Tree before = root.Tree();
  const std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*", "-t"}, state.Options()).Status, 0);
  RunOptions held = state.Options();
  held.Environment.push_back("MURV_HOLD_UNSHARED=" + e2e::Spelled(root.Path() / "in/txt/a.txt"));
  RunResult first = RunMurv({"--undo", folder}, held);
  EXPECT_EQ(first.Err, Lines("file: a.txt not moved back: Sharing violation\n" +
                             e2e::NotMovedBackCount(1, 2, folder)));
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(root.Tree(),
            (Tree{{"in/", ""}, {"in/b.txt", "b"}, {"in/txt/", ""}, {"in/txt/a.txt", "a"}}));
  EXPECT_EQ(ReadFile(state.Newest()).find("\nundone\n"), std::string::npos);
  RunResult second = RunMurv({"--undo", folder}, state.Options());
  EXPECT_EQ(second.Out, Lines("Processing, undo of sort by file extention *...\nfile: a.txt moved "
                              "back to: " +
                              folder + "\\\nFinished !\n"));
  EXPECT_EQ(second.Err, "");
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(root.Tree(), before);
}

TEST(WindowsUndoTrust, AHardLinkAtTheTargetKeepsBothNames) {
  WINDOWS_ONLY();
  // c.doc and doc\c.doc are one file: Windows refuses to rename it onto its
  // other name, so it stays, in the dry run and the real run alike, and the
  // undo leaves both names.
  TempFolder root;
  StateFolder state;
  root.Write("in/c.doc", "c");
  root.Write("in/d.doc", "d");
  root.MakeFolder("in/doc");
  fs::create_hard_link(root.Path() / "in/c.doc", root.Path() / "in/doc/c.doc");
  const Tree before = root.Tree();
  const std::string folder = e2e::Spelled(root.Path() / "in");
  RunResult dry = RunMurv({"-n", folder, "*", "-t"}, state.Options());
  RunResult sorted = RunMurv({folder, "*", "-t"}, state.Options());
  EXPECT_EQ(sorted.Err, dry.Err);
  EXPECT_NE(sorted.Err.find("file: c.doc not moved: "), std::string::npos) << sorted.Err;
  EXPECT_EQ(sorted.Out, dry.Out.substr(0, dry.Out.rfind("Finished !")) + Lines("Finished !\n"));
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(fs::hard_link_count(root.Path() / "in/c.doc"), 2u);
  RunResult undone = RunMurv({"--undo", folder}, state.Options());
  EXPECT_EQ(undone.Out, Lines("Processing, undo of sort by file extention *...\nfile: d.doc moved "
                              "back to: " +
                              folder + "\\\nFinished !\n"));
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(root.Tree(), before);
  EXPECT_EQ(fs::hard_link_count(root.Path() / "in/c.doc"), 2u);
}

TEST(WindowsUndoTrust, TheDryRunMeetsTheJournalAsTheRealRunDoes) {
  WINDOWS_ONLY();
  TempFolder root;
  StateFolder state;
  root.Write("in/a.txt", "a");
  const std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*", "-t"}, state.Options()).Status, 0);
  const Tree sorted = root.Tree();
  // Another program reads the journal and shares no writing: the undo can
  // read it, but cannot write ahead what it moves back, so it moves nothing.
  RunOptions held = state.Options();
  held.Environment.push_back("MURV_HOLD_READ_SHARED=" + e2e::Spelled(state.Newest()));
  RunResult dry = RunMurv({"-n", "--undo", folder}, held);
  RunResult real = RunMurv({"--undo", folder}, held);
  const std::string refusal =
      "murv: cannot undo: its journal " + e2e::Spelled(state.Newest()) + " cannot be written: ";
  EXPECT_EQ(real.Err, Lines(refusal + "Sharing violation\n"));
  EXPECT_EQ(real.Status, 1);
  EXPECT_EQ(dry.Err, real.Err);
  EXPECT_EQ(dry.Out, real.Out);
  EXPECT_EQ(dry.Status, real.Status);
  EXPECT_EQ(root.Tree(), sorted);
  // A state folder that is a file: no journals' folder can be made in it,
  // and the dry sort says what the real sort says.
  root.Write("in/b.pdf", "b");
  root.Write("state-file", "");
  RunOptions nowhere;
  nowhere.Environment = {"XDG_STATE_HOME=" + e2e::Spelled(root.Path() / "state-file")};
  RunResult drySort = RunMurv({"-n", folder, "*", "-t"}, nowhere);
  RunResult realSort = RunMurv({folder, "*", "-t"}, nowhere);
  EXPECT_EQ(realSort.Err,
            Lines("murv: this sort cannot be undone: no journal can be kept: " +
                  e2e::Spelled(root.Path() / "state-file/murv") + ": Path not found\n"));
  EXPECT_EQ(drySort.Err, realSort.Err);
  EXPECT_EQ(realSort.Status, 0);
}

TEST(WindowsUndoTrust, TheJournalsFolderCannotBeRenamedWhileItIsHeld) {
  WINDOWS_ONLY();
  // An undo waits on its full standard output in the middle of its moves,
  // holding the journals' folder: no Windows program can take the folder's
  // name away from it meanwhile, and the journal it marks undone is the one
  // it read.
  TempFolder root;
  StateFolder state;
  WriteManyFiles(root, "in", 1000);
  const Tree before = root.Tree();
  const std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*", "-t"}, state.Options()).Status, 0);
  const fs::path journal = state.Newest();
  Held undo("--undo " + folder, state);
  ASSERT_TRUE(undo.WaitForOutput());
  EXPECT_NE(RunCommand("move " + e2e::Spelled(state.Journals()) + " " +
                       e2e::Spelled(state.Path() / "moved")),
            0);
  EXPECT_FALSE(fs::exists(state.Path() / "moved"));
  std::string out, err;
  EXPECT_EQ(undo.Finish(out, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(root.Tree(), before);
  EXPECT_NE(ReadFile(journal).find("\nundone\n"), std::string::npos);
}

TEST(WindowsUndoTrust, AJournalThatLeadsOutOfTheJournalsFolderIsNotObeyed) {
  WINDOWS_ONLY();
  // A newer journal of the folder that is a link to a journal elsewhere
  // (Wine opens a host link's target whatever murv asks): the file opened
  // is not in the journals' folder, so it is not read, and nothing moves.
  TempFolder root, elsewhere;
  StateFolder state;
  root.Write("in/a.txt", "a");
  root.Write("in/Private/secret.txt", "secret");
  const std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*.txt", "-t"}, state.Options()).Status, 0);
  const fs::path journal = state.Newest();
  const std::string text = ReadFile(journal);
  const std::string header = text.substr(0, text.find("\nM\t") + 1);
  WriteText(elsewhere.Path() / "forged.journal", header + "M\tPrivate\tsecret.txt\nend\n");
  const std::string name = journal.filename().string();
  const fs::path link = state.Journals() / ("99999999999999999999" + name.substr(20));
  fs::create_symlink(elsewhere.Path() / "forged.journal", link);
  const Tree sorted = root.Tree();
  RunResult undone = RunMurv({"--undo", folder}, state.Options());
  EXPECT_EQ(undone.Err,
            Lines("murv: cannot undo: " + e2e::Spelled(link) +
                  ": the journal cannot be read: it leads out of the journals' folder\n"));
  EXPECT_EQ(undone.Out, "");
  EXPECT_EQ(undone.Status, 1);
  EXPECT_EQ(root.Tree(), sorted);
}

/// The name of a journal made `at` nanoseconds after 1970 for the folder
/// whose digest is `digest`, in the journals' folder of `state`.
fs::path JournalAt(const StateFolder& state, unsigned long long at, const std::string& digest) {
  std::string number = std::to_string(at);
  return state.Journals() /
         (std::string(20 - number.size(), '0') + number + "-" + digest + ".journal");
}

/// The time in the name of `journal`, in nanoseconds after 1970.
unsigned long long StampOf(const fs::path& journal) {
  return std::stoull(journal.filename().string().substr(0, 20));
}

/// Makes one more than the journals kept of ended sorts of another folder,
/// all newer than `stamp`, and sorts `other`, which prunes the oldest.
void PruneAfter(const StateFolder& state, unsigned long long stamp, const TempFolder& other) {
  for (unsigned long long i = 1; i <= 100; ++i)
    WriteText(JournalAt(state, stamp + i, "00000000000000aa"),
              "murv-journal 2\nmissing\tnone\nend\n");
  other.Write("c.txt", "c");
  RunResult pruning = RunMurv({other.Argument(), "*", "-t"}, state.Options());
  EXPECT_EQ(pruning.Err, "");
  EXPECT_FALSE(fs::exists(JournalAt(state, stamp + 1, "00000000000000aa")))
      << "the oldest ended journal beyond the kept number stayed";
  EXPECT_TRUE(fs::exists(JournalAt(state, stamp + 100, "00000000000000aa")));
}

TEST(WindowsUndoTrust, ARunningSortsJournalIsNeverPruned) {
  WINDOWS_ONLY();
  TempFolder root, other;
  StateFolder state;
  WriteManyFiles(root, "in", 1000);
  const Tree before = root.Tree();
  const std::string folder = e2e::Spelled(root.Path() / "in");
  // The sort waits on its full standard output in the middle of its moves.
  Held sort(folder + " * -t", state);
  ASSERT_TRUE(sort.WaitForOutput());
  const fs::path journal = state.Newest();
  ASSERT_FALSE(journal.empty());
  const unsigned long long stamp = StampOf(journal);
  // Older than it: a sort that never ended, and one taken back.
  const fs::path killed = JournalAt(state, stamp - 1, "00000000000000bb");
  const fs::path undone = JournalAt(state, stamp - 2, "00000000000000cc");
  WriteText(killed, "murv-journal 2\nmissing\tnone\nM\ttxt\tx.txt\n");
  WriteText(undone, "murv-journal 2\nmissing\tnone\nend\nB\ttxt\tx.txt\nundone\n");
  PruneAfter(state, stamp, other);
  EXPECT_TRUE(fs::exists(journal)) << "the running sort's journal was pruned";
  EXPECT_TRUE(fs::exists(killed)) << "a sort that never ended lost its journal";
  EXPECT_FALSE(fs::exists(undone)) << "a sort taken back kept its journal";
  std::string out, err;
  EXPECT_EQ(sort.Finish(out, err), 0);
  EXPECT_EQ(err, "");
  RunResult taken = RunMurv({"--undo", folder}, state.Options());
  EXPECT_EQ(taken.Err, "");
  EXPECT_EQ(taken.Status, 0);
  EXPECT_EQ(root.Tree(), before);
}

TEST(WindowsUndoTrust, AJournalThatAnUndoHoldsIsNeverPruned) {
  WINDOWS_ONLY();
  // Two sorts, the second taken back; the undo of the first waits on its
  // full standard output in the middle of its moves. Its journal has ended
  // and is not the newest of its folder: only that it is held keeps it.
  TempFolder root, other;
  StateFolder state;
  WriteManyFiles(root, "in", 1000);
  root.Write("in/b.pdf", "b");
  const Tree before = root.Tree();
  const std::string folder = e2e::Spelled(root.Path() / "in");
  ASSERT_EQ(RunMurv({folder, "*.txt", "-t"}, state.Options()).Status, 0);
  const fs::path first = state.Newest();
  ASSERT_EQ(RunMurv({folder, "*.pdf", "-t"}, state.Options()).Status, 0);
  const fs::path second = state.Newest();
  ASSERT_EQ(RunMurv({"--undo", folder}, state.Options()).Status, 0);
  Held undo("--undo " + folder, state);
  ASSERT_TRUE(undo.WaitForOutput());
  PruneAfter(state, StampOf(second), other);
  EXPECT_TRUE(fs::exists(first)) << "the journal an undo holds was pruned";
  std::string out, err;
  EXPECT_EQ(undo.Finish(out, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(root.Tree(), before);
  EXPECT_NE(ReadFile(first).find("\nundone\n"), std::string::npos);
}

}  // namespace
