/*
 * Runs the picker's QML sheet in a real Qt scene over the real view model, list and latency
 * controllers, with the node service, the prober, the session and the connection replaced by
 * fakes. The executor is Qt's own event loop, so the steps wait for a condition: wait for the page
 * request, answer or fail it, wait for the item that shows the outcome, then click or read it.
 * Each show() builds a new view model and view but keeps the list. One test without a view checks
 * which change signals the rows model sends.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPainter>
#include <QSignalSpy>

#include "app/async/qt/qt_executor.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/node/test_support.h"
#include "app/screens/testing/ui_harness.h"

// The QML modules are linked in as static plugins; without these imports the engine could not
// resolve the import lines of the scene below.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)

namespace korvix::screens {
namespace {

using testing::groupPage;
using testing::ManualPageSource;
using testing::ManualProber;
using testing::UiHarness;

constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Screens.Node
Item {
    id: root
    required property var vm
    property string locale: "en"
    property string lastToast: ""
    Component.onCompleted: Texts.locale = root.locale
    NodePickerSheet {
        anchors.fill: parent
        vm: root.vm
        onErrorToast: text => root.lastToast = text
    }
}
)";

// Icons stand in for the physical-network image cache: a coloured disc per country, none for a
// broken address.
QImage fakeIcon(const QString& url) {
  if (url.contains("broken")) return {};
  QImage img(48, 48, QImage::Format_ARGB32);
  img.fill(url.contains("hk") ? QColor("#D7263D") : QColor("#1B998B"));
  QPainter p(&img);
  p.fillRect(0, 16, 48, 16, Qt::white);
  return img;
}

// Row content follows from the number in the key, so a range built alone matches the same rows of
// a longer one. Number 25 gives "Hong Kong 26", the hk icon, rate 2 and type 0; number 2 gives a
// VIP row.
std::vector<NodeSummary> rows(int from, int count) {
  std::vector<NodeSummary> out = testing::nodes(from, count);
  const char* cities[] = {"Hong Kong", "Tokyo", "Singapore", "Los Angeles", "Frankfurt"};
  for (auto& n : out) {
    const int i = std::stoi(n.key.substr(1));
    n.title = std::string(cities[i % 5]) + " " + std::to_string(i + 1);
    n.nationIcon = i % 5 == 0 ? "https://img/hk.png" : (i % 7 == 3 ? "https://img/broken.png" : "");
    // Overrides the line above where both match: 31 % 7 is 3, but 31 % 5 is 1, so row 31 gets the
    // jp icon and not the broken one.
    if (i % 5 == 1) n.nationIcon = "https://img/jp.png";
    n.rate = (i % 4) + 1;
    n.type = i % 6 == 2 ? 1 : 0;
  }
  return out;
}

class PickerUiTest : public ::testing::Test {
 protected:
  PickerUiTest() : prefs(business::FakePreferenceStore::open(file).value()) {}
  ~PickerUiTest() override { ui.unload(); }  // the view goes before the objects it shows

  // A failed assertion in here ends just this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void show(bool dark, const char* locale, std::optional<NodeSummary> selected = std::nullopt) {
    session.generation = [this] { return generation; };
    session.localeNow = [this] { return locale_; };
    hooks.onRecoverNetwork = [this] { return recovery.task(); };
    locale_ = std::string(locale) == "zhCn" ? AppLocale::zhCn : AppLocale::en;
    // The old view goes before `vm` is replaced, since its bindings still point at the old object.
    ui.unload();
    // The scroll function can be null here: the view model's constructor puts its own in its
    // place.
    vm = std::make_unique<NodePickerVm>(
        NodePickerController::Deps{list, latency, proxyStore, hooks, session, ex, nullptr}, false,
        selected);
    vm->setDark(dark);
    // The engine owns the provider once it is added and is used again by a second show(), which
    // therefore must not add another.
    if (ui.engine().imageProvider(NationImageProvider::kId) == nullptr) {
      ui.engine().addImageProvider(NationImageProvider::kId, new NationImageProvider(fakeIcon));
    }
    root = ui.load(kRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                           {"locale", QString::fromLatin1(locale)}});
    ASSERT_NE(root, nullptr) << ui.lastError().toStdString();
    vm->open();
  }
  bool waitForPage(std::int64_t page) {
    return ui.waitFor([&] { return !source.calls.empty() && source.calls.front().page == page; });
  }
  // Needs at least five rows, as it waits for five parallel probes. An answered call leaves the
  // list, so index 0 is the next one each time. Four answers leave the batch running, with three
  // different times and one empty answer on show.
  void answerSomeProbes() {
    ASSERT_TRUE(ui.waitFor([&] { return prober.calls.size() == 5; }));
    prober.answerMs(0, 38);
    prober.answerMs(0, 143);
    prober.answerMs(0, 1500);
    prober.answerEmpty(0);
    ui.waitFor([&] { return latency.state().progressIndex == 4; });
    ui.settle();
  }

  // Declared first and so destroyed last: without the unload in the destructor the view would
  // outlive `vm`.
  UiHarness ui{480, 480};
  async::QtExecutor ex;
  testing::StubPickerSession session;
  testing::FakeConnectionHooks hooks;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  ProxyModeStore proxyStore{*prefs, writes};
  ManualPageSource source;
  ManualProber prober;
  async::Promise<void> recovery;  // the network reset, finished by the test
  std::int64_t generation = 1;
  AppLocale locale_ = AppLocale::en;
  NodeListController list{source, NodeListScope{[this] { return generation; }, [] { return false; },
                                                [] { return true; }, [this] { return locale_; }}};
  NodeLatencyController latency{prober, ex};
  std::unique_ptr<NodePickerVm> vm;
  QQuickItem* root = nullptr;
};

// The rows model changes what changed: a grown list inserts its new rows, a refreshed one changes
// the rows that differ and removes the rest, a latency sample changes its own row; never a reset,
// which would make the view throw away and rebuild every delegate.
TEST(NodeRowsModelTest, UpdatesRowsInPlace) {
  async::StateCell<NodeLatencyUiState> latency;
  NodeRowsModel model;
  model.setLatency(&latency);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  auto span = [](const QList<QVariant>& signal) {
    return std::pair{signal.at(1).toInt(), signal.at(2).toInt()};
  };
  // Clears the spy as it reads, so each check sees the changes since the previous one.
  auto changedRows = [&] {
    std::vector<std::pair<int, int>> out;
    for (const auto& s : changed) {
      out.emplace_back(s.at(0).toModelIndex().row(), s.at(1).toModelIndex().row());
    }
    changed.clear();
    return out;
  };

  NodeRows shown(rows(0, 20));
  model.setRows(shown);
  for (const NodeSummary& n : rows(20, 20)) shown.push_back(n);
  model.setRows(shown);
  // Filling the empty model was the first insertion, rows 0 to 19; growing it from 20 to 40 is the
  // second.
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(span(inserted.at(1)), std::pair(20, 39));
  EXPECT_TRUE(changedRows().empty());

  NodeLatencyUiState s;
  LatencySample sample;
  sample.key = "k25";
  sample.ms = 42;
  s.samples.set("k25", sample);
  s.activeNodeKey = "k25";
  // The cell is set before the model is told: latencyChanged() takes just the active key from the
  // state, and data() reads the sample from the cell.
  latency.set(s);
  model.latencyChanged(latency.value());
  EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{25, 25}}));
  EXPECT_EQ(model.data(model.index(25), NodeRowsModel::LatencyMsRole).toInt(), 42);

  model.setPendingKey(std::string("k3"));
  model.setPendingKey(std::string("k4"));
  // k3 becomes pending and changes row 3; moving on to k4 changes row 3 again and then row 4.
  EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{3, 3}, {3, 3}, {4, 4}}));

  // A refresh that keeps page 1 with one title changed.
  std::vector<NodeSummary> page1 = rows(0, 20);
  page1[7].title = "renamed";
  model.setRows(NodeRows(page1));
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(span(removed.at(0)), std::pair(20, 39));
  EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{7, 7}}));
  EXPECT_EQ(model.data(model.index(7), NodeRowsModel::TitleRole).toString(), "renamed");
  EXPECT_EQ(resets.size(), 0);
}

TEST_F(PickerUiTest, LoadsThePagesAndReturnsTheTappedNode) {
  ASSERT_NO_FATAL_FAILURE(show(true, "en", rows(1, 1)[0]));
  ASSERT_TRUE(ui.waitForItem("node_list_loading"));
  ui.screenshot("picker_loading_dark_en");

  ASSERT_TRUE(waitForPage(1));
  source.answer(groupPage(1, 45, rows(0, 20)));
  ASSERT_TRUE(ui.waitForItem("node_list"));
  answerSomeProbes();
  ui.screenshot("picker_list_dark_en");

  QQuickItem* listView = ui.find("node_list");
  ASSERT_NE(listView, nullptr);
  EXPECT_TRUE(source.calls.empty());  // a full first page waits for scrolling
  // The largest scroll offset. Setting contentY to it leaves 0 pixels below the view, so the sheet
  // asks for page 2.
  const double end = listView->property("contentHeight").toDouble() - listView->height();
  listView->setProperty("contentY", end);
  ASSERT_TRUE(waitForPage(2));
  source.answer(groupPage(2, 45, rows(20, 20)));
  ASSERT_TRUE(ui.waitFor([&] { return list.state().nodes.size() == 40; }));

  // Mode 1 is ListView.Center. A list view creates delegates near its visible part, so row 25 must
  // be brought into view before it can be found. It is not a VIP row (25 % 6 is 1), so this
  // non-member sheet accepts the tap.
  QMetaObject::invokeMethod(listView, "positionViewAtIndex", Q_ARG(int, 25), Q_ARG(int, 1));
  const QString rowId = QString::fromStdString(nodeRowId("k25"));
  QQuickItem* row = ui.waitForItem(rowId);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(testing::accessibleName(row), QString::fromStdString(rows(25, 1)[0].title));
  EXPECT_EQ(testing::accessibleRole(row), int(QAccessible::Button));
  ASSERT_TRUE(ui.click(row));
  ASSERT_TRUE(vm->result());
  EXPECT_EQ(vm->result()->key, "k25");
}

TEST_F(PickerUiTest, GlobalSwitchStoresTheMode) {
  ASSERT_NO_FATAL_FAILURE(show(false, "zhCn", rows(0, 1)[0]));
  ASSERT_TRUE(waitForPage(1));
  source.answer(groupPage(1, 12, rows(0, 12)));
  ASSERT_TRUE(ui.waitForItem("node_list"));
  answerSomeProbes();
  QQuickItem* sw = ui.find("proxy_mode_global");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(testing::accessibleName(sw), QString::fromUtf8("全局模式"));
  ASSERT_TRUE(ui.click(sw));
  // The mode is stored asynchronously after the click, so the test waits for the store before it
  // reads the switch.
  ASSERT_TRUE(ui.waitFor([&] { return proxyStore.read() == ProxyModeUi::global; }));
  EXPECT_TRUE(vm->globalMode());
  EXPECT_TRUE(sw->property("checked").toBool());
  ui.screenshot("picker_list_light_zh");
  ASSERT_TRUE(ui.click(sw));
  ASSERT_TRUE(ui.waitFor([&] { return proxyStore.read() == ProxyModeUi::rule; }));
}

TEST_F(PickerUiTest, ErrorBodyOffersReloadAndNetworkReset) {
  for (const auto& [dark, locale] : {std::pair{false, "zhCn"}, std::pair{true, "en"}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    ASSERT_TRUE(waitForPage(1));
    source.fail(business::ApiException("timeout", ""));
    ASSERT_TRUE(ui.waitForItem("node_list_error"));
    EXPECT_TRUE(ui.find("node_list_recover_network"));
    ui.screenshot(QString("picker_error_%1_%2").arg(dark ? "dark" : "light", locale));
    if (dark) {
      // While the reset runs, Test is disabled: neither a click nor assistive technology's press
      // measures anything.
      ASSERT_TRUE(ui.click("node_list_recover_network"));
      ASSERT_TRUE(ui.waitFor([&] { return vm->recovering(); }));
      QQuickItem* test = ui.find("node_latency_refresh");
      ASSERT_NE(test, nullptr);
      EXPECT_FALSE(test->isEnabled());
      const int fetches = source.total;
      ui.click(test);
      // Assistive technology presses through the accessible action interface and not through mouse
      // events, so this path is tried apart from the click.
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(test);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(a->actionInterface(), nullptr);
      a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      ui.settle();
      EXPECT_EQ(source.total, fetches);
      recovery.setValue();
      ASSERT_TRUE(ui.waitFor([&] { return !vm->recovering(); }));
      EXPECT_TRUE(test->isEnabled());
      ASSERT_TRUE(waitForPage(1));  // the reset reloads the list
      source.fail(business::ApiException("timeout", ""));
      ASSERT_TRUE(ui.waitForItem("node_list_error"));
      ASSERT_TRUE(ui.click(test));  // enabled again, it reloads
      ASSERT_TRUE(waitForPage(1));
      source.fail(business::ApiException("timeout", ""));
      ASSERT_TRUE(ui.waitForItem("node_list_error"));
      // The hook hands out this promise's task, so a later reset needs a new promise to stay
      // pending until the test finishes it.
      recovery = async::Promise<void>();
    }
    ASSERT_TRUE(ui.click("node_list_reload"));
    ASSERT_TRUE(waitForPage(1));
    source.answer(groupPage(1, 0, {}));
    ASSERT_TRUE(ui.waitForItem("node_list_empty"));
    // Both passes share the list. Invalidating it and dropping waiting requests makes the next
    // pass load page 1 for itself.
    list.invalidate();
    source.calls.clear();
  }
}

}  // namespace
}  // namespace korvix::screens
