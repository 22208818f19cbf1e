// The undo trusted with anything: many keys under few descriptors, journals
// edited by someone else, a full journal disk, a kill at every step, two
// runs at once. Run against the built program on real folders (Linux).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e_support.h"

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunMurv;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempFolder;
using Tree = std::map<std::string, std::string>;

namespace {

/// The shared state folder, with its journals listed.
class StateFolder : public e2e::StateFolder {
 public:
  /// The journals, oldest first.
  std::vector<fs::path> Journals() const {
    std::vector<fs::path> journals;
    if (fs::exists(Path() / "murv"))
      for (const auto& entry : fs::directory_iterator(Path() / "murv"))
        journals.push_back(entry.path());
    std::sort(journals.begin(), journals.end());
    return journals;
  }

  /// The newest journal.
  fs::path Newest() const {
    std::vector<fs::path> journals = Journals();
    return journals.empty() ? fs::path() : journals.back();
  }
};

/// The settings that preload the fake file system with `settings`.
std::vector<std::string> FakeFs(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + MURV_FAKE_FS);
  // A sanitized murv insists on its runtime coming first.
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

/// The descriptor limit of this process, lowered for the runs it starts
/// while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(UndoTrust, MoreKeysThanDescriptorsAreSortedAndTakenBack) {
  TempFolder folder;
  StateFolder state;
  for (int i = 1; i <= 100; ++i) folder.Write("f.e" + std::to_string(i), std::to_string(i));
  const Tree before = folder.Tree();
  DescriptorLimit limit(64);
  RunResult sorted = RunMurv({folder.Text(), "*", "-t"}, state.Options());
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(sorted.Err, "");
  EXPECT_TRUE(fs::exists(folder.Path() / "e100" / "f.e100"));
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(Count(undone.Out, " moved back to: "), 100u);
  EXPECT_EQ(folder.Tree(), before);
}

/// A sorted folder whose journal holds a created subfolder, moves, a
/// rename by --keep-both and a file that stayed.
struct SortedFixture {
  TempFolder Folder;
  StateFolder State;
  Tree Sorted;
  std::vector<std::string> Journal;

  SortedFixture() {
    Folder.Write("a.txt", "a");
    Folder.Write("b.pdf", "b");
    Folder.Write("c.pdf", "c");
    Folder.Write("pdf/c.pdf", "older c");
    Folder.Write("noExt", "a file where a subfolder would go");
    Folder.Write("d", "d");
    EXPECT_EQ(RunMurv({"--keep-both", Folder.Text(), "*", "-t"}, State.Options()).Status, 0);
    Sorted = Folder.Tree();
    Journal = SplitLines(ReadFile(State.Newest()));
  }

  /// The number (from 1) of the first line of the journal that starts with `start`.
  std::size_t LineOf(const std::string& start) const {
    for (std::size_t i = 0; i < Journal.size(); ++i)
      if (Journal[i].rfind(start, 0) == 0) return i + 1;
    ADD_FAILURE() << "no line starts with " << start;
    return 0;
  }
};

