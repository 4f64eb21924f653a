/*
 * Drives the plans sheet, the order confirmation and the payment records dialog in a real QML
 * window, clicking items by name and checking their texts, states and results. The fixture backs
 * the requests of each dialog with ManualCalls, so a test decides when a request is answered or
 * failed and can look at the screen in between. A pass calls show(), opens a dialog as a task,
 * waits for the request to be queued, answers it and waits for the item that follows. One fixture
 * serves all passes of a loop, so queued calls must be drained and the checked counters reset
 * before the next pass.
 */
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/async/qt/qt_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/premium/premium_entry.h"
#include "app/screens/premium/test_support.h"
#include "app/screens/testing/ui_harness.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"

// The macro references each statically linked plugin, so the linker keeps it and its QML module
// can be imported when the scene loads.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_PremiumPlugin)

namespace korvix::screens {
namespace {

using testing::checkout;
using testing::ManualCalls;
using testing::payWay;
using testing::plan;
using testing::UiHarness;

// payWayIcon compares with this exact string and draws the picture itself, so nothing is fetched.
constexpr char kCardIcon[] = "https://img.example/card.png";

// The pay way icons: one that loads, every other one fails.
QImage payWayIcon(const QString& url) {
  // A null image stands for a failed load; the broken.png icon of the "Crypto" way ends here.
  if (url != QLatin1String(kCardIcon)) return {};
  QImage image(48, 48, QImage::Format_ARGB32);
  // A new QImage has undefined pixels; without this fill the area around the card would be noise
  // in the screenshots.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor("#2EAD6B"));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 8, 44, 32), 6, 6);
  p.setBrush(QColor("#FFFFFF"));
  // Painted after the card so that it lies on top: the card covers y 8 to 40, the stripe y 16 to
  // 22.
  p.drawRect(QRectF(2, 16, 44, 6));
  return image;
}

// Three plans for three layouts: several pay ways (icon that loads, no icon, icon that fails), a
// single one, and none. The order matters: tests press "Pay" without picking a plan and expect the
// first one, "m", to be selected.
std::vector<PlanOffer> offers() {
  PlanOffer monthly = plan("m", "Monthly",
                           {payWay(3, "Card", kCardIcon), payWay(5, "Wallet"),
                            payWay(6, "Crypto", "https://img.example/broken.png")},
                           "$9.99");
  monthly.saleTipTop = "Popular";
  monthly.saleTipBottom = "$0.33 / day";
  monthly.desc = "All premium nodes, up to 5 devices, renews monthly.";
  // The last two arguments are priceStr and priceFormate, so $59.99 lands in priceFormate, while
  // the monthly plan's $9.99 is its priceStr.
  PlanOffer yearly = plan("y", "Yearly", {payWay(3, "Card", kCardIcon)}, "", "$59.99");
  yearly.saleTipTop = "-50%";
  yearly.saleTipBottom = "$0.16 / day";
  PlanOffer trial = plan("t", "Weekly trial", {});
  // Replaces the $9.99 that plan() fills in by default; priceFormate keeps its default of 9.99.
  trial.priceStr = "$1.99";
  return {monthly, yearly, trial};
}

class PremiumUiTest : public ::testing::Test {
 protected:
  PremiumUiTest() {
    // The engine takes ownership of the provider. It is registered before show() loads any QML, so
    // the icon urls resolve from the first frame.
    ui.engine().addImageProvider(QLatin1String(NationImageProvider::kId),
                                 new NationImageProvider(payWayIcon));
  }
  ~PremiumUiTest() override {
    // The scene must go here, not with the members: ui is declared first and so destroyed last,
    // after the host and toasts that the scene uses. The dialogs are closed before that, while
    // their scene still exists.
    host.closeAll();
    ui.unload();
  }

