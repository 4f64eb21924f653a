// The app's own HTTP client for the bypass path, on Qt's QNetworkAccessManager.
#pragma once

#include <memory>

#include "app/business/physical_http/http_types.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace korvix::business {

// One client per request, on the Qt loop thread. It follows no redirect, keeps no cookie and no
// cache, sends the caller's headers as they are (so a caller that offers gzip gets the encoded
// body back and decodes it under its own cap) apart from the framing ones (Host, Connection,
// Content-Length, Transfer-Encoding), which are its own, gives every POST a Content-Length (0
// without a body), refuses a header name or value holding CR, LF or NUL with PlatformException
// "physical_http" / "headers" as the physical path does, stops reading at `maxBodyBytes` and
// aborts at the request's time-out. Its errors name the kind of failure only, never the URL.
class QtProcessHttpClient final : public ProcessHttpClient {
 public:
  QtProcessHttpClient();
  ~QtProcessHttpClient() override;

  async::Task<HttpResponse> exchange(HttpRequest request, size_t maxBodyBytes) override;

  struct Exchange;

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::shared_ptr<Exchange> running_;
};

ProcessHttpClientFactory qtProcessHttpClients();

// Adds the certificates of the PEM file `pemFile` to the authorities that every later request of
// this process's Qt clients trusts (the stand-in service's, in builds that allow one); false,
// changing nothing, when the file holds none.
bool trustExtraAuthority(const std::string& pemFile);

}  // namespace korvix::business