TEST(UndoTrust, AJournalEditedBetweenSortAndUndoIsRefusedWhole) {
  // Each edit breaks one rule; the line named is the one that breaks it.
  struct Edit {
    const char* What;
    std::function<std::size_t(SortedFixture&)> Apply;  // returns the line expected
  };
  auto replaceLine = [](SortedFixture& f, const std::string& start, const std::string& with) {
    std::size_t line = f.LineOf(start);
    f.Journal[line - 1] = with;
    return line;
  };
  auto insertBefore = [](SortedFixture& f, const std::string& start, const std::string& record) {
    std::size_t line = f.LineOf(start);
    f.Journal.insert(f.Journal.begin() + static_cast<std::ptrdiff_t>(line - 1), record);
    return line;
  };
  // The victim of an absolute name is a file of the test's own, never one of
  // the system's: an undo that follows such a name must not cost this machine
  // anything.
  TempFolder outside;
  outside.Write("victim.txt", "not murv's");
  const std::string victim = outside.Text() + "/victim.txt";
  const Edit edits[] = {
      {"a name that leads out of the folder",
       [&](SortedFixture& f) { return replaceLine(f, "M\ttxt\ta.txt", "M\ttxt\t../outside.txt"); }},
      {"a new name that is an absolute path",
       [&](SortedFixture& f) { return insertBefore(f, "end", "K\ttxt\ta.txt\t" + victim); }},
      {"a key of two dots",
       [&](SortedFixture& f) { return replaceLine(f, "M\ttxt\ta.txt", "M\t..\ta.txt"); }},
      {"an empty name",
       [&](SortedFixture& f) { return replaceLine(f, "M\ttxt\ta.txt", "M\ttxt\t"); }},
      {"a name with a NUL",
       [&](SortedFixture& f) { return replaceLine(f, "M\ttxt\ta.txt", "M\ttxt\ta.txt\\x00x"); }},
      {"a subfolder named by a path",
       [&](SortedFixture& f) { return insertBefore(f, "end", "D\ttxt/../.."); }},
      {"a move after the end",
       [&](SortedFixture& f) {
         f.Journal.push_back("M\ttxt\tlate.txt");
         return f.Journal.size();
       }},
      {"a rename of a file never moved",
       [&](SortedFixture& f) { return insertBefore(f, "M\t", "K\ttxt\ta.txt\ta (2).txt"); }},
      {"a created subfolder not announced",
       [&](SortedFixture& f) { return insertBefore(f, "end", "C\tzip\t1:2:3"); }},
      {"a record of no kind",
       [&](SortedFixture& f) { return insertBefore(f, "end", "X\ttxt\ta.txt"); }},
      {"a header line out of its place",
       [&](SortedFixture& f) {
         std::size_t mask = f.LineOf("mask\t"), sortSwitch = f.LineOf("switch\t");
         std::swap(f.Journal[mask - 1], f.Journal[sortSwitch - 1]);
         return sortSwitch;
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.What);
    SortedFixture f;
    std::size_t line = edit.Apply(f);
    fs::path journal = f.State.Newest();
    WriteText(journal, JoinLines(f.Journal));
    RunResult undone = RunMurv({"--undo", f.Folder.Text()}, f.State.Options());
    EXPECT_EQ(undone.Status, 1);
    EXPECT_EQ(undone.Out, "");
    EXPECT_EQ(undone.Err.rfind("murv: cannot undo: " + journal.string() + ":" +
                                   std::to_string(line) + ": the journal holds ",
                               0),
              0u)
        << undone.Err;
    EXPECT_EQ(Count(undone.Err, "\n"), 1u) << undone.Err;
    EXPECT_EQ(f.Folder.Tree(), f.Sorted);
    EXPECT_EQ(outside.Tree(), (Tree{{"victim.txt", "not murv's"}}));
  }
}

TEST(UndoTrust, AnotherFolderSJournalMovesNothingOfThisFolder) {
  // Folder b's journal is taken for a's (as a new folder at a removed
  // folder's inode would inherit it): a's own files and folders stay.
  StateFolder state;
  TempFolder a, b;
  b.Write("a.txt", "b's file");
  b.Write("b.pdf", "b's pdf");
  ASSERT_EQ(RunMurv({b.Text(), "*", "-t"}, state.Options()).Status, 0);
  const fs::path bJournal = state.Newest();
  // A sort of a, undone, gives a's identity as its journal writes it.
  a.Write("x.md", "x");
  ASSERT_EQ(RunMurv({a.Text(), "*", "-t"}, state.Options()).Status, 0);
  ASSERT_EQ(RunMurv({"--undo", a.Text()}, state.Options()).Status, 0);
  std::string aIdentity;
  for (const std::string& line : SplitLines(ReadFile(state.Newest())))
    if (line.rfind("identity\t", 0) == 0) aIdentity = line;
  ASSERT_FALSE(aIdentity.empty());
  std::vector<std::string> forged = SplitLines(ReadFile(bJournal));
  for (std::string& line : forged)
    if (line.rfind("identity\t", 0) == 0) line = aIdentity;
  WriteText(state.Path() / "murv" / "99999999999999999999.journal", JoinLines(forged));
  a.Write("txt/a.txt", "a's own file");
  a.MakeFolder("pdf");
  const Tree before = a.Tree();
  RunResult undone = RunMurv({"--undo", a.Text()}, state.Options());
  EXPECT_EQ(a.Tree(), before);
  EXPECT_NE(undone.Err.find("file: b.pdf not moved back: it is no longer in its subfolder\n"),
            std::string::npos)
      << undone.Err;
  EXPECT_NE(undone.Err.find(
                "file: a.txt not moved back: another file has its name in the subfolder now\n"),
            std::string::npos)
      << undone.Err;
  EXPECT_EQ(Count(undone.Err, "\n"), 3u) << undone.Err;
  EXPECT_NE(undone.Err.find(e2e::NotMovedBackCount(2, 2)), std::string::npos) << undone.Err;
  // Nothing of it can ever come back, so it holds up no older sort.
  EXPECT_EQ(undone.Status, 0);
}

TEST(UndoTrust, AFileWhoseNameIsTakenKeepsItsSortNewestUntilItIsBack) {
  TempFolder folder;
  StateFolder state;
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  folder.Write("a.txt", "a new a");
  const Tree taken = folder.Tree();
  RunResult preview = RunMurv({"-n", "--undo", folder.Text()}, state.Options());
  EXPECT_EQ(folder.Tree(), taken);
  RunResult first = RunMurv({"--undo", folder.Text()}, state.Options());
  // The dry run foresees the same lines and the same end.
  EXPECT_EQ(preview.Status, first.Status);
  EXPECT_EQ(preview.Err, first.Err);
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(first.Err, "file: a.txt not moved back: File exists\n" +
                           e2e::NotMovedBackCount(1, 2, folder.Text()));
  EXPECT_EQ(folder.Tree(),
            (Tree{{"a.txt", "a new a"}, {"b.txt", "b"}, {"txt/", ""}, {"txt/a.txt", "a"}}));
  fs::rename(folder.Path() / "a.txt", folder.Path() / "new a.txt");
  RunResult second = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.Err, "");
  EXPECT_EQ(Count(second.Out, " moved back to: "), 1u) << second.Out;
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}, {"b.txt", "b"}, {"new a.txt", "a new a"}}));
  EXPECT_EQ(RunMurv({"--undo", folder.Text()}, state.Options()).Status, 1);
}

