// The proxy inspection and repair end to end over this system's real store (GSettings' memory
// backend on Linux, the Wine prefix's registry on Windows): inspect, clear, backup, verify, and a
// repeat with the stale token.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_plugin/foreign/foreign.h"

namespace korvix_engine {
namespace {

using korvix::platform::UserProxyValues;

class ProxyRepairSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store().Open(true);
    if (!opened.ok()) GTEST_SKIP() << "no proxy settings here: " << opened.error().message();
    settings_ = std::move(opened).value();
    ASSERT_TRUE(settings_->Read(&original_).ok());
  }
  void TearDown() override {
    if (!settings_) return;
    (void)(original_.proxy_enable_present ? settings_->SetProxyEnable(original_.proxy_enable)
                                          : settings_->DeleteProxyEnable());
    (void)(original_.proxy_server_present ? settings_->SetProxyServer(original_.proxy_server)
                                          : settings_->DeleteProxyServer());
    (void)(original_.auto_config_url_present
               ? settings_->SetAutoConfigUrl(original_.auto_config_url)
               : settings_->DeleteAutoConfigUrl());
  }
  static korvix::platform::UserProxyStore& store() { return SystemForeignDeps().proxy; }

  std::unique_ptr<korvix::platform::UserProxySettings> settings_;
  UserProxyValues original_;
};

TEST_F(ProxyRepairSystemTest, InspectClearAndVerify) {
  ASSERT_TRUE(settings_->SetProxyEnable(1).ok());
  ASSERT_TRUE(settings_->SetProxyServer("http=127.0.0.1:3128").ok());
  ASSERT_TRUE(settings_->DeleteAutoConfigUrl().ok());

  UserProxyInfo info;
  std::string error;
  ASSERT_TRUE(InspectUserProxy(store(), &info, &error)) << error;
  EXPECT_TRUE(info.enabled);
  EXPECT_EQ(info.server, "http=127.0.0.1:3128");
  EXPECT_EQ(info.token, "1:1:1:19:http=127.0.0.1:31280:0:");

  std::string backup;
  ASSERT_TRUE(ClearUserProxy(SystemForeignDeps(), info.token, &backup, &error)) << error;
  EXPECT_FALSE(backup.empty());
  UserProxyValues now;
  ASSERT_TRUE(settings_->Read(&now).ok());
  EXPECT_EQ(now, (UserProxyValues{true, 0, false, "", false, ""}));

  UserProxyInfo after;
  ASSERT_TRUE(InspectUserProxy(store(), &after, &error)) << error;
  EXPECT_FALSE(after.enabled);
  std::string second;
  EXPECT_FALSE(ClearUserProxy(SystemForeignDeps(), info.token, &second, &error));
  EXPECT_EQ(error, "proxy settings changed since preview");

  // A second repair right away, of the now clear settings, keeps a backup of its own.
  ASSERT_TRUE(ClearUserProxy(SystemForeignDeps(), after.token, &second, &error)) << error;
  EXPECT_NE(second, backup);
}

}  // namespace
}  // namespace korvix_engine

namespace korvix_engine {
namespace {

// The system's adapter list and route lookup answer (read only; what they find is the machine's).
TEST(ConflictInspectSystem, ReadsTheSystemsAdaptersAndRoute) {
  ConflictReport report;
  std::string error;
  ASSERT_TRUE(InspectNetworkConflict(SystemForeignDeps(), &report, &error)) << error;
  EXPECT_GE(report.foreignTunnelCount, 0);
  EXPECT_LE(report.foreignTunnelNames.size(), 3u);
}

}  // namespace
}  // namespace korvix_engine
