/*
 * Runs one HTTP exchange at a time through Qt's network manager and completes a promise with the
 * response or a typed failure. The reply's signals and a deadline timer share one exchange object.
 * The end of the reply, an oversized body, the deadline, a newer request and the client's
 * destruction all lead to the same finishing step, and the first to get there decides the outcome.
 * The signals are delivered by the Qt event loop of the thread that uses the client, so that loop
 * must be running.
 */
#include "app/business/physical_http/qt/qt_process_http_client.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "app/async/errors.h"

namespace korvix::business {

using async::Promise;
using async::Task;

struct QtProcessHttpClient::Exchange {
  Promise<HttpResponse> promise;
  QNetworkReply* reply = nullptr;
  QTimer* deadline = nullptr;
  QByteArray body;
  // A body of exactly this many bytes still passes; 0 admits only an empty one.
  size_t maxBodyBytes = 0;

  // Ends the exchange once: the reply and the timer are let go of and the promise completed.
  void finish(std::exception_ptr error, HttpResponse response = {}) {
    // The client keeps a finished exchange until the next one replaces it, so this can be called
    // again and must then do nothing.
    if (promise.completed()) return;
    if (deadline) {
      deadline->stop();
      // Deleted later, not now, because this may be running inside the timer's own signal; the
      // same holds for the reply below.
      deadline->deleteLater();
      deadline = nullptr;
    }
    if (reply) {
      QNetworkReply* r = reply;
      // Cleared and disconnected before abort(), which emits `finished` itself and would otherwise
      // lead back into the handler.
      reply = nullptr;
      r->disconnect();
      if (r->isRunning()) r->abort();
      r->deleteLater();
    }
    // Comes last, when the timer and reply have been let go of, so whoever resumes finds nothing
    // of this exchange still running.
    if (error) {
      promise.setError(std::move(error));
    } else {
      promise.setValue(std::move(response));
    }
  }
};

namespace {

std::string lower(QByteArray s) { return s.toLower().toStdString(); }

bool breaksHeaderLine(const std::string& text) {
  // The explicit length of 3 is needed: without it the text would end at the NUL and that
  // character would not be searched for.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Framing and the connection are the client's: a caller's length could smuggle a second request.
bool framingHeader(const std::string& name) {
  const std::string n = lower(QByteArray::fromStdString(name));
  return n == "host" || n == "connection" || n == "content-length" || n == "transfer-encoding";
}

// A fixed text per kind of failure: Qt's own texts repeat the URL.
std::string failureText(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
      return "connection refused";
    case QNetworkReply::HostNotFoundError:
      return "host not found";
    case QNetworkReply::TimeoutError:
    // The abort() in finish() doesn't lead here, since the reply is disconnected first.
    case QNetworkReply::OperationCanceledError:
      return "timed out";
    case QNetworkReply::SslHandshakeFailedError:
      return "tls";
    case QNetworkReply::RemoteHostClosedError:
      return "connection closed";
    default:
      return "network error";
  }
}

}  // namespace

QtProcessHttpClient::QtProcessHttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
  // A redirect comes back to the caller as an ordinary response with its 3xx status and `location`
  // header.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager_->setCookieJar(nullptr);
}

QtProcessHttpClient::~QtProcessHttpClient() {
  // Gives a waiting caller an error instead of a promise that never completes. This happens while
  // the manager, which owns the reply, still exists.
  if (running_) {
    running_->finish(std::make_exception_ptr(async::CancelledError("request closed")));
  }
}

