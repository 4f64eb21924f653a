// The app lab's driver: a library preloaded into the program under measurement (the `Korvix`
// host program, or the bare Qt Quick window beside it) that plays one user scenario and prints
// its figures as "BENCH key=value" lines to the file named by KORVIX_BENCH_OUT.
//
// Everything it does happens in turns of the program's own main loop: a 5 ms timer runs the
// scenario's steps one after the other, and each step returns to the loop at once, waiting by
// being asked again on the next turn (a step that waits for a time sleeps until then). Input
// (clicks through the window system's input path, keys and wheel turns as events of the window) is
// delivered from those turns, so it reaches the items as a user's input does, and whatever the
// program defers to a later turn of its loop (deletions above all) runs as it would for a user.
// Nothing here waits in a nested loop.
//
// KORVIX_BENCH_SCENARIO:
//   bare      the window idle: its RSS and CPU over KORVIX_BENCH_IDLE_MS after its first frame
//   idle      the home page idle (RSS, CPU), then KORVIX_BENCH_CYCLES connect/disconnect
//             cycles (click -> first frame showing the page connected), then CPU connected and
//             idle over KORVIX_BENCH_IDLE_MS, then a disconnect
//   start     start to the interactive home page (the first frame with the connect button, its
//             status and a node title shown)
//   picker    the node picker opened and its list moved to the end page by page, then scrolled
//             back: RSS, time per row, worst frame gap while loading and while scrolling
//   signin    the user KORVIX_BENCH_EMAIL / KORVIX_BENCH_PASSWORD signed in through the
//             drawer's sign-in dialog (clicks and typed keys)
//   rules     the drawer opened, its routing rules entry clicked: the time to the first frame
//             showing the routing page, and the RSS with it open
//   dialogs   KORVIX_BENCH_ROUNDS (10) rounds of the fourteen dialogs a user reaches, each
//             opened by clicks and closed as a user closes it (its close icon, Escape, a tap
//             beside a sheet, a submit); a round starts as a guest, signs in through the
//             dialog and ends by logging out through its confirmation: the RSS at the end of
//             the first and of the last round
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace {

long envLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// The process's CPU time (all threads, user + system) in milliseconds.
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Resident set in KiB, from the kernel's own view.
long rssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The resident set by kind of mapping (KORVIX_BENCH_RSS_PARTS=1): the heaps (the main one and
// the threads' arenas are anonymous), file mappings, and the rest, for finding what grows.
void printRssParts(std::FILE* out, const char* when) {
  if (const char* v = std::getenv("KORVIX_BENCH_RSS_PARTS"); v == nullptr || *v != '1') return;
  std::ifstream maps("/proc/self/smaps");
  std::string line, name;
  std::map<std::string, long> parts;
  while (std::getline(maps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty())
        name = "[anon]";
      else if (name[0] == '/')
        name = name.substr(name.rfind('/') + 1);
    } else if (line.rfind("Rss:", 0) == 0) {
      parts[name] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  std::vector<std::pair<long, std::string>> big;
  for (const auto& [n, kib] : parts) big.emplace_back(kib, n);
  std::sort(big.rbegin(), big.rend());
  const struct mallinfo2 heap = mallinfo2();
  std::fprintf(out, "BENCH_RSS %s malloc in_use %zu kB free %zu kB mapped %zu kB arenas %zu\n",
               when, heap.uordblks / 1024, heap.fordblks / 1024, heap.hblkhd / 1024,
               heap.arena / 1024);
  for (std::size_t i = 0; i < big.size() && i < 12; ++i) {
    std::fprintf(out, "BENCH_RSS %s %s %ld kB\n", when, big[i].second.c_str(), big[i].first);
  }
  std::fflush(out);
}

// Milliseconds since the process started (its start time in the kernel's clock ticks).
double sinceProcessStartMs() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i) {
  }
  const double startTicks = std::strtod(f.c_str(), nullptr);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (now.tv_sec + now.tv_nsec / 1e9) * 1e3 - startTicks * 1e3 / sysconf(_SC_CLK_TCK);
}

QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Shown: visible all the way up and inside the window.
bool shown(QQuickItem* item) {
  if (item == nullptr || !item->isVisible() || item->window() == nullptr) return false;
  for (QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
    if (p->opacity() <= 0) return false;
  }
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  return c.x() >= 0 && c.y() >= 0 && c.x() < item->window()->width() &&
         c.y() < item->window()->height();
}

class Driver : public QObject {
 public:
  using Step = std::function<bool()>;  // true once it is done

  Driver() {
    out_ = std::fopen(
        std::getenv("KORVIX_BENCH_OUT") ? std::getenv("KORVIX_BENCH_OUT") : "/dev/stderr", "a");
    scenario_ = std::getenv("KORVIX_BENCH_SCENARIO") ? std::getenv("KORVIX_BENCH_SCENARIO") : "";
    idleMs_ = envLong("KORVIX_BENCH_IDLE_MS", 30000);
    tick_.setSingleShot(true);
    connect(&tick_, &QTimer::timeout, this, [this] {
      sleepMs_ = kTurnMs;
      turn();
      tick_.start(sleepMs_);
    });
    tick_.start(kTurnMs);
  }

 private:
  void print(const std::string& key, double value) {
    std::fprintf(out_, "BENCH %s=%.3f\n", key.c_str(), value);
    std::fflush(out_);
  }
  void fail(const std::string& why) {
    QQuickItem* status = item("home_connect_status");
    QQuickItem* list = item("node_list");
    std::fprintf(out_,
                 "BENCH_FAIL %s (connect button \"%s\", status \"%s\"; node list %s: %d rows, "
                 "at its end %d, y %.1f of %.1f, origin %.1f, height %.1f, moving %d)\n",
                 why.c_str(), connectPicture().toUtf8().constData(),
                 status ? status->property("text").toString().toUtf8().constData() : "",
                 list ? "open" : "closed", list ? list->property("count").toInt() : 0,
                 list ? list->property("atYEnd").toBool() : 0,
                 list ? list->property("contentY").toDouble() : 0.0,
                 list ? list->property("contentHeight").toDouble() : 0.0,
                 list ? list->property("originY").toDouble() : 0.0,
                 list ? list->property("height").toDouble() : 0.0,
                 list ? list->property("moving").toBool() : 0);
    std::fflush(out_);
    std::_Exit(3);
  }

  void turn() {
    if (window_ == nullptr) {
      for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (auto* q = qobject_cast<QQuickWindow*>(w)) {
          window_ = q;
          // The driver belongs to the program under measurement alone: the helper and the core
          // it starts later must not load it too (each of the core's checks would then load Qt
          // as well, which no user's does), so the preload leaves the environment they inherit.
          ::unsetenv("LD_PRELOAD");
          // Frames are counted where they are swapped; the software renderer swaps on this
          // thread, the threaded one on its render thread (the counts are atomic enough for
          // one writer).
          QObject::connect(
              q, &QQuickWindow::frameSwapped, this, [this] { onFrame(); }, Qt::DirectConnection);
          plan();
          break;
        }
      }
      if (window_ == nullptr) return;
    }
    if (deadline_.isValid() && deadline_.hasExpired(stepLimitMs_)) {
      fail("step " + std::to_string(stepNo_) + " of " + scenario_ + " did not finish" +
           (waiting_.empty() ? std::string() : " (waiting for " + waiting_ + ")"));
      return;
    }
    while (!steps_.empty()) {
      if (!steps_.front()()) return;
      steps_.pop_front();
      ++stepNo_;
      waiting_.clear();
      if (trace_) {
        std::fprintf(out_, "BENCH_TRACE step %d done at %.0f ms\n", stepNo_ - 1,
                     clock_.nsecsElapsed() / 1e6);
        std::fflush(out_);
      }
      deadline_.start();
    }
  }

  void onFrame() {
    const qint64 now = clock_.nsecsElapsed();
    ++frames_;
    // The frame gap: from an input step to the frame that shows it (a step that changed nothing
    // draws no frame and counts for nothing).
    if (stepPending_ && gapWatch_) worstGapNs_ = std::max(worstGapNs_, now - stepAtNs_);
    stepPending_ = false;
    lastFrameNs_ = now;
    if (frameWanted_) {
      frameWanted_ = false;
      frameAtNs_ = now;
    }
  }

  QQuickItem* item(const char* name) {
    return window_ ? findItem(window_->contentItem(), QString::fromLatin1(name)) : nullptr;
  }

  // A click of the left button at an item's centre, through the window system's input path (as
  // the platform hands a user's click to the program), from this turn of the main loop.
  void click(QQuickItem* it) {
    const QPointF at = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }

  // One turn of the mouse wheel over an item (negative: towards the end of a list).
  void wheel(QQuickItem* it, int dy) {
    stepAtNs_ = clock_.nsecsElapsed();
    stepPending_ = true;
    const QPointF at = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    const QPointF global = window_->mapToGlobal(at.toPoint());
    QWheelEvent e(at, global, QPoint(0, dy), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // A time of its own, as the window system stamps a user's wheel: the list's wheel
    // scrolling goes by the time between turns.
    e.setTimestamp(static_cast<quint64>(clock_.elapsed()));
    QCoreApplication::sendEvent(window_, &e);
  }

  // Steps that wait.
  // The driver sleeps through it: no turns of its own disturb an idle measurement.
  Step waitMs(long ms) {
    auto t = std::make_shared<QElapsedTimer>();
    return [this, t, ms] {
      if (!t->isValid()) t->start();
      if (t->hasExpired(ms)) return true;
      sleepMs_ = static_cast<int>(std::max<qint64>(kTurnMs, ms - t->elapsed()));
      return false;
    };
  }
  Step waitFor(std::function<bool()> test) {
    return [test] { return test(); };
  }
  // Waits for the first frame swapped after this step begins.
  Step nextFrame() {
    auto asked = std::make_shared<bool>(false);
    return [this, asked] {
      if (!*asked) {
        *asked = true;
        frameWanted_ = true;
        window_->update();
        return false;
      }
      return !frameWanted_;
    };
  }

  // CPU and frames over `ms` of idling, as key_cpu_pct and key_frames_per_s.
  void measureIdle(const std::string& key, long ms) {
    auto begin = std::make_shared<std::pair<double, long>>();
    auto t = std::make_shared<QElapsedTimer>();
    steps_.push_back([this, begin, t] {
      *begin = {cpuMs(), frames_.load()};
      t->start();
      return true;
    });
    steps_.push_back(waitMs(ms));
    steps_.push_back([this, key, begin, t] {
      const double wall = static_cast<double>(t->elapsed());
      print(key + "_cpu_pct", (cpuMs() - begin->first) * 100.0 / wall);
      print(key + "_frames_per_s", (frames_.load() - begin->second) * 1000.0 / wall);
      print(key + "_rss_kib", static_cast<double>(rssKib()));
      return true;
    });
  }

  bool homeInteractive() {
    QQuickItem* c = item("home_connect");
    QQuickItem* status = item("home_connect_status");
    QQuickItem* chip = item("home_node_chip");
    return shown(c) && c->isEnabled() && shown(status) &&
           !status->property("text").toString().isEmpty() && shown(chip) &&
           chip->property("Accessible.name").toString() != "node_chip";
  }
  // Disconnected and settled: the button shows its idle picture and takes clicks again.
  bool disconnected() {
    QQuickItem* c = item("home_connect");
    return c != nullptr && c->isEnabled() && c->property("picture").toString() == "default";
  }
  QString connectPicture() {
    QQuickItem* c = item("home_connect");
    return c ? c->property("picture").toString() : QString();
  }

  void plan() {
    clock_.start();
    deadline_.start();
    if (scenario_ == "bare") {
      steps_.push_back(nextFrame());
      steps_.push_back([this] {
        print("first_frame_ms", sinceProcessStartMs());
        return true;
      });
      steps_.push_back(waitMs(1500));
      steps_.push_back([this] {
        print("rss_kib", static_cast<double>(rssKib()));
        return true;
      });
      measureIdle("bare", idleMs_);
    } else if (scenario_ == "start") {
      steps_.push_back(waitFor([this] { return homeInteractive(); }));
      steps_.push_back(nextFrame());
      steps_.push_back([this] {
        print("interactive_ms", sinceProcessStartMs());
        return true;
      });
    } else if (scenario_ == "idle") {
      planIdle();
    } else if (scenario_ == "picker") {
      planPicker();
    } else if (scenario_ == "signin") {
      planSignIn();
    } else if (scenario_ == "rules") {
      planRules();
    } else if (scenario_ == "dialogs") {
      planDialogs();
    } else {
      fail("unknown scenario '" + scenario_ + "'");
      return;
    }
    steps_.push_back([this] {
      std::fprintf(out_, "BENCH_DONE\n");
      std::fflush(out_);
      std::_Exit(0);
      return true;
    });
  }

  void planIdle() {
    stepLimitMs_ = idleMs_ + 60000;
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
    steps_.push_back(waitMs(3000));
    steps_.push_back([this] {
      print("home_rss_kib", static_cast<double>(rssKib()));
      return true;
    });
    measureIdle("home", idleMs_);
    const long cycles = envLong("KORVIX_BENCH_CYCLES", 5);
    for (long i = 0; i < cycles; ++i) {
      auto clicked = std::make_shared<qint64>(0);
      steps_.push_back(waitMs(i == 0 ? 0 : envLong("KORVIX_BENCH_GAP_MS", 1500)));
      steps_.push_back([this, clicked] {
        QQuickItem* c = item("home_connect");
        if (!shown(c) || !c->isEnabled()) return false;
        *clicked = clock_.nsecsElapsed();
        click(c);
        return true;
      });
      steps_.push_back(waitFor([this] { return connectPicture() == "connected"; }));
      steps_.push_back(nextFrame());
      steps_.push_back([this, clicked, i] {
        print(i == 0 ? "first_click_connected_ms" : "click_connected_ms",
              (frameAtNs_ - *clicked) / 1e6);
        return true;
      });
      if (i + 1 == cycles) break;
      steps_.push_back(waitMs(500));
      steps_.push_back([this] {
        click(item("home_connect"));
        return true;
      });
      steps_.push_back(waitFor([this] { return disconnected(); }));
    }
    steps_.push_back(waitMs(3000));
    measureIdle("connected", idleMs_);
    steps_.push_back([this] {
      click(item("home_connect"));
      return true;
    });
    steps_.push_back(waitFor([this] { return disconnected(); }));
    steps_.push_back(waitMs(1000));
  }

  // Clicks an item once it is shown and enabled.
  Step clickWhenShown(const char* name) {
    return [this, name] {
      QQuickItem* it = item(name);
      if (!shown(it) || !it->isEnabled()) return false;
      click(it);
      return true;
    };
  }
  // Types a text into the item that has the focus, one key press and release a character.
  Step type(std::string text) {
    return [this, text] {
      for (char ch : text) {
        const QString t = QString(QChar::fromLatin1(ch));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, t);
        QCoreApplication::sendEvent(window_, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, t);
        QCoreApplication::sendEvent(window_, &release);
      }
      if (trace_) {
        QQuickItem* f = window_->activeFocusItem();
        std::fprintf(out_, "BENCH_TRACE typed into %s: \"%s\"\n",
                     f ? f->metaObject()->className() : "nothing",
                     f ? f->property("text").toString().toUtf8().constData() : "");
      }
      return true;
    };
  }

  void planSignIn() {
    const char* email = std::getenv("KORVIX_BENCH_EMAIL");
    const char* password = std::getenv("KORVIX_BENCH_PASSWORD");
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
    steps_.push_back(waitMs(1000));
    steps_.push_back(clickWhenShown("home_menu"));
    steps_.push_back(waitMs(800));  // the drawer's slide
    steps_.push_back(clickWhenShown("drawer_sign_in"));
    steps_.push_back(waitMs(600));
    steps_.push_back(clickWhenShown("sign_in_email"));
    steps_.push_back(type(email ? email : ""));
    steps_.push_back(clickWhenShown("sign_in_password"));
    steps_.push_back(type(password ? password : ""));
    steps_.push_back(waitMs(200));
    steps_.push_back(clickWhenShown("sign_in_submit"));
    steps_.push_back(waitFor([this] { return !shown(item("sign_in_submit")); }));
    // The session's writes settle before the program ends.
    steps_.push_back(waitMs(2000));
  }

  // Clicks an item once it is shown, enabled and has stood still for 120 ms (a drawer or dialog
  // that slides in is clicked where it comes to rest, as a user would).
  Step clickWhenSettled(std::string name) {
    auto since = std::make_shared<QElapsedTimer>();
    auto at = std::make_shared<QPointF>();
    return [this, name, since, at] {
      waiting_ = name;
      QQuickItem* it = item(name.c_str());
      if (!shown(it) || !it->isEnabled()) {
        since->invalidate();
        return false;
      }
      const QPointF now = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
      if (!since->isValid() || now != *at) {
        *at = now;
        since->start();
        return false;
      }
      if (!since->hasExpired(120)) return false;
      click(it);
      return true;
    };
  }
  Step whenShown(std::string name) {
    return waitFor([this, name] {
      waiting_ = name;
      return shown(item(name.c_str()));
    });
  }
  // Until the item is no longer shown, and 150 ms more for its closing transition.
  Step whenGone(std::string name) {
    auto since = std::make_shared<QElapsedTimer>();
    return [this, name, since] {
      waiting_ = name + " to close";
      if (shown(item(name.c_str()))) {
        since->invalidate();
        return false;
      }
      if (!since->isValid()) since->start();
      return since->hasExpired(150);
    };
  }
  Step key(Qt::Key k) {
    return [this, k] {
      QTest::keyClick(window_, k);
      return true;
    };
  }

  // The fourteen dialogs of one round: a guest's, then (signed in through the dialog) the
  // signed-in user's, then the log-out confirmation that makes the user a guest again.
  void planDialogRound(const char* email, const char* password) {
    auto drawer = [this] { steps_.push_back(clickWhenSettled("home_menu")); };
    // An entry of the drawer: the drawer slides away before what it opened is touched.
    auto entry = [this](const char* name) {
      steps_.push_back(clickWhenSettled(name));
      steps_.push_back(whenGone(name));
    };
    // A dialog of the drawer closed by its close icon.
    auto fromDrawer = [this, drawer, entry](const char* name, const char* close) {
      drawer();
      entry(name);
      steps_.push_back(clickWhenSettled(close));
      steps_.push_back(whenGone(close));
    };
    // Sign-in, closed by its close icon; register and forgotten password over it, each closed
    // by its own close icon.
    drawer();
    entry("drawer_sign_in");
    steps_.push_back(clickWhenSettled("sign_in_close"));
    steps_.push_back(whenGone("sign_in_close"));
    for (const auto& [link, close] :
         {std::pair{"sign_in_create_account", "register_close"},
          std::pair{"sign_in_forgot_password", "forget_password_close"}}) {
      drawer();
      entry("drawer_sign_in");
      steps_.push_back(clickWhenSettled(link));
      steps_.push_back(clickWhenSettled(close));
      steps_.push_back(whenGone(close));
      steps_.push_back(clickWhenSettled("sign_in_close"));
      steps_.push_back(whenGone("sign_in_close"));
    }
    // Network recovery, cancelled; the drawer itself, closed by Escape.
    drawer();
    entry("drawer_recover_network");
    steps_.push_back(clickWhenSettled("network_recovery_cancel"));
    steps_.push_back(whenGone("network_recovery_cancel"));
    drawer();
    steps_.push_back(whenShown("drawer_recover_network"));
    steps_.push_back(waitMs(400));
    steps_.push_back(key(Qt::Key_Escape));
    steps_.push_back(whenGone("drawer_recover_network"));
    // Signed in through the dialog's submit.
    drawer();
    entry("drawer_sign_in");
    steps_.push_back(clickWhenSettled("sign_in_email"));
    steps_.push_back(type(email ? email : ""));
    steps_.push_back(clickWhenSettled("sign_in_password"));
    steps_.push_back(type(password ? password : ""));
    steps_.push_back(clickWhenSettled("sign_in_submit"));
    steps_.push_back(whenGone("sign_in_submit"));
    // The premium sheet, closed by a tap on the barrier above it.
    steps_.push_back(clickWhenSettled("home_premium_bar"));
    steps_.push_back(whenShown("premium_pay"));
    steps_.push_back(waitMs(400));
    steps_.push_back([this] {
      QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, QPoint(window_->width() / 2, 60));
      return true;
    });
    steps_.push_back(whenGone("premium_pay"));
    fromDrawer("drawer_notification", "notification_list_close");
    fromDrawer("drawer_change_password", "change_password_close");
    fromDrawer("drawer_invitations", "invitation_list_close");
    fromDrawer("drawer_devices", "device_management_close");
    fromDrawer("drawer_payment_records", "payment_records_close");
    fromDrawer("drawer_feedback", "feedback_close");
    fromDrawer("drawer_contact", "contact_close");
    // Version information, closed by Escape.
    drawer();
    entry("drawer_version_info");
    steps_.push_back(whenShown("version_info_close"));
    steps_.push_back(waitMs(400));
    steps_.push_back(key(Qt::Key_Escape));
    steps_.push_back(whenGone("version_info_close"));
    // Logged out through the confirmation's submit.
    drawer();
    entry("drawer_log_out");
    steps_.push_back(clickWhenSettled("logout_confirm_confirm"));
    steps_.push_back(whenGone("logout_confirm_confirm"));
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
  }

  void planDialogs() {
    const char* email = std::getenv("KORVIX_BENCH_EMAIL");
    const char* password = std::getenv("KORVIX_BENCH_PASSWORD");
    const long rounds = std::max(2L, envLong("KORVIX_BENCH_ROUNDS", 10));
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
    steps_.push_back(waitMs(1500));
    auto clock = std::make_shared<QElapsedTimer>();
    for (long r = 1; r <= rounds; ++r) {
      planDialogRound(email, password);
      // The closing transitions end and what they deferred runs before the memory is read.
      steps_.push_back(waitMs(1500));
      steps_.push_back([this, r, rounds, clock] {
        if (r == 1) {
          print("after_first_rss_kib", static_cast<double>(rssKib()));
          clock->start();
        } else if (r == rounds) {
          print("after_last_rss_kib", static_cast<double>(rssKib()));
          print("rounds", static_cast<double>(rounds));
          print("ms_per_round", clock->elapsed() / static_cast<double>(rounds - 1));
        }
        if (trace_) {
          std::fprintf(out_, "BENCH_TRACE round %ld: %ld KiB\n", r, rssKib());
          std::fflush(out_);
        }
        return true;
      });
    }
  }

  void planRules() {
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
    steps_.push_back(waitMs(1000));
    steps_.push_back(clickWhenShown("home_menu"));
    steps_.push_back(waitFor([this] { return shown(item("drawer_routing_rules")); }));
    steps_.push_back(waitMs(800));  // the drawer's slide
    auto clicked = std::make_shared<qint64>(0);
    steps_.push_back([this, clicked] {
      QQuickItem* it = item("drawer_routing_rules");
      if (!shown(it)) return false;
      *clicked = clock_.nsecsElapsed();
      click(it);
      return true;
    });
    steps_.push_back(waitFor([this] { return shown(item("routing_rules_page")); }));
    steps_.push_back(nextFrame());
    steps_.push_back([this, clicked] {
      print("open_ms", (frameAtNs_ - *clicked) / 1e6);
      return true;
    });
    steps_.push_back(waitMs(1500));
    steps_.push_back([this] {
      print("rss_kib", static_cast<double>(rssKib()));
      return true;
    });
  }

  void planPicker() {
    const int expected = static_cast<int>(envLong("KORVIX_BENCH_ROWS", 10));
    // 10,000 rows take minutes at one wheel turn a frame (a page of 20 about every half second);
    // a list that stops growing fails with its state well before the lab's own time-out.
    stepLimitMs_ = 60000 + 40L * expected;
    steps_.push_back(waitFor([this] { return homeInteractive(); }));
    steps_.push_back(waitMs(1000));
    steps_.push_back([this] {
      click(item("home_node_chip"));
      return true;
    });
    steps_.push_back(waitFor([this] {
      QQuickItem* list = item("node_list");
      return shown(list) && list->property("count").toInt() > 0;
    }));
    auto started = std::make_shared<qint64>(0);
    auto rows = std::make_shared<int>(0);
    steps_.push_back([this, started] {
      *started = clock_.nsecsElapsed();
      worstGapNs_ = 0;
      lastFrameNs_ = 0;
      gapWatch_ = true;
      return true;
    });
    // To the end, as a user dragging to the bottom: one wheel turn a frame until every row is
    // there and the list stands at its end.
    auto lastStep = std::make_shared<qint64>(0);
    steps_.push_back([this, rows, expected, lastStep] {
      QQuickItem* list = item("node_list");
      if (list == nullptr) return false;
      *rows = list->property("count").toInt();
      // A wheel turn leaves the list on a whole pixel: with a fractional height the end it can
      // reach is up to a pixel short of the one `atYEnd` asks for.
      const bool atEnd =
          list->property("atYEnd").toBool() || list->property("contentY").toDouble() -
                                                       list->property("originY").toDouble() +
                                                       list->property("height").toDouble() >=
                                                   list->property("contentHeight").toDouble() - 1;
      if (trace_ && clock_.nsecsElapsed() / 1000000 % 1000 < 6) {
        std::fprintf(out_, "BENCH_TRACE list %d rows, y %.0f of %.0f, at end %d, moving %d\n",
                     *rows, list->property("contentY").toDouble(),
                     list->property("contentHeight").toDouble(), atEnd,
                     list->property("moving").toBool());
      }
      if (*rows >= expected && atEnd) return true;
      // The next turn of the wheel once the last one was drawn (or 50 ms on, when it moved
      // nothing that needed a frame).
      if (lastFrameNs_ >= *lastStep || clock_.nsecsElapsed() - *lastStep > 50'000'000) {
        *lastStep = clock_.nsecsElapsed();
        wheel(list, -960);
      }
      return false;
    });
    steps_.push_back(nextFrame());
    steps_.push_back([this, started, rows] {
      const double ms = (frameAtNs_ - *started) / 1e6;
      print("rows", *rows);
      print("to_end_ms", ms);
      print("ms_per_row", ms / std::max(1, *rows));
      print("loading_worst_gap_ms", worstGapNs_ / 1e6);
      print("rss_kib", static_cast<double>(rssKib()));
      worstGapNs_ = 0;
      lastFrameNs_ = 0;
      return true;
    });
    // Back up 200 wheel steps of 40 px, one a frame.
    auto left = std::make_shared<int>(200);
    auto lastScroll = std::make_shared<qint64>(0);
    steps_.push_back([this, left, lastScroll] {
      QQuickItem* list = item("node_list");
      if (*left == 0) return true;
      if (lastFrameNs_ >= *lastScroll || clock_.nsecsElapsed() - *lastScroll > 50'000'000) {
        *lastScroll = clock_.nsecsElapsed();
        wheel(list, 40);
        --*left;
      }
      return false;
    });
    steps_.push_back(nextFrame());
    steps_.push_back([this] {
      print("scrolling_worst_gap_ms", worstGapNs_ / 1e6);
      print("after_scroll_rss_kib", static_cast<double>(rssKib()));
      printRssParts(out_, "after_scroll");
      gapWatch_ = false;
      // The list as it stands after the scroll, for a look at its rows (KORVIX_BENCH_SHOT: a
      // PNG file's path).
      if (const char* shot = std::getenv("KORVIX_BENCH_SHOT"); shot && *shot && window_) {
        window_->grabWindow().save(QString::fromLocal8Bit(shot));
      }
      return true;
    });
  }

  FILE* out_ = nullptr;
  std::string scenario_;
  std::string waiting_;  // what the current step waits for, when it names it
  long idleMs_ = 30000;
  long stepLimitMs_ = 60000;
  bool trace_ = std::getenv("KORVIX_BENCH_TRACE") != nullptr;
  static constexpr int kTurnMs = 5;
  QTimer tick_;
  int sleepMs_ = kTurnMs;
  QQuickWindow* window_ = nullptr;
  std::deque<Step> steps_;
  int stepNo_ = 0;
  QElapsedTimer deadline_;
  QElapsedTimer clock_;
  std::atomic<long> frames_{0};
  qint64 lastFrameNs_ = 0;
  qint64 worstGapNs_ = 0;
  qint64 stepAtNs_ = 0;
  bool stepPending_ = false;
  bool gapWatch_ = false;
  std::atomic<bool> frameWanted_{false};
  qint64 frameAtNs_ = 0;
};

void startDriver() {
  if (std::getenv("KORVIX_BENCH_SCENARIO") == nullptr) return;
  new Driver();  // lives as long as the program
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
