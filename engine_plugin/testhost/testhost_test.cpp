// The plug-in library loaded the way the host loads it: registered through its export, driven
// with encoded calls over the channel, replies delivered through the window's messages.
#include <gtest/gtest.h>

#include "engine_plugin/core/plugin_export.h"
#include "engine_plugin/testhost/test_host.h"

namespace korvix_engine::testing {
namespace {

using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;

TEST(TestHost, ServesTheChannelThroughTheExport) {
  auto host = TestHost::Create();
  ASSERT_NE(host, nullptr) << "no window could be created";
  host->Register(&KorvixEnginePluginCApiRegisterWithRegistrar);
  EXPECT_EQ(host->controller().delegate_count(), 1u);

  Reply r = host->Call("helperStatus", EncodableValue());
  EXPECT_EQ(r.kind, Reply::Kind::kSuccess);
  EXPECT_TRUE(r.value == EncodableValue("unsupported"));
  EXPECT_TRUE(r.on_platform_thread);

  r = host->Call(
      "directNetworkHttp",
      EncodableValue(EncodableMap{{EncodableValue("url"), EncodableValue("https://h/")},
                                  {EncodableValue("diagnosticRequestId"), EncodableValue("77")}}));
  EXPECT_TRUE(r.value ==
              EncodableValue(EncodableMap{{EncodableValue("bypass"), EncodableValue(true)}}));
  EXPECT_TRUE(r.on_platform_thread);

  r = host->Call("update_artifact", EncodableValue());
  EXPECT_EQ(r.code, "FORBIDDEN");
  r = host->Call("start", EncodableValue());
  EXPECT_EQ(r.code, "ENGINE_SPAWN");
  r = host->Call("coreVersion", EncodableValue());
  EXPECT_TRUE(r.value.Is<std::string>());
  EXPECT_EQ(host->Call("noSuchMethod", EncodableValue()).kind, Reply::Kind::kNotImplemented);

  std::vector<uint8_t> reply{1};
  bool replied = false;
  host->SendRaw({0xff, 0x00}, &reply, &replied);
  EXPECT_TRUE(replied);
  EXPECT_TRUE(reply.empty());

  // Shutting the engine down removes the plug-in's delegate and its channel handler.
  host->DestroyController();
}

}  // namespace
}  // namespace korvix_engine::testing
