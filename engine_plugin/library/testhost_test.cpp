// The plug-in library loaded the way the host loads it: registered through its export, driven
// with encoded calls over the channel, replies delivered through the window's messages.
#include <gtest/gtest.h>

#include "engine_plugin/core/plugin_export.h"
#include "engine_plugin/testhost/json_values.h"
#include "engine_plugin/testhost/test_host.h"

namespace korvix_engine::testing {
namespace {

using korvix::toolkit::EncodableList;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;

// Walks one host through its whole life: register, call, send malformed bytes, destroy. The calls
// share a single registration, so a reply that upset the channel would show up in the ones after
// it.
TEST(TestHost, ServesTheChannelThroughTheExport) {
  auto host = TestHost::Create();
  ASSERT_NE(host, nullptr) << "no window could be created";
  host->Register(&KorvixEnginePluginCApiRegisterWithRegistrar);
  // Registration must add exactly one delegate to the window controller.
  EXPECT_EQ(host->controller().delegate_count(), 1u);

  Reply r = host->Call("helperStatus", EncodableValue());
  EXPECT_EQ(r.kind, Reply::Kind::kSuccess);
  EXPECT_TRUE(r.value == EncodableValue("unsupported"));
  // Replies have to arrive on the platform thread, also for methods that do their work elsewhere.
  EXPECT_TRUE(r.on_platform_thread);

  r = host->Call(
      "directNetworkHttp",
      EncodableValue(EncodableMap{{EncodableValue("url"), EncodableValue("https://h/")},
                                  {EncodableValue("diagnosticRequestId"), EncodableValue("77")}}));
  EXPECT_TRUE(r.value ==
              EncodableValue(EncodableMap{{EncodableValue("bypass"), EncodableValue(true)}}));
  EXPECT_TRUE(r.on_platform_thread);

  r = host->Call("update_artifact", EncodableValue());
  // The method is refused with its own code, which sets it apart from an unknown method, answered
  // as not implemented below.
  EXPECT_EQ(r.code, "FORBIDDEN");
  // No helper beside this program, and no endpoint record in the test's per-user folder.
  r = host->Call("start", EncodableValue());
  EXPECT_EQ(r.code, "ENGINE_SPAWN");
  // rfind with position 0 tests for a prefix only: the message must start with this text, and
  // whatever follows is free.
  EXPECT_EQ(r.message.rfind("korvix-divorovovu", 0), 0u) << r.message;
  r = host->Call("status", EncodableValue());
  EXPECT_EQ(r.code, "ENGINE_IPC");
  // Only the start is compared, because the path after it depends on the machine.
  EXPECT_EQ(r.message.rfind("missing engine.port at ", 0), 0u) << r.message;
  r = host->Call("coreVersion", EncodableValue());
  // The version text itself varies, so only its type is checked.
  EXPECT_TRUE(r.value.Is<std::string>());
  EXPECT_EQ(host->Call("noSuchMethod", EncodableValue()).kind, Reply::Kind::kNotImplemented);

  // The buffer starts with one byte so that an empty reply proves it was overwritten, not merely
  // left alone.
  std::vector<uint8_t> reply{1};
  bool replied = false;
  // These bytes are no valid encoded call; the channel must still reply, with nothing in it.
  host->SendRaw({0xff, 0x00}, &reply, &replied);
  EXPECT_TRUE(replied);
  EXPECT_TRUE(reply.empty());

  // Shutting the engine down removes the plug-in's delegate and its channel handler.
  host->DestroyController();
}

// Each case is read from JSON, compared as a value and written back, so both directions are held
// to the same text.
TEST(TestHostJson, ArgumentsAndReplies) {
  struct Case {
    const char* in;
    EncodableValue value;
    const char* out;  // the value written back
  };
  // The two whole numbers sit at the edge of 32 bits: 2147483647 still fits an int32, while
  // -2147483649 is one below the smallest and must be read as an int64.
  const Case cases[] = {
      {"null", EncodableValue(), "null"},
      {"{\"opId\":\"ui-1\",\"retireProcess\":true}",
       EncodableValue(EncodableMap{{EncodableValue("opId"), EncodableValue("ui-1")},
                                   {EncodableValue("retireProcess"), EncodableValue(true)}}),
       "{\"opId\":\"ui-1\",\"retireProcess\":true}"},
      {"2147483647", EncodableValue(int32_t{2147483647}), "2147483647"},
      {"-2147483649", EncodableValue(int64_t{-2147483649LL}), "-2147483649"},
      {"1.5", EncodableValue(1.5), "1.5"},
      {"[\"a\",1,null]",
       EncodableValue(EncodableList{EncodableValue("a"), EncodableValue(1), EncodableValue()}),
       "[\"a\",1,null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = ValueFromJson(c.in);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_TRUE(*v == c.value);
    EXPECT_EQ(ValueToJson(*v), c.out);
  }
  // Text that ends in the middle of an object is an error, not a partial value.
  EXPECT_FALSE(ValueFromJson("{\"a\":").ok());
  // Bytes, and a map key that is not a text.
  EXPECT_EQ(ValueToJson(EncodableValue(
                EncodableMap{{EncodableValue(7), EncodableValue(std::vector<uint8_t>{1, 255})}})),
            "{\"7\":[1,255]}");

  Reply ok;
  ok.kind = Reply::Kind::kSuccess;
  ok.value = EncodableValue("Idle");
  EXPECT_EQ(ReplyJsonLine("status", ok), "{\"method\":\"status\",\"success\":\"Idle\"}");
  Reply err;
  err.kind = Reply::Kind::kError;
  err.code = "ENGINE_IPC";
  err.message = "missing <x>";
  EXPECT_EQ(ReplyJsonLine("stop", err),
            "{\"method\":\"stop\",\"error\":{\"code\":\"ENGINE_IPC\",\"message\":"
            "\"missing \\u003cx\\u003e\"}}");
  // A default Reply counts as not implemented.
  EXPECT_EQ(ReplyJsonLine("x", Reply{}), "{\"method\":\"x\",\"notImplemented\":true}");
}

}  // namespace
}  // namespace korvix_engine::testing