TEST(UndoTrust, AJournalWhoseDiskFillsUpEndsWhereItWasCutAndItsUndoSaysSo) {
  // 1,100 files of one key: the second batch's records find the disk full
  // (writes: the first batch, the subfolder, its identity, the second batch).
  TempFolder folder;
  StateFolder state;
  for (int i = 0; i < 1100; ++i) folder.Write(std::string("f").append(std::to_string(i)), "");
  RunResult sorted =
      RunMurv({folder.Text(), "*", "-a"}, state.Options(FakeFs({"MURV_FAKE_JOURNAL_FULL_AT=4"})));
  EXPECT_EQ(sorted.Status, 0);
  EXPECT_EQ(sorted.Err,
            "murv: the journal of this sort ends here, so the moves after this line "
            "cannot be undone: " +
                state.Newest().string() + ": No space left on device\n");
  std::string journal = ReadFile(state.Newest());
  EXPECT_EQ(journal.back(), '\n') << "a record cut in two is left in the journal";
  EXPECT_EQ(SplitLines(journal)[1], "missing\tsome");
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Status, 1);
  EXPECT_EQ(undone.Err,
            "murv: the journal of this sort ends early: the files it moved after its end stay "
            "sorted\n");
  EXPECT_EQ(Count(undone.Out, " moved back to: "), 1024u);
  std::size_t inSubfolder = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path() / "f")) {
    (void)entry;
    ++inSubfolder;
  }
  EXPECT_EQ(inSubfolder, 76u);
}

