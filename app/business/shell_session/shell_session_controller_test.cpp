/*
 * Checks the flags derived from the session state, the stores behind it and the controller that
 * fills both. The controller tests build a SessionFixture, run a task to its end and then look at
 * the request paths the scripted service saw, the state in memory or what the preferences hold.
 * Several await persistIdle() before reading preferences, because the state can change before its
 * writes are finished.
 */
#include "app/business/shell_session/shell_session_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/business/shell_session/shell_session_test_fixture.h"

namespace korvix::business {
namespace {

using async::Task;
using testing::SessionFixture;

// A missing session counts as one that may not connect, so a failed bootstrap asks for a login
// just as the refused guest does, while needPremium() stays false there. For the user without time
// left needLogin() is false and needPremium() true, and canBrowseNodes() still holds.
TEST(ShellSessionStateTest, DerivedFlags) {
  struct Case {
    bool bootstrapped;
    bool hasSession;
    bool loggedIn;
    int allowConnect;
    bool needLogin;
    bool needPremium;
    bool canBrowse;
  };
  const Case cases[] = {
      {false, false, false, 0, false, false, false},  // before the bootstrap
      {true, true, false, 0, true, false, false},     // a guest who may not connect
      {true, true, true, 0, false, true, true},       // a user without time left
      {true, true, false, 1, false, false, true},     // a guest who may connect
      {true, false, false, 0, true, false, false},    // a failed bootstrap
  };
  for (const Case& c : cases) {
    ShellSessionState s;
    s.bootstrapped = c.bootstrapped;
    s.loggedIn = c.loggedIn;
    // No session and a session with allowConnect 0 are different inputs: only with a session can
    // canBrowseNodes() be true, as it is for the signed-in user.
    if (c.hasSession) {
      s.session = UserSession{};
      s.session->allowConnect = c.allowConnect;
    }
    EXPECT_EQ(s.needLogin(), c.needLogin);
    EXPECT_EQ(s.needPremium(), c.needPremium);
    EXPECT_EQ(s.canBrowseNodes(), c.canBrowse);
  }
  EXPECT_EQ(ShellSessionState{}.freeTimeLabel(true), "");
}

TEST(SessionStoresTest, LastNodeReadsOnlyAUsableNodeAndKeepsNoEnvelope) {
  async::VirtualExecutor ex;
  FakePreferenceFile file;
  auto prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  LastNodeStore dev(*prefs, writes, KorvixApiEnv::dev);
  const std::string key = "korvix.env.dev.last_node_summary";
  // An array or text that is not JSON has to read as no node; an exception out of read() would
  // fail the test.
  for (const char* stored : {"", "[]", "not json", R"({"key":"","title":"x"})"}) {
    prefs->setString(key, stored);
    EXPECT_FALSE(dev.read()) << stored;
  }
  NodeSummary n;
  n.key = "k1";
  n.nodeUrl = "envelope";
  n.rate = 2;
  async::runToCompletion(ex, dev.write(n));
  // Looks at the raw text, since a read() that drops the field would hide a nodeUrl that had been
  // written.
  EXPECT_EQ(prefs->getString(key).value_or("").find("envelope"), std::string::npos);
  ASSERT_TRUE(dev.read());
  EXPECT_EQ(dev.read()->rate, 2);
  EXPECT_FALSE(dev.read()->nodeUrl);
  // Production does not see the development node.
  EXPECT_FALSE(LastNodeStore(*prefs, writes, KorvixApiEnv::prod).read());
  // Writes are refused while maintenance blocks them.
  auto block = writes.block();
  // The refusal comes out of the task as an exception, and the stored node must still be readable
  // after it.
  EXPECT_THROW(async::runToCompletion(ex, dev.clear()), MaintenanceWriteBlocked);
  EXPECT_TRUE(dev.read());

  IsGrStore isGr(*prefs, KorvixApiEnv::dev);
  EXPECT_FALSE(isGr.read());
  EXPECT_FALSE(isGr.readStored());
  // The block is still in scope, yet this write goes through: IsGrStore is built without the
  // MaintenanceWrites object that LastNodeStore takes.
  async::runToCompletion(ex, isGr.write(true));
  EXPECT_EQ(prefs->getBool("korvix.env.dev.device_is_gr"), true);
}

// A stored token leads to "user/info", no token to "device/init". A guest without a last node
// needs both, as its default node comes with "device/init"; a signed-in user without one sends
// nothing more.
TEST(ShellSessionControllerTest, BootstrapBranchesByTheRequestsTheySend) {
  struct Case {
    std::string name;
    std::optional<std::string> token;  // stored before the start
    std::string email;                 // of that token's user
    bool lastNode;
    bool guestExtrasStored;
    // Compared in full and in order, so an extra or repeated request fails the row.
    std::vector<std::string> requests;
    bool loggedIn;
    std::string selected;
  };
  const Case cases[] = {
      {"first start", std::nullopt, "", false, false, {"device/init"}, false, "n-default"},
      {"signed in", "user-tok", "a@example.test", true, false, {"user/info"}, true, "n-last"},
      {"signed in, no last node",
       "user-tok",
       "a@example.test",
       false,
       false,
       {"user/info"},
       true,
       ""},
      {"guest with last node", "guest-tok", "", true, true, {"user/info"}, false, "n-last"},
      {"guest without last node",
       "guest-tok",
       "",
       false,
       true,
       {"user/info", "device/init"},
       false,
       "n-default"},
      // Nothing kept of its last guest session but the node: still "user/info" alone.
      {"guest, contact never stored", "guest-tok", "", true, false, {"user/info"}, false, "n-last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    if (c.token) {
      // The email decides whose token this is: it sets the flag stored with the token and the user
      // the service reports for it.
      f.storeToken(*c.token, !c.email.empty());
      f.service.emails[*c.token] = c.email;
    }
    if (c.lastNode) f.storeLastNode("n-last");
    if (c.guestExtrasStored) {
      // The fixture's controller already exists here, so these values reach it only if it reads
      // them during the bootstrap.
      f.run(DeviceContactStore(*f.prefs, f.writes, KorvixApiEnv::prod)
                .write({"kept@example.test", "@kept"}));
      f.run(IsGrStore(*f.prefs, KorvixApiEnv::prod).write(true));
    }
    f.run(f.session->bootstrapShell());
    f.run(f.session->persistIdle());
    EXPECT_EQ(f.paths(), c.requests);
    EXPECT_TRUE(f.state().bootstrapped);
    EXPECT_EQ(f.state().loggedIn, c.loggedIn);
    EXPECT_EQ(ShellSessionPrefs::readLoggedIn(*f.prefs), c.loggedIn);
    EXPECT_EQ(f.state().selected ? f.state().selected->key : "", c.selected);
    // Leaves out the last row: it has a token, sends "user/info" alone and kept no extras, so its
    // contact has nowhere to come from.
    if (!c.loggedIn && (c.guestExtrasStored || !c.token)) {
      // A guest knows its contact and compliance flag where they were given or kept.
      EXPECT_FALSE(f.state().contact.email.empty());
      EXPECT_TRUE(f.isGr.value());
    }
  }
}

TEST(ShellSessionControllerTest, FirstStartStoresFlagsAndDefaultNode) {
  SessionFixture f;
  f.run(f.session->bootstrapShell());
  // The production key has no environment prefix, unlike the "korvix.env.dev." keys of the
  // development stores.
  EXPECT_EQ(f.prefs->getBool("device_is_gr"), true);
  EXPECT_EQ(f.lastNodeKey(), "n-default");
  EXPECT_EQ(f.state().contact.telegram, "@help");
  EXPECT_EQ(f.token(), "guest-1");

  // The next start, from user/info alone, still has the contact.
  ShellSessionController again(
      {*f.account, f.store, *f.prefs, f.writes, f.isGr, KorvixApiEnv::prod});
  // A second controller over the same preferences and token store acts as a restart. Its own state
  // starts empty, so the contact must come from what the first one stored.
  f.run(again.bootstrapShell());
  EXPECT_EQ(f.count("device/init"), 1u);
  EXPECT_EQ(again.current().contact.email, "help@example.test");
}

TEST(ShellSessionControllerTest, ConcurrentBootstrapsShareOneChain) {
  SessionFixture f;
  // Keeps the request unanswered, so the second call arrives while the first is still running.
  f.service.hold.insert("device/init");
  Task<void> a = f.session->bootstrapShell();
  Task<void> b = f.session->bootstrapShell();
  EXPECT_TRUE(a.sameAs(b));
  // The request has to reach the sender before failHeld() can fail it; that one failure then ends
  // both callers.
  f.ex.runUntilIdle();
  f.sender.failHeld(std::make_exception_ptr(std::runtime_error("down")));
  EXPECT_EQ(f.codeOf(a), "network");
  EXPECT_EQ(f.codeOf(b), "network");
  EXPECT_EQ(f.count("device/init"), 1u);
  // A failed start still counts as bootstrapped, and the next call starts afresh.
  EXPECT_TRUE(f.state().bootstrapped);
  EXPECT_FALSE(f.state().session);
  f.service.hold.clear();
  f.run(f.session->bootstrapShell());
  EXPECT_EQ(f.count("device/init"), 2u);
}

TEST(ShellSessionControllerTest, FailedBootstrapKeepsTheLastNodeSelected) {
  SessionFixture f;
  f.storeToken("user-tok", true);
  f.storeLastNode("n-last");
  // The node comes from storage and not from this answer, so the error ends the task but must not
  // clear the selection.
  f.service.overrides["user/info"] = [](const ApiHttpRequest&) {
    return FakeRequestSender::answer(502, "");
  };
  EXPECT_EQ(f.codeOf(f.session->bootstrapShell()), "http_502");
  EXPECT_TRUE(f.state().bootstrapped);
  ASSERT_TRUE(f.state().selected);
  EXPECT_EQ(f.state().selected->key, "n-last");
}

TEST(ShellSessionControllerTest, LaterSelectionWins) {
  SessionFixture f;
  f.run(f.session->bootstrapShell());
  f.session->selectNode(SessionFixture::node("A"));
  f.session->selectNode(SessionFixture::node("B"));
  // No task has run since the two calls: the selection is in the state at once, while the stored
  // node follows and must end as B.
  EXPECT_EQ(f.state().selected->key, "B");
  f.run(f.session->persistIdle());
  EXPECT_EQ(f.lastNodeKey(), "B");
}

TEST(ShellSessionControllerTest, SignInNeedsAGuestFirstAndSignOutReturnsToOne) {
  SessionFixture f;
  // With no default node from "device/init", the n-user selected below can only come from the
  // sign-in.
  f.service.defaultNode = false;
  SignInPtr r = f.run(f.session->signIn("a@example.test", "pw"));
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"device/init", "user/signin"}));
  EXPECT_TRUE(f.state().loggedIn);
  EXPECT_EQ(f.state().session->email, "a@example.test");
  EXPECT_EQ(f.state().selected->key, "n-user");
  // The contact of the guest session stays.
  EXPECT_EQ(f.state().contact.email, "help@example.test");
  f.run(f.session->persistIdle());
  EXPECT_EQ(f.lastNodeKey(), "n-user");
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs));

  // The guest result carries no default node: none selected, none stored.
  f.run(f.session->signOutToGuest(f.client->credentialGeneration()));
  EXPECT_FALSE(f.state().loggedIn);
  EXPECT_FALSE(f.state().selected);
  // A node left in storage would be selected at the next guest start, as the "guest with last
  // node" row shows.
  EXPECT_EQ(f.lastNodeKey(), std::nullopt);
  EXPECT_EQ(f.state().contact.email, "help@example.test");
  EXPECT_FALSE(ShellSessionPrefs::readLoggedIn(*f.prefs));
}

