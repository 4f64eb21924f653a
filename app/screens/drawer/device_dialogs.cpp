/*
 * Loads service pages into a paged query and removes a bound device in a chain of waits: question,
 * disconnect if needed, removal, reload. The removal coroutines are static and hold only a weak
 * pointer while they wait, so a pending step does not keep the controller alive. After each wait
 * they lock it again and stop if it is gone or closed. The outer coroutine owns the end of the
 * chain: it clears removing_ and turns a failure into a toast. The invitation list shares the page
 * conversion and the failure text but has no removal.
 */
#include "app/screens/drawer/device_dialogs.h"

#include <string_view>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/device/device_identity.h"
#include "app/screens/auth/form_kit.h"
#include "support/text/text.h"

namespace korvix::screens {

namespace {

template <class Row>
ShellPageSlice<Row> sliceOf(business::ServicePage<Row> page) {
  return ShellPageSlice<Row>{std::move(page.rows), page.total, page.currentPage};
}

// The server's message, else the generic text.
std::function<std::string(std::exception_ptr)> failureText(
    std::function<std::string(const std::string&)> text) {
  // The text callback moves into the mapper, which therefore does not refer to the controller.
  // Without a callback the fallback is an empty string, since calling an empty std::function would
  // throw.
  return [text = std::move(text)](std::exception_ptr failure) {
    return apiExceptionMessage(failure, text ? text("genericError") : std::string());
  };
}

// The task is taken by value, so the coroutine's own frame holds it while the fetch is pending.
template <class Row>
async::Task<ShellPageSlice<Row>> fetchSlice(async::Task<business::ServicePage<Row>> fetching) {
  business::ServicePage<Row> page = co_await fetching;
  co_return sliceOf(std::move(page));
}

}  // namespace

std::string deviceRowTitle(const business::DeviceBind& row) {
  return business::formatDeviceBindTitle(std::to_string(row.id), row.imei, row.title);
}

std::string deviceRowSubtitle(const business::DeviceBind& row) {
  return business::formatDeviceBindSubtitle(row.createdTime, row.imei);
}

std::shared_ptr<DeviceManagementController> DeviceManagementController::create(
    DeviceDialogDeps deps) {
  // The private constructor is out of reach for std::make_shared. Ownership by a shared_ptr is
  // required, because remove() relies on weak_from_this().
  return std::shared_ptr<DeviceManagementController>(
      new DeviceManagementController(std::move(deps)));
}

DeviceManagementController::DeviceManagementController(DeviceDialogDeps deps)
    : d_(std::move(deps)) {
  // The credentials the dialog was opened for: a removal after a new sign-in is refused.
  generation_ = d_.credentialGeneration ? d_.credentialGeneration() : 0;
}

DeviceManagementController::~DeviceManagementController() { close(); }

// Also run by the destructor, so it may come twice. open_ is never set back to true: a closed
// controller refuses every later removal.
void DeviceManagementController::close() {
  open_ = false;
  query_.dispose();
}

ShellPagedQuery<business::DeviceBind>::Fetch DeviceManagementController::fetch() const {
  // Copied so that the returned function does not capture this.
  auto fetchBinds = d_.fetchBinds;
  return [fetchBinds](std::int64_t page) { return fetchSlice(fetchBinds(page)); };
}

ShellPagedQuery<business::DeviceBind>::MapError DeviceManagementController::mapError() const {
  return failureText(d_.text);
}

async::Task<void> DeviceManagementController::load() { return query_.run(fetch(), mapError()); }
async::Task<void> DeviceManagementController::prev() { return query_.prev(fetch(), mapError()); }
async::Task<void> DeviceManagementController::next() { return query_.next(fetch(), mapError()); }

bool DeviceManagementController::isThisDevice(const business::DeviceBind& row) const {
  const std::string imei = d_.deviceImei ? d_.deviceImei() : std::string();
  const std::string_view mine = text::TrimSpace(imei);
  // Both ids are trimmed, so " imei-1 " matches "imei-1". An empty id of our own matches nothing;
  // otherwise a row without an id would pass for this device.
  return !mine.empty() && mine == text::TrimSpace(row.imei);
}

async::Task<void> DeviceManagementController::remove(business::DeviceBind row) {
  // The check and the flag come before the coroutine is made, so a second call made while the
  // question is up gets a completed task and asks nothing.
  if (removing_ || !open_) return async::Task<void>::completed();
  removing_ = true;
  return removeImpl(weak_from_this(), std::move(row));
}

async::Task<void> DeviceManagementController::removeImpl(Weak weak, business::DeviceBind row) {
  async::Task<void> steps = removeSteps(weak, std::move(row));
  // outcomeOf turns an exception into a value, so removing_ is cleared after a failure as well.
  const async::Outcome<void> removed = co_await async::outcomeOf(std::move(steps));
  auto self = weak.lock();
  if (!self) co_return;
  self->removing_ = false;
  if (!removed && self->open_) {
    showAuthError(*self->d_.toasts, self->mapError()(removed.error()));
  }
}

async::Task<void> DeviceManagementController::removeSteps(Weak weak, business::DeviceBind row) {
  auto self = weak.lock();
  const std::string label = deviceRowTitle(row);
  async::Task<bool> asking =
      self->d_.confirm(self->d_.text("removeDevice"), label, self->d_.text("confirm"));
  // Dropped before the wait, so an unanswered question does not keep a discarded controller alive.
  self.reset();
  const bool confirmed = co_await asking;
  self = weak.lock();
  if (!confirmed || !self || !self->open_) co_return;

  if (self->isThisDevice(row)) {
    const shell::ShellConnectionState c =
        self->d_.connection ? self->d_.connection() : shell::ShellConnectionState{};
    if (c.running() || c.switching) {
      // The tunnel of this device goes down before the service forgets the device.
      async::Task<void> stopping = self->d_.disconnect();
      self.reset();
      co_await stopping;
      self = weak.lock();
      if (!self || !self->open_) co_return;
    }
  }

  // Removing the last row of a later page shows the page before it.
  const bool stepBack = self->query_.rows().size() <= 1 && self->query_.page() > 1;
  async::Task<void> removing = self->d_.remove(row.id, self->generation_);
  self.reset();
  co_await removing;
  self = weak.lock();
  if (!self || !self->open_) co_return;

  showAuthSuccess(*self->d_.toasts, self->d_.text("removeDeviceSuccess"));
  // stepBack was decided before the removal. With 41 devices at 20 a page, the single row of page
  // 3 makes it true and page 2 is loaded; a single row on page 1 leaves it false and page 1 is
  // loaded again.
  async::Task<void> reloading = stepBack ? self->prev() : self->load();
  self.reset();
  co_await reloading;
}

ShellPagedQuery<business::InvitationRow>::Fetch InvitationListController::fetch() const {
  auto fetchRows = d_.fetch;
  return [fetchRows](std::int64_t page) { return fetchSlice(fetchRows(page)); };
}

ShellPagedQuery<business::InvitationRow>::MapError InvitationListController::mapError() const {
  return failureText(d_.text);
}

async::Task<void> InvitationListController::load() { return query_.run(fetch(), mapError()); }
async::Task<void> InvitationListController::prev() { return query_.prev(fetch(), mapError()); }
async::Task<void> InvitationListController::next() { return query_.next(fetch(), mapError()); }

}  // namespace korvix::screens