  // Begins a pass with a new scene in the given look. A fatal assertion only leaves this function,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void show(bool dark, l10n::AppLocale locale) {
    ui.unload();
    toasts.dismissAll();
    // Frees the previous translations. The texts callbacks in the deps dereference the member on
    // each call, so they follow the swap.
    texts = l10n::buildSync(locale);
    host.setDark(dark);
    const char* name = locale == l10n::AppLocale::zhCn ? "zhCn" : "en";
    ASSERT_TRUE(ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                                    {"locale", QString::fromLatin1(name)}}))
        << ui.lastError().toStdString();
  }
  // Builds the picture's name from its look: "premium_sheet", dark and zhCn give
  // "premium_sheet_dark_zhCn".
  static QString shot(const char* what, bool dark, l10n::AppLocale locale) {
    return QString("%1_%2_%3")
        .arg(what, dark ? "dark" : "light", locale == l10n::AppLocale::zhCn ? "zhCn" : "en");
  }

  // The callbacks capture this fixture, so nothing may call them after it is gone. The fixed
  // generation 2 is what the tests expect as the last argument of fetchPlans and verify.
  PremiumStoreDeps storeDeps() {
    return PremiumStoreDeps{.toasts = toasts,
                            .credentialGeneration = [] { return std::int64_t{2}; },
                            .fetchPlans = fetchPlans.fn(),
                            .verifyCoupon = verify.fn(),
                            .pay = pay.fn(),
                            .presentPayAndAwait = present.fn(),
                            .texts = [this]() -> const l10n::Translations& { return *texts; }};
  }
  // Shares the present queue with storeDeps(), so a test answers payments from either dialog in
  // the same place. fetchMine receives the page number and then the generation, (1, 2) for the
  // first load.
  PaymentRecordsDeps recordsDeps() {
    return PaymentRecordsDeps{.toasts = toasts,
                              .credentialGeneration = [] { return std::int64_t{2}; },
                              .fetchMine = fetchMine.fn(),
                              .repay = repay.fn(),
                              .presentPayAndAwait = present.fn(),
                              .texts = [this]() -> const l10n::Translations& { return *texts; }};
  }
  // Holds the toasts still on screen, the newest last; a caller that takes back() relies on at
  // least one being up.
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const ShownToast& t : toasts.shown().value()) out.push_back(t.message);
    return out;
  }
  // Scrolls the records' list to `y` (clamped to its end).
  bool scrollRecords(qreal y) {
    QQuickItem* body = ui.find("payment_records_body");
    if (!body) return false;
    for (QQuickItem* child : body->childItems()) {
      // The list is recognised by its C++ class among the body's direct children, so wrapping it
      // in another item would make this return false.
      if (!child->inherits("QQuickListView")) continue;
      // With content 900 high in a view of 400 the end is 500, so a request for 660 stops at 500.
      // Content of 300 gives -100, and the outer max keeps the list at 0.
      const qreal end = child->property("contentHeight").toReal() - child->height();
      child->setProperty("contentY", std::max<qreal>(0, std::min(y, end)));
      ui.settle();
      return true;
    }
    return false;
  }
  // The sheet's plans arrive; the wallet is picked and "Pay" opens the order confirmation.
  bool confirmWallet() {
    // Needs exactly one unanswered plan request, so call it right after opening the sheet.
    // Failures come back as false, so that the caller's ASSERT_TRUE ends the test itself.
    if (!ui.waitFor([&] { return fetchPlans.calls.size() == 1; })) return false;
    fetchPlans.answer(offers());
    return ui.waitForItem("premium_payway:5") && ui.click("premium_payway:5") &&
           ui.click("premium_pay");
  }
  // Reads the item's own enabledState property, not Qt's enabled. A missing item counts as
  // disabled, so an EXPECT_FALSE on this does not prove that the item exists.
  bool enabledState(const char* name) {
    QQuickItem* item = ui.find(name);
    return item && item->property("enabledState").toBool();
  }

  // The tests click fixed points such as (240, 40), the horizontal middle near the top edge;
  // another window size means choosing them again.
  UiHarness ui{480, 600};
  // Declared before toasts, which takes a reference to it when constructed.
  async::QtExecutor ex;
  ToastQueue toasts{ex, [] { return false; }};
  DialogHostVm host;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(l10n::AppLocale::en);
  ManualCalls<std::vector<PlanOffer>, std::int64_t> fetchPlans;
  // The arguments are plan key, pay way key as text, code and generation, for example ("m", "5",
  // "SAVE2026", 2).
  ManualCalls<business::CouponPrice, std::string, std::string, std::string, std::int64_t> verify;
  // The third argument is the discount code, an optional because an order can be placed without
  // one.
  ManualCalls<business::PayCheckout, std::string, std::string, std::optional<std::string>,
              std::int64_t>
      pay;
  ManualCalls<PayAwaitOutcome, std::int64_t, std::string, std::string> present;
  ManualCalls<business::PaymentRecordPage, std::int64_t, std::int64_t> fetchMine;
  ManualCalls<business::PayCheckout, std::string, std::int64_t> repay;
};

