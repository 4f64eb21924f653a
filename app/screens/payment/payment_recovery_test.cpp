/*
 * Drives payment recovery and its notices in virtual time, so long waits pass at once and elapsed
 * time can be asserted exactly. A watch polls an unpaid order a limited number of times, then
 * refreshes the entitlement and compares it with the one held before the payment. What it reports
 * passes an identity test on its way to a sink or the notice queue, and the notice host turns
 * queued entries into toasts after a frame. The rigs script the outside answers, and their lambdas
 * capture the rig itself, so a rig must stay where it was built.
 */
#include "app/screens/payment/payment_recovery.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/screens/payment/payment_notice_host.h"
#include "app/screens/payment/payment_test_support.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens {
namespace {

using testing::PayRig;
using namespace std::chrono_literals;
using Kind = PaymentNoticeKind;

PaymentEntitlement ent(bool vip, std::string expiry) { return {vip, std::move(expiry)}; }

TEST(PaymentEntitlementTest, AppliedAfter) {
  struct Case {
    PaymentEntitlement before, after;
    bool applied;
  };
  // Becoming a member counts whatever the expiry says, even "garbage". For someone who was a
  // member already, the new expiry must parse and be later than the old one: 2026/01/15 to
  // 2026/02/15 is applied, while an empty, unreadable, equal or earlier one is not.
  const Case cases[] = {
      {ent(false, ""), ent(true, ""), true},
      {ent(false, ""), ent(true, "garbage"), true},
      {ent(false, ""), ent(false, "2030-01-01"), false},
      {ent(true, "2026-01-01"), ent(false, "2027-01-01"), false},
      {ent(true, "2026-01-01 10:00:00"), ent(true, "2026-01-01 10:00:00"), false},
      {ent(true, "2026-01-01"), ent(true, ""), false},
      {ent(true, "2026/01/15 10:00:00"), ent(true, "2026/02/15 10:00:00"), true},
      {ent(true, "2026/01/15 10:00:00"), ent(true, "soon"), false},
      {ent(true, "2026-02-15"), ent(true, "2026-01-15"), false},
      // The same instant written in two zones is no extension; an hour later is.
      {ent(true, "2026-01-01T00:00:00Z"), ent(true, "2026-01-01T02:00:00+02:00"), false},
      {ent(true, "2026-01-01T00:00:00Z"), ent(true, "2026-01-01T03:00:00+02:00"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.after.appliedAfter(c.before), c.applied)
        << c.before.expiry << " -> " << c.after.expiry;
  }
}

TEST(PaymentEntitlementTest, ParseExpiry) {
  using std::chrono::seconds;
  // Only for strings that must parse, since value() needs a result. Despite its name it also takes
  // strings without a zone, which are compared only with each other.
  const auto utc = [](const char* s) { return PaymentEntitlement::parseExpiry(s).value(); };
  EXPECT_EQ(utc("2026-03-01T12:30:15Z") - utc("2026-03-01T12:30:00Z"), seconds(15));
  // 12:30:00.250 at +01:00 is 11:30:00.250 UTC, which leaves exactly the 250 ms fraction.
  EXPECT_EQ(utc("2026-03-01 12:30:00.250+01:00") - utc("2026-03-01T11:30:00Z"),
            std::chrono::milliseconds(250));
  EXPECT_EQ(utc("2026-03-01T12:30Z"), utc("2026-03-01T12:30:00Z"));
  // The colon in the offset is optional, and a negative offset is added to reach UTC: 12:30 plus
  // 1:30 is 14:00.
  EXPECT_EQ(utc("2026-03-01T12:30:00-0130"), utc("2026-03-01T14:00:00Z"));
  // Local times keep their order, and "/" reads as "-".
  EXPECT_EQ(utc(" 2024/02/29 08:00:00 ") - utc("2024-02-28 08:00:00"), std::chrono::hours(24));
  // A date alone stands for the start of that day, one second before the time on the right.
  EXPECT_LT(utc("2026-01-01"), utc("2026-01-01T00:00:01"));
  // Rejected here are blanks, a month, day or hour out of range, missing zero padding, another
  // field order, an hour without minutes, and text after the time.
  for (const char* bad : {"", "   ", "2026-13-01", "2026-02-30", "2026-01-01T25:00:00", "2026-1-5",
                          "01/15/2026", "2026-01-01 10", "2026-01-01T10:00:00 UTC", "tomorrow"}) {
    EXPECT_FALSE(PaymentEntitlement::parseExpiry(bad)) << bad;
  }
}

// The controller over scripted refreshes and an identity flag.
struct RecoveryRig : PayRig {
  // Answers for every generation alike, so clearing it makes all jobs and reports stale at once.
  bool identity = true;
  std::deque<std::optional<PaymentEntitlement>> refreshes;  // front first; empty: never answers
  int refreshCalls = 0;
  // Keeps the promises for as long as the rig lives, so the tasks handed out from them stay
  // pending.
  std::vector<async::Promise<std::optional<PaymentEntitlement>>> unanswered;
  std::vector<PaymentNotice> notices;
  std::shared_ptr<PaymentRecoveryController> recovery;

  RecoveryRig() {
    // The two null members are the refresh and the notice sink, both filled in below before the
    // controller is created.
    PaymentRecoveryDeps d{ex, [this](std::int64_t) { return identity; }, nullptr, nullptr};
    d.refresh = [this](std::int64_t) {
      ++refreshCalls;
      if (refreshes.empty()) {
        // Never answers: the refresh's own time-out ends it.
        unanswered.emplace_back();
        return unanswered.back().task();
      }
      // Copied, not bound by reference, because pop_front destroys the front element.
      auto next = refreshes.front();
      refreshes.pop_front();
      return async::Task<std::optional<PaymentEntitlement>>::fromValue(next);
    };
    d.noticeSink = [this](PaymentNotice n) { notices.push_back(n); };
    recovery = PaymentRecoveryController::create(std::move(d));
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> k;
    for (const auto& n : notices) k.push_back(n.kind);
    return k;
  }
};

TEST(PaymentRecoveryTest, NewMembershipAppliesAtTheFirstRefreshWithOnlyTheAppliedNotice) {
  RecoveryRig r;
  r.refreshes = {ent(true, "2026-09-01")};
  // The true says the order is already paid, so the watch goes straight to refreshing. With false
  // it polls the order first.
  r.run(r.recovery->start(ent(false, ""), "K-1", r.gen(), true, r.poller()));
  EXPECT_EQ(r.kinds(), std::vector<Kind>{Kind::applied});
  EXPECT_EQ(r.notices[0], (PaymentNotice{"K-1", r.gen(), Kind::applied}));
  EXPECT_EQ(r.recovery->jobCount(), 0u);
  // An applied key is never watched again for this generation.
  r.run(r.recovery->start(ent(false, ""), "K-1", r.gen(), true, r.poller()));
  // Still one: the second start ended without asking for the entitlement again.
  EXPECT_EQ(r.refreshCalls, 1);
}

TEST(PaymentRecoveryTest, UnchangedMembershipSendsOneUpdatingNoticeThenEnds) {
  RecoveryRig r;
  // Each answer equals the entitlement held before the payment, so none of the four refreshes
  // counts as applied.
  for (int i = 0; i < 4; ++i) r.refreshes.push_back(ent(true, "2026-09-01 10:00:00"));
  const auto start = r.ex.now();
  r.run(r.recovery->start(ent(true, "2026-09-01 10:00:00"), "K-1", r.gen(), true, r.poller()));
  EXPECT_EQ(r.kinds(), std::vector<Kind>{Kind::updating});
  EXPECT_EQ(r.refreshCalls, 4);
  // The waits between refreshes are 5, 10 and 20 s, which add up to 35. There is no further wait
  // after the fourth refresh.
  EXPECT_EQ(r.ex.now() - start, 35s);  // refreshes at 0, 5, 15 and 35 s
  EXPECT_EQ(r.recovery->jobCount(), 0u);
}

TEST(PaymentRecoveryTest, SlowRefreshCountsAsNotAppliedYet) {
  RecoveryRig r;
  // The first refresh never answers; the second shows the membership.
  async::Task<void> watch = r.recovery->start(ent(false, ""), "K-1", r.gen(), true, r.poller());
  // Lets the first refresh start while the script is empty, so it gets the pending task. Filling
  // the script before this step would give the membership to the first refresh instead.
  r.ex.runUntilIdle();
  r.refreshes = {ent(true, "")};
  // Long enough for the first refresh to time out and send the updating notice, but too short for
  // the second refresh to have been made.
  r.ex.advance(8s);
  EXPECT_EQ(r.kinds(), std::vector<Kind>{Kind::updating});
  r.run(watch);
  EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::updating, Kind::applied}));
}

