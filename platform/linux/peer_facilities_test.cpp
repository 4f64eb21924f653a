/*
 * Checks two system facilities against the running machine: looking up a process's program file,
 * and deciding whether a file is acceptable as an installed program. The second test builds a file
 * in a temporary folder, then breaks one ownership or permission condition at a time and expects a
 * refusal. It can only run as root.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/process_image.h"
#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

TEST(LinuxProcessImages, OwnImageAndGoneProcess) {
  ProcessImage self = SystemProcessImages().Lookup(static_cast<uint32_t>(::getpid()));
  ASSERT_EQ(self.status, ProcessImage::Status::kOk);
  Result<std::string> own = OwnExecutablePath(true);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(self.path, *own);
  // Neither id can name a process: 0 is turned away before /proc is read, and 0x7FFFFFF0 lies
  // above the kernel's largest process id.
  EXPECT_EQ(SystemProcessImages().Lookup(0).status, ProcessImage::Status::kOpenFailed);
  EXPECT_EQ(SystemProcessImages().Lookup(0x7FFFFFF0).status, ProcessImage::Status::kOpenFailed);
}

TEST(LinuxCodeTrust, TrustedInstallRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as root";
  test_support::TempFolder temp("korvix-trust-");
  ASSERT_TRUE(temp.made().ok()) << temp.made().message();
  const std::string dir = temp.path();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string file = dir + "/Korvix";
  std::ofstream(file) << "x";
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  CodeTrust& trust = SystemCodeTrust();
  EXPECT_TRUE(trust.Verify(file, "").ok());
  EXPECT_TRUE(trust.Verify(file, file).ok());

  // Each step below spoils one property and puts it back before the next, so that every refusal
  // has a single cause.
  ASSERT_EQ(::chmod(file.c_str(), 0775), 0);  // group may write
  EXPECT_FALSE(trust.Verify(file, "").ok());
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);  // owned by nobody
  EXPECT_FALSE(trust.Verify(file, "").ok());
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // a folder others may write, without sticky bit
  EXPECT_FALSE(trust.Verify(file, "").ok());
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string link = dir + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The link's target would pass by itself; it is the link that must be refused.
  EXPECT_FALSE(trust.Verify(link, "").ok());
  EXPECT_FALSE(trust.Verify("relative/Korvix", "").ok());
}

}  // namespace
}  // namespace korvix::platform
