#include "app/business/physical_http/qt/qt_process_http_client.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

#include "app/async/qt/qt_executor.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/direct_network_sender.h"
#include "app/business/physical_http/qt/physical_image_provider.h"
#include "tests/support/compressed.h"

namespace korvix::business {
namespace {

// A loopback HTTP/1.1 server with one canned answer per path; it records what it was sent.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Port 0 lets the system pick a free port, which url() reads back, so parallel test runs do
    // not collide.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        // The buffer must outlast this callback, because a request may arrive in several pieces;
        // it is freed together with its socket.
        auto* buffer = new QByteArray();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QObject::destroyed, [buffer]() { delete buffer; });
        QObject::connect(s, &QTcpSocket::readyRead, [this, s, buffer]() {
          *buffer += s->readAll();
          // Nothing is answered until the blank line that ends the head has arrived; earlier
          // pieces just stay in the buffer.
          const int end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QByteArray head = buffer->left(end).toLower();
          int length = 0;
          // The head was lower-cased, so any spelling of the name matches. For "content-length: 7"
          // the 15 characters of the name and colon are skipped and " 7" is trimmed to 7; without
          // the header the length stays 0.
          if (int at = head.indexOf("content-length:"); at >= 0) {
            length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
          }
          // The whole request is the head, the 4 bytes of the blank line and the body. Answering
          // earlier would record a request with part of its body missing.
          if (buffer->size() < end + 4 + length) return;
          // The second word of the request line is the path: "POST /start HTTP/1.1" gives
          // "/start".
          const QByteArray path = buffer->split(' ').value(1);
          requests.push_back(buffer->toStdString());
          auto it = answers.find(path.toStdString());
          s->write(it == answers.end() ? QByteArray("HTTP/1.1 404 Not Found\r\n"
                                                    "Content-Length: 0\r\n\r\n")
                                       : QByteArray::fromStdString(it->second));
          // Closes once the written answer has gone out, so each request comes on a connection of
          // its own.
          s->disconnectFromHost();
        });
      }
    });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }

  // Path to the complete raw answer, status line and headers included; a path that is not listed
  // gets a 404.
  std::map<std::string, std::string> answers;
  // Raw text of each complete request, in the order in which they were completed.
  std::vector<std::string> requests;

 private:
  QTcpServer server_;
};

