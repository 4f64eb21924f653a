// The TLS client session of one https exchange: the platform's TLS engine driven over the
// bound socket with the exchange's deadline, so that every failure is one of the stack's
// kinds ("tls", "timedOut", "send", "recv", "responseTooLarge").
#pragma once

#include <memory>
#include <string>

#include "engine_plugin/network/http_exchange.h"
#include "korvix/platform/tls_client.h"

namespace korvix_engine::network {

inline constexpr size_t kMaxTlsHandshakeBuffer = 0x40000;
inline constexpr size_t kMaxTlsPlaintext = 0x200000;

class TlsClientSession final : public TlsSession {
 public:
  // Trusts the environment's extra anchors (tests only) beside the system's store.
  explicit TlsClientSession(PhysicalEnv& env);
  ~TlsClientSession() override;

  // `host` is the name the certificate must match; a trailing dot is dropped, and an address
  // literal is matched against the certificate's addresses and sent without a server name.
  Error Handshake(platform::PhysicalSocket& socket, const std::string& host, uint64_t deadline_ms,
                  std::string& leftover) override;
  Error Send(platform::PhysicalSocket& socket, std::string_view plain,
             uint64_t deadline_ms) override;
  // Past 0x200000 bytes of plaintext in all: "responseTooLarge".
  Error Decrypt(std::string& raw, std::string& plain, bool& closed) override;

 private:
  PhysicalEnv& env_;
  std::unique_ptr<platform::TlsClient> client_;
};

}  // namespace korvix_engine::network
