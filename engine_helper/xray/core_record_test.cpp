// The core's record and the end of a core that outlived its helper, over real processes: only a
// process that still is the recorded core is ended.
#include "engine_helper/xray/core_record.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/temp_folder.h"

namespace korvix::xray {
namespace {

// A child that sleeps until it is ended, returned once it runs the program (as the runner's
// launcher returns its core); reaped by the test.
pid_t Sleeper() {
  int exec_done[2];
  if (::pipe2(exec_done, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "100", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char b;
  while (::read(exec_done[0], &b, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_done[0]);
  return pid;
}

// True once `pid` has ended (it is reaped here); false while it still runs after a moment.
bool Ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    ::usleep(10000);
  }
  return false;
}

// The record lives in a folder only root may own and change.
#define NEED_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "the record's folder must be root's"

TEST(CoreRecord, EndsOnlyTheProcessThatIsStillTheCore) {
  NEED_ROOT();
  test_support::TempFolder dir("korvix-core-record-");
  const CoreRecordDeps deps = SystemCoreRecordDeps();
  const std::filesystem::path record = dir.fs_path() / std::string(kCoreRecordName);
  const std::string sleep_path = std::filesystem::canonical("/bin/sleep").string();
  struct Case {
    const char* name;
    // Changes the written record before the check (nothing: the core as recorded).
    std::function<void(CoreRecord&)> change;
    OrphanCore outcome;
  };
  const Case cases[] = {
      {"still the core", nullptr, OrphanCore::kEnded},
      {"another start: a later process under the same id", [](CoreRecord& r) { r.start += 1; },
       OrphanCore::kGone},
      {"another program", [](CoreRecord& r) { r.program = "/usr/lib/korvix/xray"; },
       OrphanCore::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = Sleeper();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WriteCoreRecord(deps, dir.path(), pid, sleep_path).ok());
    auto written =
        DecodeCoreRecord(*(*deps.folders->Open(dir.path()))->ReadFile(kCoreRecordName, 8192));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->pid, pid);
    EXPECT_EQ(written->program, sleep_path);
    if (c.change) {
      c.change(*written);
      ASSERT_TRUE((*deps.folders->Open(dir.path()))
                      ->Replace(kCoreRecordName, EncodeCoreRecord(*written))
                      .ok());
    }
    EXPECT_EQ(EndOrphanCore(deps, dir.path()), c.outcome);
    EXPECT_FALSE(std::filesystem::exists(record)) << "the record goes either way";
    const bool ended = Ended(pid);
    EXPECT_EQ(ended, c.outcome == OrphanCore::kEnded);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

TEST(CoreRecord, NoRecordAGoneCoreAndAnUnreadableRecord) {
  NEED_ROOT();
  test_support::TempFolder dir("korvix-core-record-");
  const CoreRecordDeps deps = SystemCoreRecordDeps();
  EXPECT_EQ(EndOrphanCore(deps, dir.path()), OrphanCore::kNone);
  EXPECT_EQ(EndOrphanCore(deps, ""), OrphanCore::kNone);

  const pid_t pid = Sleeper();
  ASSERT_TRUE(WriteCoreRecord(deps, dir.path(), pid, "/bin/sleep").ok());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(EndOrphanCore(deps, dir.path()), OrphanCore::kGone);
  EXPECT_FALSE(std::filesystem::exists(dir.fs_path() / std::string(kCoreRecordName)));

  for (const char* text :
       {"{", "[]", "{\"pid\":0,\"start\":5,\"program\":\"/x\"}",
        "{\"pid\":1.5,\"start\":5,\"program\":\"/x\"}", "{\"pid\":12,\"start\":5,\"program\":\"\"}",
        "{\"pid\":12,\"start\":5}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeCoreRecord(text).ok());
    ASSERT_TRUE((*deps.folders->Open(dir.path()))->Replace(kCoreRecordName, text).ok());
    EXPECT_EQ(EndOrphanCore(deps, dir.path()), OrphanCore::kGone);
    EXPECT_FALSE(std::filesystem::exists(dir.fs_path() / std::string(kCoreRecordName)));
  }
}

TEST(CoreRecord, ARecordOthersCouldWriteEndsNothing) {
  NEED_ROOT();
  const CoreRecordDeps deps = SystemCoreRecordDeps();
  const pid_t pid = Sleeper();
  for (const char* what : {"folder", "file"}) {
    SCOPED_TRACE(what);
    test_support::TempFolder dir("korvix-core-record-");
    ASSERT_TRUE(WriteCoreRecord(deps, dir.path(), pid, "/bin/sleep").ok());
    const std::filesystem::path target = std::string(what) == "folder"
                                             ? dir.fs_path()
                                             : dir.fs_path() / std::string(kCoreRecordName);
    std::filesystem::permissions(target, std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::add);
    EXPECT_NE(EndOrphanCore(deps, dir.path()), OrphanCore::kEnded);
    EXPECT_FALSE(Ended(pid));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace korvix::xray
