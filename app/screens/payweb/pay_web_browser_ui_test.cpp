// The payment page in Qt WebEngine, loaded from the browser module as the app loads it, against a
// page served on loopback by the test. While a tunnel may be up, every GET reaches the site only
// through the app's fetch (here a stand-in that reads the same site and marks what it fetched), a
// POST never leaves the browser, and the page still renders; while none can be up, the browser
// loads the page itself. Without the module the page opens without a browser.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <map>

#include "app/async/qt/qt_executor.h"
#include "app/screens/payweb/pay_browser_module.h"
#include "app/screens/payweb/pay_web_vm.h"
#include "app/screens/testing/ui_harness.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_PayWebPlugin)

namespace korvix::screens {
namespace {

using async::Task;
using business::WebResourceRequest;
using business::WebResourceResponse;
using testing::UiHarness;

// Before the application object, as the program does it.
const bool kBrowserReady = [] {
  // The well-known folders of a test, apart from the user's own.
  QStandardPaths::setTestModeEnabled(true);
  preparePayBrowserModule();
  return testing::UiHarness::ensureApplication();
}();

// The checkout page: a style sheet and a picture by relative links, and two requests of its
// script (a POST and a GET) whose outcomes the page shows.
constexpr char kPage[] = R"(<!doctype html>
<html><head><title>Checkout</title><link rel="stylesheet" href="/style.css"></head>
<body><h1>Order A1</h1><p id="amount">Total: 9.99</p><img src="/logo.svg" width="64">
<p id="post">posting</p>
<p id="xhr">loading</p>
<script>
function show(id, text) {
  document.getElementById(id).textContent = text;
  document.title = document.getElementById('post').textContent + ' / ' +
                   document.getElementById('xhr').textContent;
}
function send(method, path, id) {
  var x = new XMLHttpRequest();
  x.onload = function () { show(id, method + ' ' + x.status); };
  x.onerror = function () { show(id, method + ' refused'); };
  x.open(method, path);
  x.send(method === 'POST' ? 'x' : null);
}
send('POST', '/api/confirm', 'post');
send('GET', '/api/status', 'xhr');
</script></body></html>)";
constexpr char kStyle[] = "body{font-family:sans-serif;color:#261C4E;background:#FFF8E1}";
constexpr char kLogo[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                         R"(<circle cx="32" cy="32" r="30" fill="#7864F6"/></svg>)";

struct Resource {
  std::string type;
  std::string body;
};

// A plain HTTP/1.1 server on 127.0.0.1 that records every request it is sent.
class Site {
 public:
  Site() {
    files_["/pay/A1"] = {"text/html; charset=utf-8", kPage};
    files_["/style.css"] = {"text/css", kStyle};
    files_["/logo.svg"] = {"image/svg+xml", kLogo};
    files_["/api/status"] = {"application/json", R"({"paid":false})"};
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  const Resource* find(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> requests;  // "METHOD /path"

 private:
  void serve(QTcpSocket* s) {
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
      buffer_[s] += s->readAll();
      const QByteArray& in = buffer_[s];
      if (!in.contains("\r\n\r\n")) return;
      const QList<QByteArray> line = in.left(in.indexOf("\r\n")).split(' ');
      buffer_.erase(s);
      const std::string method = line.value(0).toStdString();
      const std::string path = line.value(1).toStdString();
      requests.push_back(method + " " + path);
      const Resource* r = find(path);
      QByteArray out;
      if (r) {
        out = "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray::fromStdString(r->type) +
              "\r\nContent-Length: " + QByteArray::number(qsizetype(r->body.size())) +
              "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(r->body);
      } else {
        out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      s->write(out);
      s->disconnectFromHost();
    });
  }
  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffer_;
  std::map<std::string, Resource> files_;
};

class FakePoller final : public PayPagePoller {
 public:
  bool paid() const override { return false; }
  void nudge() override {}
  void cancel() override {}
};

class PayBrowserUi : public ::testing::Test {
 protected:
  ~PayBrowserUi() override {
    host.closeAll();
    ui.settle();
    ui.unload();
  }

  // The app's physical fetch, standing in: reads the site without the network.
  Task<std::optional<WebResourceResponse>> fetch(WebResourceRequest request) {
    const std::string prefix = site.url("");
    const std::string path = request.url.substr(prefix.size());
    fetched.push_back(request.method.value_or("GET") + " " + path);
    if (bypass) return Task<std::optional<WebResourceResponse>>::fromValue(std::nullopt);
    const Resource* r = request.url.rfind(prefix, 0) == 0 ? site.find(path) : nullptr;
    if (r == nullptr) {
      return Task<std::optional<WebResourceResponse>>::fromError(
          std::make_exception_ptr(async::StateError("physical_http")));
    }
    WebResourceResponse response;
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    response.contentType = r->type;
    response.data.assign(r->body.begin(), r->body.end());
    return Task<std::optional<WebResourceResponse>>::fromValue(std::move(response));
  }

  Task<std::optional<DesktopPayCloseAction>> open(const std::string& path) {
    EXPECT_TRUE(
        ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)}}))
        << ui.lastError().toStdString();
    PayWebViewDeps deps{*browser, [this] { return Task<bool>::fromValue(tunnelUp); },
                        [this](WebResourceRequest r) { return fetch(std::move(r)); },
                        [](std::string) { return Task<bool>::fromValue(true); }, [] {}};
    return showDesktopPayWebViewSheet(host, std::move(deps), site.url(path), poller);
  }
  PayWebViewVm* page() {
    QQuickItem* frame = ui.find("pay_web_frame");
    return frame ? qobject_cast<PayWebViewVm*>(frame->property("pageVm").value<QObject*>())
                 : nullptr;
  }
  // Whether the page area (below the dialog's header) holds the picture's colour.
  bool showsAccent() {
    const QImage shot = ui.window().grabWindow();
    for (int y = 90; y < shot.height() - 40; y += 2) {
      for (int x = 40; x < shot.width() - 40; x += 2) {
        if (shot.pixelColor(x, y) == QColor(0x78, 0x64, 0xF6)) return true;
      }
    }
    return false;
  }

  UiHarness ui{900, 640};
  async::QtExecutor ex;
  DialogHostVm host;
  // The module's browser, as the app makes it (the module registers its schemes once).
  LoadedPayBrowser moduleBrowser{QStringLiteral(KORVIX_PAY_BROWSER_MODULE), ex};
  PayBrowserPlatform* browser = &moduleBrowser;
  FakePoller poller;
  Site site;
  bool tunnelUp = true;
  // The plug-in's answer that no tunnel can be up, for every request.
  bool bypass = false;
  std::vector<std::string> fetched;
};

