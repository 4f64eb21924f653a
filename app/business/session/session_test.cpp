/*
 * Checks how session changes are ordered and stored, with a virtual executor supplying the time
 * and a fake preference file holding the data. A test queues commits, identity changes, refreshes
 * or leases as tasks, runs the executor, then compares the counters, the stored record and the
 * error text. The transactions object belongs to the token store, so tests reach both through one
 * fixture and share its counters within a test. Later groups feed the record parser and the older
 * keys directly, then repeat the storage checks with tokens sealed by a fake and by the platform's
 * secret store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/async/combinators.h"
#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/business/session/session_transactions.h"
#include "korvix/platform/fake/secret_store.h"

namespace korvix::business {
namespace {

using async::Task;
using async::VirtualExecutor;
using namespace std::chrono_literals;

// Turns a finished task into text that a test can compare: the failure is rethrown by result() and
// caught here as "code/message". Other exception types pass through and fail the test. Run the
// task first.
template <class T>
std::string codeOf(const Task<T>& t) {
  try {
    t.result();
  } catch (const ApiException& e) {
    return e.code() + "/" + e.message();
  }
  return "ok";
}

// Declaration order matters: the store is built over prefs and writes, so it is declared after
// them and destroyed before them. tx points at an object owned by the store and is valid for as
// long as the store is.
struct Fixture {
  VirtualExecutor ex;
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  std::shared_ptr<platform::fake::FakeSecretStore> secrets;
  std::unique_ptr<PrefsTokenStore> store;
  SessionTransactions* tx = nullptr;

  // Without protect, secrets stays null and the store gets no secret store, so tests can compare
  // the record as clear text.
  explicit Fixture(bool protect = false, KorvixApiEnv env = KorvixApiEnv::prod) {
    if (protect) secrets = std::make_shared<platform::fake::FakeSecretStore>();
    store = std::make_unique<PrefsTokenStore>(*prefs, writes, env, secrets);
    tx = &SessionTransactions::of(*store);
  }
  std::optional<std::string> token() { return async::runToCompletion(ex, store->read()); }
  std::string record() { return prefs->getString("korvix.auth.session").value_or("<none>"); }
  template <class T>
  void run(const Task<T>& t) {
    // The failure stays in the task, so it is swallowed here and read afterwards with codeOf.
    try {
      async::runToCompletion(ex, t);
    } catch (...) {
    }
  }
};

TEST(SessionTransactionsTest, SignInCounterWalkThrough) {
  Fixture f;
  // Beginning raises the identity serial and the token version from 0 to 1. The credential
  // generation stays at 0 until the commit.
  const SessionStamp begun = async::runToCompletion(f.ex, f.tx->beginIdentityChange());
  EXPECT_EQ(begun, (SessionStamp{1, 1}));
  EXPECT_TRUE(f.tx->identityChangeInProgress());
  CommitOptions o;
  o.identityChange = true;
  o.loggedIn = true;
  // The commit is checked against the begun stamp {1,1}, then raises both numbers again to {2,2}
  // and the generation from 0 to 1. The begun stamp is therefore good for one commit.
  async::runToCompletion(f.ex, f.tx->commit(*f.store, begun, "user-token", o));
  EXPECT_EQ(f.tx->capture(), (SessionStamp{2, 2}));
  EXPECT_EQ(f.tx->credentialGeneration(), 1);
  // The mark still holds the begun serial, but the identity has moved on.
  EXPECT_EQ(f.tx->changingIdentitySerial(), 1);
  EXPECT_FALSE(f.tx->identityChangeInProgress());
  // Finishing compares the mark with the begun serial, 1 == 1, and not with the present serial 2,
  // so it still clears the mark.
  f.tx->finishIdentityChange(begun);
  EXPECT_FALSE(f.tx->changingIdentitySerial());
  EXPECT_EQ(f.token(), "user-token");
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs, KorvixApiEnv::prod));

  // A begin bound to a generation from before the sign-in is refused and changes nothing.
  Task<SessionStamp> stale = f.tx->beginIdentityChange(0);
  // The expected generation 0 is compared with 1 before any counter moves, which is why the stamp
  // below is still {2,2}.
  f.run(stale);
  EXPECT_EQ(codeOf(stale), "stale_session/credentials changed");
  EXPECT_EQ(f.tx->capture(), (SessionStamp{2, 2}));
}

TEST(SessionTransactionsTest, OnlyTheFirstOfTwoCommitsWithOneStampStores) {
  Fixture f;
  const SessionStamp s = f.tx->capture();
  // Both commits are queued with the stamp {0,0}, and the stamp is compared when a commit's turn
  // comes. The first raises the token version to 1, so the second finds {0,1} and is refused.
  Task<void> first = f.tx->commit(*f.store, s, "first");
  Task<void> second = f.tx->commit(*f.store, s, "second");
  f.run(first);
  f.run(second);
  EXPECT_EQ(codeOf(first), "ok");
  EXPECT_EQ(codeOf(second), "stale_session/session changed");
  EXPECT_EQ(f.token(), "first");
  // One write shows that the refused commit failed before it reached the store.
  EXPECT_EQ(f.file.writes, 1);
  EXPECT_EQ(f.tx->tokenVersion(), 1);
}

TEST(SessionTransactionsTest, TokensWithControlCharactersAreNeverCommitted) {
  // The NUL case passes its length of 3, because a plain C string would end at the "a" and give a
  // valid token.
  for (std::string bad : {std::string("a\r\nSet-Cookie: x"), std::string("a\nb"),
                          std::string("a\0b", 3), std::string("tab\there"), std::string("\x7f")}) {
    Fixture f;
    Task<void> t = f.tx->commit(*f.store, f.tx->capture(), bad);
    f.run(t);
    EXPECT_EQ(codeOf(t), "no_token/token invalid");
    EXPECT_EQ(f.record(), "<none>");
    // The version stays at 0 because the token is checked before any counter is raised, so stamps
    // taken earlier remain usable.
    EXPECT_EQ(f.tx->tokenVersion(), 0);
  }
}

TEST(SessionTransactionsTest, FailedStoreRevokesAndAdvancesTheGeneration) {
  Fixture f;
  async::runToCompletion(f.ex, f.tx->commit(*f.store, f.tx->capture(), "good"));
  f.file.failWrites = true;
  // The version goes from 1 to 2 before the write is tried. When the write fails, the generation
  // goes from 0 to 1 although this is no identity change.
  Task<void> t = f.tx->commit(*f.store, f.tx->capture(), "next");
  f.run(t);
  EXPECT_EQ(codeOf(t), "session_storage/session could not be saved");
  EXPECT_EQ(f.tx->credentialGeneration(), 1);
  EXPECT_EQ(f.tx->tokenVersion(), 2);
  EXPECT_TRUE(f.tx->tokenRevoked());
  // The next successful commit of a token lifts the revocation.
  f.file.failWrites = false;
  async::runToCompletion(f.ex, f.tx->commit(*f.store, f.tx->capture(), "again"));
  EXPECT_FALSE(f.tx->tokenRevoked());
  // An ordinary commit that succeeds leaves the generation alone, so the 1 still comes from the
  // failure above.
  EXPECT_EQ(f.tx->credentialGeneration(), 1);
}

TEST(SessionTransactionsTest, ClearRunsRevokeCallbackAndLeavesSignedOutRecord) {
  Fixture f;
  // The older key is planted so that the test can see the clear remove it as well.
  f.prefs->setString("korvix.auth.token", "old");
  std::vector<std::string> order;
  CommitOptions o;
  o.identityChange = true;
  o.onRevoked = [&order]() -> Task<void> {
    order.push_back("revoked");
    return Task<void>::completed();
  };
  o.onCommitted = [&order]() -> Task<void> {
    order.push_back("committed");
    return Task<void>::completed();
  };
  // A missing token selects the clear path. onRevoked runs once the clear has been stored, and
  // onCommitted after it.
  async::runToCompletion(f.ex, f.tx->commit(*f.store, f.tx->capture(), std::nullopt, o));
  EXPECT_EQ(order, (std::vector<std::string>{"revoked", "committed"}));
  // Clearing writes a signed-out record instead of removing the key, and a present record hides
  // the older keys.
  EXPECT_EQ(f.record(), R"({"token":null,"loggedIn":false})");
  EXPECT_FALSE(f.prefs->containsKey("korvix.auth.token"));
  EXPECT_TRUE(f.tx->tokenRevoked());
  EXPECT_EQ(f.tx->credentialGeneration(), 1);
}

TEST(SessionTransactionsTest, ResultMarksFollowTokenSensitivity) {
  Fixture f;
  // Marks go by the ownership of the shared pointer, not by the number it holds, so a different
  // object is an unmarked result.
  auto sensitive = std::make_shared<int>(1);
  auto insensitive = std::make_shared<int>(2);
  f.tx->mark(sensitive);
  f.tx->mark(insensitive, false);
  // This commit moves the token version from 0 to 1 and leaves the identity serial at 0. The
  // sensitive mark compares both numbers and goes stale; the insensitive one compares the serial
  // alone.
  async::runToCompletion(f.ex, f.tx->commit(*f.store, f.tx->capture(), "t"));
  EXPECT_FALSE(f.tx->resultIsCurrent(sensitive));
  EXPECT_TRUE(f.tx->resultIsCurrent(insensitive));
  EXPECT_FALSE(f.tx->resultIsCurrent(std::make_shared<int>(3)));  // unmarked is stale

  bool ran = false;
  Task<void> applied = f.tx->apply(insensitive, [&ran]() -> Task<void> {
    ran = true;
    return Task<void>::completed();
  });
  async::runToCompletion(f.ex, applied);
  EXPECT_TRUE(ran);
  // The mark is checked before the action is looked at, so a null action is refused here like any
  // other.
  Task<void> refused = f.tx->apply(sensitive, nullptr);
  f.run(refused);
  EXPECT_EQ(codeOf(refused), "stale_session/session changed");

  // An identity change makes even the insensitive result stale.
  async::runToCompletion(f.ex, f.tx->beginIdentityChange());
  EXPECT_FALSE(f.tx->resultIsCurrent(insensitive));
}

// Logs its start and its end around a one-second sleep, so two overlapping steps would show as
// "a>", "b>" before "<a". The name is taken by value because the coroutine uses it after the
// sleep; the log must outlive the task.
Task<int> step(std::vector<std::string>* log, std::string name, int value) {
  log->push_back(name + ">");
  co_await async::sleep(std::chrono::seconds(1));
  log->push_back("<" + name);
  co_return value;
}

TEST(SessionTransactionsTest, RefreshesOfOneIdentityRunInTurnAndGoStaleAfterSignIn) {
  Fixture f;
  std::vector<std::string> log;
  // Both refreshes are filed under the identity serial at the time of the call, here 0, and so
  // share one chain.
  Task<int> a = f.tx->refresh([&log] { return step(&log, "a", 1); });
  Task<int> b = f.tx->refresh([&log] { return step(&log, "b", 2); });
  EXPECT_EQ(async::runToCompletion(f.ex, b), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"a>", "<a", "b>", "<b"}));
  // The chain's entry goes once its last refresh has ended, so old serials do not pile up.
  EXPECT_EQ(f.tx->refreshChains(), 0u);

  // A refresh queued behind a running one, reached after a sign-in began, does not run.
  log.clear();
  Task<int> running = f.tx->refresh([&log] { return step(&log, "c", 3); });
  Task<int> late = f.tx->refresh([&log] { return step(&log, "d", 4); });
  // The serial becomes 1 while "c" sleeps. "c" has already passed its check and completes; "d"
  // compares its key 0 with 1 when its turn comes and fails without starting.
  Task<SessionStamp> begun = f.tx->beginIdentityChange();
  f.run(late);
  EXPECT_EQ(running.result(), 3);
  EXPECT_EQ(codeOf(late), "stale_session/session changed");
  EXPECT_EQ(log, (std::vector<std::string>{"c>", "<c"}));
}

TEST(CredentialLeaseTest, FirstComeFirstServedAndHeldForAnAbandonedSend) {
  Fixture f;
  // A request takes its place in line when it is called, before anything is awaited, so the order
  // of these three calls is the order of the grants.
  Task<LeaseHandle> first = f.tx->acquireCredentialLease();
  Task<LeaseHandle> second = f.tx->acquireCredentialLease();
  Task<LeaseHandle> third = f.tx->acquireCredentialLease();
  LeaseHandle one = async::runToCompletion(f.ex, first);
  // Running until idle gives the second request every chance to be granted, so that still waiting
  // proves it is blocked.
  f.ex.runUntilIdle();
  EXPECT_FALSE(second.done());

  async::Promise<void> send;
  one->waitForTransport(send.task());
  one->release();  // the holder's own release does nothing while the send runs
  one->release();
  f.ex.runUntilIdle();
  EXPECT_FALSE(second.done());
  // Ending the send lifts the hold and releases the first lease, without another call by its
  // holder.
  send.setValue();
  LeaseHandle two = async::runToCompletion(f.ex, second);
  EXPECT_TRUE(one->isReleased());
  // The third request waits for the second lease, not the first, so releasing one lease lets in
  // one holder.
  EXPECT_FALSE(third.done());
  two->release();
  EXPECT_TRUE(async::runToCompletion(f.ex, third) != nullptr);
}

// ------------------------------------------------------------------ record and older keys

TEST(SessionRecordTest, ValidityTable) {
  struct Case {
    const char* text;
    SessionRecord record;
  };
  // The signed-out record, which is also what a text that fails the checks is read as.
  const SessionRecord out{std::nullopt, false};
  // A valid record is an object with a boolean loggedIn and a token that is a string, null or
  // absent. A wrong type, a missing flag, cut-off JSON or empty text gives the signed-out record
  // as a whole: {"token":"t"} loses its token too.
  const Case cases[] = {
      {R"({"token":"t","loggedIn":true})", {"t", true}},
      {R"({"loggedIn":true})", {std::nullopt, true}},
      {R"({"token":null,"loggedIn":false})", out},
      {R"({"token":5,"loggedIn":true})", out},
      {R"({"token":"t"})", out},
      {R"({"token":"t","loggedIn":"true"})", out},
      {R"(["t",true])", out},
      {R"({"token":"t","loggedIn":tr)", out},
      {"", out},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionCredentials::parse(c.text), c.record) << c.text;
  }
}

TEST(SessionRecordTest, RecordHidesOlderKeysAndLoggedInNeedsAToken) {
  // The first three fields are what is stored beforehand, where nullopt leaves the key absent; the
  // last two are what must be read back.
  struct Case {
    std::optional<std::string> record;
    std::optional<std::string> oldToken;
    std::optional<bool> oldFlag;
    std::optional<std::string> token;
    bool loggedIn;
  };
  // A present record wins even when it is malformed: token 5 beside the older "legacy" reads as no
  // token. With no record, the older flag counts on its own, so the second row is logged in
  // without a token. Inside a record, an empty token makes loggedIn read as false.
  const Case cases[] = {
      {std::nullopt, "legacy", true, "legacy", true},
      {std::nullopt, std::nullopt, true, std::nullopt, true},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"token":5,"loggedIn":true})", "legacy", true, std::nullopt, false},
      {R"({"token":"","loggedIn":true})", "legacy", true, std::nullopt, false},
      {R"({"token":"t","loggedIn":true})", "legacy", false, "t", true},
      {R"({"token":"t","loggedIn":false})", std::nullopt, true, "t", false},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh fixture, so keys set by one row cannot leak into the next.
    Fixture f;
    if (c.record) f.prefs->setString("korvix.auth.session", *c.record);
    if (c.oldToken) f.prefs->setString("korvix.auth.token", *c.oldToken);
    if (c.oldFlag) f.prefs->setBool("korvix.auth.logged_in", *c.oldFlag);
    EXPECT_EQ(f.token(), c.token) << c.record.value_or("-");
    EXPECT_EQ(ShellSessionPrefs::readLoggedIn(*f.prefs, KorvixApiEnv::prod), c.loggedIn)
        << c.record.value_or("-");
  }
}

TEST(SessionRecordTest, WritesAndEnvironmentScoping) {
  Fixture f(false, KorvixApiEnv::dev);
  async::runToCompletion(f.ex, f.store->writeSession("", true));
  // The flag was passed as true but is stored as false, because an empty token cannot be logged
  // in. The dev environment puts its prefix before the whole key.
  EXPECT_EQ(f.prefs->getString("korvix.env.dev.korvix.auth.session"),
            R"({"token":"","loggedIn":false})");
  EXPECT_FALSE(f.prefs->containsKey("korvix.auth.session"));
  async::runToCompletion(f.ex, f.store->writeSession("t<&>", true));
  async::runToCompletion(
      f.ex, ShellSessionPrefs::writeLoggedIn(*f.prefs, f.writes, false, KorvixApiEnv::dev));
  EXPECT_EQ(f.prefs->getString("korvix.env.dev.korvix.auth.session"),
            R"({"token":"t\u003c\u0026\u003e","loggedIn":false})");
  // Writing the flag also updates the older flag key, so the two places agree.
  EXPECT_EQ(f.prefs->getBool("korvix.env.dev.korvix.auth.logged_in"), false);
  // write() keeps the flag that is stored.
  async::runToCompletion(
      f.ex, ShellSessionPrefs::writeLoggedIn(*f.prefs, f.writes, true, KorvixApiEnv::dev));
  async::runToCompletion(f.ex, f.store->write("n"));
  EXPECT_EQ(f.prefs->getString("korvix.env.dev.korvix.auth.session"),
            R"({"token":"n","loggedIn":true})");

  f.file.failWrites = true;
  Task<void> t = ShellSessionPrefs::writeLoggedIn(*f.prefs, f.writes, true, KorvixApiEnv::dev);
  f.run(t);
  EXPECT_EQ(codeOf(t), "session_storage/session could not be saved");
  // Blocked maintenance refuses the write outright.
  f.file.failWrites = false;
  auto block = f.writes.block();
  // The task has already failed when write() returns; the executor is not run in between.
  Task<void> blocked = f.store->write("x");
  EXPECT_TRUE(blocked.failed());
}

// ------------------------------------------------------------------ protection at rest

TEST(ProtectedTokenTest, SealedInTheRecordAndLegacyClearTokensRewritten) {
  Fixture f(true);
  async::runToCompletion(f.ex, f.store->writeSession("secret-token", true));
  const std::string rec = f.record();
  EXPECT_EQ(rec.find("secret-token"), std::string::npos);
  // A sealed token is text with a fixed prefix that includes the kind of secret store, here
  // "fake".
  EXPECT_NE(rec.find(R"("token":"korvix-sealed:v1:fake:)"), std::string::npos);
  EXPECT_NE(rec.find(R"("loggedIn":true)"), std::string::npos);
  // The flag has to stay in clear text, since readLoggedIn is given the preferences and no secret
  // store.
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs, KorvixApiEnv::prod));
  // A fresh store over the same preferences opens it.
  PrefsTokenStore other(*f.prefs, f.writes, KorvixApiEnv::prod, f.secrets);
  EXPECT_EQ(async::runToCompletion(f.ex, other.read()), "secret-token");
  // A sealed text that no longer opens reads as no token.
  f.secrets->failOpen = true;
  PrefsTokenStore third(*f.prefs, f.writes, KorvixApiEnv::prod, f.secrets);
  EXPECT_EQ(async::runToCompletion(f.ex, third.read()), std::nullopt);
  f.secrets->failOpen = false;

  // A clear token in the record is read once and rewritten sealed.
  f.prefs->setString("korvix.auth.session", R"({"token":"clear-one","loggedIn":true})");
  // Reading does the rewriting, so the first read returns the clear token and the second has to
  // open the sealed one.
  EXPECT_EQ(f.token(), "clear-one");
  EXPECT_EQ(f.record().find("clear-one"), std::string::npos);
  EXPECT_EQ(f.token(), "clear-one");

  // The older key becomes a sealed record with the older flag, and goes.
  f.prefs->remove("korvix.auth.session");
  f.prefs->setString("korvix.auth.token", "older");
  f.prefs->setBool("korvix.auth.logged_in", true);
  EXPECT_EQ(f.token(), "older");
  EXPECT_FALSE(f.prefs->containsKey("korvix.auth.token"));
  EXPECT_EQ(f.record().find("older"), std::string::npos);
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*f.prefs, KorvixApiEnv::prod));
  EXPECT_EQ(f.token(), "older");
}

TEST(ProtectedTokenTest, UnavailableStoreKeepsTheTokenInThePreferenceFile) {
  Fixture f(true);
  f.secrets->isAvailable = false;
  // With the secret store out of reach the write still succeeds and keeps the token readable, so
  // the session is not lost.
  async::runToCompletion(f.ex, f.store->writeSession("plain", false));
  EXPECT_EQ(f.record(), R"({"token":"plain","loggedIn":false})");
  EXPECT_EQ(f.token(), "plain");
  // Once the store is reachable, the next read protects it.
  f.secrets->isAvailable = true;
  EXPECT_EQ(f.token(), "plain");
  EXPECT_EQ(f.record().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace korvix::business

namespace korvix::business {
namespace {

// The platform's own store: DPAPI on Windows; on Linux the Secret Service when the session has
// one, else the token stays in the 0600 preference file.
TEST(ProtectedTokenTest, PlatformStoreProtectsWhereItCan) {
  // Only the fixture's preferences and write gate are used here; the store under test is built
  // below with the platform's secret store.
  Fixture f;
  std::shared_ptr<platform::SecretStore> secrets =
      platform::OpenSecretStore("com.korvixvpn.Korvix.test");
  PrefsTokenStore store(*f.prefs, f.writes, KorvixApiEnv::test, secrets);
  async::runToCompletion(f.ex, store.writeSession("platform-token", true));
  const std::string rec = f.prefs->getString("korvix.env.test.korvix.auth.session").value();
  // Both outcomes pass, since whether a secret store is available depends on the machine that runs
  // the test.
  if (secrets->available()) {
    EXPECT_EQ(rec.find("platform-token"), std::string::npos);
    EXPECT_NE(rec.find("korvix-sealed:v1:" + std::string(secrets->kind()) + ":"),
              std::string::npos);
  } else {
    EXPECT_EQ(rec, R"({"token":"platform-token","loggedIn":true})");
  }
  // A second instance over the same preferences must give the token back in either case, sealed or
  // clear.
  PrefsTokenStore reopened(*f.prefs, f.writes, KorvixApiEnv::test, secrets);
  EXPECT_EQ(async::runToCompletion(f.ex, reopened.read()), "platform-token");
  async::runToCompletion(f.ex, reopened.clear());
}

}  // namespace
}  // namespace korvix::business

namespace korvix::business {
namespace {

// Stands in for the request of an identity change. It logs the state before its sleep, which shows
// that the change had begun and the lease was held when the exchange started. The fixture and the
// log are used after the sleep and must outlive the task.
Task<std::string> signInExchange(Fixture* f, std::vector<std::string>* log, SessionStamp begun,
                                 LeaseHandle lease, bool fail) {
  log->push_back(f->tx->identityChangeInProgress() ? "changing" : "not changing");
  log->push_back(lease->isReleased() ? "released" : "held");
  co_await async::sleep(std::chrono::seconds(1));
  // The failure comes before the commit, so the stored token is not touched.
  if (fail) throw ApiException("network", "network error");
  CommitOptions o;
  o.identityChange = true;
  o.loggedIn = true;
  co_await f->tx->commit(*f->store, begun, "signed-in", o);
  co_return "done";
}

TEST(SessionTransactionsTest, IdentityChangeFinishesAndReleasesOnEveryPath) {
  Fixture f;
  std::vector<std::string> log;
  // A refresh stamped before the change cannot commit after it.
  const SessionStamp before = f.tx->capture();
  Task<std::string> ok =
      f.tx->identityChange<std::string>(std::nullopt, [&f, &log](SessionStamp s, LeaseHandle l) {
        return signInExchange(&f, &log, s, std::move(l), false);
      });
  EXPECT_EQ(async::runToCompletion(f.ex, ok), "done");
  EXPECT_EQ(log, (std::vector<std::string>{"changing", "held"}));
  EXPECT_FALSE(f.tx->changingIdentitySerial());
  EXPECT_EQ(f.token(), "signed-in");
  // The old stamp is {0,0}, while the begin and the commit have moved the session to {2,2}.
  Task<void> late = f.tx->commit(*f.store, before, "from-old-refresh");
  f.run(late);
  EXPECT_EQ(codeOf(late), "stale_session/session changed");

  // A failing exchange still finishes the change and frees the lease; the token stays.
  Task<std::string> failed =
      f.tx->identityChange<std::string>(std::nullopt, [&f, &log](SessionStamp s, LeaseHandle l) {
        return signInExchange(&f, &log, s, std::move(l), true);
      });
  // The begin has already moved the stamp to {3,3} when the exchange fails. Those numbers are not
  // taken back; just the mark is cleared.
  f.run(failed);
  EXPECT_EQ(codeOf(failed), "network/network error");
  EXPECT_FALSE(f.tx->changingIdentitySerial());
  EXPECT_EQ(f.token(), "signed-in");

  // A refused begin runs nothing and frees the lease.
  log.clear();
  // The generation is 1 from the first sign-in, and the failed exchange committed nothing, so a
  // begin bound to 0 is refused.
  Task<std::string> refused =
      f.tx->identityChange<std::string>(0, [&f, &log](SessionStamp s, LeaseHandle l) {
        return signInExchange(&f, &log, s, std::move(l), false);
      });
  f.run(refused);
  EXPECT_EQ(codeOf(refused), "stale_session/credentials changed");
  EXPECT_TRUE(log.empty());
  // A new lease waits for the one before it, so this would not complete if the refused change
  // still held its own.
  EXPECT_TRUE(async::runToCompletion(f.ex, f.tx->acquireCredentialLease()) != nullptr);
}

}  // namespace
}  // namespace korvix::business
