/*
 * Follows a payment in the background until the user record shows its effect, and parses the
 * expiry texts needed to judge that. start() enters a job under generation and order number; its
 * coroutine polls the order unless it is known to be paid, then refreshes the entitlement at set
 * intervals. Since the identity or the job's ownership can change during a wait, the coroutine
 * tests both again before it acts on a result. The provider supplies the identity test, the
 * refresh and the notice sink, and has stale jobs dropped when the session changes.
 */
#include "app/screens/payment/payment_recovery.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::screens {

namespace {

using TimePoint = PaymentEntitlement::TimePoint;

// A small scanner over one expiry text; every reader answers false without moving on failure
// of the whole parse (the caller gives up then).
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  bool atEnd() const { return pos == s.size(); }
  bool peek(char c) const { return pos < s.size() && s[pos] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  // Reads exactly n digits and moves only when all of them are there, so an optional part can be
  // tried without losing the position. The subtraction cannot wrap, as pos never passes the end.
  bool digits(std::size_t n, int& out) {
    if (s.size() - pos < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
  }
};

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 and 2024, but
// 28 in 1900.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Accepts a date alone, which means local midnight, or a date with hours and minutes, where
// seconds, fraction and zone are optional. Parts need their full width, so "2025-3-1" is refused
// while "2025-03-01" passes.
std::optional<TimePoint> parseIso(std::string_view text) {
  Scanner sc{text};
  int year = 0, month = 0, day = 0;
  if (!sc.digits(4, year) || !sc.take('-') || !sc.digits(2, month) || !sc.take('-') ||
      !sc.digits(2, day)) {
    return std::nullopt;
  }
  // The month is tested before daysInMonth() is called, which keeps the table index in range.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  std::chrono::microseconds fraction{0};
  std::optional<std::chrono::minutes> offset;
  if (!sc.atEnd()) {
    if (!sc.take('T') && !sc.take('t') && !sc.take(' ')) return std::nullopt;
    if (!sc.digits(2, hour) || !sc.take(':') || !sc.digits(2, minute)) return std::nullopt;
    if (sc.take(':')) {
      if (!sc.digits(2, second)) return std::nullopt;
      if (sc.take('.') || sc.take(',')) {
        int digit = 0;
        int taken = 0;
        long long micros = 0;
        // Keeps the first six digits and skips the rest, then fills up to microseconds: ".5"
        // becomes 500000 and ".1234567" becomes 123456.
        while (sc.digits(1, digit)) {
          if (taken < 6) micros = micros * 10 + digit;
          ++taken;
        }
        if (taken == 0) return std::nullopt;
        for (int i = taken; i < 6; ++i) micros *= 10;
        fraction = std::chrono::microseconds(micros);
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    sc.take(' ');
    if (sc.take('Z') || sc.take('z')) {
      offset = std::chrono::minutes(0);
    } else if (sc.peek('+') || sc.peek('-')) {
      // The offset may be written "+08", "+0800" or "+08:00". The sign covers hours and minutes
      // together, so "-03:30" gives -210 minutes.
      const bool negative = sc.peek('-');
      ++sc.pos;
      int oh = 0, om = 0;
      if (!sc.digits(2, oh)) return std::nullopt;
      if (sc.take(':')) {
        if (!sc.digits(2, om)) return std::nullopt;
      } else if (!sc.atEnd() && !sc.digits(2, om)) {
        return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      offset = std::chrono::minutes((negative ? -1 : 1) * (oh * 60 + om));
    }
    // Text left over after the zone makes the whole expiry invalid instead of being ignored.
    if (!sc.atEnd()) return std::nullopt;
  }

  if (offset) {
    const std::chrono::sys_days date = std::chrono::year_month_day{
        std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
        std::chrono::day{static_cast<unsigned>(day)}};
    // Local time minus offset gives UTC: 10:00 at "+05:30" is 330 minutes ahead, hence 04:30 UTC.
    const auto utc = date + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second) + fraction - *offset;
    return std::chrono::time_point_cast<TimePoint::duration>(utc);
  }
  // Without a zone the text names the machine's local time.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::time_point_cast<TimePoint::duration>(
      std::chrono::system_clock::from_time_t(t) + fraction);
}

}  // namespace

// A missing record counts as not VIP with no expiry, so as a `before` value it lets any later VIP
// state count as applied.
PaymentEntitlement PaymentEntitlement::fromUser(const business::UserSession* user) {
  if (!user) return {};
  return PaymentEntitlement{user->isVip == 1, user->vipEndTime};
}

// Someone who was not VIP only has to become VIP. For a renewal the expiry must move later: from
// "2025-01-31" to "2025-02-28" counts, while an equal, earlier, empty or unreadable expiry on
// either side does not.
bool PaymentEntitlement::appliedAfter(const PaymentEntitlement& before) const {
  if (!vip) return false;
  if (!before.vip) return true;
  if (expiry.empty()) return false;
  if (expiry == before.expiry) return false;
  const std::optional<TimePoint> after = parseExpiry(expiry);
  const std::optional<TimePoint> earlier = parseExpiry(before.expiry);
  return after && earlier && *after > *earlier;
}

std::optional<PaymentEntitlement::TimePoint> PaymentEntitlement::parseExpiry(
    std::string_view text) {
  const std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  // The text is tried unchanged first; only when that fails are slashes turned into dashes, so
  // that "2025/03/01 10:00" is read as "2025-03-01 10:00".
  if (auto t = parseIso(trimmed)) return t;
  std::string dashed(trimmed);
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  return parseIso(dashed);
}

bool paymentIdentityCurrent(const business::SessionTransactions& session,
                            const business::ShellSessionState& state, std::int64_t generation) {
  // A revoked token or a running identity change fails the test even while the generation number
  // still matches.
  if (session.tokenRevoked() || session.identityChangeInProgress()) return false;
  return generation == session.credentialGeneration() && state.loggedIn;
}

void enqueuePaymentNotice(PaymentNoticeQueue& queue, const PaymentIdentityTest& identityCurrent,
                          PaymentNotice notice) {
  if (!identityCurrent || !identityCurrent(notice.generation)) return;
  // After "updating" and then "applied" for one order, only "applied" is left waiting. The push
  // comes last because it moves from the notice that the erase still compares with.
  queue.update([&](std::vector<PaymentNotice>& q) {
    std::erase_if(q, [&](const PaymentNotice& n) {
      return n.generation == notice.generation && n.orderNo == notice.orderNo;
    });
    q.push_back(std::move(notice));
  });
}

// ---- The recovery controller ----

std::shared_ptr<PaymentRecoveryController> PaymentRecoveryController::create(
    PaymentRecoveryDeps deps) {
  // The constructor is private, out of reach for make_shared, and start() needs a shared owner for
  // shared_from_this().
  return std::shared_ptr<PaymentRecoveryController>(new PaymentRecoveryController(std::move(deps)));
}

// Compares the job itself and not just its key: after a takeover a new job may stand under the
// same key, and the old coroutine must notice that it is no longer the one.
bool PaymentRecoveryController::holds(const JobPtr& job) const {
  if (disposed_) return false;
  auto it = jobs_.find(job->key());
  return it != jobs_.end() && it->second == job;
}

// Can run twice for one job, first from a takeover, discard or dispose and again when its watch
// ends. Setting the waiting signal wakes delay() at once instead of after, say, the remaining 20
// seconds.
void PaymentRecoveryController::cancelJob(const JobPtr& job) {
  job->done.setValue();
  if (auto w = std::exchange(job->waiting, {}).lock()) w->setValue();
  if (job->ownsPoller && job->poller) job->poller->cancel();
}

void PaymentRecoveryController::report(const std::string& orderNo, std::int64_t generation,
                                       PaymentNoticeKind kind) {
  if (disposed_) return;
  if (!identity(generation)) return;
  if (deps_.noticeSink) deps_.noticeSink(PaymentNotice{orderNo, generation, kind});
}

async::Task<void> PaymentRecoveryController::start(PaymentEntitlement before, std::string orderNo,
                                                   std::int64_t generation, bool alreadyPaid,
                                                   PollerPtr poller) {
  // Built before orderNo is moved into the job below.
  const Key key{generation, orderNo};
  if (disposed_ || !identity(generation) || applied_.count(key) != 0 || jobs_.count(key) != 0) {
    return async::Task<void>::completed();
  }
  auto job = std::make_shared<Job>();
  job->orderNo = std::move(orderNo);
  job->generation = generation;
  job->poller = std::move(poller);
  // The entry must exist before watch() starts, since current() looks the job up there and would
  // end the watch at its first test.
  jobs_[key] = job;
  return watch(shared_from_this(), std::move(job), std::move(before), alreadyPaid);
}

async::Task<void> PaymentRecoveryController::watch(std::shared_ptr<PaymentRecoveryController> self,
                                                   JobPtr job, PaymentEntitlement before,
                                                   bool alreadyPaid) {
  async::Task<void> steps = watchSteps(self, job, std::move(before), alreadyPaid);
  // The outcome is caught so that the clean-up below also runs when a step throws; rethrow() then
  // passes the error to whoever awaits the watch.
  const async::Outcome<void> watched = co_await async::outcomeOf(std::move(steps));
  // A job that was taken over or replaced leaves its successor's entry and poller alone.
  cancelJob(job);
  auto it = self->jobs_.find(job->key());
  if (it != self->jobs_.end() && it->second == job) self->jobs_.erase(it);
  watched.rethrow();
}

// Runs in two phases, the order checks and then the refreshes. With the default waits, refreshes
// start about 0, 5, 15 and 35 seconds in, plus the time each one takes. If none shows the effect,
// the watch ends without a further notice, and the key may be started again because it is not in
// applied_.
async::Task<void> PaymentRecoveryController::watchSteps(
    std::shared_ptr<PaymentRecoveryController> self, JobPtr job, PaymentEntitlement before,
    bool alreadyPaid) {
  if (!alreadyPaid) {
    if (!job->poller) co_return;
    async::Task<bool> polled =
        job->poller->run(job->orderNo, job->generation, self->deps_.checkWaits);
    const bool paid = co_await polled;
    if (!paid) co_return;
  }
  // The order may have been taken over, or the user signed out, while the poll was running.
  if (!self->current(job)) co_return;
  for (async::Executor::Duration wait : self->deps_.refreshWaits) {
    async::Task<bool> waited = delay(self, job, wait);
    const bool stillCurrent = co_await waited;
    if (!stillCurrent) co_return;
    async::Task<std::optional<PaymentEntitlement>> refreshed =
        async::withTimeout(self->deps_.refresh(job->generation), self->deps_.refreshTimeout,
                           "entitlement refresh timed out");
    // A failed or slow refresh counts as not applied yet.
    async::Outcome<std::optional<PaymentEntitlement>> answer =
        co_await async::outcomeOf(std::move(refreshed));
    const std::optional<PaymentEntitlement> fresh = std::move(answer).valueOr(std::nullopt);
    if (!self->current(job)) co_return;
    if (fresh && fresh->appliedAfter(before)) {
      // The stored key also makes a later start() for this order do nothing.
      if (self->applied_.insert(job->key()).second) {
        self->report(job->orderNo, job->generation, PaymentNoticeKind::applied);
      }
      co_return;
    }
    // Said once per key, even across a takeover and the new watch after it, since the key stays
    // until its generation is stale.
    if (self->updatingNotified_.insert(job->key()).second) {
      self->report(job->orderNo, job->generation, PaymentNoticeKind::updating);
    }
  }
}

async::Task<bool> PaymentRecoveryController::delay(std::shared_ptr<PaymentRecoveryController> self,
                                                   JobPtr job, async::Executor::Duration d) {
  if (!self->current(job)) co_return false;
  // A zero wait goes on without a timer, which lets the first refresh run immediately.
  if (d <= async::Executor::Duration::zero()) co_return true;
  // Ends when the time has passed or the job is cancelled, whichever comes first.
  auto elapsed = std::make_shared<async::Promise<void>>();
  async::Task<void> either = elapsed->task();
  job->waiting = elapsed;
  async::Executor& ex = self->deps_.executor;
  const async::TimerId timer = ex.postAfter(d, [elapsed] { elapsed->setValue(); });
  // Leaves the timer's callback as the sole owner, so cancelJob() finds no signal once that
  // callback is gone. The task had to be taken from the promise before this.
  elapsed.reset();
  co_await either;
  // When a cancelled job ended the wait early, the timer is still pending and must not linger.
  ex.cancel(timer);
  co_return self->current(job);
}

PaymentRecoveryController::PollerPtr PaymentRecoveryController::takeForeground(
    OrderPayAccess access, const std::string& orderNo, std::int64_t generation) {
  auto it = jobs_.find(Key{generation, orderNo});
  if (it == jobs_.end()) return OrderPayPollController::create(access);
  JobPtr job = it->second;
  // Removed before the cancel, so a watch woken by it already fails current() and stops instead of
  // going on to a refresh.
  jobs_.erase(it);
  cancelJob(job);
  // cancelJob() has just stopped the background run. From here the poller belongs to the payment
  // page, and the old watch's own clean-up must not cancel it again.
  job->ownsPoller = false;
  return job->poller ? job->poller : OrderPayPollController::create(access);
}

void PaymentRecoveryController::discardStale() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (identity(it->second->generation)) {
      ++it;
      continue;
    }
    // The copy keeps the job alive past the erase, which also yields the next valid iterator
    // before the cancel runs.
    JobPtr job = it->second;
    it = jobs_.erase(it);
    cancelJob(job);
  }
  auto stale = [this](const Key& k) { return !identity(k.first); };
  std::erase_if(applied_, stale);
  std::erase_if(updatingNotified_, stale);
}

