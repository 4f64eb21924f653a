/*
 * Drives the repository through the HTTP client and the token store against a scripted service, in
 * virtual time, and checks what is sent, which token ends up stored and which error the caller
 * gets. A test usually seeds a token, overrides or holds an answer of the service, starts a call
 * and drives it with run or codeOf. Tests of overlapping calls let the executor go idle first, so
 * that the earlier request is held at the sender, and then complete it by hand. Issued tokens are
 * numbered per fixture, which is why the expected names, such as "user-1", depend on the calls
 * made before them.
 */
#include "app/business/account/account_repository.h"

#include <gtest/gtest.h>

#include <string>

#include "app/business/account/account_test_fixture.h"

namespace korvix::business {
namespace {

using async::Task;
using testing::AccountFixture;
using testing::pathOf;
using testing::Reply;

TEST(PasswordDigestTest, LowerHexMd5OfUtf8) {
  EXPECT_EQ(korvixPasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(korvixPasswordDigest("abc"), "9098b617171e5464c43a69093fed6963");
  EXPECT_NE(korvixPasswordDigest("Abc"), korvixPasswordDigest("abc"));
  // The escapes fix the input bytes whatever encoding the source file is read in.
  EXPECT_EQ(korvixPasswordDigest("\xE5\xAF\x86\xE7\xA0\x81"), "a827ee2c010a61c2c42047626973e60a");
}

TEST(AccountRepositoryTest, ParallelUserInfoCallsShareOneRequest) {
  AccountFixture f;
  f.storeToken("user-tok", true);
  // No sign-in issued this token, so the service has to be told whose it is; otherwise user/info
  // would answer with an empty e-mail.
  f.service.emails["user-tok"] = "a@example.test";
  f.service.hold.insert("user/info");
  Task<UserSessionPtr> a = f.account->fetchUserInfo();
  Task<UserSessionPtr> b = f.account->fetchUserInfo();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.sender.heldCount(), 1u);
  // A held request has no answer yet. The standard one is built from the recorded request, whose
  // k-token header selects the e-mail.
  f.sender.completeHeld(f.service.standard(f.sender.requests()[0], "user/info").response);
  EXPECT_EQ(f.run(a)->email, "a@example.test");
  // Compares pointers, not contents: both callers must get the same object, since currency is
  // tracked by object identity.
  EXPECT_EQ(f.run(b).get(), f.run(a).get());
  EXPECT_EQ(f.count("user/info"), 1u);

  // Their failure is shared too, and the next call starts afresh.
  Task<UserSessionPtr> c = f.account->fetchUserInfo();
  // The path is still in `hold`, so this second pair also meets at one pending request, the second
  // in total.
  Task<UserSessionPtr> d = f.account->fetchUserInfo();
  f.ex.runUntilIdle();
  f.sender.failHeld(std::make_exception_ptr(std::runtime_error("reset")));
  EXPECT_EQ(f.codeOf(c), "network");
  EXPECT_EQ(f.codeOf(d), "network");
  EXPECT_EQ(f.count("user/info"), 2u);
}

TEST(AccountRepositoryTest, UserInfoTokenIsCommittedOnlyWhenReturned) {
  AccountFixture f;
  f.storeToken("guest-old", false);
  // The standard user/info answer has an empty token, so nothing may be committed and the version
  // must stay where it is.
  const auto version = f.tx().tokenVersion();
  EXPECT_EQ(f.run(f.account->fetchUserInfo())->email, "");
  EXPECT_EQ(f.token(), "guest-old");
  EXPECT_EQ(f.tx().tokenVersion(), version);

  f.service.overrides["user/info"] = [](const ApiHttpRequest&) {
    return FakeRequestSender::ok(testing::userJson("a@example.test", "user-new"));
  };
  UserSessionPtr user = f.run(f.account->fetchUserInfo());
  EXPECT_EQ(f.token(), "user-new");
  // The commit of "user-new" replaced the token the request was sent with, yet the result that
  // brought the new token has to count as current.
  EXPECT_TRUE(f.tx().resultIsCurrent(user));
  // The flag was stored as false with "guest-old", so a true here comes from the commit of this
  // answer.
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs));
}

