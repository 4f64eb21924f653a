// Requests of the embedded payment page while a tunnel is up: a GET is answered from the
// physical network; anything the physical path cannot carry is refused rather than let through
// the tunnel. While no tunnel can be up the web view loads everything itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/async/errors.h"
#include "app/business/physical_http/direct_network_sender.h"

namespace korvix::business {

// An operation this platform cannot do in the present state ("WebSocket blocked while VPN
// active").
class UnsupportedOperationError : public async::AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "UnsupportedError: " + message(); }
};

struct WebResourceRequest {
  std::string url;
  std::optional<std::string> method;  // none means GET
  HttpHeaders headers;
};

struct WebResourceResponse {
  int64_t statusCode = 0;
  std::string reasonPhrase;
  std::string contentType;
  std::string contentEncoding;
  HttpHeaders headers;
  std::vector<uint8_t> data;
};

inline constexpr int64_t kWebRequestBudgetMs = 30000;
inline constexpr int64_t kTunnelTestBudgetMs = 2000;

// The response to show, or none to let the web view load the request itself. Fails with
// UnsupportedOperationError for a WebSocket or a POST while the tunnel is active, StateError
// "windows_post_stop_settle_cancelled", and the errors of directNetworkHttp.
async::Task<std::optional<WebResourceResponse>> physicalWebResourceResponse(
    PhysicalNetwork network, WebResourceRequest request);

// Whether the plug-in would carry requests over the physical network (a tunnel may be up). The
// channel has no method that only reports the verdict, so the test asks for a HEAD request: the
// plug-in answers bypass at once when no tunnel can be up and otherwise refuses the method
// before opening any connection, so nothing is ever sent to the address. Any failure counts as
// active, so a doubtful state never lets traffic into the tunnel.
async::Task<bool> isNativeTunnelActive(PhysicalNetwork network);

}  // namespace korvix::business