void PaymentRecoveryController::dispose() {
  disposed_ = true;
  // Cancelling can wake coroutines that look into jobs_, so the loop walks a separate map. The
  // clear is there because a moved-from map has no guaranteed content.
  std::map<Key, JobPtr> jobs = std::move(jobs_);
  jobs_.clear();
  for (auto& [key, job] : jobs) cancelJob(job);
}

// ---- The provider ----

struct PaymentRecoveryProvider::Shared {
  explicit Shared(Deps d) : deps(d) {}
  Deps deps;
  bool closed = false;

  bool identity(std::int64_t generation) const {
    // closed is tested first, so after disposal the referenced session objects are no longer
    // consulted here.
    return !closed &&
           paymentIdentityCurrent(deps.session, deps.sessionController.current(), generation);
  }
};

PaymentRecoveryProvider::PaymentRecoveryProvider(Deps deps)
    : shared_(std::make_shared<Shared>(deps)) {
  // The callbacks hold the shared state weakly: a copy of the identity test that outlives the
  // provider answers false.
  std::weak_ptr<Shared> weak = shared_;
  identity_ = [weak](std::int64_t generation) {
    auto s = weak.lock();
    return s && s->identity(generation);
  };
  PaymentRecoveryDeps r{deps.executor, identity_, nullptr, nullptr};
  r.refresh = [weak](std::int64_t generation) {
    auto s = weak.lock();
    if (!s) return async::Task<std::optional<PaymentEntitlement>>::fromValue(std::nullopt);
    return refreshEntitlement(std::move(s), generation);
  };
  PaymentIdentityTest identity = identity_;
  PaymentNoticeQueue notices = deps.notices;  // a handle on the same cell
  r.noticeSink = [identity, notices](PaymentNotice n) mutable {
    if (identity(n.generation)) enqueuePaymentNotice(notices, identity, std::move(n));
  };
  controller_ = PaymentRecoveryController::create(std::move(r));
  std::weak_ptr<PaymentRecoveryController> controller = controller_;
  sessionListener_ = deps.sessionController.watch(
      [controller, identity, notices](const business::ShellSessionState&) {
        auto c = controller.lock();
        if (!c) return;
        c->discardStale();
        // The captured handle is const inside this lambda, so the update goes through a local copy
        // on the same cell.
        PaymentNoticeQueue queue = notices;
        queue.update([&](std::vector<PaymentNotice>& q) {
          std::erase_if(q, [&](const PaymentNotice& n) { return !identity(n.generation); });
        });
      });
}