TEST(AccountRepositoryTest, SignInDuringPendingUserInfoWins) {
  AccountFixture f;
  f.storeToken("guest-1", false);
  // The pending user/info would hand out a token of its own.
  f.service.overrides["user/info"] = [](const ApiHttpRequest&) {
    Reply r = FakeRequestSender::ok(testing::userJson("", "guest-refreshed"));
    r.hold = true;
    return r;
  };
  Task<UserSessionPtr> info = f.account->fetchUserInfo();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.sender.heldCount(), 1u);
  Task<SignInPtr> signIn = f.account->signIn("a@example.test", "secret");
  f.ex.runUntilIdle();
  // The sign-in waits for the lease that user/info holds.
  EXPECT_EQ(f.count("user/signin"), 0u);
  // The answer itself succeeds, but the sign-in has moved the identity by the time it is checked.
  // The caller gets stale_session and "guest-refreshed" is dropped, so it cannot overwrite the
  // token of the sign-in.
  f.sender.completeHeld(FakeRequestSender::ok(testing::userJson("", "guest-refreshed")).response);
  EXPECT_EQ(f.codeOf(info), "stale_session");
  EXPECT_EQ(f.run(signIn)->userInfo.email, "a@example.test");
  EXPECT_EQ(f.token(), "user-1");
  EXPECT_FALSE(f.tx().identityChangeInProgress());
}

TEST(AccountRepositoryTest, SignOutWithOldGenerationSendsNothing) {
  AccountFixture f;
  f.storeToken("guest-1", false);
  // Taken before the sign-in, whose commit raises the generation by one, so `seen` is one behind
  // when the sign-out uses it.
  const auto seen = f.client->credentialGeneration();
  f.run(f.account->signIn("a@example.test", "pw"));
  const auto before = f.sender.requests().size();
  Task<SignInPtr> out = f.account->signOut(seen);
  try {
    f.run(out);
    FAIL() << "sign-out went through";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), "stale_session");
    EXPECT_EQ(e.message(), "credentials changed");
  }
  EXPECT_EQ(f.sender.requests().size(), before);
  EXPECT_EQ(f.token(), "user-1");
  // The lease asked for was let go: the next token-changing request runs.
  EXPECT_EQ(f.run(f.account->signOut(f.client->credentialGeneration()))->userInfo.email, "");
  // The service numbers its guests from 1 and has issued none so far, so this is the token from
  // the sign-out answer and not the one seeded at the start.
  EXPECT_EQ(f.token(), "guest-1");
}

TEST(AccountRepositoryTest, DeviceInitRefusalsStoreNothing) {
  struct Case {
    std::string data;
    std::string code;
    std::string message;
  };
  // The rows go inwards through the payload: null, not an object, no user_info, a user with an
  // e-mail, a guest without a token. The fourth is refused although it carries the token "t",
  // because an e-mail marks a signed-in account.
  const Case cases[] = {
      {"null", "empty_data", "device init empty"},
      {"[1]", "bad_data", "device init data invalid"},
      {R"({"contact":{}})", "bad_data", "user_info missing"},
      {R"({"user_info":)" + testing::userJson("a@example.test", "t") + "}", "bad_data",
       "guest init returned an authenticated identity"},
      {R"({"user_info":)" + testing::userJson("", "") + "}", "no_token", "token missing"},
  };
  for (const Case& c : cases) {
    AccountFixture f;
    f.service.overrides["device/init"] = [&c](const ApiHttpRequest&) {
      return FakeRequestSender::ok(c.data);
    };
    try {
      f.run(f.account->deviceInit());
      ADD_FAILURE() << c.data;
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), c.code) << c.data;
      EXPECT_EQ(e.message(), c.message) << c.data;
    }
    EXPECT_EQ(f.token(), std::nullopt) << c.data;
    // The fixture starts without a token, so version 0 shows that no commit took place, not even
    // one that was undone later.
    EXPECT_EQ(f.tx().tokenVersion(), 0) << c.data;
  }
}

TEST(AccountRepositoryTest, FailedSignInLeavesTokenAndEndsTheChange) {
  struct Case {
    std::string data;
    std::string code;
  };
  const Case cases[] = {
      {"\"x\"", "bad_data"},
      {"{}", "bad_data"},
      {R"({"user_info":)" + testing::userJson("a@example.test", "") + "}", "no_token"},
  };
  for (const Case& c : cases) {
    AccountFixture f;
    f.storeToken("guest-1", false);
    f.service.overrides["user/signin"] = [&c](const ApiHttpRequest&) {
      return FakeRequestSender::ok(c.data);
    };
    const auto serial = f.tx().identitySerial();
    EXPECT_EQ(f.codeOf(f.account->signIn("a@example.test", "pw")), c.code) << c.data;
    EXPECT_EQ(f.token(), "guest-1");
    EXPECT_FALSE(f.tx().identityChangeInProgress());
    // The begun change still made older stamps stale.
    EXPECT_EQ(f.tx().identitySerial(), serial + 1);
    // Would be refused or wait if the failed sign-in had left the change open or kept its lease.
    EXPECT_EQ(f.run(f.account->fetchUserInfo())->email, "");
  }
}

