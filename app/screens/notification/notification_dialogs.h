// The notification list and the notification detail without a window: the list's page state
// over the service's notification pages, and the detail that shows the item it was opened with at
// once and replaces it with the service's copy when that arrives.
//
// Every load notes the credential generation and the language it was sent in; an answer that
// comes back after either changed belongs to another account or another language and is dropped
// (the list asks again for the page as things are now), as is every answer that arrives after
// its dialog closed.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/widgets/paged_query.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens {

// What the notification dialogs need of the app: the notification repository, the session's
// credential generation, the language and its texts.
struct NotificationDeps {
  // NotifyRepository::fetchList and NotifyRepository::fetchDetail.
  std::function<async::Task<business::NotifyPage>(std::int64_t page)> fetchList;
  std::function<async::Task<business::NotifyItem>(std::int64_t notifyId)> fetchDetail;
  // SessionTransactions::of(tokenStore).credentialGeneration().
  std::function<std::int64_t()> credentialGeneration;
  // LocaleController::locale() and the catalogue of that locale.
  std::function<l10n::AppLocale()> locale;
  std::function<const l10n::Translations&()> texts;
};

// The account and the language an answer was asked for in.
struct NotifyScope {
  std::int64_t credentialGeneration = 0;
  l10n::AppLocale locale = l10n::AppLocale::en;
  static NotifyScope of(const NotificationDeps& deps);
  friend bool operator==(const NotifyScope&, const NotifyScope&) = default;
};

// The item the banner of a pop-up notice opens: the notice's id, title and description, with its
// formatted date as the date.
business::NotifyItem notifyItemOfPop(const business::NotifyPop& pop);

// The list body's text for a failed load: the service's message, else the network hint.
std::string notifyListErrorText(const l10n::Translations& texts, std::exception_ptr error);

// One page of the list from the service's page answer.
ShellPageSlice<business::NotifyItem> notifyPageSlice(business::NotifyPage page);

class NotificationListController {
 public:
  explicit NotificationListController(NotificationDeps deps);
  ~NotificationListController();
  NotificationListController(const NotificationListController&) = delete;
  NotificationListController& operator=(const NotificationListController&) = delete;

  ShellPagedQuery<business::NotifyItem>& query() { return query_; }
  const NotificationDeps& deps() const { return deps_; }

  // The first load (after the dialog's first frame) and "Reload": the current page again.
  async::Task<void> reload();
  async::Task<void> previous();
  async::Task<void> next();
  // The dialog closed: the page state is disposed and answers still under way are dropped.
  void close() { query_.dispose(); }

 private:
  ShellPagedQuery<business::NotifyItem>::Fetch fetch() const;
  ShellPagedQuery<business::NotifyItem>::MapError mapError() const;

  NotificationDeps deps_;
  ShellPagedQuery<business::NotifyItem> query_;
};

class NotificationDetailController {
 public:
  NotificationDetailController(NotificationDeps deps, std::int64_t notifyId,
                               business::NotifyItem known);
  ~NotificationDetailController() { close(); }
  NotificationDetailController(const NotificationDetailController&) = delete;
  NotificationDetailController& operator=(const NotificationDetailController&) = delete;

  std::int64_t notifyId() const { return s_->notifyId; }
  const business::NotifyItem& shown() const { return s_->shown; }
  // Called after the shown item changed.
  void setOnChanged(std::function<void()> fn) { s_->onChanged = std::move(fn); }

  // After the dialog's first frame: asks the service for the item. Its copy replaces the shown
  // item; a failure leaves the shown item as it is and says nothing.
  async::Task<void> refresh();
  // The dialog closed: an answer still under way is dropped.
  void close() {
    s_->closed = true;
    s_->onChanged = nullptr;
  }

 private:
  struct State {
    NotificationDeps deps;
    std::int64_t notifyId = 0;
    business::NotifyItem shown;
    bool closed = false;
    std::function<void()> onChanged;
  };
  static async::Task<void> fetch(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace korvix::screens
