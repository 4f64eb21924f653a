// Resident memory of the app while its dialogs are opened and closed, one at a time, as a user
// does it: the app's real entry (offscreen, software rendering, the service answered in process),
// ten rounds in one run of the fourteen dialogs a user reaches from the home page and the drawer,
// each opened by a click and closed by the escape key or its own button. A round begins as a
// guest (sign-in, register, forgotten password, network recovery, the drawer), signs in through
// the dialog, opens the signed-in user's dialogs and the premium sheet, and ends by logging out
// through its confirmation, which makes the app a guest again. The first round is the warm-up (it
// compiles each dialog's QML); the figure is the growth from the end of the first round to the end
// of the tenth (goal: under 5 MiB): the app against itself one round in.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/testing/visible_item.h"
#include "bench/common/app_start.h"
#include "bench/common/resident.h"

using korvix::bench::residentKib;

namespace {

using korvix::screens::testing::findVisible;

std::string pathOf(const korvix::business::ApiHttpRequest& r) {
  std::string p = r.uri;
  if (const auto v1 = p.find("/v1/"); v1 != std::string::npos) p = p.substr(v1 + 4);
  if (const auto q = p.find('?'); q != std::string::npos) p.resize(q);
  return p;
}

// The service as a user meets it: a guest at start and after signing out, the user after
// signing in, no plans, empty lists and pages everywhere else.
korvix::business::FakeRequestSender::Reply answer(const korvix::business::ApiHttpRequest& r) {
  using korvix::business::FakeRequestSender;
  static bool signedIn = false;
  const std::string path = pathOf(r);
  auto user = [](const std::string& email, const std::string& token) {
    return R"({"uid":"u-1","email":")" + email + R"(","token":")" + token +
           R"(","allow_connect":1,"invite_code":"KX12"})";
  };
  if (path == "device/init" || path == "user/signout") {
    signedIn = false;
    return FakeRequestSender::ok(R"({"user_info":)" + user("", "guest-1") +
                                 R"(,"contact":{"email":"help@example.test","telegram":"@help"}})");
  }
  if (path == "user/signin") {
    signedIn = true;
    return FakeRequestSender::ok(R"({"user_info":)" + user("a@example.test", "user-1") + "}");
  }
  if (path == "user/info") return FakeRequestSender::ok(user(signedIn ? "a@example.test" : "", ""));
  if (path == "plans") return FakeRequestSender::ok("[]");
  return FakeRequestSender::ok(R"({"rows":[],"list":[],"total":0,"current_page":1})");
}

// One user action: click an item (waiting for it to show), wait for one to show, press escape,
// tap the barrier above a bottom sheet, or wait until an item has gone.
struct Action {
  enum Kind { click, shown, type, escape, barrier, gone } kind;
  QString name;  // the item; for `type`, the text
};

// Signs in through the drawer's sign-in dialog.
std::vector<Action> signIn() {
  using A = Action;
  return {{A::click, "home_menu"},      {A::click, "drawer_sign_in"},   {A::click, "sign_in_email"},
          {A::type, "a@example.test"},  {A::click, "sign_in_password"}, {A::type, "secret-pass-1"},
          {A::click, "sign_in_submit"}, {A::gone, "sign_in_submit"}};
}

// A dialog of the signed-in drawer: its entry, then its close button.
std::vector<Action> fromDrawer(const char* entry, const char* close) {
  using A = Action;
  return {{A::click, "home_menu"}, {A::click, entry}, {A::click, close}, {A::gone, close}};
}

// The dialogs a user opens, each as the clicks that open it and the way it is closed: first
// those of a guest, then (after signing in) those of the signed-in user.
std::vector<std::vector<Action>> guestDialogs() {
  using A = Action;
  return {
      {{A::click, "home_menu"},
       {A::click, "drawer_sign_in"},
       {A::click, "sign_in_email"},
       {A::click, "sign_in_close"},
       {A::gone, "sign_in_email"}},
      {{A::click, "home_menu"},
       {A::click, "drawer_sign_in"},
       {A::click, "sign_in_create_account"},
       {A::click, "register_close"},
       {A::click, "sign_in_close"},
       {A::gone, "sign_in_close"}},
      {{A::click, "home_menu"},
       {A::click, "drawer_sign_in"},
       {A::click, "sign_in_forgot_password"},
       {A::click, "forget_password_close"},
       {A::click, "sign_in_close"},
       {A::gone, "sign_in_close"}},
      {{A::click, "home_menu"},
       {A::click, "drawer_recover_network"},
       {A::click, "network_recovery_cancel"},
       {A::gone, "network_recovery_cancel"}},
      {{A::click, "home_menu"},
       {A::shown, "drawer_recover_network"},
       {A::escape, {}},
       {A::gone, "drawer_recover_network"}},
  };
}

std::vector<std::vector<Action>> userDialogs() {
  // The premium sheet first: the bar it opens from lies where toasts show.
  return {
      {{Action::click, "home_premium_bar"},
       {Action::shown, "premium_pay"},
       {Action::barrier, {}},
       {Action::gone, "premium_pay"}},
      fromDrawer("drawer_notification", "notification_list_close"),
      fromDrawer("drawer_change_password", "change_password_close"),
      fromDrawer("drawer_invitations", "invitation_list_close"),
      fromDrawer("drawer_devices", "device_management_close"),
      fromDrawer("drawer_payment_records", "payment_records_close"),
      fromDrawer("drawer_feedback", "feedback_close"),
      fromDrawer("drawer_contact", "contact_close"),
      fromDrawer("drawer_version_info", "version_info_close"),
  };
}

