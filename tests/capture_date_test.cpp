// The capture date as the date key reads it: through the open folder, never
// through a link, never waiting on a pipe, on photos made at test time.
#include "platform/capture_date.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "photo_fixtures.h"

namespace fs = std::filesystem;

namespace {

class CaptureDate : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "murv-capture-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "photo.jpg", std::ios::binary) << Photo;
    std::string reason;
    ASSERT_TRUE(OpenFolder(root_.string(), folder_, reason)) << reason;
  }
  void TearDown() override {
    CloseFolder(folder_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string Photo = fixtures::PhotoTaken("2011:12:05 10:30:00");
  const std::uint64_t Taken = PackTakenDate(2011, 12, 5, 10, 30, 0);
  std::string problem_;
  fs::path root_;
  Folder folder_;
};

TEST_F(CaptureDate, IsReadFromTheFileItselfAndFromItsBytesAlike) {
  EXPECT_EQ(ReadCaptureStamp(folder_, "photo.jpg", problem_), Taken);
  EXPECT_EQ(problem_, "");
  EXPECT_EQ(CaptureStampOf(Photo), Taken);
  EXPECT_EQ(CaptureStampOf(""), NoTakenDate);
  // Only the first bytes of a file are read: a photo cut after its Exif
  // keeps its date, one cut inside it has none.
  EXPECT_EQ(CaptureStampOf(Photo.substr(0, Photo.size() / 2)), Taken);
  EXPECT_EQ(CaptureStampOf(Photo.substr(0, 40)), NoTakenDate);
}

TEST_F(CaptureDate, NoLinkPipeOrFolderIsRead) {
  fs::create_symlink(root_ / "photo.jpg", root_ / "link.jpg");
  ASSERT_EQ(mkfifo((root_ / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(root_ / "dir.jpg");
  for (const char* name : {"link.jpg", "pipe.jpg", "dir.jpg", "missing.jpg"}) {
    // A pipe opened to be read would wait here for a writer that never comes.
    EXPECT_EQ(OpenEntryForReading(folder_, name), NoFile) << name;
    EXPECT_EQ(ReadCaptureStamp(folder_, name, problem_), NoTakenDate) << name;
    EXPECT_EQ(problem_, "") << name;
  }
  FileHandle file = OpenEntryForReading(folder_, "photo.jpg");
  EXPECT_NE(file, NoFile);
  CloseFile(file);
}

TEST_F(CaptureDate, TheModificationTimeOfALinkIsItsOwn) {
  fs::create_symlink(root_ / "photo.jpg", root_ / "link.jpg");
  fs::create_directory(root_ / "dir");
  const time_t photo = 1323176732, link = 1451736000;
  struct timespec photoTimes[2] = {{photo, 0}, {photo, 0}}, linkTimes[2] = {{link, 0}, {link, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "photo.jpg").c_str(), photoTimes, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "link.jpg").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(ReadModificationStamp(folder_, "photo.jpg"), PackLocalTime(photo));
  EXPECT_EQ(ReadModificationStamp(folder_, "link.jpg"), PackLocalTime(link));
  EXPECT_EQ(ReadModificationStamp(folder_, "dir"), NoPackedDate);
  EXPECT_EQ(ReadModificationStamp(folder_, "missing"), NoPackedDate);
}

}  // namespace
