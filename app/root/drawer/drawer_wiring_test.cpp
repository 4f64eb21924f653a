/*
 * Checks that a device removal finishes after its dialog is gone, and that a dialog opened under
 * older credentials can no longer remove. The rig builds a container over fakes for the preference
 * file, the engine channel and the request sender, all on one virtual executor, so the test
 * decides when pending work runs. One dialog stays open across a second sign-in, while the other
 * is destroyed with its removal still unanswered.
 */
#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/root/drawer/drawer_wiring.h"
#include "app/root/providers/app_providers.h"

namespace korvix::screens {
namespace {

using business::FakeRequestSender;

// The container from make() refers to the executor and the channel, and its sender closure
// captures the rig itself, so the rig must be declared before the container and go after it.
struct Rig {
  async::VirtualExecutor ex;
  business::FakePreferenceFile file;
  FakeRequestSender service;
  ToastQueue toasts{ex, [] { return false; }};
  business::FakeEngineChannel channel{ex};

  // Commits the token against the state captured just before, marked as a change of identity. The
  // test relies on this moving the credential generation on.
  static async::Task<void> signIn(providers::AppProviders& p, std::string token) {
    business::SessionTransactions& tx = business::SessionTransactions::of(p.tokenStore());
    return tx.commit(p.tokenStore(), tx.capture(), std::move(token),
                     business::CommitOptions{.identityChange = true});
  }

  std::unique_ptr<providers::AppProviders> make() {
    auto store = business::FakePreferenceStore::open(file).value();
    startup::StartOverrides o{{std::shared_ptr<business::PreferenceStore>(std::move(store)),
                               std::make_shared<business::MaintenanceWrites>()},
                              "kx-9",
                              {"3.0.3", "PC"},
                              {}};
    providers::ProviderPlatform platform{ex};
    platform.engine = std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
    platform.baseUrl = "https://api.test/v1/";
    platform.systemLocales = {{"en", "", "US"}};
    platform.requestSender = [this](std::shared_ptr<business::ApiTransportLabel>) {
      return service.sender();
    };
    return std::make_unique<providers::AppProviders>(std::move(platform), std::move(o));
  }
};

TEST(DrawerWiring, RemovalsOutliveTheirDialogAndStayBoundToItsCredentials) {
  Rig rig;
  auto p = rig.make();
  async::runToCompletion(rig.ex, Rig::signIn(*p, "tok"));
  // The list of binds is answered at once with a single row. Any other request, here the removal,
  // is held until completeHeld, which leaves it in flight while its dialog is destroyed.
  rig.service.script = [](const business::ApiHttpRequest& r) {
    if (r.uri.find("device/binds") != std::string::npos) {
      return FakeRequestSender::ok(
          R"({"rows":[{"id":5,"imei":"kx-1","title":"PC","created_time":"t"}],"total":1,)"
          R"("current_page":1})");
    }
    FakeRequestSender::Reply held = FakeRequestSender::ok();
    held.hold = true;
    return held;
  };
  // Confirmed through a dialog of its own in the app; here the question answers yes.
  auto open = [&] {
    DeviceDialogDeps deps =
        deviceDialogDeps(*p, rig.toasts, [](const std::string& key) { return key; });
    deps.confirm = [](std::string, std::string, std::string) {
      return async::Task<bool>::fromValue(true);
    };
    auto dialog = DeviceManagementController::create(std::move(deps));
    async::runToCompletion(rig.ex, dialog->load());
    return dialog;
  };
  auto first = open();
  ASSERT_EQ(first->query().rows().size(), 1u) << first->query().error().value_or("");
  EXPECT_EQ(first->query().rows()[0].id, 5);
  EXPECT_EQ(first->credentialGeneration(), p->korvixHttp().credentialGeneration());

  auto second = open();
  // The task is kept outside the controller, so it can still be run to its end after the
  // controller is destroyed.
  async::Task<void> removal = second->remove(second->query().rows()[0]);
  rig.ex.runUntilIdle();
  ASSERT_EQ(rig.service.heldCount(), 1u);
  const business::ApiHttpRequest& sent = rig.service.requests().back();
  EXPECT_NE(sent.uri.find("device/remove"), std::string::npos);
  ASSERT_TRUE(sent.body);
  // The row's numeric id 5 travels as the string "5".
  EXPECT_EQ(sent.body->dump(), R"({"device_id":"5"})");

  // The dialog and everything it held go away before the service answers.
  second.reset();
  business::ApiHttpResponse answer;
  answer.statusCode = 200;
  answer.body = R"({"code":200,"message":"ok","data":{}})";
  rig.service.completeHeld(answer);
  async::runToCompletion(rig.ex, removal);
  // The queue belongs to the rig, not to the dialog, so it can still be read here: the removal
  // reported nothing.
  EXPECT_TRUE(rig.toasts.shown().value().empty());

  // Signed in again after the first dialog opened: its removal is refused without a request.
  async::runToCompletion(rig.ex, Rig::signIn(*p, "tok2"));
  ASSERT_NE(first->credentialGeneration(), p->korvixHttp().credentialGeneration());
  // An unchanged count after the call shows that the refusal happens before anything reaches the
  // sender.
  const std::size_t sent_before = rig.service.requests().size();
  async::runToCompletion(rig.ex, first->remove(first->query().rows()[0]));
  EXPECT_EQ(rig.service.requests().size(), sent_before);
  ASSERT_EQ(rig.toasts.shown().value().size(), 1u);
  EXPECT_EQ(rig.toasts.shown().value()[0].kind, AlertType::error);
  // The API client's refusal reads as any failure with a message.
  EXPECT_EQ(rig.toasts.shown().value()[0].message, "credentials changed");
}

}  // namespace
}  // namespace korvix::screens