TEST_F(PremiumUiTest, ThePlansSheetInBothThemesAndLanguages) {
  for (const auto& [dark, locale] :
       {std::pair{false, l10n::AppLocale::en}, std::pair{true, l10n::AppLocale::zhCn}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    async::Task<std::optional<bool>> sheet = showPremiumSheet(storeDeps(), host);
    // calls holds only unanswered requests, so this is true again in the second pass although
    // count has grown to 2.
    ASSERT_TRUE(ui.waitFor([&] { return fetchPlans.calls.size() == 1; }));
    EXPECT_EQ(std::get<0>(fetchPlans.last()), 2);
    // The request is still open here, which keeps the sheet in its loading state for the picture.
    ui.settle();
    ui.screenshot(shot("premium_sheet_loading", dark, locale));
    fetchPlans.answer(offers());
    ASSERT_TRUE(ui.waitForItem("premium_plan:y"));
    ASSERT_TRUE(ui.waitForItem("premium_payway:6"));
    ui.settle();
    // Nothing has been clicked yet: the sheet selects a plan and a pay way by itself.
    EXPECT_TRUE(enabledState("premium_pay"));
    ui.screenshot(shot("premium_sheet", dark, locale));

    // A plan without pay ways: no chips and "Pay" disabled; the yearly plan's one chip.
    ASSERT_TRUE(ui.click("premium_plan:t"));
    // The monthly and yearly plans both have a chip with key 3. Passing through the trial and
    // waiting for the chip to vanish ensures that the later wait finds the yearly plan's chip, not
    // a leftover.
    ASSERT_TRUE(ui.waitFor([&] { return ui.find("premium_payway:3") == nullptr; }));
    EXPECT_FALSE(enabledState("premium_pay"));
    ASSERT_TRUE(ui.click("premium_plan:y"));
    ASSERT_TRUE(ui.waitForItem("premium_payway:3"));
    EXPECT_TRUE(enabledState("premium_pay"));
    ui.screenshot(shot("premium_sheet_yearly", dark, locale));

    // Dismissed by a tap above the sheet: none.
    QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(240, 40));
    // Closing takes a few event loop turns, and result() may be read only once the task is done.
    ASSERT_TRUE(ui.waitFor([&] { return sheet.done(); }));
    EXPECT_EQ(sheet.result(), std::nullopt);
  }
}