PaymentRecoveryProvider::~PaymentRecoveryProvider() { dispose(); }

void PaymentRecoveryProvider::dispose() {
  // Closed first, so the identity test already fails for any coroutine woken by the steps below.
  // An explicit call may be followed by the destructor's.
  shared_->closed = true;
  sessionListener_.cancel();
  controller_->dispose();
}

// The service's user record, applied to the session only while the identity is still the
// order's; its entitlement once applied, none otherwise.
async::Task<std::optional<PaymentEntitlement>> PaymentRecoveryProvider::refreshEntitlement(
    std::shared_ptr<Shared> shared, std::int64_t generation) {
  if (!shared->identity(generation)) co_return std::nullopt;
  async::Task<business::UserSessionPtr> fetched = shared->deps.account.fetchUserInfo();
  business::UserSessionPtr user = co_await fetched;
  // The identity is tested again after each await; a record fetched for a user who has since
  // signed out must not reach the next session.
  if (!shared->identity(generation)) co_return std::nullopt;
  std::weak_ptr<Shared> weak = shared;
  async::Task<bool> applied =
      shared->deps.sessionController.applySessionUser(user, [weak, generation] {
        auto s = weak.lock();
        return s && s->identity(generation);
      });
  const bool ok = co_await applied;
  if (!ok || !shared->identity(generation)) co_return std::nullopt;
  co_return PaymentEntitlement::fromUser(user.get());
}

}  // namespace korvix::screens