TEST(ShellSessionControllerTest, RefusedUserRefreshLeavesTheState) {
  SessionFixture f;
  f.run(f.session->bootstrapShell());
  const ShellSessionState before = f.state();
  UserSessionPtr user = f.run(f.account->fetchUserInfo());
  // Works on a copy and changes isVip, so that an update applied by mistake would show in the
  // comparison with the earlier state.
  auto changed = std::make_shared<UserSession>(*user);
  changed->isVip = 1;
  UserSessionPtr refreshed = changed;
  f.tx().mark(refreshed, false);
  // The second argument is a condition for applying the result: when it answers false, the call
  // reports false and the state stays equal field by field.
  EXPECT_FALSE(f.run(f.session->applySessionUser(refreshed, [] { return false; })));
  EXPECT_EQ(f.state(), before);
  EXPECT_TRUE(f.run(f.session->applySessionUser(refreshed)));
  EXPECT_TRUE(f.state().isVip());
  // A result of an earlier identity is dropped.
  f.run(f.session->signIn("a@example.test", "pw"));
  // The same object was accepted before the sign-in, so it is the change of identity that refuses
  // it, not its content.
  EXPECT_FALSE(f.run(f.session->applySessionUser(refreshed)));
  EXPECT_TRUE(f.state().loggedIn);
}

TEST(ShellSessionControllerTest, SignOutLocalResetsEverything) {
  SessionFixture f;
  f.run(f.session->signIn("a@example.test", "pw"));
  // Lets the sign-in's writes finish first, so that the sign-out has stored values to remove.
  f.run(f.session->persistIdle());
  f.run(f.session->signOutLocal(f.tx().capture()));
  // Equal to a fresh record, so bootstrapped is false again and needLogin() stays false until the
  // next bootstrap.
  EXPECT_EQ(f.state(), ShellSessionState{});
  EXPECT_EQ(f.lastNodeKey(), std::nullopt);
  EXPECT_FALSE(ShellSessionPrefs::readLoggedIn(*f.prefs));
  EXPECT_EQ(f.prefs->getBool("korvix.auth.logged_in"), false);
  // The next bootstrap starts a new guest session.
  f.run(f.session->bootstrapShell());
  // The sign-in had already used up guest-1, as it starts a guest session first.
  EXPECT_EQ(f.token(), "guest-2");
}

}  // namespace
}  // namespace korvix::business