Task<HttpResponse> QtProcessHttpClient::exchange(HttpRequest request, size_t maxBodyBytes) {
  // The earlier exchange is cancelled even when the new request is then refused for its headers.
  if (running_) running_->finish(std::make_exception_ptr(async::CancelledError("superseded")));
  // A line break or NUL in a header would become a header of its own on the wire: refused with
  // the failure the physical path gives, before anything is sent.
  for (const auto& [name, value] : request.headers) {
    if (breaksHeaderLine(name) || breaksHeaderLine(value)) {
      return Task<HttpResponse>::fromError(
          std::make_exception_ptr(async::PlatformException("physical_http", "headers")));
    }
  }
  auto ex = std::make_shared<Exchange>();
  running_ = ex;
  ex->maxBodyBytes = maxBodyBytes;
  Task<HttpResponse> result = ex->promise.task();

  // Strict parsing makes a malformed URL invalid instead of quietly repairing it.
  QNetworkRequest req(QUrl(QString::fromStdString(request.url), QUrl::StrictMode));
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  for (const auto& [name, value] : request.headers) {
    // Dropped without an error, unlike a header with a line break, which fails the whole request.
    if (framingHeader(name)) continue;
    req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  const QByteArray verb = QByteArray::fromStdString(request.method);
  QNetworkReply* reply = nullptr;
  if (request.body || request.method == "POST") {
    // A POST always states its length, 0 without a body: many servers and proxies refuse one
    // that states none.
    const QByteArray body = QByteArray::fromStdString(request.body.value_or(std::string()));
    req.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    reply = manager_->sendCustomRequest(req, verb, body);
  } else {
    reply = manager_->sendCustomRequest(req, verb);
  }
  ex->reply = reply;

  // The handlers hold a weak reference, so signals that arrive after the exchange is gone do
  // nothing and the connections don't keep it alive.
  std::weak_ptr<Exchange> weak = ex;
  ex->deadline = new QTimer();
  ex->deadline->setSingleShot(true);
  QObject::connect(ex->deadline, &QTimer::timeout, [weak]() {
    if (auto e = weak.lock()) {
      e->finish(std::make_exception_ptr(async::TimeoutError("request timed out")));
    }
  });
  // Covers the whole exchange and isn't restarted when data arrives. A negative timeout becomes 0
  // and expires on the next turn of the event loop.
  ex->deadline->start(static_cast<int>(std::max<int64_t>(request.timeout.count(), 0)));

  QObject::connect(reply, &QNetworkReply::readyRead, [weak]() {
    auto e = weak.lock();
    if (!e || !e->reply) return;
    e->body += e->reply->readAll();
    // Checked per chunk, so a large body is cut off early: with a limit of 1000 bytes and chunks
    // of 600, the second chunk ends the exchange at 1200.
    if (static_cast<size_t>(e->body.size()) > e->maxBodyBytes) {
      e->finish(std::make_exception_ptr(async::StateError("response too large")));
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, [weak]() {
    auto e = weak.lock();
    if (!e || !e->reply) return;
    QNetworkReply* r = e->reply;
    // Picks up bytes that no readyRead handler has taken yet, so the limit has to be checked once
    // more.
    e->body += r->readAll();
    if (static_cast<size_t>(e->body.size()) > e->maxBodyBytes) {
      e->finish(std::make_exception_ptr(async::StateError("response too large")));
      return;
    }
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports a 404 as an error too, but it has a status and is returned as a response. Only a
    // reply without any status counts as a failure here.
    if (!status.isValid()) {
      e->finish(std::make_exception_ptr(
          async::PlatformException("process_http", failureText(r->error()))));
      return;
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : r->rawHeaderPairs()) {
      // Names are stored in lower case, so callers need to look up one spelling only.
      response.headers[lower(name)] = value.toStdString();
    }
    response.bodyBytes.assign(e->body.begin(), e->body.end());
    e->finish(nullptr, std::move(response));
  });
  return result;
}

bool trustExtraAuthority(const std::string& pemFile) {
  if (pemFile.empty()) return false;
  const QList<QSslCertificate> extra =
      QSslCertificate::fromPath(QString::fromStdString(pemFile), QSsl::Pem);
  // An empty path or a file without certificates returns false and leaves the configuration
  // untouched.
  if (extra.isEmpty()) return false;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // Extends a copy of the current defaults, so the authorities already accepted remain. The result
  // applies to the whole process, for connections set up afterwards.
  config.addCaCertificates(extra);
  QSslConfiguration::setDefaultConfiguration(config);
  return true;
}

ProcessHttpClientFactory qtProcessHttpClients() {
  // Each call makes a client with a manager of its own, so requests on different clients don't
  // supersede one another.
  return []() { return std::make_unique<QtProcessHttpClient>(); };
}

}  // namespace korvix::business
