#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/async/qt/qt_executor.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/testing/ui_harness.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Screens.Routing
Item {
    id: root
    required property var vm
    property string locale: "en"
    Component.onCompleted: Texts.locale = root.locale
    RoutingRulesPage { anchors.fill: parent; vm: root.vm }
}
)";

class RoutingUiTest : public ::testing::Test {
 protected:
  RoutingUiTest() : prefs(business::FakePreferenceStore::open(file).value()) {}
  ~RoutingUiTest() override { ui.unload(); }

  void show(bool dark, const char* locale) {
    ui.unload();
    ConnectionHooks hooks;
    hooks.activity = [] { return ConnectionActivity::connected; };
    hooks.activeNodeKey = [] { return std::string("hk1"); };
    hooks.reconnect = [this](std::string key) {
      reconnects.push_back(std::move(key));
      return async::Task<void>::completed();
    };
    rules = std::make_unique<RoutingRulesController>(store);
    vm = std::make_unique<RoutingRulesVm>(*rules, proxyMode, hooks);
    vm->setDark(dark);
    root = ui.load(kRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                           {"locale", QString::fromLatin1(locale)}});
    ASSERT_NE(root, nullptr) << ui.lastError().toStdString();
    vm->open();
    ui.settle();
  }
  RuleEditorVm* editor() { return qobject_cast<RuleEditorVm*>(vm->editor()); }

  UiHarness ui{480, 720};
  async::QtExecutor ex;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  RoutingRulesStore store{*prefs, writes};
  ProxyModeStore proxyMode{*prefs, writes};
  std::unique_ptr<RoutingRulesController> rules;
  std::unique_ptr<RoutingRulesVm> vm;
  std::vector<std::string> reconnects;
  QQuickItem* root = nullptr;
};

TEST_F(RoutingUiTest, EmptyPageInBothThemesAndLanguages) {
  for (const testing::UiLook& look : testing::kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(show(look.dark, look.locale));
    EXPECT_TRUE(ui.find("routing_rules_add_first"));
    EXPECT_TRUE(ui.find("routing_builtin_row:geositeCn"));
    ui.screenshot("routing_empty_" + look.suffix());
    // The editor of a new rule, its mode list open.
    ASSERT_TRUE(ui.click("routing_rules_add_first"));
    ASSERT_TRUE(ui.waitForItem("rule_editor_mode"));
    ui.type(ui.find("rule_editor_name"), "Work");
    ASSERT_TRUE(ui.click("rule_editor_mode"));
    ASSERT_TRUE(ui.waitForItem("rule_editor_mode_item:3"));
    ui.screenshot("routing_editor_modes_" + look.suffix());
    ASSERT_TRUE(ui.click("rule_editor_mode_item:3"));
    ASSERT_TRUE(ui.waitFor([&] { return editor() && editor()->mode() == 3; }));
    ASSERT_TRUE(ui.click("rule_editor_close"));
  }
}