TEST(UndoTrust, AnUndoThatCannotMarkItsJournalSaysSoAndTheNextPassesOverWhatIsBack) {
  TempFolder folder;
  StateFolder state;
  folder.Write("a.txt", "a");
  folder.Write("b.pdf", "b");
  const Tree before = folder.Tree();
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  const Tree sorted = folder.Tree();
  // The first write of an undo says which files it moves back; when even
  // that cannot be written, nothing moves.
  RunResult refused =
      RunMurv({"--undo", folder.Text()}, state.Options(FakeFs({"MURV_FAKE_JOURNAL_FULL_AT=1"})));
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "murv: cannot undo: its journal cannot be written: " +
                             state.Newest().string() + ": No space left on device\n");
  EXPECT_EQ(folder.Tree(), sorted);
  // Its second marks it undone.
  RunResult unmarked =
      RunMurv({"--undo", folder.Text()}, state.Options(FakeFs({"MURV_FAKE_JOURNAL_FULL_AT=2"})));
  EXPECT_EQ(unmarked.Status, 1);
  EXPECT_EQ(unmarked.Err, "murv: the undo could not be marked done in its journal " +
                              state.Newest().string() +
                              ": No space left on device; run --undo again to finish it\n");
  EXPECT_EQ(folder.Tree(), before);
  RunResult again = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Err, "");
  EXPECT_EQ(Count(again.Out, " moved back to: "), 0u) << again.Out;
  EXPECT_EQ(RunMurv({"--undo", folder.Text()}, state.Options()).Status, 1);
}

TEST(UndoTrust, AnUndoWhoseRecordsFillTheDiskPartWayRecordsNoneOfThem) {
  // Records of more moves than are written at once: the disk fills up
  // after the first piece of them, and the journal is left as the sort
  // wrote it, so that the next undo takes every file for one still sorted.
  TempFolder folder;
  StateFolder state;
  const std::size_t files = 3000;
  for (std::size_t i = 0; i < files; ++i)
    folder.Write("a file with a long name, number " + std::to_string(i) + ".txt", "x");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  const Tree sorted = folder.Tree();
  const std::string journal = ReadFile(state.Newest());
  RunResult refused =
      RunMurv({"--undo", folder.Text()}, state.Options(FakeFs({"MURV_FAKE_JOURNAL_FULL_AT=2"})));
  EXPECT_EQ(refused.Status, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Err, "murv: cannot undo: its journal cannot be written: " +
                             state.Newest().string() + ": No space left on device\n");
  EXPECT_EQ(folder.Tree(), sorted);
  EXPECT_EQ(ReadFile(state.Newest()), journal);
  // A dry undo counts them all, as one.
  RunResult dry = RunMurv({"-n", "--undo", folder.Text()}, state.Options());
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(ReadFile(state.Newest()), journal);
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(Count(undone.Out, " moved back to: "), files);
  EXPECT_FALSE(fs::exists(folder.Path() / "txt"));
}

TEST(UndoTrust, MovesWhoseJournalCannotBeReadAgainStaySortedAndTheNextUndoTakesThemBack) {
  // The undo reads its journal whole first, then again a part of the moves
  // at a time (4,096 of them), newest first, as it takes them back. The
  // newest part cannot be read again: its files stay, with the reason.
  TempFolder folder;
  StateFolder state;
  const std::size_t files = 5000, firstPart = 4096;
  for (std::size_t i = 0; i < files; ++i)
    folder.Write(std::string("n").append(std::to_string(i)).append(".txt"), "");
  const Tree before = folder.Tree();
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  // Reads before the first part is read again: one of the first byte,
  // then two readings of the whole file in pieces of 64 KiB, each ended by
  // a read that finds its end.
  const std::uintmax_t size = fs::file_size(state.Newest()), piece = 64 * 1024;
  const std::uintmax_t reads = 1 + 2 * ((size + piece - 1) / piece + 1);
  RunResult partly =
      RunMurv({"--undo", folder.Text()},
              state.Options(FakeFs({"MURV_FAKE_READ_ERROR_AT=" + std::to_string(reads + 1)})));
  EXPECT_EQ(partly.Status, 1);
  EXPECT_EQ(Count(partly.Out, " moved back to: "), firstPart);
  EXPECT_EQ(Count(partly.Err,
                  " not moved back: its journal cannot be read again: "
                  "Input/output error\n"),
            files - firstPart);
  // The files of the newest part, as the journal orders its moves, wait in
  // their subfolder; those before went back.
  std::vector<std::string> moved;
  for (const std::string& line : SplitLines(ReadFile(state.Newest())))
    if (line.rfind("M\ttxt\t", 0) == 0) moved.push_back(line.substr(6, line.find('\t', 6) - 6));
  ASSERT_EQ(moved.size(), files);
  for (std::size_t i = 0; i < files; ++i)
    ASSERT_TRUE(
        fs::exists(i < firstPart ? folder.Path() / moved[i] : folder.Path() / "txt" / moved[i]))
        << i;
  // The sort is still the one to undo, and the next undo finishes it.
  RunResult rest = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(rest.Status, 0) << rest.Err;
  EXPECT_EQ(rest.Err, "");
  EXPECT_EQ(Count(rest.Out, " moved back to: "), files - firstPart);
  EXPECT_EQ(folder.Tree(), before);
}

