/*
 * Supplies start-up with what depends on the machine or host: an engine substitute, the user's
 * preferred locales, an extra authority for the bypass client, and an image source for nation
 * icons. The substitute engine keeps no state and answers each command with a task that has
 * already failed, so callers meet its absence through their normal error handling. The image
 * source bridges two threads: an image loader's thread posts the request to the loop, blocks on a
 * future, then decodes the bytes itself. Failures along that path come back as a null image, not
 * as an exception.
 */
#include "app/root/startup/app_platform.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "app/async/combinators.h"
#include "app/async/qt/qt_executor.h"
#include "app/business/api/qt/qt_request_sender.h"
#include "app/business/connectivity/connectivity_types.h"
#include "app/business/device/device_identity.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/physical_image_cache.h"
#include "app/business/physical_http/qt/physical_image_provider.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/screens/drawer/device_dialogs_vm.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/root/drawer/drawer_wiring.h"
#include "app/screens/home/home_vm.h"
#include "app/business/routing/routing_rules_store.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/connection/free_time_gate.h"
#include "app/shell/debug/connect_diag.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/desktop/qt/qt_tray_icon.h"
#include "app/shell/l10n/locale_controller.h"
#include "app/shell/migration/legacy_migration.h"
#include "app/root/providers/api_sender.h"
#include "app/root/providers/app_providers.h"
#include "app/shell/recovery/network_conflict.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"
#include "app/root/home/home_wiring.h"
#include "app/root/stages/cold_start.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/root/startup/app_screens.h"
#include "app/root/stages/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/root/stages/startup_core.h"
#include "app/root/startup/startup_vm.h"
#include "korvix/platform/secret_store.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

