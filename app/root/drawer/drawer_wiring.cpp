/*
 * Fills the two drawer dialogs' dependency structs with closures over the app's container. Each
 * builder creates one repository and hands it to a small coroutine that takes the shared pointer
 * by value, so the coroutine frame owns it while a request is suspended. The generation, device id
 * and connection are looked up through the container when the dialog asks, so the container must
 * outlive these closures.
 */
#include "app/root/drawer/drawer_wiring.h"

#include <memory>

#include "app/business/repositories/repositories.h"
#include "app/root/providers/app_providers.h"

namespace korvix::screens {

namespace {

// Each request holds its repository until it ends.
async::Task<business::DeviceBindPage> fetchBinds(std::shared_ptr<business::DeviceRepository> repo,
                                                 std::int64_t page) {
  async::Task<business::DeviceBindPage> fetching = repo->fetchBinds(page);
  co_return co_await fetching;
}

// The generation comes from the dialog, not from the container, so the removal stays tied to the
// credentials the dialog was opened with.
async::Task<void> removeBind(std::shared_ptr<business::DeviceRepository> repo, std::int64_t id,
                             std::int64_t generation) {
  async::Task<void> removing = repo->remove(id, generation);
  co_await removing;
}

async::Task<business::InvitationPage> fetchInvitations(
    std::shared_ptr<business::InvitationRepository> repo, std::int64_t page) {
  async::Task<business::InvitationPage> fetching = repo->fetch(page);
  co_return co_await fetching;
}

}  // namespace

DeviceDialogDeps deviceDialogDeps(providers::AppProviders& p, ToastQueue& toasts, TextLookup text) {
  auto repo = std::make_shared<business::DeviceRepository>(p.korvixHttp());
  DeviceDialogDeps d;
  d.fetchBinds = [repo](std::int64_t page) { return fetchBinds(repo, page); };
  d.remove = [repo](std::int64_t id, std::int64_t generation) {
    return removeBind(repo, id, generation);
  };
  // Read on each call: a new sign-in changes the number, and a dialog opened afterwards must get
  // the new one.
  d.credentialGeneration = [&p] { return p.korvixHttp().credentialGeneration(); };
  d.deviceImei = [&p] { return p.deviceImei(); };
  d.connection = [&p] { return p.connectionController().record(); };
  d.disconnect = [&p] { return p.connectionController().disconnect(); };
  d.toasts = &toasts;
  d.text = std::move(text);
  return d;
}

InvitationDialogDeps invitationDialogDeps(providers::AppProviders& p, TextLookup text) {
  auto repo = std::make_shared<business::InvitationRepository>(p.korvixHttp());
  InvitationDialogDeps d;
  d.fetch = [repo](std::int64_t page) { return fetchInvitations(repo, page); };
  d.text = std::move(text);
  return d;
}

}  // namespace korvix::screens