/// A folder whose sort with --keep-both records every kind: created
/// subfolders, moves, a rename, a file that stays.
void MakeEveryRecordFolder(const TempFolder& folder) {
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  folder.Write("c.pdf", "c");
  folder.Write("pdf/c.pdf", "older c");
  folder.Write("noExt", "a file where a subfolder would go");
  folder.Write("d", "d");
}

TEST(UndoTrust, AKillAtAnyStepOfASortIsTakenBackWhole) {
  // A kill right before each change in turn: whatever the sort changed is
  // in its journal, and the undo gives back the tree it started from.
  StateFolder state;
  int step = 1;
  for (; step < 100; ++step) {
    SCOPED_TRACE("killed before change " + std::to_string(step));
    TempFolder folder;
    MakeEveryRecordFolder(folder);
    const Tree before = folder.Tree();
    RunResult killed =
        RunMurv({"--keep-both", folder.Text(), "*", "-t"},
                state.Options(FakeFs({"MURV_FAKE_KILL_AT=" + std::to_string(step)})));
    if (killed.Status != 128 + SIGKILL) break;
    RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(folder.Tree(), before);
    EXPECT_EQ(Count(undone.Err, " not moved back: "), 0u) << undone.Err;
  }
  // The sort makes more changes than a handful, and ends before the cap.
  EXPECT_GT(step, 8);
  EXPECT_LT(step, 100);
}

TEST(UndoTrust, AKillAtAnyStepOfAnUndoIsFinishedByTheNextWithoutFalseLines) {
  StateFolder state;
  int step = 1;
  for (; step < 100; ++step) {
    SCOPED_TRACE("undo killed before change " + std::to_string(step));
    TempFolder folder;
    MakeEveryRecordFolder(folder);
    const Tree before = folder.Tree();
    ASSERT_EQ(RunMurv({"--keep-both", folder.Text(), "*", "-t"}, state.Options()).Status, 0);
    RunResult killed =
        RunMurv({"--undo", folder.Text()},
                state.Options(FakeFs({"MURV_FAKE_KILL_AT=" + std::to_string(step)})));
    if (killed.Status != 128 + SIGKILL) {
      EXPECT_EQ(killed.Status, 0);
      EXPECT_EQ(folder.Tree(), before);
      break;
    }
    RunResult again = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(folder.Tree(), before);
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Err, "");
  }
  EXPECT_GT(step, 5);
  EXPECT_LT(step, 100);
}

/// How long a run that should not wait for anything may take before the
/// test calls it stuck; far beyond what any run here takes.
constexpr std::chrono::seconds Deadline{30};

/// A murv started without waiting for its end; its standard error is read
/// as it comes. Every wait on it has a deadline, and a murv still running
/// when the test is over is killed, so that a run that hangs fails the test
/// instead of holding it.
struct Started {
  pid_t Pid = -1;
  int Err = -1;
  bool Ended = false;

