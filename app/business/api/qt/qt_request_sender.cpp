/*
 * Each request is checked, turned into a QNetworkRequest and started on one shared
 * QNetworkAccessManager; a promise held by the reply's finished handler carries the outcome to the
 * returned task. Refused input gives an already failed task before the network is touched. An
 * answer with an error status such as 404 or 500 is still a fulfilled task here, so judging the
 * status is left to the receiver. The TLS configuration is settled once in the constructor and
 * copied into each request.
 */
#include "app/business/api/qt/qt_request_sender.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <stdexcept>
#include <utility>

#include "app/async/errors.h"

namespace korvix::business {

struct QtRequestSender::Impl {
  QNetworkAccessManager manager;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  bool extraLoaded = false;
};

bool QtRequestSender::extraCaAllowed() {
#ifdef KORVIX_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

std::string QtRequestSender::extraCaFileFromEnvironment() {
  if (!extraCaAllowed()) return "";
  return qEnvironmentVariable("KORVIX_DEV_CA_FILE").toStdString();
}

QtRequestSender::QtRequestSender(Options options) : impl_(std::make_unique<Impl>()) {
  if (extraCaAllowed() && !options.extraCaFile.empty()) {
    QList<QSslCertificate> extra =
        QSslCertificate::fromPath(QString::fromStdString(options.extraCaFile), QSsl::Pem);
    // A file that cannot be read or holds no certificate gives an empty list: construction still
    // succeeds, with the default authorities alone, and extraCaLoaded() stays false.
    if (!extra.isEmpty()) {
      impl_->ssl.addCaCertificates(extra);
      impl_->extraLoaded = true;
    }
  }
}

QtRequestSender::~QtRequestSender() = default;

bool QtRequestSender::extraCaLoaded() const { return impl_->extraLoaded; }

async::Task<ApiHttpResponse> QtRequestSender::send(ApiHttpRequest request) {
  using Result = async::Task<ApiHttpResponse>;
  if (!headerValuesSendable(request.headers)) {
    return Result::fromError(std::make_exception_ptr(async::StateError("header value refused")));
  }
  if (request.method != "GET" && request.method != "POST") {
    return Result::fromError(std::make_exception_ptr(async::StateError("unsupported HTTP method")));
  }
  // Strict mode makes a malformed URI an invalid QUrl, where the tolerant default would try to
  // correct it.
  QNetworkRequest q(QUrl(QString::fromStdString(request.uri), QUrl::StrictMode));
  q.setSslConfiguration(impl_->ssl);
  for (const auto& [name, value] : request.headers) {
    q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  QNetworkReply* reply = nullptr;
  if (request.method == "GET") {
    reply = impl_->manager.get(q);
  } else {
    // A POST without a body is sent with an empty one.
    const std::string body = request.body ? encodeRequestBody(*request.body) : std::string();
    reply = impl_->manager.post(q, QByteArray::fromStdString(body));
  }
  // Shared, because the handler runs long after this call has returned.
  auto promise = std::make_shared<async::Promise<ApiHttpResponse>>();
  Result task = promise->task();
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise]() {
    // The reply is still emitting its signal, so it is only scheduled for deletion and stays
    // readable until the event loop runs again.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0) {
      // No HTTP answer at all (refused, reset, TLS failure); the reason stays out of the text.
      promise->fail(std::runtime_error("no HTTP response"));
      return;
    }
    ApiHttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      response.headers.push_back({name.toStdString(), value.toStdString()});
    }
    response.body = reply->readAll().toStdString();
    promise->setValue(std::move(response));
  });
  return task;
}

RequestSender QtRequestSender::sender(std::shared_ptr<ApiTransportLabel> label) {
  // The returned function keeps a plain pointer to this object, so it must not be called after the
  // sender is gone. The label may be null.
  return [this, label = std::move(label)](ApiHttpRequest request) {
    if (label) label->set("process");
    return send(std::move(request));
  };
}

}  // namespace korvix::business