// Logs out through the drawer's confirmation: the app is a guest again.
std::vector<Action> logOut() {
  using A = Action;
  return {{A::click, "home_menu"},
          {A::click, "drawer_log_out"},
          {A::click, "logout_confirm_confirm"},
          {A::gone, "logout_confirm_confirm"},
          {A::shown, "home_premium_bar"}};
}

// One round: the guest's dialogs, signing in, the user's, logging out.
std::vector<std::vector<Action>> oneRound() {
  std::vector<std::vector<Action>> all = guestDialogs();
  all.push_back(signIn());
  for (auto& d : userDialogs()) all.push_back(std::move(d));
  all.push_back(logOut());
  return all;
}

// Runs `rounds` rounds of every dialog in the app's own loop and answers the resident memory
// after the first and after the last round, in KiB.
std::pair<long, long> runRounds(int rounds) {
  korvix::bench::BenchApp app;
  app.service.script = answer;
  app.start();
  const auto& instance = app.instance;
  if (!instance) return {0, 0};
  QQuickWindow* window = nullptr;
  QElapsedTimer since;
  since.start();
  // The script: wait for the home page, then the rounds, then read the memory.
  const std::vector<std::vector<Action>> script = oneRound();
  int round = 0;
  std::size_t dialog = 0, step = 0;
  long afterFirst = 0, afterLast = 0;
  bool started = false;
  int pendingEscapes = 0;
  QTimer ticker;
  ticker.setInterval(5);
  auto advance = [&] {
    ++step;
    since.restart();
    if (step < script[dialog].size()) return;
    step = 0;
    // Whatever is still open (a dialog that a link opened over another) closes too.
    pendingEscapes = 2;
    if (++dialog < script.size()) return;
    dialog = 0;
    ++round;
  };
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (window == nullptr) {
      window = instance->rootWindow();
      if (window == nullptr) return;
      window->show();
    }
    QQuickItem* root = window->contentItem();
    if (!started) {
      if (findVisible(root, "home_page") == nullptr || since.elapsed() < 1500) return;
      started = true;
      since.restart();
      if (qEnvironmentVariableIsSet("KORVIX_BENCH_DUMP")) {
        std::function<void(QQuickItem*, int)> dump = [&](QQuickItem* it, int depth) {
          if (!it->objectName().isEmpty())
            std::fprintf(stderr, "%*s%s %d\n", depth, "",
                         it->objectName().toLocal8Bit().constData(), it->isVisible());
          for (QQuickItem* c : it->childItems()) dump(c, depth + 1);
        };
        dump(root, 0);
        window->grabWindow().save("/tmp/perf_dialogs_start.png");
      }
    }
    if (round == rounds) {
      afterLast = residentKib();
      ticker.stop();
      QCoreApplication::exit(0);
      return;
    }
    if (round == 1 && step == 0 && afterFirst == 0) afterFirst = residentKib();
    if (pendingEscapes > 0) {
      if (since.elapsed() < 200) return;
      QTest::keyClick(window, Qt::Key_Escape);
      --pendingEscapes;
      since.restart();
      return;
    }
    const Action& a = script[dialog][step];
    switch (a.kind) {
      case Action::shown:
      case Action::click: {
        QQuickItem* item = findVisible(root, a.name);
        if (item == nullptr || !item->window()) {
          if (since.elapsed() > 1500) {
            std::fprintf(stderr, "round %d dialog %zu: not found: %s\n", round, dialog,
                         a.name.toLocal8Bit().constData());
            if (qEnvironmentVariableIsSet("KORVIX_BENCH_DUMP"))
              window->grabWindow().save(QString("/tmp/perf_nf_%1_%2.png").arg(round).arg(dialog));
            advance();
          }
          return;
        }
        if (a.kind == Action::click) {
          const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
          QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        }
        advance();
        return;
      }
      case Action::type:
        for (const QChar ch : a.name) QTest::keyClick(window, ch.toLatin1());
        advance();
        return;
      case Action::escape:
        if (since.elapsed() < 400) return;  // the dialog's opening transition
        QTest::keyClick(window, Qt::Key_Escape);
        advance();
        return;
      case Action::barrier:
        if (since.elapsed() < 400) return;  // the sheet's opening transition
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, 60));
        advance();
        return;
      case Action::gone:
        if (findVisible(root, a.name) != nullptr && since.elapsed() < 3000) return;
        if (since.elapsed() < 150) return;  // the closing transition
        advance();
        return;
    }
  });
  ticker.start();
  QCoreApplication::exec();
  return {afterFirst, afterLast};
}

void BM_DialogRounds(benchmark::State& state) {
  std::pair<long, long> kib{0, 0};
  for (auto _ : state) kib = runRounds(10);
  const double growth = (kib.second - kib.first) / 1024.0;
  state.counters["after_first_MiB"] = kib.first / 1024.0;
  state.counters["after_last_MiB"] = kib.second / 1024.0;
  state.counters["growth_MiB"] = growth;
  std::printf(
      "14 dialogs, 10 rounds: %.1f MiB after the first round, %.1f MiB after the tenth, growth "
      "%.2f MiB (goal < 5 MiB)\n",
      kib.first / 1024.0, kib.second / 1024.0, growth);
}
BENCHMARK(BM_DialogRounds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("com.korvixvpn"));
  QApplication::setApplicationName(QStringLiteral("Korvix"));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
