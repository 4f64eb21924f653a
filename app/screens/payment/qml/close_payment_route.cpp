#include "app/screens/payment/qml/close_payment_route.h"

#include <memory>

namespace korvix::screens {

bool closePaymentRoute(DialogVm* dialog, const QVariant& result) {
  if (!dialog || !dialog->isOpen()) return false;
  // The token outlives the view model, which its host deletes once the dialog has closed.
  std::shared_ptr<const bool> open = dialog->openToken();
  dialog->close(result);
  return !*open;
}

}  // namespace korvix::screens
