// The payment records dialog's logic: the signed-in user's orders page by page, how a record's
// status reads, and paying a pending order again through the pay flow. Qt-free; the view model
// adapts it for QML. Loop thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/premium/pay_outcome.h"
#include "app/screens/widgets/paged_query.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::screens {

using business::PaymentRecord;

// The colour a record's status is drawn in.
enum class RecordTone {
  payable,   // green: waiting for the user's payment
  finished,  // grey: completed, or closed by the service
  waiting,   // teal: pending on the service's side
  failed,    // red: closed without payment
  other,     // the accent colour: a status this app does not know
};

struct RecordStatus {
  std::string label;
  RecordTone tone = RecordTone::other;
  // Only an order waiting for the user's payment offers "Pay".
  bool payable = false;
  friend bool operator==(const RecordStatus&, const RecordStatus&) = default;
};

// The status line of a record: the service's own status text when it has one, else the label of
// its status code.
RecordStatus paymentRecordStatus(const PaymentRecord& record, const l10n::Translations& texts);

struct PaymentRecordsDeps {
  ToastQueue& toasts;
  // The credential generation of the session now; the dialog reads it once, when it is made.
  std::function<std::int64_t()> credentialGeneration;
  std::function<async::Task<business::PaymentRecordPage>(std::int64_t page,
                                                         std::int64_t generation)>
      fetchMine;
  // A fresh payment page for a pending order.
  std::function<async::Task<business::PayCheckout>(std::string orderCode, std::int64_t generation)>
      repay;
  PresentPayAndAwait presentPayAndAwait;
  std::function<const l10n::Translations&()> texts;
};

class PaymentRecords : public std::enable_shared_from_this<PaymentRecords> {
 public:
  using Query = ShellPagedQuery<PaymentRecord>;

  // `close` closes the dialog once a payment started here has ended for good.
  static std::shared_ptr<PaymentRecords> create(PaymentRecordsDeps deps,
                                                std::function<void()> close);
  ~PaymentRecords();

  std::int64_t credentialGeneration() const { return generation_; }
  Query& query() { return query_; }
  // The order code of the record whose payment is being started, or none.
  async::StateCell<std::optional<std::string>>& payingOrderCode() { return paying_; }

  // Reloads the current page: after the first frame and the body's "Reload".
  async::Task<void> load();
  async::Task<void> next();
  async::Task<void> prev();
  Query::Fetch fetch() const;
  std::string mapError(std::exception_ptr failure) const;
  std::string statusLabel(const PaymentRecord& record) const;

  // "Pay" on a pending record. Does nothing while another record's payment is being started.
  async::Task<void> continuePay(PaymentRecord record);

  // The dialog left the screen: a load in flight is dropped and nothing is opened any more.
  void unmount();
  bool mounted() const { return mounted_; }

 private:
  PaymentRecords(PaymentRecordsDeps deps, std::function<void()> close);
  static async::Task<void> payAgain(std::weak_ptr<PaymentRecords> weak, PaymentRecord record);

  PaymentRecordsDeps deps_;
  std::function<void()> close_;
  std::int64_t generation_ = 0;
  Query query_;
  async::StateCell<std::optional<std::string>> paying_;
  bool mounted_ = true;
};

}  // namespace korvix::screens