TEST_F(RoutingUiTest, AddingARuleInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(show(true, "en"));
  ASSERT_TRUE(ui.click("routing_rules_add_first"));
  ASSERT_TRUE(ui.waitForItem("rule_editor_target"));
  QQuickItem* target = ui.find("rule_editor_target");
  QQuickItem* save = ui.find("rule_editor_save");
  ASSERT_TRUE(target && save);

  ui.type(target, "a.b/c");
  EXPECT_FALSE(editor()->canSave());
  EXPECT_FALSE(save->property("enabledState").toBool());
  ui.click(save);
  EXPECT_TRUE(rules->rules().empty());
  ui.screenshot("routing_editor_invalid_dark_en");

  ui.clearText(target);
  ui.type(target, "a.b");
  EXPECT_TRUE(editor()->canSave());
  EXPECT_TRUE(save->property("enabledState").toBool());
  ui.type(ui.find("rule_editor_name"), "Work");
  ui.screenshot("routing_editor_dark_en");
  // With the focus elsewhere the filled name field still shows its label; the drop-down's list
  // is drawn in the dark theme.
  ASSERT_TRUE(ui.click("rule_editor_mode"));
  QQuickItem* firstMode = ui.waitForItem("rule_editor_mode_item:0");
  ASSERT_TRUE(firstMode);
  QQuickItem* nameLabel = ui.find("rule_editor_name_label");
  ASSERT_TRUE(nameLabel);
  EXPECT_EQ(nameLabel->property("text").toString(), "Rule name (optional)");
  auto* modeText = firstMode->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(modeText);
  EXPECT_EQ(modeText->property("color").value<QColor>(), QColor("#FDFCFF"));
  ui.screenshot("routing_editor_dropdown_dark_en");
  ASSERT_TRUE(ui.click(firstMode));
  ASSERT_TRUE(ui.waitFor([&] { return !ui.find("rule_editor_mode_item:0"); }));
  ASSERT_TRUE(ui.click(save));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 1; }));
  EXPECT_EQ(rules->rules()[0].target, "a.b");
  EXPECT_EQ(rules->rules()[0].name, "Work");
  EXPECT_EQ(vm->editor(), nullptr);
  ASSERT_TRUE(ui.waitFor([&] { return reconnects.size() == 1; }));
  EXPECT_EQ(reconnects[0], "hk1");

  // A second, unnamed IP rule that goes direct.
  ASSERT_TRUE(ui.click("routing_rules_add"));
  ASSERT_TRUE(ui.waitFor([&] { return editor() != nullptr; }));
  editor()->setMode(static_cast<int>(RuleMode::ipCidr));
  editor()->setOutbound(static_cast<int>(RuleOutbound::direct));
  ui.type(ui.waitForItem("rule_editor_target"), "10.0.0.0/8");
  ASSERT_TRUE(ui.click("rule_editor_save"));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 2; }));
  EXPECT_NE(rules->rules()[0].id, rules->rules()[1].id);
  ui.screenshot("routing_rules_dark_en");

  ASSERT_TRUE(ui.click("routing_rules_global"));
  ASSERT_TRUE(ui.waitFor([&] { return vm->builtIn().size() == 7; }));
  EXPECT_EQ(proxyMode.read(), ProxyModeUi::global);
  EXPECT_FALSE(ui.find("routing_builtin_row:geositeCn"));

  // The same list in the light theme and in Chinese, then the editor of the first rule.
  ASSERT_NO_FATAL_FAILURE(show(false, "zhCn"));
  ui.screenshot("routing_rules_light_zhCn");
  const QString firstId = QString::fromStdString(rules->rules()[0].id);
  ASSERT_TRUE(ui.click("routing_rule_edit:" + firstId));
  ASSERT_TRUE(ui.waitForItem("rule_editor_save"));
  EXPECT_TRUE(editor()->editing());
  ui.screenshot("routing_editor_light_zhCn");
  ASSERT_TRUE(ui.click("rule_editor_close"));
  EXPECT_EQ(vm->editor(), nullptr);

  // Deleting asks with the shared confirmation dialog; its close icon keeps the rule.
  auto* confirm = qobject_cast<ConfirmDialogVm*>(vm->confirm());
  ASSERT_TRUE(ui.click("routing_rule_delete:" + firstId));
  ASSERT_TRUE(ui.waitForItem("confirm_ok"));
  EXPECT_EQ(confirm->title(), "删除");
  EXPECT_EQ(confirm->confirmLabel(), "删除");
  EXPECT_EQ(confirm->message().toStdString(),
            rules->rules()[0].name.value_or(rules->rules()[0].target));
  ui.screenshot("routing_delete_confirm_light_zhCn");
  ASSERT_TRUE(ui.click("confirm_close"));
  ASSERT_TRUE(ui.waitFor([&] { return !confirm->open(); }));
  EXPECT_EQ(rules->rules().size(), 2u);
  ASSERT_TRUE(ui.click("routing_rule_delete:" + firstId));
  ASSERT_TRUE(ui.waitForItem("confirm_ok"));
  ASSERT_TRUE(ui.click("confirm_ok"));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 1; }));
}

}  // namespace
}  // namespace korvix::screens
