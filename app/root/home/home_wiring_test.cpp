/*
 * Exercises the home wiring with the container assembled over fakes and with real files. It covers
 * texts looked up by key, a routing change that restarts a tunnel already running, and the
 * diagnostics export with its file rules and its toast. Work on the container advances on a
 * virtual executor, so a detached task is followed by runUntilIdle before its effects are checked.
 * The report tests write below a temporary folder of their own, and the links they plant stay
 * inside it.
 */
#include "app/root/home/home_wiring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/routing/routing_page_controller.h"
#include "app/shell/connection/connection_controller.h"
#include "app/root/providers/app_providers.h"
#include "tests/support/temp_folder.h"

namespace korvix::root {
namespace {

// Every key the home page, its dialogs and the root ask for names a plain text in both
// catalogues; a key that names nothing falls back to the generic error.
TEST(HomeWiring, CatalogueTextByKey) {
  l10n::Translations en;
  l10n::TranslationsZhCn zh;
  for (const char* key :
       {"vipNodeCanNotConnect", "freeTimeEndMsg", "about.shareConnectDiagEmpty",
        "about.exportDeviceInfoToClipboardSuccess", "about.shareConnectDiagPromptTitle",
        "about.shareConnectDiagPromptMessage", "about.shareConnectDiagConfirm"}) {
    // A misspelt or removed key yields exactly the generic error, so this comparison catches it.
    EXPECT_NE(catalogueText(en, key), en.genericError()) << key;
    // Also rules out an English text left untranslated in the Chinese catalogue.
    EXPECT_NE(catalogueText(zh, key), catalogueText(en, key)) << key;
  }
  EXPECT_EQ(catalogueText(en, "genericError"), "Something went wrong. Please try again");
  EXPECT_EQ(catalogueText(zh, "vipNodeCanNotConnect"), zh.vipNodeCanNotConnect());
  EXPECT_EQ(catalogueText(en, "no.such.key"), en.genericError());
  EXPECT_EQ(catalogueText(en, "about"), en.genericError());  // a section, not a text
  // A text that needs its argument is not a plain text.
  EXPECT_EQ(catalogueText(en, "about.shareConnectDiagSaved"), en.genericError());
}

// The container over fakes of the engine channel, the service and the preference file, for a
// signed-in user who may connect.
struct ContainerRig {
  // Declared first because the channel is built on it: members are destroyed in reverse order, so
  // the channel goes before its executor. The sender closure made below captures the rig, which
  // must therefore outlive the container.
  async::VirtualExecutor ex;
  business::FakePreferenceFile file;
  business::FakeRequestSender service;
  business::FakeEngineChannel channel{ex};

