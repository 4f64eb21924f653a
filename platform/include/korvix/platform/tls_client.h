// The client side of TLS as a pure transform over byte buffers: the caller moves the bytes
// between the buffers and its socket, so that socket waits, deadlines and failure kinds stay
// the caller's. Windows: SSPI with the Schannel provider. Linux: OpenSSL 3.0 with memory BIOs.
// TLS 1.2 is the lowest version offered; TLS 1.3 is offered too. The server's certificate is
// checked against the system's trust store and the server name (a DNS name, or an IP literal
// matched against the certificate's IP addresses and sent without a server-name extension).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::platform {

struct TlsClientOptions {
  // Host name (without a trailing dot) or IP address literal (IPv6 without brackets).
  std::string server_name;
  // PEM certificates trusted in addition to the system's store (OpenSSL only: Schannel refuses
  // a non-empty value). Tests set it, and Linux builds that are not for users fill it from
  // KORVIX_DEV_CA_FILE for the physical stack; Windows builds never fill it.
  std::string extra_trust_anchors_pem;
};

// Every failure of the transform: the error's system code is the provider's status (Schannel's
// SECURITY_STATUS, OpenSSL's verification result or error code) and its kind tells the
// certificate failures (kPermission) from the rest.
class TlsClient {
 public:
  virtual ~TlsClient() = default;

  // One handshake step. Consumes what it can of `in` (the bytes it did not use stay at its
  // front) and appends the bytes to send to `out`. True once the handshake is complete; bytes
  // still in `in` then came after the handshake's last message.
  virtual Result<bool> Handshake(std::string& in, std::string& out) = 0;
  // Encrypts `plain` into records appended to `out`.
  virtual Error Encrypt(std::string_view plain, std::string& out) = 0;
  // Decrypts every complete record at the front of `in` into `plain`, leaving an incomplete
  // record's bytes in `in`. True once the peer's close alert was read. Post-handshake messages
  // of TLS 1.3 (session tickets, key updates) are absorbed; a renegotiation request fails.
  virtual Result<bool> Decrypt(std::string& in, std::string& plain) = 0;
};

Result<std::unique_ptr<TlsClient>> NewTlsClient(const TlsClientOptions& options);

}  // namespace korvix::platform