TEST(AccountRepositoryTest, SignInCommitsThenRunsCallbackInsideTheCommit) {
  AccountFixture f;
  f.storeToken("guest-1", false);
  std::optional<std::string> tokenSeen;
  auto onCommitted = [&](SignInPtr r) -> Task<void> {
    // Takes the result directly, since the executor is already busy running this callback. Seeing
    // "user-1" here proves that the token is stored before the callback starts.
    tokenSeen = f.store.read().result();
    EXPECT_TRUE(f.tx().resultIsCurrent(r));
    return Task<void>::completed();
  };
  const auto gen = f.tx().credentialGeneration();
  SignInPtr r = f.run(f.account->signIn("a@example.test", "pw", onCommitted));
  EXPECT_EQ(tokenSeen, "user-1");
  // Beginning the change and committing its token together count as one new generation, not two.
  EXPECT_EQ(f.tx().credentialGeneration(), gen + 1);
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs));
  ASSERT_TRUE(r->defaultNodeInfo);
  EXPECT_EQ(r->defaultNodeInfo->key, "n-user");
}

TEST(AccountRepositoryTest, BodiesCarryDigestsInOrderAndNeverReachDiagnostics) {
  AccountFixture f;
  f.storeToken("user-x", true);
  // The two passwords differ on purpose: both digests are sent as given, and a mix-up of the two
  // fields would show.
  f.run(f.account->signUp("123456", "a@example.test", "INV", "pw1", "pw2"));
  // The generation is read after the sign-up, which has moved it; an earlier value would be
  // refused before sending.
  f.run(f.account->changePassword("654321", f.client->credentialGeneration(), "n1", "n2"));
  f.run(f.account->sendEmailCode("a@example.test", EmailCodeType::forgotPassword));
  f.run(f.account->resetPassword("111111", "a@example.test", "r1", "r2"));
  const auto& reqs = f.sender.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Compares the text of the body, so the order of the fields counts as well, and it is not the
  // order of the parameters.
  EXPECT_EQ(reqs[0].body->dump(), R"({"email":"a@example.test","code":"123456","password":")" +
                                      korvixPasswordDigest("pw1") + R"(","repassword":")" +
                                      korvixPasswordDigest("pw2") + R"(","invite_code":"INV"})");
  EXPECT_EQ(reqs[1].body->dump(), R"({"password":")" + korvixPasswordDigest("n1") +
                                      R"(","repassword":")" + korvixPasswordDigest("n2") +
                                      R"(","code":"654321"})");
  EXPECT_EQ(reqs[2].body->dump(), R"({"email":"a@example.test","type":20})");
  EXPECT_EQ(pathOf(reqs[3]), "user/reset_password");
  for (const auto& m : f.diagnostics) {
    const std::string line = m.method + m.path + m.transport;
    EXPECT_EQ(line.find(korvixPasswordDigest("pw1")), std::string::npos);
    EXPECT_EQ(line.find("123456"), std::string::npos);
  }
  // A refused change names no secret in its error text.
  Task<void> stale = f.account->changePassword("654321", -1, "n1", "n2");
  try {
    f.run(stale);
  } catch (const ApiException& e) {
    EXPECT_EQ(std::string(e.what()).find(korvixPasswordDigest("n1")), std::string::npos);
    EXPECT_EQ(e.message(), "credentials changed");
  }
}

TEST(AccountRepositoryTest, SignOutLocalClearsAndMovesTheIdentity) {
  AccountFixture f;
  f.storeToken("user-1", true);
  const SessionStamp old = f.tx().capture();
  const auto gen = f.tx().credentialGeneration();
  bool revoked = false;
  f.run(f.account->signOutLocal(std::nullopt, [&]() {
    revoked = true;
    return Task<void>::completed();
  }));
  EXPECT_TRUE(revoked);
  // The record stays in the preferences with a null token and a false flag; it is not removed.
  EXPECT_EQ(f.prefs->getString("korvix.auth.session"), R"({"token":null,"loggedIn":false})");
  EXPECT_TRUE(f.tx().tokenRevoked());
  EXPECT_EQ(f.tx().credentialGeneration(), gen + 1);
  // A second local sign-out for the old stamp is refused.
  EXPECT_EQ(f.codeOf(f.account->signOutLocal(old)), "stale_session");
  // Without a token only device/init may go out.
  EXPECT_EQ(f.codeOf(f.account->fetchUserInfo()), "session_required");
}

}  // namespace
}  // namespace korvix::business
