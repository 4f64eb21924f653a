/*
 * Pages through the user's orders, words their status and pays a pending one again. Paying asks
 * for a fresh checkout, hands it to the pay flow, then toasts a hint or an error, or closes the
 * dialog. Across these waits the coroutine holds the dialog weakly and checks on return that it is
 * still mounted, so closing midway drops the remaining steps. Page loads likewise work on copies
 * and a weak pointer.
 */
#include "app/screens/premium/payment_records.h"

#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"
#include "app/shell/gen/translations.h"
#include "support/text/text.h"

namespace korvix::screens {

// Codes 1, 4 and 5 share one label, yet only 1 can be paid, so callers must test payable and not
// the text.
RecordStatus paymentRecordStatus(const PaymentRecord& record, const l10n::Translations& texts) {
  RecordStatus status;
  switch (record.status) {
    case 1:
      status = {texts.payment().pending(), RecordTone::payable, true};
      break;
    case 2:
      status = {texts.payment().completed(), RecordTone::finished, false};
      break;
    case 3:
      status = {texts.payment().closed(), RecordTone::finished, false};
      break;
    case 4:
    case 5:
      status = {texts.payment().pending(), RecordTone::waiting, false};
      break;
    case 6:
    case 7:
    case 8:
      status = {texts.payment().closed(), RecordTone::failed, false};
      break;
    // An unknown code, such as 0 or 9, reads as pending but offers no payment.
    default:
      status = {texts.payment().pending(), RecordTone::other, false};
      break;
  }
  // The service's text replaces the label alone; tone and payable still follow the code. Code 2
  // with " Refunded " reads "Refunded" in the finished tone, while a message of blanks keeps the
  // standard label.
  const std::string_view message = text::TrimSpace(record.statusMsg);
  if (!message.empty()) status.label = std::string(message);
  return status;
}

// The dialog must be owned by a shared_ptr, or weak_from_this() would yield an empty pointer; the
// private constructor enforces this and also rules out make_shared.
std::shared_ptr<PaymentRecords> PaymentRecords::create(PaymentRecordsDeps deps,
                                                       std::function<void()> close) {
  return std::shared_ptr<PaymentRecords>(new PaymentRecords(std::move(deps), std::move(close)));
}

PaymentRecords::PaymentRecords(PaymentRecordsDeps deps, std::function<void()> close)
    : deps_(std::move(deps)), close_(std::move(close)) {
  // Read once, so later requests still carry the generation the dialog was opened with, even if
  // the session changes.
  generation_ = deps_.credentialGeneration();
}

PaymentRecords::~PaymentRecords() { query_.dispose(); }

void PaymentRecords::unmount() {
  // The flag stops a payment between its steps; disposing the query stops the page loads.
  mounted_ = false;
  query_.dispose();
}

namespace {
using MineFetch =
    std::function<async::Task<business::PaymentRecordPage>(std::int64_t, std::int64_t)>;

// The callback is taken by value so that the coroutine's frame owns it while the fetch is pending.
async::Task<ShellPageSlice<PaymentRecord>> fetchSlice(MineFetch fetchMine, std::int64_t page,
                                                      std::int64_t generation) {
  async::Task<business::PaymentRecordPage> fetching = fetchMine(page, generation);
  business::PaymentRecordPage answer = co_await fetching;
  co_return ShellPageSlice<PaymentRecord>{std::move(answer.rows), answer.total, answer.currentPage};
}
}  // namespace

// The returned function captures copies and not the dialog, so a load can outlast it.
PaymentRecords::Query::Fetch PaymentRecords::fetch() const {
  MineFetch fetchMine = deps_.fetchMine;
  const std::int64_t generation = generation_;
  return [fetchMine, generation](std::int64_t page) {
    return fetchSlice(fetchMine, page, generation);
  };
}

std::string PaymentRecords::mapError(std::exception_ptr failure) const {
  return apiExceptionMessage(failure, deps_.texts().networkError());
}

std::string PaymentRecords::statusLabel(const PaymentRecord& record) const {
  return paymentRecordStatus(record, deps_.texts()).label;
}

namespace {
// The page state's error mapping, held by the loads without holding the dialog.
PaymentRecords::Query::MapError errorMapping(std::weak_ptr<const PaymentRecords> weak) {
  // With the dialog gone there are no texts to read, and the message is empty.
  return [weak](std::exception_ptr failure) {
    auto self = weak.lock();
    return self ? self->mapError(failure) : std::string();
  };
}
}  // namespace

async::Task<void> PaymentRecords::load() {
  return query_.run(fetch(), errorMapping(weak_from_this()));
}
async::Task<void> PaymentRecords::next() {
  return query_.next(fetch(), errorMapping(weak_from_this()));
}
async::Task<void> PaymentRecords::prev() {
  return query_.prev(fetch(), errorMapping(weak_from_this()));
}

async::Task<void> PaymentRecords::continuePay(PaymentRecord record) {
  // payAgain() sets paying_ before its first wait, so a second press already finds it set and gets
  // a finished task.
  if (!mounted_ || paying_.value()) return async::Task<void>::completed();
  return payAgain(weak_from_this(), std::move(record));
}

async::Task<void> PaymentRecords::payAgain(std::weak_ptr<PaymentRecords> weak,
                                           PaymentRecord record) {
  auto self = weak.lock();
  self->paying_.set(record.orderCode);
  const std::int64_t generation = self->generation_;
  async::Task<business::PayCheckout> repaying = self->deps_.repay(record.orderCode, generation);
  PresentPayAndAwait present = self->deps_.presentPayAndAwait;
  // Everything the waits need has been copied out; letting go here allows the dialog to be
  // destroyed while the request runs.
  self.reset();
  async::Outcome<business::PayCheckout> checkout = co_await async::outcomeOf(std::move(repaying));
  // Starts out as the checkout's failure, so a refused checkout skips the pay flow and ends in the
  // same error toast as a failed one.
  async::Outcome<PayAwaitOutcome> outcome =
      async::Outcome<PayAwaitOutcome>::failure(checkout.error());
  if (checkout) {
    self = weak.lock();
    // Without this check a payment page would open for a dialog the user has already closed.
    if (!self || !self->mounted_) co_return;
    self.reset();
    async::Task<PayAwaitOutcome> paying = present(generation, std::move(checkout.value().orderNo),
                                                  std::move(checkout.value().payUrl));
    outcome = co_await async::outcomeOf(std::move(paying));
  }
  self = weak.lock();
  if (!self || !self->mounted_) co_return;
  const l10n::Translations& texts = self->deps_.texts();
  if (!outcome) {
    showAuthError(self->deps_.toasts,
                  apiExceptionMessage(outcome.error(), texts.orderCheck().failure()));
  } else if (std::optional<CustomToast> hint = stayOpenHint(outcome.value(), texts)) {
    self->deps_.toasts.show(std::move(*hint));
  } else if (self->close_) {
    // The payment notices tell the rest; the records close.
    self->close_();
  }
  // close_() may have unmounted the dialog; otherwise this frees the other records' "Pay".
  if (self->mounted_) self->paying_.set(std::nullopt);
}

}  // namespace korvix::screens
