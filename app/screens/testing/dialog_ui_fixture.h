// A fixture for the UI tests of hosted dialogs: the root window with its dialog layer and toasts,
// the app's dialog host and toast queue on the Qt loop, loading in one of the four looks, the
// catalogue's texts of the loaded language and screenshot names that carry the look.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <optional>
#include <string>

#include "app/async/qt/qt_executor.h"
#include "app/screens/testing/ui_harness.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens::testing {

class DialogUiFixture : public ::testing::Test {
 protected:
  ~DialogUiFixture() override {
    host.closeAll();
    ui.unload();
  }
  // A fresh root in the look: dark or light, "en" or "zhCn"; open dialogs close first.
  void load(bool dark, const char* locale) {
    ui.unload();
    host.closeAll();
    host.setDark(dark);
    zh = std::string(locale) == "zhCn";
    ASSERT_TRUE(ui.load(kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                           {"toasts", QVariant::fromValue<QObject*>(&toastVm)},
                                           {"locale", QString::fromLatin1(locale)}}))
        << ui.lastError().toStdString();
  }
  // The text of the loaded language by key path; the key itself when there is none.
  std::string text(const std::string& key) const {
    const l10n::Translations& t = zh ? static_cast<const l10n::Translations&>(zhTexts) : enTexts;
    std::optional<l10n::TextEntry> e = t[key];
    return e ? std::get<std::string>(*e) : key;
  }
  // Toasts fade in; the screenshot shows them once they are opaque.
  void waitForToast(const char* name) {
    QQuickItem* toast = ui.waitForItem(name);
    ASSERT_TRUE(toast);
    ASSERT_TRUE(ui.waitFor([&] { return toast->opacity() == 1.0; }));
  }
  QString shot(const char* name) const {
    return QString("%1_%2_%3").arg(name, host.dark() ? "dark" : "light", zh ? "zhCn" : "en");
  }

  UiHarness ui{480, 600};
  async::QtExecutor ex;
  ToastQueue toasts{ex, [] { return false; }};
  ToastHostVm toastVm{toasts};
  DialogHostVm host;
  l10n::Translations enTexts;
  l10n::TranslationsZhCn zhTexts;
  bool zh = false;
};

}  // namespace korvix::screens::testing