TEST(PaymentRecoveryTest, PollsFourMoreTimesBeforeRefreshingAndEndsSilentlyWhenUnpaid) {
  RecoveryRig r;
  const auto start = r.ex.now();
  // The rig's default pay_status of 1 leaves the order unpaid, so every check fails to confirm it
  // and the refresh phase is never reached.
  r.run(r.recovery->start(ent(false, ""), "K-1", r.gen(), false, r.poller()));
  EXPECT_EQ(r.checks(), 4u);
  // The figures are waits, each counted from the check before: 5 + 10 + 20 + 30 = 65.
  EXPECT_EQ(r.ex.now() - start, 65s);  // checks after 5, 10, 20 and 30 s
  EXPECT_TRUE(r.notices.empty());
  EXPECT_EQ(r.refreshCalls, 0);

  // Paid at the second check: the refresh phase follows.
  RecoveryRig paid;
  paid.refreshes = {ent(true, "x")};
  async::Task<void> watch =
      paid.recovery->start(ent(false, ""), "K-1", paid.gen(), false, paid.poller());
  // The first check falls at 5 s and still reads pay_status 1. The change to 2 is seen by the
  // second check, at 15 s, and the remaining two are not made.
  paid.ex.advance(5s);
  paid.payStatus = 2;
  paid.run(watch);
  EXPECT_EQ(paid.checks(), 2u);
  EXPECT_EQ(paid.kinds(), std::vector<Kind>{Kind::applied});
}