// The first request fails and "Refresh" sends a second, which comes back empty. The sheet is still
// open at the end and is closed by the fixture's destructor.
TEST_F(PremiumUiTest, AFailedLoadOffersRefresh) {
  ASSERT_NO_FATAL_FAILURE(show(false, l10n::AppLocale::en));
  async::Task<std::optional<bool>> sheet = showPremiumSheet(storeDeps(), host);
  ASSERT_TRUE(ui.waitFor([&] { return fetchPlans.calls.size() == 1; }));
  fetchPlans.fail(business::ApiException("http_502", ""));
  ASSERT_TRUE(ui.waitForItem("premium_refresh"));
  EXPECT_FALSE(enabledState("premium_pay"));
  ui.screenshot("premium_sheet_failed_light_en");
  ASSERT_TRUE(ui.click("premium_refresh"));
  // fail() removed the first request from the queue, so a size of 1 can only be the retry.
  ASSERT_TRUE(ui.waitFor([&] { return fetchPlans.calls.size() == 1; }));
  // The vector's type is spelled out because answer() deduces its parameters and cannot do so from
  // a bare {}.
  fetchPlans.answer(std::vector<PlanOffer>{});
  ui.settle();
  EXPECT_FALSE(ui.find("premium_refresh"));
  EXPECT_TRUE(toasts.shown().value().empty());
}

TEST_F(PremiumUiTest, OrderConfirmationWithADiscountCodeThenAPaidOrderClosesTheSheet) {
  // The pairs are the reverse of those in the plans sheet test, so the two tests together use all
  // four combinations of theme and language.
  for (const auto& [dark, locale] :
       {std::pair{true, l10n::AppLocale::en}, std::pair{false, l10n::AppLocale::zhCn}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    async::Task<std::optional<bool>> sheet = showPremiumSheet(storeDeps(), host);
    ASSERT_TRUE(confirmWallet());
    QQuickItem* input = ui.waitForItem("order_confirm_code_input");
    ASSERT_TRUE(input);
    ui.settle();
    ui.screenshot(shot("order_confirm", dark, locale));
    // A tap outside does not close it.
    QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(240, 20));
    // There is no event to wait for when nothing should happen; settling gives a wrong close the
    // time to show before the check.
    ui.settle();
    ASSERT_TRUE(ui.find("order_confirm_pay"));
    EXPECT_EQ(ui.find("order_confirm_price")->property("text").toString(),
              QString::fromStdString(texts->labeledPrice("$9.99")));

    // A short code is refused by "Pay" without a request.
    ui.type(input, "SAVE");
    ASSERT_TRUE(ui.click("order_confirm_pay"));
    ui.settle();
    // count includes answered calls, so it proves that no order was ever sent in this pass; an
    // empty queue would not.
    EXPECT_EQ(pay.count, 0);
    EXPECT_EQ(toastTexts().back(), texts->discountCodeUnavailable());

    // The eighth character checks the code; the accepted code locks the input.
    ui.type(input, "2026");
    // Typing continues after "SAVE", which makes "SAVE2026", eight characters, and the check
    // starts without a click.
    ASSERT_TRUE(ui.waitFor([&] { return verify.calls.size() == 1; }));
    EXPECT_EQ(verify.last(), std::make_tuple(std::string("m"), std::string("5"),
                                             std::string("SAVE2026"), std::int64_t{2}));
    ui.settle();
    ui.screenshot(shot("order_confirm_checking", dark, locale));
    ASSERT_TRUE(ui.click("order_confirm_close"));  // busy: the close control does nothing
    ui.settle();
    EXPECT_TRUE(ui.find("order_confirm_pay"));
    business::CouponPrice discounted;
    // The price line takes this text as it is, going from $9.99 to $4.99.
    discounted.needPayPriceStr = "$4.99";
    verify.answer(discounted);
    // The cancel control marks that the answer has reached the dialog, so the price is read only
    // after it appears.
    ASSERT_TRUE(ui.waitForItem("order_confirm_cancel"));
    EXPECT_EQ(ui.find("order_confirm_price")->property("text").toString(),
              QString::fromStdString(texts->labeledPrice("$4.99")));
    ui.screenshot(shot("order_confirm_accepted", dark, locale));

    ASSERT_TRUE(ui.click("order_confirm_pay"));
    ASSERT_TRUE(ui.waitFor([&] { return pay.calls.size() == 1; }));
    EXPECT_EQ(std::get<2>(pay.last()), std::optional<std::string>("SAVE2026"));
    pay.answer(checkout("O-7", "https://pay.example/o7"));
    ASSERT_TRUE(ui.waitFor([&] { return present.calls.size() == 1; }));
    // The confirmation closes as soon as the order exists, while the sheet below stays open until
    // the payment's outcome is known.
    EXPECT_FALSE(ui.find("order_confirm_pay"));
    EXPECT_FALSE(enabledState("premium_pay"));  // busy until the payment ends
    present.answer(PayAwaitOutcome::paid);
    ASSERT_TRUE(ui.waitFor([&] { return sheet.done(); }));
    EXPECT_EQ(sheet.result(), std::optional<bool>(true));
    // A finished task does not mean that the popup's items are gone, so their removal is awaited
    // separately.
    ASSERT_TRUE(ui.waitFor([&] { return ui.find("premium_sheet") == nullptr; }));
    // The next pass again expects a count of 0 after the short code.
    pay.count = 0;
  }
}

