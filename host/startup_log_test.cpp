/*
 * Checks the line format and folder rule as pure functions, then runs StartupLog against a real
 * temporary folder. A fixed clock and pid make the expected lines exact, down to the byte. The
 * file tests prepare a state on disk, write through a fresh StartupLog and read the files back,
 * covering creation, roll-over and links.
 */
#include "host/startup_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvix/platform/fake/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::host {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-19T07:09:48.123Z
const system_clock::time_point kNow = system_clock::time_point(milliseconds(1797664188123LL));

TEST(StartupLine, Format) {
  EXPECT_EQ(FormatStartupLine(kNow, 4242, "event=native_launch"),
            "2026-12-19T07:09:48.123Z pid=4242 event=native_launch\n");
  // One '?' per UTF-16 unit that is not ASCII: é and 中 are one unit each, 😀 is two.
  EXPECT_EQ(FormatStartupLine(kNow, 1, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"),
            "2026-12-19T07:09:48.123Z pid=1 a????z\n");
  // The head with pid 1 is 31 characters, so 159 of the 500 letters fit; the line feed comes on
  // top of the limit, giving 191.
  std::string line = FormatStartupLine(kNow, 1, std::string(500, 'x'));
  EXPECT_EQ(line.size(), kStartupLineLimit + 1);
  EXPECT_EQ(line.back(), '\n');
  // Five milliseconds after the epoch shows the zero padding of each time field.
  EXPECT_EQ(FormatStartupLine(system_clock::time_point(milliseconds(5)), 0, "e"),
            "1970-01-01T00:00:00.005Z pid=0 e\n");
}

TEST(StartupLine, Directory) {
  platform::fake::FakeKnownFolders folders;
  // The fake starts without a folder, which stands for an unknown one.
  EXPECT_EQ(StartupLogDirectory(folders), "");
  // 259 and 260 sit on either side of the bound: the first is still accepted, the second gives no
  // folder.
  folders.local_app_data = std::string(259, 'a');
  EXPECT_FALSE(StartupLogDirectory(folders).empty());
  folders.local_app_data = std::string(260, 'a');
  EXPECT_EQ(StartupLogDirectory(folders), "");
  folders.local_app_data = "base";
  EXPECT_EQ(StartupLogDirectory(folders),
            platform::JoinPath(platform::JoinPath("base", "Korvix"), "logs"));
}

// Sets up a temporary root and names the log folder below it without creating it, so each test
// decides what exists beforehand. root_ is initialised from temp_, so temp_ has to be declared
// first.
class StartupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    dir_ = (root_ / "Korvix" / "logs").string();
  }
  // Each call returns a new object, so what carries over between two writes is the files alone.
  StartupLog Log() const {
    return StartupLog(dir_, 7, [] { return kNow; });
  }
  // Binary mode keeps line ends as written. A missing file reads as an empty string.
  std::string Read(const char* name) const {
    std::ifstream in(stdfs::path(dir_) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test_support::TempFolder temp_{"korvix-startup-"};
  stdfs::path root_ = temp_.fs_path();
  std::string dir_;
};

TEST_F(StartupLogTest, CreatesTheFolderAndAppends) {
  Log().Write("event=native_launch");
  Log().Write("event=native_message_loop_exit");
  EXPECT_EQ(Read(kStartupLogName),
            "2026-12-19T07:09:48.123Z pid=7 event=native_launch\n"
            "2026-12-19T07:09:48.123Z pid=7 event=native_message_loop_exit\n");
  Log().Write("");  // no text, no line
  std::string all = Read(kStartupLogName);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
}

TEST_F(StartupLogTest, RollsOverAtOneMebibyte) {
  stdfs::create_directories(dir_);
  const std::string full(kStartupLogRollOverBytes - 1, 'a');
  {
    // The unnamed streams close at the end of their statements, so the contents are on disk before
    // the log looks at the size.
    std::ofstream(stdfs::path(dir_) / kStartupLogName, std::ios::binary) << full;
    std::ofstream(stdfs::path(dir_) / kStartupPreviousLogName, std::ios::binary) << "older";
  }
  // The line is 34 bytes, which takes the file to 1,048,609, past the limit but not yet rolled
  // over.
  Log().Write("e1");  // 1 byte short: appended
  EXPECT_GE(Read(kStartupLogName).size(), kStartupLogRollOverBytes);
  EXPECT_EQ(Read(kStartupPreviousLogName), "older");

  std::ofstream(stdfs::path(dir_) / kStartupLogName, std::ios::binary | std::ios::trunc)
      << full << 'a';  // exactly 1 MiB
  Log().Write("e2");
  // The full log has replaced the "older" one, and the new log holds just the line that triggered
  // the roll-over.
  EXPECT_EQ(Read(kStartupPreviousLogName).size(), kStartupLogRollOverBytes);
  EXPECT_EQ(Read(kStartupLogName), "2026-12-19T07:09:48.123Z pid=7 e2\n");
}

// Covers both places a link can stand: first the log folder itself, then the log file inside a
// real folder. In each case the link's target must stay untouched.
TEST_F(StartupLogTest, LinksAreNeverWrittenThrough) {
  stdfs::create_directories(root_ / "Korvix");
  stdfs::create_directories(root_ / "elsewhere");
  std::error_code ec;
  stdfs::create_directory_symlink(root_ / "elsewhere", dir_, ec);
  if (ec) GTEST_SKIP() << "this system cannot make folder links here: " << ec.message();
  Log().Write("event=native_launch");
  EXPECT_TRUE(stdfs::is_empty(root_ / "elsewhere"));

  // Removes the link, not the folder it points to, so that a real folder can take its name.
  stdfs::remove(dir_);
  stdfs::create_directories(dir_);
  std::ofstream(root_ / "target") << "keep";
  stdfs::create_symlink(root_ / "target", stdfs::path(dir_) / kStartupLogName, ec);
  ASSERT_FALSE(ec) << ec.message();
  Log().Write("event=native_launch");
  std::ifstream in(root_ / "target");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace korvix::host
