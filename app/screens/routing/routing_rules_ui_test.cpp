/*
 * Drives the routing page with clicks and typed text, then checks the outcome in the view models,
 * the rule controller and the proxy mode store. The fixture's show() builds a new controller and
 * view model over preferences that outlive both, so rules seeded or saved earlier in a test are
 * there again at the next show. The connection hooks are fakes that report the active node "hk1"
 * as connected and record reconnects. The last test loads no page: it feeds one list after another
 * to RoutingRuleListModel::sync and compares the row signals that come out.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <functional>
#include <gtest/gtest.h>

#include "app/async/qt/qt_executor.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/testing/ui_harness.h"
#include "app/screens/testing/visible_item.h"

// With static QML modules nothing else refers to the plugin classes, so without these imports the
// linker may drop them and the QML imports in kRoot would fail to resolve.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_RoutingPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// `vm` is a required property, so the load fails unless show() passes it. The locale goes to the
// Texts singleton once the root is complete.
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

// The members stand in dependency order: `prefs` needs `file`, both stores need `prefs` and
// `writes`, and the view model refers to the controller, the mode store and the hooks. Destruction
// runs in reverse, so at the end of a test `vm` goes before everything it refers to.
class RoutingUiTest : public ::testing::Test {
 protected:
  RoutingUiTest() : prefs(business::FakePreferenceStore::open(file).value()) {}
  // `ui` is declared first and so destroyed last. Unloading here takes the page down while the
  // view model it is bound to still exists.
  ~RoutingUiTest() override { ui.unload(); }

  // May be called several times in one test, to change theme or language. Preferences and
  // `reconnects` carry over from one call to the next; the controller, the view model and the page
  // do not.
  void show(bool dark, const char* locale) {
    // The loaded page is bound to the current `vm`, which is replaced below.
    ui.unload();
    hooks.onActivity = [] { return ConnectionActivity::connected; };
    hooks.onActiveNodeKey = [] { return std::string("hk1"); };
    // Completes at once and only records the key, so a test can count the reconnects that rule
    // changes cause.
    hooks.onReconnect = [this](std::string key) {
      reconnects.push_back(std::move(key));
      return async::Task<void>::completed();
    };
    rules = std::make_unique<RoutingRulesController>(store);
    vm = std::make_unique<RoutingRulesVm>(*rules, proxyMode, hooks);
    vm->setDark(dark);
    root = ui.load(kRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                           {"locale", QString::fromLatin1(locale)}});
    // A failed ASSERT leaves only this function, which is why callers wrap show() in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_NE(root, nullptr) << ui.lastError().toStdString();
    vm->open();
    ui.settle();
  }
  // Null while no editor is open. The pointer goes stale once the editor is saved or closed, so
  // tests ask for it anew.
  RuleEditorVm* editor() { return qobject_cast<RuleEditorVm*>(vm->editor()); }
  // `n` stored rules "r0" ... : every third unnamed, every fifth disabled, the modes and
  // outbounds in turn.
  void seed(int n) {
    // Example: r0 is unnamed and disabled, r1 is "Rule 1" and enabled, and r5000 is named (5000 %
    // 3 is 2) but disabled (5000 % 5 is 0).
    std::vector<RoutingRule> list;
    for (int i = 0; i < n; ++i) {
      RoutingRule r;
      r.id = "r" + std::to_string(i);
      if (i % 3 != 0) r.name = "Rule " + std::to_string(i);
      r.enabled = i % 5 != 0;
      r.mode = static_cast<RuleMode>(i % 4);
      // The remainder by 256 keeps the third octet valid however many rules are made.
      r.target = r.mode == RuleMode::ipCidr ? "10.0." + std::to_string(i % 256) + ".0/24"
                                            : "host" + std::to_string(i) + ".example";
      r.outbound = static_cast<RuleOutbound>(i % 3);
      list.push_back(std::move(r));
    }
    // Writes the stored text directly, past any controller, so the rules appear on the page only
    // at the next show().
    ASSERT_TRUE(prefs->setString(RoutingRulesStore::kKey, store.encode(list)));
  }
  // The rule cards that exist (in view or in the list's cache around it), once the cards the
  // list let go are deleted, as the app's running loop does.
  int cards() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    // Walks the item tree itself and not the model, since the model has a row for every rule
    // whether or not a card was made for it.
    testing::forEachItem(ui.window().contentItem(), [&n](QQuickItem* item) {
      if (item->objectName().startsWith("routing_rule_card:")) ++n;
    });
    return n;
  }
  QQuickItem* list() { return ui.find("routing_rules_scroll"); }

  UiHarness ui{480, 720};
  async::QtExecutor ex;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  RoutingRulesStore store{*prefs, writes};
  ProxyModeStore proxyMode{*prefs, writes};
  std::unique_ptr<RoutingRulesController> rules;
  testing::FakeConnectionHooks hooks;
  std::unique_ptr<RoutingRulesVm> vm;
  std::vector<std::string> reconnects;
  QQuickItem* root = nullptr;
};

// Nothing is saved in this test, so each look starts from the same empty list.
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
    // The choice travels from the drop-down to the view model, so the test waits on the view
    // model's value and allows for a null editor meanwhile.
    ASSERT_TRUE(ui.waitFor([&] { return editor() && editor()->mode() == 3; }));
    ASSERT_TRUE(ui.click("rule_editor_close"));
  }
}

// Follows one list through its life: a refused target, two added rules, the global mode, an editor
// opened on a stored rule, and a delete that is first cancelled and then confirmed.
TEST_F(RoutingUiTest, AddingARuleInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(show(true, "en"));
  ASSERT_TRUE(ui.click("routing_rules_add_first"));
  ASSERT_TRUE(ui.waitForItem("rule_editor_target"));
  QQuickItem* target = ui.find("rule_editor_target");
  QQuickItem* save = ui.find("rule_editor_save");
  ASSERT_TRUE(target && save);

  // In the domain modes normalizedTarget refuses a slash, so this text can't be saved while "a.b"
  // below can.
  ui.type(target, "a.b/c");
  EXPECT_FALSE(editor()->canSave());
  EXPECT_FALSE(save->property("enabledState").toBool());
  // A click on the disabled button must have no effect, neither a stored rule nor a closed editor;
  // the typing below goes on in the same fields.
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
  // The drop-down's list has to be gone before the next click, which is meant for the save button.
  ASSERT_TRUE(ui.waitFor([&] { return !ui.find("rule_editor_mode_item:0"); }));
  ASSERT_TRUE(ui.click(save));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 1; }));
  EXPECT_EQ(rules->rules()[0].target, "a.b");
  EXPECT_EQ(rules->rules()[0].name, "Work");
  // Already null here, because openEditor's handler gives up the editor before it starts the task
  // that adds the rule.
  EXPECT_EQ(vm->editor(), nullptr);
  // The hooks report a connected node, so the saved rule leads to one reconnect, for that node's
  // key.
  ASSERT_TRUE(ui.waitFor([&] { return reconnects.size() == 1; }));
  EXPECT_EQ(reconnects[0], "hk1");

  // A second, unnamed IP rule that goes direct.
  ASSERT_TRUE(ui.click("routing_rules_add"));
  ASSERT_TRUE(ui.waitFor([&] { return editor() != nullptr; }));
  // Set on the view model directly; choosing from the drop-down is covered above.
  editor()->setMode(static_cast<int>(RuleMode::ipCidr));
  editor()->setOutbound(static_cast<int>(RuleOutbound::direct));
  ui.type(ui.waitForItem("rule_editor_target"), "10.0.0.0/8");
  ASSERT_TRUE(ui.click("rule_editor_save"));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 2; }));
  // The ids must differ, since the list model matches rows by id alone.
  EXPECT_NE(rules->rules()[0].id, rules->rules()[1].id);
  ui.screenshot("routing_rules_dark_en");

  ASSERT_TRUE(ui.click("routing_rules_global"));
  // The built-in rows depend on the mode: the global list has seven, and the geositeCn row seen on
  // the empty page is not among them.
  ASSERT_TRUE(ui.waitFor([&] { return vm->builtIn().size() == 7; }));
  EXPECT_EQ(proxyMode.read(), ProxyModeUi::global);
  EXPECT_FALSE(ui.find("routing_builtin_row:geositeCn"));

  // The same list in the light theme and in Chinese, then the editor of the first rule.
  ASSERT_NO_FATAL_FAILURE(show(false, "zhCn"));
  ui.screenshot("routing_rules_light_zhCn");
  // Copied out, as the id is needed again after the controller's list may have changed.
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
  // Title and button both carry the label that the page hands to deleteRule.
  EXPECT_EQ(confirm->title(), "删除");
  EXPECT_EQ(confirm->confirmLabel(), "删除");
  EXPECT_EQ(confirm->message().toStdString(),
            rules->rules()[0].name.value_or(rules->rules()[0].target));
  ui.screenshot("routing_delete_confirm_light_zhCn");
  ASSERT_TRUE(ui.click("confirm_close"));
  // Closing answers the question with no, and askDelete then ends before it reaches the removal.
  ASSERT_TRUE(ui.waitFor([&] { return !confirm->open(); }));
  EXPECT_EQ(rules->rules().size(), 2u);
  ASSERT_TRUE(ui.click("routing_rule_delete:" + firstId));
  ASSERT_TRUE(ui.waitForItem("confirm_ok"));
  ASSERT_TRUE(ui.click("confirm_ok"));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 1; }));
}

TEST_F(RoutingUiTest, ManyRulesMakeOnlyTheCardsInViewAndEditInPlace) {
  // Ten rules: every card exists; ten thousand: only those in view, at the top and at the end.
  seed(10);
  for (const testing::UiLook& look : testing::kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(show(look.dark, look.locale));
    EXPECT_EQ(vm->ruleCount(), 10);
    EXPECT_TRUE(ui.find("routing_rule_card:r0"));
    ui.screenshot("routing_10_rules_" + look.suffix());
  }
  seed(10000);
  for (const testing::UiLook& look : testing::kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(show(look.dark, look.locale));
    ASSERT_EQ(vm->ruleCount(), 10000);
    EXPECT_TRUE(ui.find("routing_rule_card:r0"));
    // The lower bound catches a list that makes hardly any cards, the upper one a list that makes
    // a card per rule.
    EXPECT_GT(cards(), 3);
    EXPECT_LT(cards(), 40);
    ui.screenshot("routing_10000_rules_" + look.suffix());
  }
  QMetaObject::invokeMethod(list(), "positionViewAtEnd");
  ui.settle();
  EXPECT_LT(cards(), 40);
  EXPECT_TRUE(ui.find("routing_rule_card:r9999"));
  EXPECT_FALSE(ui.find("routing_rule_card:r0"));
  EXPECT_TRUE(ui.find("routing_builtin_row:catchAll"));
  ui.screenshot("routing_10000_rules_end_light_zhCn");

  // In the middle of the list: a toggle and a delete change their card where it stands.
  QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, 5000), Q_ARG(int, 1));
  ui.settle();
  // Taken before the edits. Both must leave it exactly equal, which a model reset that sends the
  // view back to the top would not.
  const qreal at = list()->property("contentY").toReal();
  QQuickItem* toggle = ui.find("routing_rule_toggle:r5000");
  ASSERT_TRUE(toggle);
  EXPECT_FALSE(toggle->property("checked").toBool());  // every fifth rule is disabled
  ASSERT_TRUE(ui.click(toggle));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules()[5000].enabled; }));
  ui.settle();
  EXPECT_TRUE(ui.find("routing_rule_toggle:r5000")->property("checked").toBool());
  EXPECT_EQ(list()->property("contentY").toReal(), at);
  // Seeding and the five or so calls of show() are not rule changes; the toggle alone accounts for
  // this reconnect.
  EXPECT_EQ(reconnects.size(), 1u);

  ASSERT_TRUE(ui.click("routing_rule_delete:r5000"));
  ASSERT_TRUE(ui.click(ui.waitForItem("confirm_ok")));
  ASSERT_TRUE(ui.waitFor([&] { return rules->rules().size() == 9999; }));
  ui.settle();
  EXPECT_LT(cards(), 40);
  EXPECT_EQ(vm->ruleCount(), 9999);
  EXPECT_FALSE(ui.find("routing_rule_card:r5000"));
  // The following rule moves up into the freed row, so its card must exist without any scrolling.
  QQuickItem* next = ui.find("routing_rule_card:r5001");
  ASSERT_TRUE(next);
  EXPECT_EQ(list()->property("contentY").toReal(), at);
  ui.screenshot("routing_10000_rules_edited_light_zhCn");
}

// Checks the exact signals, since a model that reset itself would end with the right rows and
// still make the view lose its place.
TEST(RoutingRuleListModel, ChangesReachTheViewAsTheRowsTheyTouch) {
  const auto rule = [](std::string id, bool enabled = true) {
    RoutingRule r;
    r.id = std::move(id);
    r.enabled = enabled;
    r.target = "t";
    return r;
  };
  RoutingRuleListModel model;
  std::vector<std::string> events;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int a, int b) {
                     events.push_back("insert " + std::to_string(a) + "-" + std::to_string(b));
                   });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int a, int b) {
    events.push_back("remove " + std::to_string(a) + "-" + std::to_string(b));
  });
  QObject::connect(
      &model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        events.push_back("change " + std::to_string(a.row()) + "-" + std::to_string(b.row()));
      });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { events.push_back("reset"); });
  // Writes the rows as ids with "+" for enabled and "-" for disabled, read through data() as a
  // view would: "a+b-" is a enabled, b disabled.
  const auto ids = [&] {
    std::string out;
    for (int i = 0; i < model.rowCount(); ++i) {
      out += model.data(model.index(i), RoutingRuleListModel::ruleId).toString().toStdString();
      out += model.data(model.index(i), RoutingRuleListModel::ruleEnabled).toBool() ? "+" : "-";
    }
    return out;
  };
  struct Step {
    std::vector<RoutingRule> next;
    std::vector<std::string> events;
    std::string rows;
  };
  // Each step starts from the rows the previous one left, so their order matters. The row numbers
  // in a "remove" count in the old list, those in an "insert" in the list after the removal.
  const Step steps[] = {
      {{rule("a"), rule("b"), rule("c")}, {"insert 0-2"}, "a+b+c+"},
      {{rule("a"), rule("b", false), rule("c")}, {"change 1-1"}, "a+b-c+"},  // toggle
      {{rule("a"), rule("c")}, {"remove 1-1"}, "a+c+"},                      // remove
      {{rule("a"), rule("c"), rule("d")}, {"insert 2-2"}, "a+c+d+"},         // add at the end
      {{rule("a", false), rule("c"), rule("d", false)}, {"change 0-0", "change 2-2"}, "a-c+d-"},
      {{rule("x"), rule("y")}, {"remove 0-2", "insert 0-1"}, "x+y+"},  // another list
      {{}, {"remove 0-1"}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rows);
    events.clear();
    model.sync(step.next);
    EXPECT_EQ(events, step.events);
    EXPECT_EQ(ids(), step.rows);
  }
}

}  // namespace
}  // namespace korvix::screens