// The states without rows, and the order while it is being placed, in every look.
TEST_F(PremiumUiTest, EmptyFailedAndPlacingInEveryLook) {
  for (const testing::UiLook& look : testing::kUiLooks) {
    // Adds the look to every failure message in this pass, since the same lines run for each look.
    SCOPED_TRACE(look.suffix().toStdString());
    const l10n::AppLocale locale =
        std::string(look.locale) == "zhCn" ? l10n::AppLocale::zhCn : l10n::AppLocale::en;
    ASSERT_NO_FATAL_FAILURE(show(look.dark, locale));

    // A plan list that comes back empty: "No data yet", and "Pay" stays off.
    async::Task<std::optional<bool>> empty = showPremiumSheet(storeDeps(), host);
    ASSERT_TRUE(ui.waitFor([&] { return fetchPlans.calls.size() == 1; }));
    fetchPlans.answer(std::vector<PlanOffer>{});
    QQuickItem* noData = ui.waitForItem("premium_no_data");
    ASSERT_TRUE(noData);
    EXPECT_EQ(noData->property("text").toString(), QString::fromStdString(texts->noData()));
    EXPECT_FALSE(enabledState("premium_pay"));
    ui.screenshot("premium_sheet_empty_" + look.suffix());
    // Each state closes its dialog and waits for the task, so the next one opens on an empty host
    // and finds no items left from this one.
    host.closeAll();
    ASSERT_TRUE(ui.waitFor([&] { return empty.done(); }));

    // The order being placed: the confirmation's button is busy until the service answers.
    async::Task<std::optional<bool>> sheet = showPremiumSheet(storeDeps(), host);
    ASSERT_TRUE(confirmWallet());
    ASSERT_TRUE(ui.waitForItem("order_confirm_pay"));
    ASSERT_TRUE(ui.click("order_confirm_pay"));
    ASSERT_TRUE(ui.waitFor([&] { return pay.calls.size() == 1; }));
    ui.settle();
    ui.screenshot("order_confirm_placing_" + look.suffix());
    // Failing the call also takes it out of the queue; left there, the next look would wait for a
    // size of 1 and find 2.
    pay.fail(business::ApiException("http_502", ""));
    ui.settle();
    host.closeAll();
    ASSERT_TRUE(ui.waitFor([&] { return sheet.done(); }));
    pay.count = 0;

    // Payment records: none at all, then a first load that fails.
    async::Task<void> records = showPaymentRecordsDialog(recordsDeps(), host);
    ASSERT_TRUE(ui.waitFor([&] { return fetchMine.calls.size() == 1; }));
    fetchMine.answer(business::PaymentRecordPage{});
    ASSERT_TRUE(ui.waitForItem("shell_paged_empty"));
    ui.screenshot("payment_records_empty_" + look.suffix());
    host.closeAll();
    ASSERT_TRUE(ui.waitFor([&] { return records.done(); }));
    // A new dialog is needed for the failure to hit a first load, when there are no rows to keep
    // showing.
    async::Task<void> failing = showPaymentRecordsDialog(recordsDeps(), host);
    ASSERT_TRUE(ui.waitFor([&] { return fetchMine.calls.size() == 1; }));
    fetchMine.fail(business::ApiException("http_502", ""));
    ASSERT_TRUE(ui.waitForItem("shell_paged_reload"));
    ui.screenshot("payment_records_failed_" + look.suffix());
    host.closeAll();
    ASSERT_TRUE(ui.waitFor([&] { return failing.done(); }));
    toasts.dismissAll();
  }
}

