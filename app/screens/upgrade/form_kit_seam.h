// Stand-ins for the account form kit's toasts and error text until the kit is merged.
#pragma once

#include <exception>
#include <string>

#include "app/business/errors/errors.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens::kitseam {

inline void showAuthSuccess(ToastQueue& toasts, std::string message) {
  toasts.show(CustomToast{std::move(message), AlertType::success});
}
inline void showAuthError(ToastQueue& toasts, std::string message) {
  toasts.show(CustomToast{std::move(message), AlertType::error});
}
inline std::string apiExceptionMessage(std::exception_ptr error, std::string fallback) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const app::ApiException& e) {
    if (!e.message().empty()) return e.message();
  } catch (...) {
  }
  return fallback;
}

}  // namespace korvix::screens::kitseam