TEST(PaymentRecoveryTest, TakingAWatchOverReusesItsPollerAndLeavesTheSuccessorAlone) {
  RecoveryRig r;
  auto bg = r.poller();
  async::Task<void> watch = r.recovery->start(ent(false, ""), "K-1", r.gen(), false, bg);
  r.ex.runUntilIdle();
  ASSERT_TRUE(r.recovery->watching("K-1", r.gen()));

  // Taking over ends the background job and hands its poller to the page, so the same order is not
  // polled by two pollers.
  auto fg = r.recovery->takeForeground(r.access(), "K-1", r.gen());
  EXPECT_EQ(fg, bg);
  EXPECT_FALSE(r.recovery->watching("K-1", r.gen()));
  // The page's run starts before the ending watch gets to run again.
  async::Task<bool> page = fg->run("K-1", r.gen());
  // And a newer background job of the same key, as a later page close would start.
  async::Task<void> newer = r.recovery->start(ent(false, ""), "K-1", r.gen(), false, r.poller());
  // Lets the old watch run to its end while the newer job is registered under the same key and
  // generation. Its clean-up may remove only its own entry, or the newer job would vanish from the
  // controller.
  EXPECT_TRUE(r.finished(watch));
  EXPECT_TRUE(r.recovery->watching("K-1", r.gen()));
  EXPECT_FALSE(page.done());
  r.payStatus = 2;
  // The page's run reports true once a check reads pay_status 2.
  EXPECT_TRUE(r.run(page));

  // Without a job, a new poller.
  auto other = r.recovery->takeForeground(r.access(), "K-9", r.gen());
  EXPECT_NE(other, bg);
  // The newer job found the order paid too and waits for its refresh; disposed, it ends
  // without a notice.
  r.recovery->dispose();
  r.run(newer);
  EXPECT_TRUE(r.notices.empty());
}