// Long plan and pay way texts: the dialog stays inside the window with "Pay" in view, and the
// lines between scroll (with the mouse on the scroll bar: a wheel does not reach a dialog over
// the sheet).
TEST_F(PremiumUiTest, OrderConfirmationWithLongTextsKeepsPayInView) {
  for (const auto& [dark, locale] :
       {std::pair{false, l10n::AppLocale::en}, std::pair{true, l10n::AppLocale::zhCn}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    std::vector<PlanOffer> plans = offers();
    std::string longText;
    // The phrase is 42 characters long, so this makes 2,520, far more than the 600 pixel high
    // window can show.
    for (int i = 0; i < 60; ++i) longText += "Unlimited premium access for every device ";
    // The first plan and its first pay way are the ones the sheet selects by itself, so "Pay"
    // leads straight to a confirmation with both long texts.
    plans[0].title = longText;
    plans[0].payWays[0].title = longText;
    async::Task<std::optional<bool>> sheet = showPremiumSheet(storeDeps(), host);
    ASSERT_TRUE(ui.waitFor([&] { return fetchPlans.calls.size() == 1; }));
    fetchPlans.answer(plans);
    ASSERT_TRUE(ui.waitForItem("premium_pay"));
    ui.settle();
    ASSERT_TRUE(ui.click("premium_pay"));
    ASSERT_TRUE(ui.waitForItem("order_confirm_pay"));
    ui.settle();
    QQuickItem* scroll = ui.find("order_confirm_scroll");
    ASSERT_TRUE(scroll);
    // Two steps up from the scroll area, through the popup's content; a further wrapper in the QML
    // would change the number of steps.
    QQuickItem* dialog = scroll->parentItem()->parentItem();  // the popup's own item
    const QRectF window(0, 0, ui.window().width(), ui.window().height());
    EXPECT_TRUE(window.contains(dialog->mapRectToScene(dialog->boundingRect())));
    QQuickItem* payButton = ui.find("order_confirm_pay");
    EXPECT_TRUE(window.contains(payButton->mapRectToScene(payButton->boundingRect())));
    // Fatal, because without overflow the drag below would prove nothing.
    ASSERT_GT(scroll->property("contentHeight").toReal(), scroll->height());
    ui.screenshot(shot("order_confirm_long", dark, locale));

    // Dragging the scroll bar to its end brings the code input into view.
    QQuickItem* bar = ui.find("order_confirm_scrollbar");
    ASSERT_TRUE(bar);
    const QPoint from = bar->mapToScene(QPointF(bar->width() / 2, 4)).toPoint();
    // The drag ends 40 pixels below the bar, so it is longer than any travel the handle can have:
    // on a bar 200 high it runs from 4 to 240, which is 236.
    const QPoint to = bar->mapToScene(QPointF(bar->width() / 2, bar->height() + 40)).toPoint();
    QTest::mousePress(&ui.window(), Qt::LeftButton, {}, from);
    // A drag is recognised from intermediate moves, so a single jump would not do. Multiplying
    // before dividing puts the tenth step exactly on the end point.
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(&ui.window(), from + (to - from) * i / 10, 10);
    QTest::mouseRelease(&ui.window(), Qt::LeftButton, {}, to);
    ui.settle();
    QQuickItem* code = ui.find("order_confirm_code");
    // Both rectangles are in scene coordinates, and contains() asks for the whole code item, not
    // just a part of it.
    const QRectF visible = scroll->mapRectToScene(scroll->boundingRect());
    EXPECT_TRUE(visible.contains(code->mapRectToScene(code->boundingRect())));
    ui.screenshot(shot("order_confirm_long_end", dark, locale));

    ASSERT_TRUE(ui.click("order_confirm_pay"));
    ASSERT_TRUE(ui.waitFor([&] { return pay.calls.size() == 1; }));
    // A plain runtime_error instead of an ApiException: a failure that did not come from the
    // service's own error type.
    pay.fail(std::make_exception_ptr(std::runtime_error("declined")));
    ui.settle();
    pay.count = 0;
  }
}

business::PaymentRecord row(std::int64_t status, std::string code, std::string amount,
                            std::string message = "", std::string way = "Card") {
  business::PaymentRecord r;
  r.status = status;
  r.orderCode = std::move(code);
  r.amount = std::move(amount);
  r.statusMsg = std::move(message);
  // The time follows from the status: 1 gives day 02 and minute 21, 9 gives day 01 and minute 29.
  // The remainders keep both parts to one digit, so the text stays well formed.
  r.time = "2026-12-0" + std::to_string(status % 9 + 1) + " 10:2" + std::to_string(status % 10);
  r.payWay = std::move(way);
  return r;
}

// Besides one row per status there are two variants: a status 1 row whose message is only spaces,
// and a status 2 row with a message of its own and no pay way.
business::PaymentRecordPage everyStatus() {
  business::PaymentRecordPage page;
  page.rows = {
      row(1, "KX20261219000101", "$9.99"),  row(1, "KX20261219000102", "$59.99", "   "),
      row(2, "KX20261218000201", "$9.99"),  row(2, "KX20261218000202", "$9.99", "Refunded", ""),
      row(3, "KX20261217000301", "$1.99"),  row(5, "KX20261216000501", "$9.99"),
      row(6, "KX20261215000601", "$59.99"), row(9, "KX20261214000901", "$9.99")};
  // More than the eight rows given, so that there is a next page to ask for.
  page.total = 28;
  page.currentPage = 1;
  return page;
}

TEST_F(PremiumUiTest, PaymentRecordsOfEveryStatusAndOnePaymentAtATime) {
  for (const auto& [dark, locale] :
       {std::pair{false, l10n::AppLocale::en}, std::pair{true, l10n::AppLocale::zhCn}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    async::Task<void> dialog = showPaymentRecordsDialog(recordsDeps(), host);
    ASSERT_TRUE(ui.waitFor([&] { return fetchMine.calls.size() == 1; }));
    EXPECT_EQ(fetchMine.last(), std::make_tuple(std::int64_t{1}, std::int64_t{2}));
    fetchMine.answer(everyStatus());
    ASSERT_TRUE(ui.waitForItem("payment_record_pay:KX20261219000101"));
    ui.settle();
    ui.screenshot(shot("payment_records", dark, locale));
    // The rest of the statuses, further down the list.
    for (int part : {1, 2}) {
      // Asks for 330 and then 660; scrollRecords() stops at the end of the list if that comes
      // sooner.
      ASSERT_TRUE(scrollRecords(part * 330.0));
      ui.screenshot(
          shot(part == 1 ? "payment_records_middle" : "payment_records_end", dark, locale));
    }
    // A list view may drop rows that are out of sight, so the top ones are brought back before
    // they are looked up by order code.
    ASSERT_TRUE(scrollRecords(0));

    // Returns the text and the colour as "#rrggbb". A missing row gives two empty strings, so the
    // comparison fails instead of crashing.
    auto statusOf = [&](const char* code) {
      QQuickItem* s = ui.find(QString("payment_record_status:") + code);
      return s ? std::make_pair(s->property("text").toString(),
                                s->property("color").value<QColor>().name())
               : std::make_pair(QString(), QString());
    };
    const QString pending = QString::fromStdString(texts->payment().pending());
    // The message of three spaces counts as none, so the standard pending text is shown.
    EXPECT_EQ(statusOf("KX20261219000102"), std::make_pair(pending, QString("#34c759")));
    EXPECT_EQ(statusOf("KX20261218000202"),
              std::make_pair(QString("Refunded"), QString("#9e9e9e")));
    // Status 5 has the same text as status 1 and differs only in colour.
    EXPECT_EQ(statusOf("KX20261216000501"), std::make_pair(pending, QString("#00c4d1")));
    // The status checks above found both rows, so a missing button here means that these statuses
    // cannot be paid.
    EXPECT_FALSE(ui.find("payment_record_pay:KX20261218000202"));
    EXPECT_FALSE(ui.find("payment_record_pay:KX20261216000501"));

    // While one record's payment starts, only it shows the busy dots and no "Pay" works.
    ASSERT_TRUE(ui.click("payment_record_pay:KX20261219000101"));
    ASSERT_TRUE(ui.waitFor([&] { return repay.calls.size() == 1; }));
    ASSERT_TRUE(ui.waitForItem("payment_record_busy:KX20261219000101"));
    EXPECT_FALSE(ui.find("payment_record_busy:KX20261219000102"));
    ui.screenshot(shot("payment_records_paying", dark, locale));
    ASSERT_TRUE(ui.click("payment_record_pay:KX20261219000102"));
    ui.settle();
    // The second click must not even queue a request, hence the total count after settling.
    EXPECT_EQ(repay.count, 1);

    repay.answer(checkout("N-1", "https://pay.example/n1"));
    ASSERT_TRUE(ui.waitFor([&] { return present.calls.size() == 1; }));
    present.answer(PayAwaitOutcome::abandoned);
    ASSERT_TRUE(ui.waitFor([&] { return !toasts.shown().value().empty(); }));
    EXPECT_EQ(toastTexts().back(), texts->orderCheck().abandoned());
    ASSERT_TRUE(ui.waitFor([&] { return !ui.find("payment_record_busy:KX20261219000101"); }));
    // An abandoned payment leaves the records open, unlike the unpaidDismissed outcome further
    // down.
    EXPECT_FALSE(dialog.done());

    // "Next" asks for page 2; the next payment's unconfirmed outcome closes the records.
    ASSERT_TRUE(ui.click("shell_page_next"));
    ASSERT_TRUE(ui.waitFor([&] { return fetchMine.calls.size() == 1; }));
    EXPECT_EQ(std::get<0>(fetchMine.last()), 2);
    // Page 2 gets the same rows, so the order codes used before are valid again.
    fetchMine.answer(everyStatus());
    ASSERT_TRUE(ui.waitForItem("payment_record_pay:KX20261219000102"));
    // This is the button that was refused above; it works now because the first payment has ended.
    ASSERT_TRUE(ui.click("payment_record_pay:KX20261219000102"));
    ASSERT_TRUE(ui.waitFor([&] { return repay.calls.size() == 1; }));
    repay.answer(checkout("N-2", "https://pay.example/n2"));
    ASSERT_TRUE(ui.waitFor([&] { return present.calls.size() == 1; }));
    present.answer(PayAwaitOutcome::unpaidDismissed);
    ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }));
    ASSERT_TRUE(ui.waitFor([&] { return ui.find("payment_records") == nullptr; }));
    // The next pass expects exactly one repay after its two clicks.
    repay.count = 0;
  }
}

}  // namespace
}  // namespace korvix::screens
