/*
 * Tests the platform functions on a POSIX system against real locales, time zones and files.
 * Locale and TZ belong to the whole process, so LocaleScope and ZoneScope change them for one
 * block and undo that on destruction. Outside such a block the locale must be C, as expected
 * reasons like "File exists" are the C library's English text. File tests get a fresh folder from
 * TempFolder, and OpenedFolder adds the open Folder that the move, search and key folder functions
 * work on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "locale_required.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

/// Switches the process locale for one test and back to C afterwards.
class LocaleScope {
 public:
  // setlocale returns null for a locale that is not installed and changes nothing, so an inactive
  // scope leaves the test under the old locale.
  explicit LocaleScope(const char* name) { active_ = std::setlocale(LC_ALL, name) != nullptr; }
  // Goes back to C, not to the locale found before, so scopes must not be nested: the end of an
  // inner one would leave the outer block in C.
  ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
  bool Active() const { return active_; }

 private:
  bool active_;
};

// Belongs right after the scope and before the first expectation: after a failed switch, results
// would be compared with values meant for another locale.
#define REQUIRE_LOCALE(scope) \
  if (!(scope).Active()) SKIP_FOR_MISSING_LOCALE("locale not installed")

TEST(FirstCharLength, TakesTheWholeFirstCharacter) {
  {
    LocaleScope scope("C");
    EXPECT_EQ(FirstCharLength("\xC3\xA9t\xC3\xA9.txt"), 2u);  // UTF-8 é under C
    // In UTF-8, E9 opens a sequence of three bytes, but "t" cannot continue it, so the character
    // is the one byte.
    EXPECT_EQ(FirstCharLength("\xE9t\xE9.txt"), 1u);          // Latin-1 é: invalid UTF-8
    EXPECT_EQ(FirstCharLength("apple"), 1u);
  }
  {
    LocaleScope scope("en_US.UTF-8");
    REQUIRE_LOCALE(scope);
    EXPECT_EQ(FirstCharLength("\xE6\x97\xA5.jpg"), 3u);
    // The literal is split because "\xFFabc" would be read as a single hex escape.
    EXPECT_EQ(FirstCharLength("\xFF"
                              "abc"),
              1u);
  }
  {
    LocaleScope scope("zh_CN.GBK");
    REQUIRE_LOCALE(scope);
    // C4 E3 is not valid UTF-8, since E3 cannot continue a sequence; the 2 has to come from the
    // locale's own charset.
    EXPECT_EQ(FirstCharLength("\xC4\xE3"
                              "a"),
              2u);
  }
}

TEST(ReadLeadByteSet, IsEmptyExceptForDoubleByteCharsets) {
  {
    LocaleScope scope("C");
    EXPECT_TRUE(ReadLeadByteSet().none());
  }
  {
    LocaleScope scope("en_US.UTF-8");
    REQUIRE_LOCALE(scope);
    // UTF-8 has characters of several bytes but is no double-byte charset, so its set stays empty
    // too.
    EXPECT_TRUE(ReadLeadByteSet().none());
  }
  {
    LocaleScope scope("zh_CN.GBK");
    REQUIRE_LOCALE(scope);
    LeadByteSet set = ReadLeadByteSet();
    // 0x81 and 0xFE are the two ends of GBK's lead byte range, and 0x80 lies just below it. A
    // backslash can only be a second byte there, so it must not count as a lead byte.
    EXPECT_TRUE(set.test(0x81));
    EXPECT_TRUE(set.test(0xFE));
    EXPECT_FALSE(set.test(0x80));
    EXPECT_FALSE(set.test('\\'));
  }
}

struct LocaleDataCase {
  const char* locale;
  std::string format;
  std::string march;
  std::string sunday;
};

// Shares its name with the function under test, so the test body needs the leading :: to call the
// function and not name this class.
class ReadLocaleDateSettings : public ::testing::TestWithParam<LocaleDataCase> {};

TEST_P(ReadLocaleDateSettings, ReadsTheCLibraryLocaleData) {
  const LocaleDataCase& c = GetParam();
  LocaleScope scope(c.locale);
  REQUIRE_LOCALE(scope);
  LocaleDateSettings settings = ::ReadLocaleDateSettings();
  EXPECT_EQ(settings.CFormat, c.format);
  // The separator is '/' in each case, even where the format has dots or dashes, so it does not
  // follow CFormat.
  EXPECT_EQ(settings.DateSep, '/');
  // Months count from January at 0, so index 2 is March; days count from Sunday at 0.
  EXPECT_EQ(settings.MonthFull[2], c.march);
  EXPECT_EQ(settings.DayFull[0], c.sunday);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ReadLocaleDateSettings,
    ::testing::Values(LocaleDataCase{"C", "%m/%d/%y", "March", "Sunday"},
                      LocaleDataCase{"de_DE.UTF-8", "%d.%m.%Y", "M\xC3\xA4rz", "Sonntag"},
                      LocaleDataCase{"en_US.UTF-8", "%m/%d/%Y", "March", "Sunday"},
                      LocaleDataCase{"sv_SE.UTF-8", "%Y-%m-%d", "mars", "s\xC3\xB6ndag"},
                      // %e pads the day with a blank, which the key drops.
                      LocaleDataCase{"bg_BG.UTF-8", "%-e.%m.%Y", "\xD0\xBC\xD0\xB0\xD1\x80\xD1\x82",
                                     "\xD0\xBD\xD0\xB5\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8F"}));

/// Sets TZ for one test and restores it afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    // Keeps an unset TZ apart from an empty one, which the destructor must restore differently.
    // The old value is copied before setenv, which may overwrite the text getenv points to.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; not every time function does so by itself.
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// The packed form has the date in the high half and the time in the low half. 0x3F86 is year 31
// from 1980, month 12, day 6; 0x70B0 is hour 14, minute 5 and 16 units of two seconds.
TEST(PackLocalTime, UsesTheOffsetInForceAtThatInstant) {
  // A POSIX rule, which needs no zone database. Its sign is reversed: CET-1 is one hour ahead of
  // UTC, and summer time adds another.
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2011-06-30 22:30:00 UTC is 00:30 summer time on 1 July, whenever it is read.
  EXPECT_EQ(PackLocalTime(1309473000), PackDosDateTime(2011, 7, 1, 0, 30, 0));
  // 2011-12-06 13:05:32 UTC is 14:05:32 winter time.
  EXPECT_EQ(PackLocalTime(1323176732), 0x3F8670B0u);
  // 1980-01-01 00:00:00 local time is the first instant that packs.
  EXPECT_EQ(PackLocalTime(315529200), 0x00210000u);
  // One second earlier is still 1979 in local time, before the first year the format can hold, so
  // the result is the value for no stamp.
  EXPECT_EQ(PackLocalTime(315529199), 0xFFFFFFFFu);
  // 2108-01-01 00:00:00 UTC lies past the span.
  EXPECT_EQ(PackLocalTime(4354819200), 0xFFFFFFFFu);
}

// Gives each test its own new folder under the system's temporary one and removes it with its
// contents afterwards.
class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "murv-platform-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer,
    // and `root_` is taken from `pattern` only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error code remove_all does not throw on a file system error, so a failed clean-up
    // cannot fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content can be read as soon
    // as Write returns.
    std::ofstream(root_ / name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator. A missing file reads as an empty
    // string, so Read alone cannot tell it from an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Path(const std::string& name) { return (root_ / name).string(); }
  fs::path root_;
};

/// The test's folder opened as a pass opens it.
class OpenedFolder : public TempFolder {
 protected:
  void SetUp() override {
    // The base makes the folder, so it has to run before OpenFolder.
    TempFolder::SetUp();
    std::string reason;
    ASSERT_TRUE(OpenFolder(root_.string(), folder_, reason)) << reason;
  }
  void TearDown() override {
    // Closes the folder before the base deletes it, the reverse of SetUp.
    CloseFolder(folder_);
    TempFolder::TearDown();
  }
  Folder folder_;
};

using MoveEntryTest = OpenedFolder;

TEST_F(MoveEntryTest, MovesButNeverReplaces) {
  Write("a.txt", "new");
  fs::create_directory(root_ / "a");
  Write("a/a.txt", "old");
  Folder a;
  std::string reason;
  ASSERT_TRUE(OpenKeyFolder(folder_, "a", a, reason)) << reason;
  // Both contents are checked afterwards, since a refused move must leave source and target as
  // they were.
  EXPECT_EQ(MoveEntry(folder_, "a.txt", a, "a.txt", reason), MoveOutcome::NameTaken);
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(Read("a.txt"), "new");
  EXPECT_EQ(Read("a/a.txt"), "old");

  Write("b.txt", "b");
  // A missing source is Failed, not NameTaken, and the reason is the system's own text.
  EXPECT_EQ(MoveEntry(folder_, "missing", a, "missing", reason), MoveOutcome::Failed);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(MoveEntry(folder_, "b.txt", a, "b.txt", reason), MoveOutcome::Moved);
  EXPECT_EQ(Read("a/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
  CloseFolder(a);
}

TEST_F(MoveEntryTest, FinishesAMoveCutShortButNeverRemovesANameThatIsItsOwnTarget) {
  fs::create_directory(root_ / "txt");
  Write("cut.txt", "once");
  // Stands for a move that stopped between linking the new name and removing the old: two names
  // for one file. MoveEntry has only the old name left to remove.
  fs::create_hard_link(root_ / "cut.txt", root_ / "txt" / "cut.txt");
  Folder txt;
  std::string reason;
  ASSERT_TRUE(OpenKeyFolder(folder_, "txt", txt, reason)) << reason;
  EXPECT_EQ(MoveEntry(folder_, "cut.txt", txt, "cut.txt", reason), MoveOutcome::Moved);
  EXPECT_FALSE(fs::exists(root_ / "cut.txt"));
  EXPECT_EQ(Read("txt/cut.txt"), "once");
  // A file moved onto itself in its own folder stays.
  Write(".profile", "keep");
  // Here too both names lead to one file, but it is the same entry; removing the source would
  // delete the file's only name.
  EXPECT_EQ(MoveEntry(folder_, ".profile", folder_, ".profile", reason), MoveOutcome::NameTaken);
  EXPECT_EQ(Read(".profile"), "keep");
  CloseFolder(txt);
}

TEST_F(OpenedFolder, OpenKeyFolderCreatesRealFoldersAndNeverEntersALink) {
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
  // A relative link is resolved from the folder it lies in, so this one leads out of the test's
  // folder.
  fs::create_directory_symlink("..", root_ / "up");
  Write("file", "");
  Folder key;
  std::string reason;
  EXPECT_TRUE(OpenKeyFolder(folder_, "new", key, reason)) << reason;
  // symlink_status does not follow links, so this holds only for a real folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "new")));
  EXPECT_EQ(key.Path, root_.string() + "/new");
  CloseFolder(key);
  struct Case {
    const char* key;
    const char* reason;
  };
  for (const Case& c : {Case{"link", "the subfolder's name is taken by a symbolic link"},
                        Case{"up", "the subfolder's name is taken by a symbolic link"},
                        Case{"file", "the subfolder's name is taken by a file"}}) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(OpenKeyFolder(folder_, c.key, key, reason));
    EXPECT_EQ(reason, c.reason);
  }
  // Nothing was created through the link that was refused.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// `Ends` has one element for each name, so its size is the number of entries. The names are copied
// into strings and can outlive the list.
std::vector<std::string> ListedNames(const FileList& list) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.Ends.size(); ++i) names.emplace_back(NameAt(list, i));
  return names;
}

using SearchFolderTest = OpenedFolder;

TEST_F(SearchFolderTest, MatchesLikeTheShellAndListsEveryKindOfEntry) {
  for (const char* name : {"a.txt", "B.TXT", ".hidden", "noext"}) Write(name, "");
  fs::create_directory(root_ / "sub.txt");
  auto search = [&](const std::string& mask) {
    FileList list;
    std::string reason;
    // An ASSERT cannot stand here, because it returns without a value and this lambda returns the
    // names.
    EXPECT_TRUE(SearchFolder(folder_, mask, list, reason)) << reason;
    std::vector<std::string> names = ListedNames(list);
    // A folder is listed in no fixed order, so the names are sorted by byte value: dots come
    // before capitals, and capitals before small letters.
    std::sort(names.begin(), names.end());
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(search("*"), (Names{".", "..", ".hidden", "B.TXT", "a.txt", "noext", "sub.txt"}));
  // "*.*" takes names without a dot as well, such as "noext".
  EXPECT_EQ(search("*.*"), search("*"));
  // Case counts by default, so "B.TXT" is left out, while the folder "sub.txt" is listed like a
  // file.
  EXPECT_EQ(search("*.txt"), (Names{"a.txt", "sub.txt"}));
  EXPECT_EQ(search("?.TXT"), (Names{"B.TXT"}));
  EXPECT_EQ(search("noext"), (Names{"noext"}));
  EXPECT_EQ(search("[ab].txt"), (Names{"a.txt"}));
  // No match is a success with an empty list; the lambda has already checked that the search
  // returned true.
  EXPECT_EQ(search("nothing*"), Names{});
  EXPECT_EQ(search(""), Names{});
}

TEST_F(SearchFolderTest, TellsFoldersFromFilesByTheListingAndFollowsLinks) {
  Write("file", "");
  fs::create_directory(root_ / "dir");
  fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  FileList list;
  std::string reason;
  ASSERT_TRUE(SearchFolder(folder_, "*", list, reason));
  std::map<std::string, bool> isFolder;
  for (std::size_t i = 0; i < list.Ends.size(); ++i)
    isFolder[std::string(NameAt(list, i))] =
        IsFolderEntry(folder_, NameAt(list, i), KindAt(list, i));
  // "dirlink" counts as a folder because its target is one; "dangling" has no target and does not.
  EXPECT_EQ(isFolder, (std::map<std::string, bool>{{".", true},
                                                   {"..", true},
                                                   {"dangling", false},
                                                   {"dir", true},
                                                   {"dirlink", true},
                                                   {"file", false}}));
  EXPECT_EQ(ReadCreationStamp(folder_, "dir"), 0xFFFFFFFFu);
  EXPECT_EQ(ReadCreationStamp(folder_, "missing"), 0xFFFFFFFFu);
  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, Path("file").c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
                  &status),
            0);
  // Asking for the birth time does not ensure an answer: `stx_mask` tells whether the file system
  // gave one. If not, the modification time is expected.
  const statx_timestamp& made =
      (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
  EXPECT_EQ(ReadCreationStamp(folder_, "file"), PackLocalTime(made.tv_sec));
}

TEST_F(TempFolder, IsSameFolderComparesIdentityNotSpelling) {
  fs::create_directory(root_ / "dir");
  // Needs a file system that tells case apart; otherwise both names would be one folder and the
  // comparison below would fail.
  fs::create_directory(root_ / "Dir");
  EXPECT_TRUE(IsSameFolder(Path("dir"), Path("dir") + "/"));
  EXPECT_TRUE(IsSameFolder(Path("dir"), Path("dir/.")));
  EXPECT_TRUE(IsSameFolder(Path("dir"), root_.string() + "/./dir"));
  EXPECT_FALSE(IsSameFolder(Path("dir"), Path("Dir")));
  // A path that cannot be found is the same as no other, and so is an empty one.
  EXPECT_FALSE(IsSameFolder(Path("dir"), Path("missing")));
  EXPECT_FALSE(IsSameFolder(Path("dir"), ""));
}

TEST_F(TempFolder, IsFolderFollowsLinks) {
  Write("file", "");
  fs::create_directory(root_ / "dir");
  fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  EXPECT_TRUE(IsFolder(Path("dir")));
  EXPECT_TRUE(IsFolder(Path("dirlink")));
  EXPECT_TRUE(IsFolder(Path("dir/.")));
  EXPECT_FALSE(IsFolder(Path("file")));
  // Following the link ends at a missing target, which is no folder.
  EXPECT_FALSE(IsFolder(Path("dangling")));
  EXPECT_FALSE(IsFolder(Path("missing")));
}

TEST(LowerCase, FoldsWholeCharactersByTheLocale) {
  struct Case {
    const char* locale;
    std::string text;
    std::string expected;
  };
  const std::string upperE = "\xC3\x89", lowerE = "\xC3\xA9";  // É and é in UTF-8
  const std::string sun = "\xE6\x97\xA5";                      // 日, which has no case
  const Case cases[] = {
      // The C locale knows the ASCII letters only; other bytes stay.
      {"C", "JPG", "jpg"},
      {"C", "Pdf.TXT", "pdf.txt"},
      {"C", upperE, upperE},
      {"C", sun, sun},
      {"C",
       "\xFF"
       "A",
       "\xFF"
       "a"},
      {"C.UTF-8", "JPG", "jpg"},
      {"C.UTF-8", upperE + "T" + upperE, lowerE + "t" + lowerE},
      {"C.UTF-8", sun + "A", sun + "a"},
      // An invalid byte, and a sequence cut short, stay; the letter after
      // them is still lowered.
      {"C.UTF-8",
       "\xFF"
       "A",
       "\xFF"
       "a"},
      {"C.UTF-8",
       "\xC3"
       "A",
       "\xC3"
       "a"},
      {"de_DE.UTF-8", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"de_DE.UTF-8", "\xE1\xBA\x9E", "\xC3\x9F"},      // capital sharp s: three bytes to two
      {"de_DE.UTF-8", "\xC3\x9F", "\xC3\x9F"},          // ß has no lower form of its own
      {"de_DE.UTF-8", "\xEF\xBC\xA1", "\xEF\xBD\x81"},  // fullwidth Ａ
      {"de_DE.UTF-8", "\xC9", "\xC9"},                  // Latin-1 É is no UTF-8
      {"de_DE", "\xC9", "\xE9"},                        // but under ISO 8859-1 it is a letter
      {"tr_TR.UTF-8", "I", "\xC4\xB1"},                 // the Turkish dotless ı
      // GBK: 丄 is 81 41, a second byte with the value of "A"; it stays one
      // character, and fullwidth Ａ (A3 C1) is lowered whole.
      {"zh_CN.GBK",
       "\x81\x41"
       "A",
       "\x81\x41"
       "a"},
      {"zh_CN.GBK", "\xA3\xC1", "\xA3\xE1"},
  };
  for (const Case& c : cases) {
    // The loop reports each failure at the same line, so the trace names the case.
    SCOPED_TRACE(std::string(c.locale) + " " + c.text);
    // Ends with each round, so the next case starts from C again.
    LocaleScope scope(c.locale);
    REQUIRE_LOCALE(scope);
    EXPECT_EQ(LowerCase(c.text), c.expected);
  }
}

TEST_F(SearchFolderTest, IgnoresCaseOnlyWhenAsked) {
  const std::string upperE = "\xC3\x89", lowerE = "\xC3\xA9";
  // The names are raw bytes: "\xFF.JPG" is not valid UTF-8, yet it must still be found in a UTF-8
  // locale.
  for (const std::string& name : {std::string("a.JPG"), std::string("b.jpg"), std::string("c.Jpg"),
                                  upperE + ".TXT", std::string("\xFF.JPG"), std::string("d.png")})
    Write(name, "");
  using Names = std::vector<std::string>;
  struct Case {
    const char* locale;
    std::string mask;
    bool ignoreCase;
    Names expected;
  };
  // Ranges fold as well: "[A-B].*" finds "a.JPG" and "b.jpg" but not "c.Jpg". Under C the bytes of
  // É are no letter, so the small é finds nothing even when case is ignored.
  const Case cases[] = {
      {"C", "*.jpg", false, {"b.jpg"}},
      {"C", "*.jpg", true, {"a.JPG", "b.jpg", "c.Jpg", "\xFF.JPG"}},
      {"C", "?.JPG", true, {"a.JPG", "b.jpg", "c.Jpg", "\xFF.JPG"}},
      {"C", "[A-B].*", true, {"a.JPG", "b.jpg"}},
      {"C", lowerE + "*", true, {}},
      {"C.UTF-8", "*.jpg", true, {"a.JPG", "b.jpg", "c.Jpg", "\xFF.JPG"}},
      {"C.UTF-8", lowerE + "*", false, {}},
      {"C.UTF-8", lowerE + "*", true, {upperE + ".TXT"}},
      {"de_DE.UTF-8", lowerE + ".txt", true, {upperE + ".TXT"}},
      {"de_DE.UTF-8", "*.PNG", true, {"d.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.mask + (c.ignoreCase ? " ignoring case" : ""));
    LocaleScope scope(c.locale);
    REQUIRE_LOCALE(scope);
    FileList list;
    std::string reason;
    EXPECT_TRUE(SearchFolder(folder_, c.mask, list, reason, c.ignoreCase)) << reason;
    Names names = ListedNames(list);
    // Strings compare as unsigned bytes, so "\xFF.JPG" comes last, as the expected lists have it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }
}

}  // namespace
