/*
 * Picks the info toast for a payment run that leaves the paying screen open, and none for the
 * other endings.
 */
#include "app/screens/premium/pay_outcome.h"

#include "app/shell/gen/translations.h"

namespace korvix::screens {

std::optional<CustomToast> stayOpenHint(PayAwaitOutcome outcome, const l10n::Translations& texts) {
  switch (outcome) {
    case PayAwaitOutcome::abandoned:
      return CustomToast{texts.orderCheck().abandoned(), AlertType::info};
    case PayAwaitOutcome::deferred:
      return CustomToast{texts.orderCheck().deferred(), AlertType::info};
    // Listed by name without a default, so compilers can warn about an unhandled new outcome.
    case PayAwaitOutcome::paid:
    case PayAwaitOutcome::unpaidDismissed:
    case PayAwaitOutcome::queryFailed:
      break;
  }
  return std::nullopt;
}

}  // namespace korvix::screens
