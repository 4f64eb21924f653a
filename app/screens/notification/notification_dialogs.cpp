#include "app/screens/notification/notification_dialogs.h"

#include <optional>
#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"

namespace korvix::screens {

namespace {

// An answer, or a failure, that comes back after the account or the language changed is dropped
// and the page is asked for again as things are now: the list keeps loading and never shows
// the older one.
async::Task<ShellPageSlice<business::NotifyItem>> fetchPage(NotificationDeps deps,
                                                            std::int64_t page) {
  for (;;) {
    const NotifyScope scope = NotifyScope::of(deps);
    async::Task<business::NotifyPage> asked = deps.fetchList(page);
    async::Outcome<business::NotifyPage> answer = co_await async::outcomeOf(std::move(asked));
    if (NotifyScope::of(deps) != scope) continue;
    answer.rethrow();
    co_return notifyPageSlice(std::move(answer).value());
  }
}

}  // namespace

NotifyScope NotifyScope::of(const NotificationDeps& deps) {
  return NotifyScope{deps.credentialGeneration ? deps.credentialGeneration() : 0,
                     deps.locale ? deps.locale() : l10n::AppLocale::en};
}

business::NotifyItem notifyItemOfPop(const business::NotifyPop& pop) {
  return business::NotifyItem{pop.notifyId, pop.title, pop.desc, pop.formattedDate};
}

ShellPageSlice<business::NotifyItem> notifyPageSlice(business::NotifyPage page) {
  return ShellPageSlice<business::NotifyItem>{std::move(page.rows), page.total, page.currentPage};
}

NotificationListController::NotificationListController(NotificationDeps deps)
    : deps_(std::move(deps)) {}

NotificationListController::~NotificationListController() { close(); }

async::Task<void> NotificationListController::reload() { return query_.run(fetch(), mapError()); }
async::Task<void> NotificationListController::previous() {
  return query_.prev(fetch(), mapError());
}
async::Task<void> NotificationListController::next() { return query_.next(fetch(), mapError()); }

std::string notifyListErrorText(const l10n::Translations& texts, std::exception_ptr error) {
  return apiExceptionMessage(std::move(error), texts.networkError());
}

ShellPagedQuery<business::NotifyItem>::Fetch NotificationListController::fetch() const {
  NotificationDeps deps = deps_;
  return [deps](std::int64_t page) { return fetchPage(deps, page); };
}

ShellPagedQuery<business::NotifyItem>::MapError NotificationListController::mapError() const {
  // By value: the mapping may run inside a load that outlives this controller (it is then
  // disposed and the mapping is not asked, but nothing here may point at it).
  std::function<const l10n::Translations&()> texts = deps_.texts;
  return [texts](std::exception_ptr e) { return notifyListErrorText(texts(), std::move(e)); };
}

NotificationDetailController::NotificationDetailController(NotificationDeps deps,
                                                           std::int64_t notifyId,
                                                           business::NotifyItem known)
    : s_(std::make_shared<State>()) {
  s_->deps = std::move(deps);
  s_->notifyId = notifyId;
  s_->shown = std::move(known);
}

async::Task<void> NotificationDetailController::refresh() { return fetch(s_); }

async::Task<void> NotificationDetailController::fetch(std::shared_ptr<State> s) {
  if (s->closed) co_return;
  const NotifyScope scope = NotifyScope::of(s->deps);
  async::Task<business::NotifyItem> asked = s->deps.fetchDetail(s->notifyId);
  async::Outcome<business::NotifyItem> item = co_await async::outcomeOf(std::move(asked));
  if (!item) co_return;  // the item the dialog was opened with stays
  if (s->closed || NotifyScope::of(s->deps) != scope) co_return;
  s->shown = std::move(item).value();
  if (s->onChanged) s->onChanged();
}

}  // namespace korvix::screens