TEST(PaymentRecoveryTest, StaleIdentityDropsJobsAndKeys) {
  RecoveryRig r;
  r.refreshes = {ent(true, "2026-01-01")};
  async::Task<void> watch =
      r.recovery->start(ent(true, "2026-01-01"), "K-1", r.gen(), true, r.poller());
  r.ex.runUntilIdle();
  EXPECT_EQ(r.kinds(), std::vector<Kind>{Kind::updating});
  r.identity = false;
  // Jobs are tested against the identity when this is called. Clearing the flag alone does not
  // remove them.
  r.recovery->discardStale();
  EXPECT_EQ(r.recovery->jobCount(), 0u);
  EXPECT_TRUE(r.finished(watch));
  r.recovery->report("K-1", r.gen(), Kind::unconfirmed);
  // The report above was refused, so the only notice is still the earlier updating one.
  EXPECT_EQ(r.notices.size(), 1u);
  // The identity comes back (a test can do that): the key's updating notice may come again.
  r.identity = true;
  r.refreshes = {ent(true, "2026-01-01")};
  async::Task<void> again =
      r.recovery->start(ent(true, "2026-01-01"), "K-1", r.gen(), true, r.poller());
  r.ex.runUntilIdle();
  // A second updating notice for the same key shows that dropping stale jobs also forgot which
  // notices the key had already sent.
  EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::updating, Kind::updating}));
  r.recovery->dispose();
  EXPECT_TRUE(r.finished(again));
}

TEST(PaymentNoticesTest, OneNoticePerOrderAndGenerationTheNewestLast) {
  PaymentNoticeQueue q;
  bool current = true;
  // Generation 99 stands for an identity that is never current.
  PaymentIdentityTest id = [&](std::int64_t g) { return current && g != 99; };
  enqueuePaymentNotice(q, id, {"A", 1, Kind::unconfirmed});
  enqueuePaymentNotice(q, id, {"B", 1, Kind::unconfirmed});
  enqueuePaymentNotice(q, id, {"A", 2, Kind::unconfirmed});
  enqueuePaymentNotice(q, id, {"A", 1, Kind::updating});
  enqueuePaymentNotice(q, id, {"C", 99, Kind::updating});
  // Order and generation together form the key. The later notice for A in generation 1 replaces
  // the first and moves to the end, A in generation 2 stays as its own entry, and C is refused by
  // the identity test.
  EXPECT_EQ(q.value(), (std::vector<PaymentNotice>{{"B", 1, Kind::unconfirmed},
                                                   {"A", 2, Kind::unconfirmed},
                                                   {"A", 1, Kind::updating}}));
}

TEST(PaymentIdentityTest, SignedInPresentGenerationOnly) {
  PayRig r;
  const std::int64_t g = r.gen();
  EXPECT_TRUE(paymentIdentityCurrent(r.tx(), r.state(), g));
  EXPECT_FALSE(paymentIdentityCurrent(r.tx(), r.state(), g - 1));
  // A copy with only the login flag changed, so the refusal cannot come from the generation.
  business::ShellSessionState guest = r.state();
  guest.loggedIn = false;
  EXPECT_FALSE(paymentIdentityCurrent(r.tx(), guest, g));
  async::Task<business::SessionStamp> begun = r.tx().beginIdentityChange();
  const business::SessionStamp stamp = r.run(begun);
  // Between begin and finish no generation is current, not even the present one. Finishing without
  // a new sign-in leaves g in force, so it passes again below.
  EXPECT_FALSE(paymentIdentityCurrent(r.tx(), r.state(), g));
  r.tx().finishIdentityChange(stamp);
  EXPECT_TRUE(paymentIdentityCurrent(r.tx(), r.state(), g));
}

// The provider over the real session controller and account repository.
struct ProviderRig : PayRig {
  // Must stay above the provider: members are built top down and destroyed bottom up, so the queue
  // exists before the provider takes it and outlives it.
  PaymentNoticeQueue notices;
  std::unique_ptr<PaymentRecoveryProvider> provider = std::make_unique<PaymentRecoveryProvider>(
      PaymentRecoveryProvider::Deps{ex, tx(), *session, *account, notices});
  PaymentRecoveryController& recovery() { return provider->controller(); }
  std::vector<Kind> queued() const {
    std::vector<Kind> k;
    for (const auto& n : notices.value()) k.push_back(n.kind);
    return k;
  }
};

