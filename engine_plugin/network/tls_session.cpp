/*
 * Carries a TLS client connection over a socket the caller passes in. Handshake creates the
 * platform client and trades bytes with the server until it is done; Send encrypts and writes,
 * while Decrypt touches no socket and works on bytes the caller has received. Handshake has to
 * come first, since client_ is null until then and the other two fail.
 */
#include "engine_plugin/network/tls_session.h"

#include <cstdio>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/dns_message.h"
#include "engine_plugin/network/failure_kind.h"

namespace korvix_engine::network {
namespace {

Error Kind(const char* kind) { return Error::New(kind); }

// The provider's status for diagnostics; the caller only ever sees "tls".
Error TlsFailure(const Error& e) {
  // Ten characters and the terminator fit; the unsigned cast prints a negative code as eight hex
  // digits.
  char status[16];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(e.system_code()));
  ReportPluginEvent(std::string("tls_status status=") + status +
                    (e.kind() == ErrorKind::kPermission ? " kind=tls_cert" : " kind=tls"));
  return Kind(kTlsFailed);
}

}  // namespace

TlsClientSession::TlsClientSession(PhysicalEnv& env) : env_(env) {}
TlsClientSession::~TlsClientSession() = default;

Error TlsClientSession::Handshake(platform::PhysicalSocket& socket, const std::string& host,
                                  uint64_t deadline_ms, std::string& leftover) {
  platform::TlsClientOptions options;
  options.server_name = TrimTrailingDots(host);
  options.extra_trust_anchors_pem = env_.extra_trust_anchors_pem;
  auto client = platform::NewTlsClient(options);
  if (!client.ok()) return TlsFailure(client.error());
  client_ = std::move(*client);

  std::string in;
  std::string out;
  for (;;) {
    auto done = client_->Handshake(in, out);
    if (!done.ok()) return TlsFailure(done.error());
    // Sent before done is looked at, because the step that completes the handshake can still leave
    // bytes the server needs.
    if (!out.empty()) {
      if (Error e = SendAll(env_, socket, out, deadline_ms); !e.ok()) return e;
      out.clear();
    }
    if (*done) break;
    const uint32_t left = RemainingMs(env_, deadline_ms);
    if (left == 0) return Kind(kTimedOut);
    const size_t before = in.size();
    if (Error e = ReceiveSome(socket, in, left, kMaxTlsHandshakeBuffer); !e.ok()) return e;
    // A receive that adds nothing is taken as the peer's close, which ends the handshake before
    // the deadline.
    if (in.size() == before) {
      ReportPluginEvent("tls_status kind=tls_peer_closed");
      return Kind(kTlsFailed);
    }
  }
  // Bytes read past the handshake belong to the first records and must reach Decrypt before later
  // ones.
  leftover.append(in);
  return {};
}

Error TlsClientSession::Send(platform::PhysicalSocket& socket, std::string_view plain,
                             uint64_t deadline_ms) {
  if (!client_) return Kind(kTlsFailed);
  if (RemainingMs(env_, deadline_ms) == 0) return Kind(kTimedOut);
  std::string records;
  if (Error e = client_->Encrypt(plain, records); !e.ok()) return TlsFailure(e);
  return SendAll(env_, socket, records, deadline_ms);
}

Error TlsClientSession::Decrypt(std::string& raw, std::string& plain, bool& closed) {
  if (!client_) return Kind(kTlsFailed);
  auto alert = client_->Decrypt(raw, plain);
  if (!alert.ok()) return TlsFailure(alert.error());
  if (plain.size() > kMaxTlsPlaintext) return Kind(kResponseTooLarge);
  // Set here but never cleared, so the caller has to start it as false.
  if (*alert) closed = true;
  return {};
}

}  // namespace korvix_engine::network