// Turns the event loop until the task is done or ten seconds have passed. A failed task throws
// from result(), which is how the tests below catch the client's errors.
template <class T>
T pump(const async::Task<T>& task) {
  QElapsedTimer clock;
  clock.start();
  while (!task.done() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return task.result();
}

struct QtClientFixture : ::testing::Test {
  // QGuiApplication keeps references to argc and argv, so both are members declared before it and
  // outlive it. The executor and the server come after it and are destroyed while it still exists.
  int argc = 1;
  char name[32] = "app_physical_http_qt_test";
  char* argv[2] = {name, nullptr};
  QGuiApplication app{argc, argv};  // images need the GUI side of Qt
  async::QtExecutor ex;
  LoopbackServer server;
};

TEST_F(QtClientFixture, BypassRequestsFollowOurRulesAndDecodeUnderTheCap) {
  const std::string zipped = test_support::compressed(std::string(R"({"code":200})"));
  server.answers["/start"] =
      "HTTP/1.1 303 See Other\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n";
  // The stated length is that of the compressed bytes, since that is what travels.
  server.answers["/done"] =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Encoding: gzip\r\nContent-Length: " +
      std::to_string(zipped.size()) + "\r\n\r\n" + zipped;
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/start");
  request.headers = {{"Content-Type", "application/json"}, {"k-token", "t"}};
  request.body = R"({"a":1})";
  // processHttp goes through the client factory and adds what a single exchange leaves out: the
  // redirect walk and the decoding.
  HttpResponse r = pump(processHttp(qtProcessHttpClients(), request));
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(std::string(r.bodyBytes.begin(), r.bodyBytes.end()), R"({"code":200})");
  // The body is already decoded, so a remaining content-encoding would make a reader decode it
  // twice.
  EXPECT_EQ(r.headers.count("content-encoding"), 0u);
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  ASSERT_EQ(server.requests.size(), 2u);
  // The redirect was followed by our walk, not by Qt: the 303 turned the POST into a GET.
  EXPECT_EQ(server.requests[0].rfind("POST /start ", 0), 0u);
  EXPECT_NE(server.requests[0].find(R"({"a":1})"), std::string::npos);
  EXPECT_EQ(server.requests[1].rfind("GET /done ", 0), 0u);
}

TEST_F(QtClientFixture, OneExchangeStopsAtItsCapAndFollowsNoRedirect) {
  server.answers["/big"] = "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x');
  server.answers["/moved"] =
      "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.example/\r\nContent-Length: 0\r\n\r\n";
  QtProcessHttpClient client;
  HttpRequest big;
  big.method = "GET";
  big.url = server.url("/big");
  // The answer announces 64 bytes against a cap of 16, so the exchange must fail rather than
  // return a shortened body.
  async::Task<HttpResponse> t = client.exchange(big, 16);
  try {
    pump(t);
    ADD_FAILURE() << "no failure";
  } catch (const async::StateError& e) {
    EXPECT_STREQ(e.what(), "response too large");
  }
  HttpRequest moved = big;
  moved.url = server.url("/moved");
  // The 302 comes back as an ordinary answer with its Location intact; following it is left to the
  // caller.
  HttpResponse r = pump(client.exchange(moved, 1024));
  EXPECT_EQ(r.statusCode, 302);
  EXPECT_EQ(r.headers.at("location"), "http://elsewhere.example/");

  // Nothing listens on the port any more: the error names the kind, not the URL.
  HttpRequest refused = big;
  refused.url = "http://127.0.0.1:1/secret-path";
  try {
    pump(client.exchange(refused, 1024));
    ADD_FAILURE() << "no failure";
  } catch (const async::PlatformException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

// A POST without a body (sign-out, account removal) states its length; framing headers are the
// client's own; a header that would break its line is refused before anything is sent.
TEST_F(QtClientFixture, PostLengthAndHeaderLines) {
  server.answers["/out"] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  HttpRequest post;
  post.method = "POST";
  post.url = server.url("/out");
  // The caller's length of 99 contradicts the empty body and chunked contradicts any length;
  // neither may reach the wire.
  post.headers = {{"k-token", "t"}, {"Content-Length", "99"}, {"Transfer-Encoding", "chunked"}};
  QtProcessHttpClient client;
  EXPECT_EQ(pump(client.exchange(post, 1024)).statusCode, 200);
  ASSERT_EQ(server.requests.size(), 1u);
  // Header names are case-insensitive, so the text is lower-cased before it is searched.
  const QByteArray sent = QByteArray::fromStdString(server.requests[0]).toLower();
  // A count of one shows that the caller's 99 was replaced and not sent beside the client's 0.
  EXPECT_EQ(sent.count("content-length:"), 1);
  EXPECT_TRUE(sent.contains("\r\ncontent-length: 0\r\n")) << server.requests[0];
  EXPECT_FALSE(sent.contains("transfer-encoding")) << server.requests[0];

  // CR LF, LF alone, CR alone and NUL are each tried in a value, CR LF and NUL also in a name. The
  // strings with a NUL need an explicit length, because "t\0X" would otherwise end after the "t".
  const std::pair<std::string, std::string> refused[] = {
      {"k-token", "t\r\nX-Injected: 1"},
      {"k-token", "t\nX-Injected: 1"},
      {"k-token", "t\rX"},
      {"k-token", std::string("t\0X", 3)},
      {"X-Bad\r\nX-Injected", "1"},
      {std::string("X-Bad\0", 6), "1"},
  };
  for (const auto& [name, value] : refused) {
    // PrintToString escapes the control characters, so the trace shows which case failed.
    SCOPED_TRACE(testing::PrintToString(name + ": " + value));
    HttpRequest bad = post;
    bad.headers = {{name, value}};
    try {
      pump(client.exchange(bad, 1024));
      ADD_FAILURE() << "sent";
    } catch (const async::PlatformException& e) {
      EXPECT_EQ(e.code(), "physical_http");
      EXPECT_STREQ(e.what(), "headers");
    }
  }
  // Still only the first, accepted POST: none of the six refused ones reached the server.
  EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(QtClientFixture, TheImageProviderAnswersFromTheCacheOnTheLoop) {
  QImage picture(4, 2, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));

  FakeEngineChannel fake(ex);
  toolkit::EncodableMap reply{
      {toolkit::EncodableValue("bypass"), toolkit::EncodableValue(false)},
      {toolkit::EncodableValue("status"), toolkit::EncodableValue(int32_t{200})},
      {toolkit::EncodableValue("bodyBytes"),
       toolkit::EncodableValue(std::vector<uint8_t>(png.begin(), png.end()))}};
  // The default reply serves every download with the same 4 by 2 PNG, whatever address is asked
  // for.
  fake.setDefault("directNetworkHttp",
                  FakeEngineChannel::Reply::success(toolkit::EncodableValue(reply)));
  KorvixEngine engine(std::make_shared<MethodChannelKorvixEngine>(&fake, ex));
  PhysicalImageCache cache(PhysicalNetwork{WindowsPostStopSettle(), engine, qtProcessHttpClients()},
                           std::make_unique<MemoryImageCacheStore>());
  PhysicalImageProvider provider(&cache, &ex);

  struct Case {
    QString id;
    bool loads;
  };
  const Case cases[] = {
      {physicalImageSource("https://img.example/a.png").mid(23), true},
      {physicalImageSource("http://img.example/a.png").mid(23), true},
      {physicalImageSource("ftp://img.example/a.png").mid(23), false},
      {"garbage!", false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(c.id, QSize()));
    bool finished = false;
    // The loop does not turn between the request and this connection, so a finish delivered
    // through the loop cannot be missed.
    QObject::connect(response.get(), &QQuickImageResponse::finished,
                     [&finished]() { finished = true; });
    QElapsedTimer clock;
    clock.start();
    while (!finished && clock.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    ASSERT_TRUE(finished);
    // An empty error string is how an image response reports success.
    EXPECT_EQ(response->errorString().isEmpty(), c.loads) << c.id.toStdString();
    if (c.loads) {
      // The caller owns the factory that the response hands out.
      std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
      EXPECT_EQ(texture->image().size(), QSize(4, 2));
    }
  }
  // The ftp address and the undecodable id fail without a call to the engine.
  EXPECT_EQ(fake.calls().size(), 2u);  // one download for each image that loads
}

TEST(PhysicalImageSource, CarriesTheUrlUnchanged) {
  // The escapes, the query and the fragment would be at risk if the address were put into the
  // source as plain text, so the round trip must return each character.
  const QString url = "https://img.example/a%2Fb.png?x=1&y=%20#f";
  const QString source = physicalImageSource(url);
  EXPECT_TRUE(source.startsWith("image://korvixPhysical/"));
  EXPECT_EQ(physicalImageUrl(source.mid(QString("image://korvixPhysical/").size())), url);
  EXPECT_TRUE(physicalImageUrl("not base64!").isEmpty());
  EXPECT_TRUE(
      QString::fromStdString(physicalImageCacheFolder()).endsWith("/korvixPhysicalImageCache"));
}

}  // namespace
}  // namespace korvix::business