TEST(PaymentRecoveryProviderTest, RefreshAppliesTheFetchedUserAndQueuesTheNotice) {
  ProviderRig r;
  // Set after the rig has signed in, so the session still shows a non-member until the refresh
  // fetches user/info.
  r.vip = 1;
  r.vipEnd = "2026-12-31 00:00:00";
  EXPECT_FALSE(r.state().isVip());
  r.run(r.recovery().start(ent(false, ""), "K-1", r.gen(), true, r.poller()));
  EXPECT_TRUE(r.state().isVip());
  EXPECT_EQ(r.state().session->vipEndTime, "2026-12-31 00:00:00");
  EXPECT_EQ(r.queued(), std::vector<Kind>{Kind::applied});
}

TEST(PaymentRecoveryProviderTest, SignOutDuringTheRefreshPhaseDropsTheJobAndItsNotices) {
  ProviderRig r;
  const std::int64_t g = r.gen();
  // Queued directly, without a job, so the sign-out has to clear notices as well as jobs.
  r.recovery().report("K-0", g, Kind::unconfirmed);
  async::Task<void> watch = r.recovery().start(ent(false, ""), "K-1", g, true, r.poller());
  r.ex.runUntilIdle();  // first refresh: not a member yet
  EXPECT_EQ(r.queued(), (std::vector<Kind>{Kind::unconfirmed, Kind::updating}));
  r.signOut();
  EXPECT_TRUE(r.notices.value().empty());
  EXPECT_EQ(r.recovery().jobCount(), 0u);
  // A refresh that still ran after the sign-out would now find a membership and queue an applied
  // notice. The queue staying empty shows that none did.
  r.vip = 1;
  r.run(watch);
  EXPECT_TRUE(r.notices.value().empty());
  // Nothing of the past identity is queued any more.
  r.recovery().report("K-1", g, Kind::queryFailed);
  EXPECT_TRUE(r.notices.value().empty());
}

TEST(PaymentRecoveryProviderTest, DisposedProviderActsNoMore) {
  ProviderRig r;
  const std::int64_t g = r.gen();
  async::Task<void> watch = r.recovery().start(ent(false, ""), "K-1", g, false, r.poller());
  r.ex.runUntilIdle();
  r.provider->dispose();
  // After disposal even the present generation fails the test, which is why the report below is
  // dropped.
  EXPECT_FALSE(r.provider->identityTest()(g));
  EXPECT_TRUE(r.finished(watch));
  r.recovery().report("K-1", g, Kind::unconfirmed);
  EXPECT_TRUE(r.notices.value().empty());
  // No time has passed, so the watch was still waiting for its first check when it ended.
  EXPECT_EQ(r.checks(), 0u);
}

// ---- The notice host ----

struct HostRig {
  async::VirtualExecutor ex;
  PaymentNoticeQueue notices;
  async::StateCell<bool> visible{true};
  std::set<std::int64_t> pastGenerations;
  // Holds what the host wants run after a frame. Nothing is shown until a test calls frame().
  std::vector<async::Callback> frames;
  bool overlay = true;
  std::vector<CustomToast> toasts;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(l10n::AppLocale::en);
  std::shared_ptr<PaymentNoticeHost> host;

  HostRig() {
    PaymentNoticeHostDeps d{notices, visible,
                            [this](std::int64_t g) { return pastGenerations.count(g) == 0; }};
    d.afterNextFrame = [this](async::Callback cb) { frames.push_back(std::move(cb)); };
    d.overlayReady = [this] { return overlay; };
    d.showToast = [this](CustomToast t) { toasts.push_back(std::move(t)); };
    d.texts = [this]() -> const l10n::Translations& { return *texts; };
    host = PaymentNoticeHost::create(std::move(d));
  }
  void queue(std::string order, std::int64_t g, Kind k) {
    // Accepts every generation, so past ones get into the queue and the host's own identity test
    // has to drop them.
    enqueuePaymentNotice(notices, [](std::int64_t) { return true; }, {std::move(order), g, k});
  }
  // Runs the frames asked for so far.
  void frame() {
    // Taken out first, so a callback that asks for another frame is kept for the next call and
    // does not grow the list being walked. The clear() gives the moved-from vector a known empty
    // state.
    auto due = std::move(frames);
    frames.clear();
    for (auto& f : due) f();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const auto& t : toasts) m.push_back(t.message);
    return m;
  }
};