  Started(const std::vector<std::string>& arguments, const RunOptions& options) {
    int errPipe[2];
    if (pipe(errPipe) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {e2e::ProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Pid = fork();
    if (Pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      for (const std::string& setting : options.Environment) putenv(strdup(setting.c_str()));
      std::vector<char*> pointers;
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    close(errPipe[1]);
    Err = errPipe[0];
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!Ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    close(Err);
  }

  /// Standard error up to and with its next line end; what came before the
  /// deadline when no line end came.
  std::string ReadLine() const {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + Deadline;
    for (char c;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{Err, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      if (read(Err, &c, 1) != 1) break;
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  /// Waits for the end, up to the deadline: the exit status and the rest of
  /// standard error; -1 when it had not ended by then (it is killed).
  int Wait(std::string& rest) {
    for (std::string line; !(line = ReadLine()).empty();) rest += line;
    const auto end = std::chrono::steady_clock::now() + Deadline;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(Pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
      usleep(10000);
    if (ended != Pid) return -1;
    Ended = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

/// Starts `first` stopped right before its first change, then `second`,
/// which must wait for it and say so once; then lets both end.
void RunOneAfterTheOther(const std::vector<std::string>& first,
                         const std::vector<std::string>& second, const StateFolder& state,
                         const std::string& folder, int& secondStatus, std::string& secondErr) {
  Started holder(first, state.Options(FakeFs({"MURV_FAKE_STOP_AT=1"})));
  int status = 0;
  ASSERT_EQ(waitpid(holder.Pid, &status, WUNTRACED), holder.Pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  // A dry run changes nothing, so it waits for no one.
  std::vector<std::string> preview = second;
  preview.insert(preview.begin(), "-n");
  Started previewed(preview, state.Options());
  std::string previewErr;
  EXPECT_NE(previewed.Wait(previewErr), -1) << "the dry run waited";
  EXPECT_EQ(previewErr.find("waiting"), std::string::npos) << previewErr;
  Started waiter(second, state.Options());
  EXPECT_EQ(waiter.ReadLine(), "murv: waiting for another murv in " + folder + "\n");
  EXPECT_EQ(waitpid(waiter.Pid, &status, WNOHANG), 0) << "the second run did not wait";
  kill(holder.Pid, SIGCONT);
  std::string holderErr;
  EXPECT_EQ(holder.Wait(holderErr), 0);
  EXPECT_EQ(holderErr, "");
  secondStatus = waiter.Wait(secondErr);
}

TEST(UndoTrust, OneMurvAtATimeWorksInAFolder) {
  TempFolder folder;
  StateFolder state;
  folder.Write("a.txt", "a");
  folder.Write("b.txt", "b");
  folder.Write("c.pdf", "c");
  const Tree before = folder.Tree();
  int status = -1;
  std::string err;
  RunOneAfterTheOther({"--keep-both", folder.Text(), "*", "-t"},
                      {"--keep-both", folder.Text(), "*", "-t"}, state, folder.Text(), status, err);
  // The second sort found every file sorted already.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(state.Journals().size(), 1u);
  RunOneAfterTheOther({"--undo", folder.Text()}, {"--undo", folder.Text()}, state, folder.Text(),
                      status, err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "murv: nothing to undo for " + folder.Text() + ": no sort of it is left to undo\n");
  EXPECT_EQ(folder.Tree(), before);
}

/// The journal's lines up to the end of its header.
std::string HeaderOf(const fs::path& journal) {
  std::string text = ReadFile(journal);
  return text.substr(0, text.find("\ntime\t") + 1) +
         SplitLines(text.substr(text.find("\ntime\t") + 1))[0] + "\n";
}

TEST(UndoTrust, AJournalsFolderSwappedRightAfterItIsOpenedIsNotObeyed) {
  // Another folder takes the journals' folder's name right after murv opened
  // it: what murv lists, reads and writes is still the folder it judged.
  TempFolder folder;
  StateFolder state;
  folder.Write("a.txt", "a");
  folder.Write("Private/secret.txt", "secret");
  ASSERT_EQ(RunMurv({folder.Text(), "*.txt", "-t"}, state.Options()).Status, 0);
  const fs::path journal = state.Newest();
  // A newer journal of the same folder, forged: it would take a file out of
  // the user's own folder.
  const fs::path forged = state.Path() / "forged";
  fs::create_directory(forged);
  fs::permissions(forged, fs::perms(0700));
  const std::string name = journal.filename().string();
  WriteText(forged / ("99999999999999999999" + name.substr(20)),
            HeaderOf(journal) + "M\tPrivate\tsecret.txt\nend\n");
  RunResult undone =
      RunMurv({"--undo", folder.Text()},
              state.Options(FakeFs({"MURV_FAKE_SWAP_FOLDER=" + (state.Path() / "murv").string(),
                                    "MURV_FAKE_SWAP_WITH=" + forged.string()})));
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(),
            (Tree{{"Private/", ""}, {"Private/secret.txt", "secret"}, {"a.txt", "a"}}));
  // The folders did trade places, and the real journal, at the forged
  // folder's name now, is the one marked undone.
  EXPECT_TRUE(fs::exists(forged / name));
  EXPECT_NE(ReadFile(forged / name).find("\nundone\n"), std::string::npos);
}

TEST(UndoTrust, ADamagedNewestJournalStopsTheUndoAndNoOlderSortIsTakenBack) {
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
      {"a version murv does not know", firstLine("murv-journal 9"),
       ":1: the journal holds no murv journal"},
      {"lines that end in CR LF",
       [](const std::string& text) {
         std::string crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       },
       ":1: the journal holds no murv journal"},
      {"the first line of version 1 on a body of version 2", firstLine("murv-journal 1"),
       ":2: the journal holds no \"folder\" line in its place"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.What);
    TempFolder folder;
    StateFolder state;
    folder.Write("a.txt", "a");
    folder.Write("b.pdf", "b");
    ASSERT_EQ(RunMurv({folder.Text(), "*.txt", "-t"}, state.Options()).Status, 0);
    ASSERT_EQ(RunMurv({folder.Text(), "*.pdf", "-t"}, state.Options()).Status, 0);
    const Tree sorted = folder.Tree();
    const fs::path journal = state.Newest();
    WriteText(journal, damage.Apply(ReadFile(journal)));
    RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(undone.Err, "murv: cannot undo: " + journal.string() + damage.Problem + "\n");
    EXPECT_EQ(undone.Out, "");
    EXPECT_EQ(undone.Status, 1);
    EXPECT_EQ(folder.Tree(), sorted);
    // Set aside under a name murv does not read, it lets the sort before it
    // be taken back.
    fs::rename(journal, journal.string() + ".damaged");
    RunResult older = RunMurv({"--undo", folder.Text()}, state.Options());
    EXPECT_EQ(older.Status, 0) << older.Err;
    EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}, {"pdf/", ""}, {"pdf/b.pdf", "b"}}));
  }
}

TEST(UndoTrust, ADamagedJournalOfAnotherFolderStopsNoUndoOfThisOne) {
  TempFolder folder, other;
  StateFolder state;
  folder.Write("a.txt", "a");
  other.Write("b.txt", "b");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  ASSERT_EQ(RunMurv({other.Text(), "*", "-t"}, state.Options()).Status, 0);
  WriteText(state.Newest(), "murv-journal 9\n");
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}}));
}

