/*
 * ConnectivityTypes is run against a scripted host channel on a virtual executor, so replies,
 * refusals and silence are all played out without a real host or real waiting. The cases cover
 * decoded replies, a channel nobody serves, and calls that never get an answer.
 */
#include "app/business/connectivity/connectivity_types.h"

#include <gtest/gtest.h>

#include "app/async/errors.h"
#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"

namespace korvix::business {
namespace {

using async::runToCompletion;
using toolkit::EncodableList;
using toolkit::EncodableValue;
using Reply = FakeEngineChannel::Reply;

EncodableValue List(std::initializer_list<EncodableValue> items) {
  return EncodableValue(EncodableList(items));
}

TEST(ConnectivityTypes, NetworkTypeIsTheFirstKindOrUnknown) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  // The literal of the cleaned case is split because a hex escape takes in all hex digits that
  // follow: in "\x01ernet" the first e would belong to the number. Control byte 01 and the two
  // bytes of the accented letter are dropped, which leaves "ethernet". The case starting with 3
  // shows that a bad entry is not skipped in favour of "wifi".
  const Case cases[] = {
      {"first of several", Reply::success(List({"wifi", "vpn"})), "wifi"},
      {"none reported as none", Reply::success(List({"none"})), "none"},
      {"cleaned to printable ASCII",
       Reply::success(List({"eth\x01"
                            "ernet\xC3\xA9"})),
       "ethernet"},
      {"empty list", Reply::success(List({})), "unknown"},
      {"null reply", Reply::success(), "unknown"},
      {"not a list", Reply::success(EncodableValue("wifi")), "unknown"},
      {"a kind that is not a text", Reply::success(List({int32_t{3}, "wifi"})), "unknown"},
      {"host error", Reply::error("connectivity_unavailable", "no interface table"), "unknown"},
      {"no handler", Reply::notImplemented(), "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new executor and host for each case keep the recorded calls of one case out of the next.
    async::VirtualExecutor ex;
    FakeEngineChannel host(ex, kConnectivityChannel);
    host.setDefault("check", c.reply);
    ConnectivityTypes types(&host, ex);
    EXPECT_EQ(runToCompletion(ex, types.networkType()), c.expected);
    // Exactly one call: a failed lookup is not retried.
    EXPECT_EQ(host.methods(), std::vector<std::string>{"check"});
  }
}

TEST(ConnectivityTypes, WithoutAHostEveryLookupIsUnknown) {
  async::VirtualExecutor ex;
  // A messenger where nothing serves the channel, and no messenger at all.
  FakeEngineChannel other(ex, "korvix_engine");
  // The messenger exists but serves another channel name, unlike the null messenger below; both
  // must end the same way.
  ConnectivityTypes unserved(&other, ex);
  EXPECT_THROW(runToCompletion(ex, unserved.check()), async::MissingPluginException);
  EXPECT_EQ(runToCompletion(ex, unserved.networkType()), "unknown");
  ConnectivityTypes absent(nullptr, ex);
  EXPECT_THROW(runToCompletion(ex, absent.check()), async::MissingPluginException);
  EXPECT_EQ(runToCompletion(ex, absent.networkType()), "unknown");
}

TEST(ConnectivityTypes, UnansweredLookupsEndAsUnknown) {
  async::VirtualExecutor ex;
  FakeEngineChannel host(ex, kConnectivityChannel);
  host.setDefault("check", Reply::hold());
  auto types = std::make_unique<ConnectivityTypes>(&host, ex);
  async::Task<std::string> dropped = types->networkType();
  async::Task<std::string> orphaned = types->networkType();
  // Lets both calls reach the host, which has to be holding them before they can be dropped or
  // answered.
  ex.runUntilIdle();
  // An assertion that stops the test, since the lines below index into the held calls.
  ASSERT_EQ(host.heldCalls().size(), 2u);
  // The host lets go of one call; the source goes before the other is answered.
  host.drop(host.heldCalls()[0]);
  EXPECT_EQ(runToCompletion(ex, dropped), "unknown");
  types.reset();
  EXPECT_EQ(runToCompletion(ex, orphaned), "unknown");
  // This answer comes after its source has gone. The loop runs once more so that anything the
  // answer queued is carried out within the test.
  host.answer(host.heldCalls()[0], Reply::success(List({"wifi"})));
  ex.runUntilIdle();
}

}  // namespace
}  // namespace korvix::business