  std::unique_ptr<providers::AppProviders> make() {
    // The session is handed over as start state, so the container begins signed in and the test
    // need not drive a sign-in first.
    startup::FirstSessionState first;
    first.bootstrapped = true;
    first.loggedIn = true;
    business::UserSession user;
    user.uid = "u1";
    user.email = "a@mail.test";
    user.token = "tok";
    user.allowConnect = 1;
    first.session = user;
    startup::StartOverrides o{{std::shared_ptr<business::PreferenceStore>(
                                   business::FakePreferenceStore::open(file).value()),
                               std::make_shared<business::MaintenanceWrites>()},
                              "kx-9",
                              {"3.0.3", "PC"},
                              first};
    providers::ProviderPlatform platform{ex};
    platform.baseUrl = "https://api.test/v1/";
    platform.systemLocales = {{"en", "", "US"}};
    platform.networkType = [] { return async::Task<std::string>::fromValue("wifi"); };
    platform.requestSender = [this](std::shared_ptr<business::ApiTransportLabel>) {
      return service.sender();
    };
    platform.engine = std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
    return std::make_unique<providers::AppProviders>(std::move(platform), std::move(o));
  }
};

// A tunnel found running at start without a stored node has no active node: a change on the
// routing page restarts it on the session's selected node, while the picker's Global switch,
// which names only the active node, leaves it.
TEST(HomeWiring, RoutingChangeRestartsATunnelFoundAtStartOnTheSelectedNode) {
  using Reply = business::FakeEngineChannel::Reply;
  // Both passes play the same scenario on a fresh rig, so the fallback given to the hooks is the
  // only difference between them.
  for (const bool routingPage : {true, false}) {
    ContainerRig rig;
    // The engine claims to be running already and accepts a stop, so the controller finds a
    // connection it did not start itself.
    rig.channel.setDefault("status", Reply::success(toolkit::EncodableValue("Running")));
    rig.channel.setDefault("stop", Reply::success());
    auto p = rig.make();
    // The nullopt is the missing stored node: the phase becomes connected while no active node is
    // known, which is the case the fallback exists for.
    async::detach(p->connectionController().learnEngineAtStart(std::nullopt), nullptr);
    rig.ex.runUntilIdle();
    ASSERT_EQ(p->connectionController().record().phase, shell::ShellConnectionPhase::connected);
    ASSERT_FALSE(p->connectionController().record().activeNodeKey);
    business::NodeSummary tokyo;
    tokyo.key = "n1";
    tokyo.title = "Tokyo";
    // The selection is made after the tunnel was found, so it is the session, not the connection
    // record, that supplies n1.
    p->sessionController().selectNode(tokyo);
    rig.ex.runUntilIdle();

    // The stores, hooks and page are declared after the container they refer to, so they are
    // destroyed before it at the end of each pass.
    screens::ProxyModeStore mode(p->sharedPreferences(), p->writes());
    screens::RoutingRulesStore store(p->sharedPreferences(), p->writes());
    screens::RoutingRulesController rules(store);
    auto recover = [] { return async::Task<void>::completed(); };
    ShellConnectionHooks hooks(*p, recover,
                               routingPage ? ShellConnectionHooks::Fallback::selectedNode
                                           : ShellConnectionHooks::Fallback::none);
    screens::RoutingPageController page(rules, mode, hooks, nullptr);
    async::detach(page.setMode(true), nullptr);
    rig.ex.runUntilIdle();
    // The mode is stored in both passes; only the restart depends on the fallback.
    EXPECT_EQ(mode.read(), screens::ProxyModeUi::global);
    // With Fallback::none both node keys are empty, so there is nothing to reconnect to and the
    // record does not start switching.
    EXPECT_EQ(p->connectionController().record().switching, routingPage) << routingPage;
    // The restart on the selected node begins: the running engine is stopped first.
    const std::vector<std::string> engine = rig.channel.methods();
    // Counts over the methods the channel has seen since the rig was built, so a stop sent while
    // the tunnel was being learned at start would show up here too.
    EXPECT_EQ(std::count(engine.begin(), engine.end(), "stop"), routingPage ? 1 : 0) << routingPage;
  }
}

class ReportFolder : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes without its
  // temporary folder.
  void SetUp() override { ASSERT_TRUE(temp.made().ok()) << temp.made().message(); }
  test_support::TempFolder temp{"korvix-root-test-"};
  // Initialised from temp, so it has to stay declared after it.
  std::string base = temp.path();
};

std::string ReadAll(const std::string& path) {
  // Binary mode gives the bytes as stored. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ReportFolder, WritesIntoANewFolderNeverOverAFileNorThroughALink) {
  // Neither Downloads nor Korvix exists yet, so the first write also covers making missing
  // parents.
  const std::string folder = base + "/Downloads/Korvix";
  const std::string path = writeDiagReport(folder, "r.txt", "report\n");
  EXPECT_EQ(path, folder + "/r.txt");
  EXPECT_EQ(ReadAll(path), "report\n");
  // The second write under the same name must fail as a whole: the check after it shows the first
  // report's bytes still in place.
  EXPECT_THROW(writeDiagReport(folder, "r.txt", "other"), std::runtime_error);
  EXPECT_EQ(ReadAll(path), "report\n");

  // A planted link at the folder or the file name is not followed.
  ASSERT_EQ(symlink(folder.c_str(), (base + "/linked").c_str()), 0);
  // The link leads to an existing folder and s.txt is a new name there, so the link itself is the
  // only ground for refusal.
  EXPECT_THROW(writeDiagReport(base + "/linked", "s.txt", "x"), std::runtime_error);
  // The link's target does not exist. A create that followed the link would make "elsewhere",
  // which is what the last check looks for.
  ASSERT_EQ(symlink((base + "/elsewhere").c_str(), (folder + "/t.txt").c_str()), 0);
  EXPECT_THROW(writeDiagReport(folder, "t.txt", "x"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere"));
}

async::Task<std::string> NoEngineLogs() { co_return std::string(); }

// The toast after an export says the folder is open only when a program took it; otherwise it
// names the file's full path.
TEST_F(ReportFolder, SavedToastSaysTheFolderOpenedOnlyWhenItDid) {
  async::VirtualExecutor ex;
  business::FakePreferenceFile file;
  business::FakeRequestSender service;
  business::FakeEngineChannel channel{ex};
  startup::StartOverrides o{{std::shared_ptr<business::PreferenceStore>(
                                 business::FakePreferenceStore::open(file).value()),
                             std::make_shared<business::MaintenanceWrites>()},
                            "kx-9",
                            {"3.0.3", "PC"},
                            {}};
  providers::ProviderPlatform platform{ex};
  platform.engine = std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
  platform.baseUrl = "https://api.test/v1/";
  platform.systemLocales = {{"en", "", "US"}};
  platform.requestSender = [&](std::shared_ptr<business::ApiTransportLabel>) {
    return service.sender();
  };
  providers::AppProviders p(std::move(platform), std::move(o));
  // Begins a connection record, so that the export below has something to write out.
  p.connectDiag().begin("", "kx-9", "Tokyo", "ui-1-1", "rule", "3.0.3");

  l10n::Translations en;
  l10n::TranslationsZhCn zh;
  for (bool opens : {true, false}) {
    // Each pass has its own downloads folder, "/a" or "/b", so the listing below sees only that
    // pass's report. The lambda plays the program that does or does not take the folder.
    DiagFolders folders{base + (opens ? "/a" : "/b"), base,
                        [opens](const std::string&) { return opens; }, NoEngineLogs};
    std::optional<std::string> shown =
        async::runToCompletion(ex, shareLatestDiagnostics(p, std::move(folders)));
    ASSERT_TRUE(shown.has_value());
    // The export puts its files in a Korvix folder of its own below the downloads folder.
    const std::string folder = base + (opens ? "/a" : "/b") + "/Korvix";
    ASSERT_EQ(std::filesystem::directory_iterator(folder)->path().parent_path().string(), folder);
    // The full name is not known beforehand, so it is read back from the folder's first entry.
    const std::string name =
        std::filesystem::directory_iterator(folder)->path().filename().string();
    // A match at position 0 means the name starts with this prefix.
    EXPECT_EQ(name.rfind("korvix-connect-diag-", 0), 0u);
    if (opens) {
      // The folder opened, so the bare name comes back, and that alone makes diagSavedToast choose
      // the text saying so.
      EXPECT_EQ(*shown, name);
      EXPECT_EQ(diagSavedToast(en, *shown),
                "Diagnostic log saved; its folder is now open: " + name);
    } else {
      // Nothing took the folder, so the full path comes back and the toast names it in both
      // languages.
      EXPECT_EQ(*shown, folder + "/" + name);
      EXPECT_EQ(diagSavedToast(en, *shown), "Diagnostic log saved as " + folder + "/" + name);
      EXPECT_EQ(diagSavedToast(zh, *shown), "诊断日志已保存为 " + folder + "/" + name);
    }
  }
}

}  // namespace
}  // namespace korvix::root
