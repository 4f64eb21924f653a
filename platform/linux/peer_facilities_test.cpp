#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform {
namespace {

TEST(LinuxTcpOwnerTable, NamesTheOwnerOfALoopbackConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  sockaddr_in client_addr{};
  len = sizeof(client_addr);
  ::getsockname(client, reinterpret_cast<sockaddr*>(&client_addr), &len);

  TcpOwnerTable& table = SystemTcpOwnerTable();
  uint64_t size = table.QuerySize();
  ASSERT_GE(size, 4u + 24u);
  std::vector<uint8_t> buf(size);
  ASSERT_TRUE(table.Read(buf.data(), static_cast<uint32_t>(size)));
  uint32_t rows;
  std::memcpy(&rows, buf.data(), 4);
  ASSERT_EQ(4 + 24 * static_cast<uint64_t>(rows), size);
  bool found = false;
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t f[6];
    std::memcpy(f, buf.data() + 4 + 24 * r, 24);
    uint8_t lp[4], rp[4];
    std::memcpy(lp, &f[2], 4);
    std::memcpy(rp, &f[4], 4);
    const uint16_t local_port = static_cast<uint16_t>((lp[0] << 8) | lp[1]);
    const uint16_t remote_port = static_cast<uint16_t>((rp[0] << 8) | rp[1]);
    if (f[1] == client_addr.sin_addr.s_addr && local_port == ntohs(client_addr.sin_port) &&
        remote_port == ntohs(addr.sin_port)) {
      EXPECT_EQ(f[0], static_cast<uint32_t>(TcpState::kEstablished));
      EXPECT_EQ(f[5], static_cast<uint32_t>(::getpid()));
      found = true;
    }
  }
  EXPECT_TRUE(found);
  ::close(client);
  ::close(listener);
}

TEST(LinuxProcessImages, OwnImageAndGoneProcess) {
  ProcessImage self = SystemProcessImages().Lookup(static_cast<uint32_t>(::getpid()));
  ASSERT_EQ(self.status, ProcessImage::Status::kOk);
  Result<std::string> own = OwnExecutablePath(true);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(self.path, *own);
  EXPECT_EQ(SystemProcessImages().Lookup(0).status, ProcessImage::Status::kOpenFailed);
  EXPECT_EQ(SystemProcessImages().Lookup(0x7FFFFFF0).status, ProcessImage::Status::kOpenFailed);
}

TEST(LinuxCodeTrust, TrustedInstallRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as root";
  char tmpl[] = "/tmp/korvix-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string file = dir + "/Korvix";
  std::ofstream(file) << "x";
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  CodeTrust& trust = SystemCodeTrust();
  EXPECT_FALSE(trust.Verify(file, ""));
  EXPECT_FALSE(trust.Verify(file, file));

  ASSERT_EQ(::chmod(file.c_str(), 0775), 0);  // group may write
  EXPECT_TRUE(trust.Verify(file, ""));
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);  // owned by nobody
  EXPECT_TRUE(trust.Verify(file, ""));
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // a folder others may write, without sticky bit
  EXPECT_TRUE(trust.Verify(file, ""));
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string link = dir + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_TRUE(trust.Verify(link, ""));
  EXPECT_TRUE(trust.Verify("relative/Korvix", ""));

  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace korvix::platform