TEST(UndoTrust, ARunningSortSJournalIsNeverPrunedNorTheNewestOfAFolderNotUndone) {
  TempFolder folder, other;
  StateFolder state;
  folder.Write("a.txt", "a");
  folder.Write("b.pdf", "b");
  const Tree before = folder.Tree();
  // Stopped after its first record, before its first move.
  Started running({folder.Text(), "*", "-t"}, state.Options(FakeFs({"MURV_FAKE_STOP_AT=2"})));
  int status = 0;
  ASSERT_EQ(waitpid(running.Pid, &status, WUNTRACED), running.Pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  const fs::path journal = state.Newest();
  const std::string name = journal.filename().string();
  const unsigned long long stamp = std::stoull(name.substr(0, 20));
  // The sort holds its journal while it runs.
  int probe = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the running sort holds no lock on its journal";
  close(probe);
  auto journalAt = [&](unsigned long long at, const std::string& digest) {
    std::string number = std::to_string(at);
    return state.Path() / "murv" /
           (std::string(20 - number.size(), '0') + number + "-" + digest + ".journal");
  };
  // More ended sorts of another folder than are kept, all newer.
  for (unsigned long long i = 1; i <= 100; ++i)
    WriteText(journalAt(stamp + i, "00000000000000aa"), "murv-journal 2\nmissing\tnone\nend\n");
  // Older: a sort killed before its end, and one taken back.
  const fs::path killed = journalAt(stamp - 1, "00000000000000bb");
  const fs::path undone = journalAt(stamp - 2, "00000000000000cc");
  WriteText(killed, "murv-journal 2\nmissing\tnone\nM\ttxt\tx.txt\n");
  WriteText(undone, "murv-journal 2\nmissing\tnone\nend\nB\ttxt\tx.txt\nundone\n");
  // And an ended one that another murv holds.
  const fs::path held = journalAt(stamp - 3, "00000000000000aa");
  WriteText(held, "murv-journal 2\nmissing\tnone\nend\n");
  int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  other.Write("c.txt", "c");
  RunResult pruning = RunMurv({other.Text(), "*", "-t"}, state.Options());
  EXPECT_EQ(pruning.Err, "");
  EXPECT_TRUE(fs::exists(journal)) << "the running sort's journal was pruned";
  EXPECT_TRUE(fs::exists(killed)) << "a sort that never ended lost its journal";
  EXPECT_FALSE(fs::exists(undone)) << "a sort taken back kept its journal";
  EXPECT_TRUE(fs::exists(held)) << "a journal another murv holds was pruned";
  close(holder);
  EXPECT_TRUE(fs::exists(journalAt(stamp + 100, "00000000000000aa")));
  EXPECT_FALSE(fs::exists(journalAt(stamp + 1, "00000000000000aa")))
      << "the oldest ended journal beyond the kept number stayed";
  kill(running.Pid, SIGCONT);
  std::string err;
  EXPECT_EQ(running.Wait(err), 0);
  EXPECT_EQ(err, "");
  RunResult taken = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(taken.Status, 0) << taken.Err;
  EXPECT_EQ(folder.Tree(), before);
}

TEST(UndoTrust, AJournalNamedInTheOlderFormIsReadAndJudgedByItsHeader) {
  // Journals written before names told their folder: each is read, and
  // only this folder's is taken back; damaged past a header that names this
  // folder, it stops the undo too.
  TempFolder folder, other;
  StateFolder state;
  folder.Write("a.txt", "a");
  other.Write("b.txt", "b");
  ASSERT_EQ(RunMurv({folder.Text(), "*", "-t"}, state.Options()).Status, 0);
  const fs::path ours = state.Newest();
  ASSERT_EQ(RunMurv({other.Text(), "*", "-t"}, state.Options()).Status, 0);
  const fs::path theirs = state.Newest();
  auto older = [](const fs::path& journal) {
    fs::path renamed =
        journal.parent_path() / (journal.filename().string().substr(0, 20) + ".journal");
    fs::rename(journal, renamed);
    return renamed;
  };
  const fs::path oursOlder = older(ours);
  older(theirs);
  const std::string text = ReadFile(oursOlder);
  // A damage after its header: the header still says whose it is.
  WriteText(oursOlder, text + "X\ttxt\ta.txt\n");
  RunResult refused = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(refused.Err, "murv: cannot undo: " + oursOlder.string() + ":" +
                             std::to_string(Count(text, "\n") + 1) +
                             ": the journal holds no record of a journal\n");
  EXPECT_EQ(refused.Status, 1);
  WriteText(oursOlder, text);
  RunResult undone = RunMurv({"--undo", folder.Text()}, state.Options());
  EXPECT_EQ(undone.Err, "");
  EXPECT_EQ(undone.Status, 0);
  EXPECT_EQ(folder.Tree(), (Tree{{"a.txt", "a"}}));
  EXPECT_EQ(other.Tree(), (Tree{{"txt/", ""}, {"txt/b.txt", "b"}}));
}

}  // namespace
