// A small TLS server for the conformance tests, on 127.0.0.1 with a port the system picks:
// certificates made on the spot by a test authority, and one connection served by a plan
// (versions, a session ticket or a renegotiation request before the response, records cut
// small, handshake bytes in small TCP pieces, a close alert or a bare close).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace korvix_engine::network::testing {

// A key and a certificate; `pem` is the certificate in PEM form.
struct TestCert {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string pem;
};

// A self-signed authority.
TestCert MakeAuthority(const std::string& name);
// A server certificate issued by `issuer` (itself when null) for the DNS name and address,
// valid from `from_days` to `to_days` around now.
TestCert MakeServerCert(const TestCert* issuer, const std::string& dns, const std::string& ip,
                        int from_days = -1, int to_days = 30);

struct ServerPlan {
  const TestCert* cert = nullptr;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  std::string response;                 // sent after the request's header block arrived
  size_t record_size = 0;               // 0: one write; else the response in records of this size
  size_t tcp_piece = 0;                 // 0: whole flights; else TCP sends of at most this size
  bool ticket_before_response = false;  // TLS 1.3: one more session ticket
  bool renegotiate_before_response = false;  // TLS 1.2: a HelloRequest
  bool close_alert = true;                   // the close alert before closing
  bool close_after_client_hello = false;
  // Where it listens (the calling thread's network namespace), and, when set, the response
  // made from the whole request (header block and body) in place of `response`.
  std::string bind_ip = "127.0.0.1";
  uint16_t port = 0;
  std::function<std::string(const std::string& request)> respond;
  // The source address of the connection, filled when it was accepted.
  std::string* peer = nullptr;
};

class TlsTestServer {
 public:
  explicit TlsTestServer(ServerPlan plan);
  ~TlsTestServer();
  uint16_t port() const { return port_; }
  // Joins the serving thread; the server name the client sent ("" when none).
  std::string Finish();

 private:
  void Serve();
  ServerPlan plan_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string sni_;
  std::thread thread_;
};

}  // namespace korvix_engine::network::testing