namespace korvix::app {

namespace {

// The engine of a host that serves no engine channel: every command fails as a missing plug-in
// would, so connecting fails visibly instead of the root never appearing.
class AbsentEngine final : public business::KorvixEnginePlatform {
 public:
  // The error travels inside the returned task instead of being thrown at the call, so a caller
  // handles it where it awaits the result. T appears only in the return type and cannot be
  // deduced, which is why each override names it.
  template <class T>
  static async::Task<T> missing() {
    return async::Task<T>::fromError(
        std::make_exception_ptr(async::MissingPluginException("no engine channel")));
  }
  async::Task<void> prepare() override { return missing<void>(); }
  async::Task<void> start(std::string, engine_wire::RoutingMode, std::vector<std::string>,
                          std::string) override {
    return missing<void>();
  }
  async::Task<void> reload(std::string, engine_wire::RoutingMode, std::vector<std::string>,
                           std::string) override {
    return missing<void>();
  }
  async::Task<void> stop(std::string, bool) override { return missing<void>(); }
  async::Task<std::string> status() override { return missing<std::string>(); }
  async::Task<std::string> recoverNetwork() override { return missing<std::string>(); }
  async::Task<int64_t> protectedTcpProbe(std::string, int64_t) override {
    return missing<int64_t>();
  }
  async::Task<business::NetworkConflictSnapshot> inspectNetworkConflict() override {
    return missing<business::NetworkConflictSnapshot>();
  }
  async::Task<std::optional<business::UserProxySettings>> inspectUserProxy() override {
    return missing<std::optional<business::UserProxySettings>>();
  }
  async::Task<std::string> clearUserProxy(std::string) override { return missing<std::string>(); }
  async::Task<business::PhysicalHttpResult> directNetworkHttp(std::map<std::string, std::string>,
                                                              std::string, int64_t, std::string,
                                                              std::optional<std::string>) override {
    return missing<business::PhysicalHttpResult>();
  }
};

}  // namespace

std::shared_ptr<business::KorvixEnginePlatform> absentEngine() {
  return std::make_shared<AbsentEngine>();
}

// Keeps the system's order and does not remove duplicates, so two tags that differ only in parts
// ignored here give two equal entries.
std::vector<l10n::SystemLocale> systemPreferredLocales() {
  std::vector<l10n::SystemLocale> out;
  for (const QString& tag : QLocale::system().uiLanguages()) {
    // Works on a copy because replace() edits in place and the tag is const. Both separators are
    // accepted: "zh_Hant-TW" becomes "zh", "Hant", "TW".
    const QStringList parts = QString(tag).replace('_', '-').split('-');
    l10n::SystemLocale l;
    l.language = parts.value(0).toLower().toStdString();
    for (int i = 1; i < parts.size(); ++i) {
      // Subtags after the language are told apart by length alone: "Hant" (4) is the script, "TW"
      // (2) or "419" (3) the country. Other lengths are ignored, and a later match replaces an
      // earlier one.
      if (parts[i].size() == 4) l.script = parts[i].toStdString();
      if (parts[i].size() == 2 || parts[i].size() == 3)
        l.country = parts[i].toUpper().toStdString();
    }
    // An empty tag still splits into one empty part, so it is dropped here and not passed on as a
    // locale without a language.
    if (!l.language.empty()) out.push_back(std::move(l));
  }
  return out;
}

// The stand-in service's authority, trusted by the bypass client outside release builds only.
void trustDevAuthority() {
  business::trustExtraAuthority(business::QtRequestSender::extraCaFileFromEnvironment());
}

// The nation icons of the node chip and the picker's rows, from the image cache that downloads
// over the physical network. Called on the image loader's threads, which wait for the loop's
// answer (never on the loop's own thread, which would wait for itself).
screens::NationImageSource nationImages(std::shared_ptr<business::PhysicalImageCache> cache,
                                        std::shared_ptr<async::RemotePoster> loop,
                                        QThread* loopThread) {
  // The shared pointers are captured by value, so the cache and the poster live as long as any
  // copy of the source. The thread pointer is only compared, never dereferenced.
  return [cache, loop, loopThread](const QString& url) -> QImage {
    if (QThread::currentThread() == loopThread) return {};
    using Bytes = std::optional<std::vector<uint8_t>>;
    // Only the loop's side holds the promise: a request the loop drops (the app is closing)
    // breaks it, and the wait ends at once.
    auto answer = std::make_shared<std::promise<Bytes>>();
    // The future must be taken before the post below, which moves the promise pointer away and
    // leaves it null here.
    std::future<Bytes> bytes = answer->get_future();
    const bool posted = loop->post([cache, answer = std::move(answer), u = url.toStdString()] {
      async::Task<std::vector<uint8_t>> get = cache->get(u);
      // A failed download is answered with an empty optional, so the waiting thread is released at
      // once instead of sitting out the whole budget.
      get.onDone([get, answer]() { answer->set_value(get.failed() ? Bytes() : get.result()); });
    });
    if (!posted) return {};
    // One second beyond the cache's own download budget, so a download that uses its full time can
    // still deliver its answer. A budget of 5000 ms, for example, would give a wait of 6000 ms.
    const auto budget = std::chrono::milliseconds(business::PhysicalImageCache::kDownloadBudgetMs) +
                        std::chrono::seconds(1);
    // A broken promise also counts as ready and is handled below; only a real timeout leaves here.
    // An answer that arrives later is harmless, since the loop's side still owns the promise and
    // nobody reads the value.
    if (bytes.wait_for(budget) != std::future_status::ready) return {};
    Bytes got;
    try {
      // Throws when the promise was destroyed without a value, which is how a dropped request
      // shows itself.
      got = bytes.get();
    } catch (const std::future_error&) {
      return {};
    }
    if (!got) return {};
    // Decoding runs on the loader's thread, keeping that work off the loop. Bytes that are not a
    // readable image give a null image, the same result as a failed download.
    return QImage::fromData(got->data(), static_cast<int>(got->size()));
  };
}

}  // namespace korvix::app