TEST_F(PayBrowserUi, WhileATunnelMayBeUpTheAppFetchesEveryGetAndThePostStaysHome) {
  ASSERT_TRUE(kBrowserReady);
  Task<std::optional<DesktopPayCloseAction>> result = open("/pay/A1");
  ASSERT_TRUE(ui.waitForItem("pay_web_frame"));
  ASSERT_TRUE(ui.waitFor([&] { return page() && page()->ready(); }, 10000));
  ASSERT_TRUE(ui.waitForItem("pay_web_browser", 10000));
  ASSERT_TRUE(ui.waitFor([&] { return !page()->pageLoading(); }, 20000));
  EXPECT_FALSE(page()->failed());
  EXPECT_EQ(page()->pageUrl().scheme(), "kxpay");
  auto has = [&](const char* r) {
    return std::find(fetched.begin(), fetched.end(), r) != fetched.end();
  };
  // The picture the app fetched shows on the page; the script's GET was answered by the app
  // too, its POST was refused.
  QQuickItem* view = ui.find("pay_web_browser");
  ASSERT_TRUE(ui.waitFor(
      [&] { return view->property("title").toString() == "POST refused / GET 200"; }, 10000))
      << view->property("title").toString().toStdString();
  ASSERT_TRUE(ui.waitFor([&] { return showsAccent(); }, 10000));
  ui.screenshot("pay_web_browser_direct");

  EXPECT_TRUE(site.requests.empty()) << site.requests.front();
  // The browser's data lives in the user's own application data folder, readable by no one else.
  const QString data =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/webview2_pay_direct";
  for (const QString& folder : {QFileInfo(data).absolutePath(), data}) {
    SCOPED_TRACE(folder.toStdString());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(folder).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadUser |
                                                   QFile::WriteUser | QFile::ExeUser);
  }
  ASSERT_TRUE(page()->body().setup());
  EXPECT_EQ(QString::fromStdString(page()->body().setup()->dataFolder), data);
  EXPECT_FALSE(data.startsWith(QDir::tempPath()));
  EXPECT_TRUE(has("GET /pay/A1"));
  EXPECT_TRUE(has("GET /style.css"));
  EXPECT_TRUE(has("GET /logo.svg"));
  EXPECT_TRUE(has("GET /api/status"));
  EXPECT_FALSE(has("POST /api/confirm"));
  EXPECT_FALSE(result.done());
}

