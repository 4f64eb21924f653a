// The app's own HTTP client for API requests, over Qt Network. It carries a request when the
// physical-network path answers that no tunnel can be up, so it names its transport "process".
//
// It trusts the system's certificate authorities. Builds that are not release builds may also
// be given one extra authority file (the stand-in service's test CA); a release build ignores
// that setting, so it can never trust a test authority.
//
// Header names and values with CR, LF or NUL are refused before anything is sent. Bodies and
// header values are never logged.
#pragma once

#include <memory>
#include <string>

#include "app/business/api/api_types.h"

class QNetworkAccessManager;

namespace korvix::business {

class QtRequestSender {
 public:
  struct Options {
    // A PEM file of authorities trusted besides the system's; honoured only outside release
    // builds.
    std::string extraCaFile;
  };

  // On the thread of the app's Qt event loop (its QtExecutor's).
  explicit QtRequestSender(Options options = {});
  ~QtRequestSender();
  QtRequestSender(const QtRequestSender&) = delete;
  QtRequestSender& operator=(const QtRequestSender&) = delete;

  // Whether this build honours Options::extraCaFile.
  static bool extraCaAllowed();
  // The extra authority file named by KORVIX_DEV_CA_FILE ("" when unset, and always "" in a
  // release build).
  static std::string extraCaFileFromEnvironment();
  // Whether the extra authority file was loaded.
  bool extraCaLoaded() const;

  // One request; sets `label` to "process" (this client carries it). The sender must outlive
  // the requests it starts.
  async::Task<ApiHttpResponse> send(ApiHttpRequest request);
  RequestSender sender(std::shared_ptr<ApiTransportLabel> label);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvix::business