TEST(PaymentNoticeHostTest, ShowsAfterTheNextFrameOneToastPerNoticeInItsKind) {
  HostRig r;
  r.queue("A", 1, Kind::unconfirmed);
  r.queue("B", 1, Kind::queryFailed);
  r.queue("C", 1, Kind::updating);
  r.queue("D", 1, Kind::applied);
  EXPECT_EQ(r.frames.size(), 1u);  // one showing scheduled for all four
  EXPECT_TRUE(r.toasts.empty());
  r.frame();
  const auto& t = r.texts->orderCheck();
  EXPECT_EQ(r.messages(),
            (std::vector<std::string>{t.resultPending(), t.resultQueryFailed(),
                                      t.entitlementsUpdating(), t.entitlementsApplied()}));
  EXPECT_EQ(r.toasts[0].kind, AlertType::info);
  EXPECT_EQ(r.toasts[2].kind, AlertType::info);
  EXPECT_EQ(r.toasts[3].kind, AlertType::success);
  EXPECT_EQ(CustomToast::durationFor(AlertType::success), 3s);
  EXPECT_EQ(CustomToast::durationFor(AlertType::info), 3s);
  EXPECT_TRUE(r.notices.value().empty());
}

TEST(PaymentNoticeHostTest, HiddenWindowOrBackgroundAppKeepsNoticesForLater) {
  HostRig r;
  r.visible.set(false);
  r.queue("A", 1, Kind::unconfirmed);
  r.frame();
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(r.notices.value().size(), 1u);
  // Shown when the window comes back.
  r.visible.set(true);
  r.frame();
  EXPECT_EQ(r.toasts.size(), 1u);

  // The app not in the foreground, and no overlay, keep them too.
  r.host->onLifecycleChanged(AppLifecycleState::inactive);
  r.queue("B", 1, Kind::updating);
  r.frame();
  r.overlay = false;
  // The app is back in front but there is still no overlay, so the notice for B has to stay
  // queued.
  r.host->onLifecycleChanged(AppLifecycleState::resumed);
  r.frame();
  EXPECT_EQ(r.toasts.size(), 1u);
  r.overlay = true;
  // Setting the flag tells the host nothing, so a repeated resumed makes it look at the queue
  // again.
  r.host->onLifecycleChanged(AppLifecycleState::resumed);
  r.frame();
  EXPECT_EQ(r.toasts.size(), 2u);
}

TEST(PaymentNoticeHostTest, LaterNoticeOfTheSameOrderWinsAndPastIdentitiesAreDropped) {
  HostRig r;
  r.queue("A", 1, Kind::updating);
  r.queue("A", 1, Kind::applied);
  r.queue("B", 7, Kind::unconfirmed);
  // Generation 7 becomes past after its notice was queued, so the identity has to be tested when
  // showing, not only when queueing.
  r.pastGenerations.insert(7);
  r.frame();
  EXPECT_EQ(r.messages(), std::vector<std::string>{r.texts->orderCheck().entitlementsApplied()});
  EXPECT_TRUE(r.notices.value().empty());
}

TEST(PaymentNoticeHostTest, UnmountedHostShowsNothing) {
  HostRig r;
  r.queue("A", 1, Kind::unconfirmed);
  // One frame callback is still outstanding here. When it runs after the unmount it must leave the
  // queue alone.
  r.host->unmount();
  r.frame();
  r.queue("B", 1, Kind::unconfirmed);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(r.notices.value().size(), 2u);
}

}  // namespace
}  // namespace korvix::screens