TEST_F(PayBrowserUi, WithNoTunnelTheBrowserLoadsThePageItself) {
  tunnelUp = false;
  Task<std::optional<DesktopPayCloseAction>> result = open("/pay/A1");
  ASSERT_TRUE(ui.waitFor([&] { return page() && page()->ready(); }, 10000));
  ASSERT_TRUE(ui.waitFor([&] { return !page()->pageLoading(); }, 20000));
  ASSERT_TRUE(ui.waitFor(
      [&] {
        return std::find(site.requests.begin(), site.requests.end(), "POST /api/confirm") !=
               site.requests.end();
      },
      10000));
  EXPECT_EQ(page()->pageUrl().scheme(), "http");
  EXPECT_TRUE(fetched.empty());
  EXPECT_NE(std::find(site.requests.begin(), site.requests.end(), "GET /pay/A1"),
            site.requests.end());
  ui.screenshot("pay_web_browser_default");
}

TEST_F(PayBrowserUi, ABypassAnswerLetsTheBrowserLoadTheRequestItself) {
  bypass = true;
  Task<std::optional<DesktopPayCloseAction>> result = open("/pay/A1");
  ASSERT_TRUE(ui.waitFor([&] { return page() && page()->ready(); }, 10000));
  ASSERT_TRUE(ui.waitFor(
      [&] {
        return std::find(site.requests.begin(), site.requests.end(), "GET /logo.svg") !=
               site.requests.end();
      },
      20000));
  EXPECT_FALSE(page()->failed());
  EXPECT_NE(std::find(site.requests.begin(), site.requests.end(), "GET /pay/A1"),
            site.requests.end());
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "GET /pay/A1"), fetched.end());
}

TEST(PayBrowserFolder, AFolderOfAnotherOwnerOrALinkIsNotUsed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fresh = dir.filePath("a/b");
  EXPECT_TRUE(makePrivateFolder(fresh));
  EXPECT_EQ(QFileInfo(fresh).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadUser | QFile::WriteUser |
                                                QFile::ExeUser);
  // An existing folder open to others is closed again.
  const QString open = dir.filePath("open");
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_TRUE(QFile::setPermissions(open, QFile::Permissions(0x7755)));
  EXPECT_TRUE(makePrivateFolder(open));
  EXPECT_FALSE(QFileInfo(open).permissions() & (QFile::ReadOther | QFile::ReadGroup));
  const QString link = dir.filePath("link");
  ASSERT_TRUE(QFile::link(fresh, link));
  EXPECT_FALSE(makePrivateFolder(link));
}

TEST_F(PayBrowserUi, WithoutTheModuleThePageOpensWithoutABrowser) {
  LoadedPayBrowser missing{QDir::temp().filePath("no-such-dir/libkorvix_pay_browser.so"), ex};
  browser = &missing;
  Task<std::optional<DesktopPayCloseAction>> result = open("/pay/A1");
  ASSERT_TRUE(ui.waitFor([&] { return page() && page()->failed(); }, 10000));
  ASSERT_TRUE(ui.waitForItem("pay_web_failed"));
  EXPECT_EQ(&missing.platform(), &noPayBrowser());
  EXPECT_TRUE(fetched.empty());
  EXPECT_TRUE(site.requests.empty());
  host.closeAll();
  ui.settle();
}

TEST_F(PayBrowserUi, AMainDocumentTheAppCannotFetchFailsThePage) {
  Task<std::optional<DesktopPayCloseAction>> result = open("/missing");
  ASSERT_TRUE(ui.waitFor([&] { return page() && page()->failed(); }, 20000));
  ASSERT_TRUE(ui.waitForItem("pay_web_failed"));
  EXPECT_EQ(fetched, std::vector<std::string>{"GET /missing"});
  EXPECT_TRUE(site.requests.empty());
}

}  // namespace
}  // namespace korvix::screens
