/*
 * Makes certificates at run time and serves one TLS connection by a plan, on a thread of its own.
 * The constructor binds and listens before it starts that thread, so the port is known and a
 * client can connect at once. Serve joins the socket to OpenSSL through two memory BIOs, which
 * gives it control over how outgoing bytes are cut. It handshakes, reads the request, sends any
 * extra handshake message, responds and drains; a failed handshake or read skips ahead to the
 * drain. The server name is written on the serving thread and read after the join in Finish.
 */
#include "engine_plugin/network/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace korvix_engine::network::testing {
namespace {

std::shared_ptr<EVP_PKEY> NewKey() {
  return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before BIO_free releases
  // it.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy and -1 appends it, so the extension made here is still ours to free.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. A null `issuer` makes it its own signer: the issuer name is
// its own subject and the signature uses its own new key. Days count from now, so -30 and -1 give
// a certificate that ended yesterday.
TestCert Make(const TestCert* issuer, const std::string& cn, const std::string& san, bool ca,
              int from_days, int to_days) {
  // Certificates of one issuer must differ in serial number; the atomic counter keeps them
  // distinct even if made on several threads.
  static std::atomic<long> serial{1};
  TestCert out;
  out.key = NewKey();
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(from_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(to_days) * 86400);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (ca) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    if (!san.empty()) AddExt(cert, signer, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  X509_sign(cert, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  // Takes ownership of the raw pointer; ToPem can still use it because `out.cert` keeps it alive.
  out.cert = std::shared_ptr<X509>(cert, X509_free);
  out.pem = ToPem(cert);
  return out;
}

// Loops because send may take fewer bytes than offered. A `piece` of 0 offers all that is left;
// with 23 bytes and a piece of 7 the sends are at most 7, 7, 7 and 2. MSG_NOSIGNAL turns a
// vanished peer into a false return instead of a SIGPIPE that would end the test process.
bool SendAllFd(int fd, const std::string& data, size_t piece) {
  size_t off = 0;
  while (off < data.size()) {
    size_t n = data.size() - off;
    if (piece && n > piece) n = piece;
    const ssize_t w = ::send(fd, data.data() + off, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Waits up to ten seconds for bytes; false on silence, an error or the peer's close.
bool RecvInto(int fd, BIO* rbio) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char buf[16384];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  BIO_write(rbio, buf, static_cast<int>(n));
  return true;
}

}  // namespace

TestCert MakeAuthority(const std::string& name) { return Make(nullptr, name, "", true, -1, 365); }

TestCert MakeServerCert(const TestCert* issuer, const std::string& dns, const std::string& ip,
                        int from_days, int to_days) {
  std::string san = "DNS:" + dns;
  if (!ip.empty()) san += ",IP:" + ip;
  return Make(issuer, dns, san, false, from_days, to_days);
}

TlsTestServer::TlsTestServer(ServerPlan plan) : plan_(std::move(plan)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, plan_.bind_ip.c_str(), &addr.sin_addr);
  addr.sin_port = htons(plan_.port);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // A plan with port 0 leaves the choice to the system, so the real number is read back from the
  // bound socket.
  port_ = ntohs(addr.sin_port);
  // Started last, since Serve uses the listening socket and the plan straight away.
  thread_ = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
  // Wakes a Serve that still waits for a connection, so the join need not sit out its ten seconds.
  // The descriptor is closed only after the join, or its number could be reused while the thread
  // still holds it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string TlsTestServer::Finish() {
  if (thread_.joinable()) thread_.join();
  return sni_;
}

void TlsTestServer::Serve() {
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return;
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  const int fd = ::accept(listen_fd_, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (fd < 0) return;
  if (plan_.peer) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *plan_.peer = text;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_security_level(ctx, 0);  // lets a test offer versions the client must refuse
  SSL_CTX_set_min_proto_version(ctx, plan_.min_version);
  SSL_CTX_set_max_proto_version(ctx, plan_.max_version);
  // OpenSSL 3 by default turns down a renegotiation that the client starts; this option lets one
  // through.
  SSL_CTX_set_options(ctx, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
  SSL_CTX_use_certificate(ctx, plan_.cert->cert.get());
  SSL_CTX_use_PrivateKey(ctx, plan_.cert->key.get());
  SSL* ssl = SSL_new(ctx);
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  // An empty read BIO must mean "more may come", not end of file. OpenSSL then reports
  // SSL_ERROR_WANT_READ, on which the loops below rely to fetch more bytes.
  BIO_set_mem_eof_return(rbio, -1);
  // Hands both BIOs to `ssl`; SSL_free releases them, so they are not freed separately.
  SSL_set_bio(ssl, rbio, wbio);
  SSL_set_accept_state(ssl);
  // OpenSSL writes only to memory, so nothing reaches the client until this moves it to the
  // socket, cut by `tcp_piece`.
  auto flush = [&] {
    std::string out;
    char buf[16384];
    int n;
    while ((n = BIO_read(wbio, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return SendAllFd(fd, out, plan_.tcp_piece);
  };
  bool ok = true;
  std::string request;
  if (plan_.close_after_client_hello) {
    ok = false;
    // Takes in the client's first bytes and answers nothing; with `ok` false the code goes
    // straight to the shutdown.
    RecvInto(fd, rbio);
  }
  while (ok) {
    const int r = SSL_do_handshake(ssl);
    // Must come before the next read: the client answers only after it has this flight, so waiting
    // first would stall both sides. It also sends the last flight and any alert from a failed
    // handshake.
    flush();
    if (r == 1) break;
    if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ || !RecvInto(fd, rbio)) ok = false;
  }
  if (ok) {
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) sni_ = name;
    char buf[4096];
    auto complete = [&request] {
      const size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      size_t length = 0;
      const size_t at = request.find("Content-Length: ");
      // Skips the 16 characters of "Content-Length: ", and stoul stops at the line's end. If the
      // blank line begins at offset 100 and the length is 5, the request is complete at 109 bytes.
      if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
      return request.size() >= end + 4 + length;
    };
    while (ok && !complete()) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        request.append(buf, static_cast<size_t>(n));
      } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ || !RecvInto(fd, rbio)) {
        ok = false;
      }
    }
  }
  if (ok && plan_.ticket_before_response) {
    // Only queues the ticket; SSL_do_handshake writes it, and the separate flush sends it ahead of
    // any response data.
    SSL_new_session_ticket(ssl);
    SSL_do_handshake(ssl);
    flush();
  }
  if (ok && plan_.renegotiate_before_response) {
    // Only marks the request; SSL_do_handshake writes the HelloRequest. The server doesn't wait
    // for a reply and goes on to the response.
    SSL_renegotiate(ssl);
    SSL_do_handshake(ssl);
    flush();
  }
  if (ok) {
    const std::string response = plan_.respond ? plan_.respond(request) : plan_.response;
    std::string_view rest = response;
    while (!rest.empty()) {
      // Each SSL_write of up to 16384 bytes makes one record, so a size of 1 gives a record per
      // byte, flushed one by one.
      size_t n = plan_.record_size ? std::min(plan_.record_size, rest.size()) : rest.size();
      SSL_write(ssl, rest.data(), static_cast<int>(n));
      rest.remove_prefix(n);
      if (plan_.record_size) flush();
    }
    flush();
    if (plan_.close_alert) {
      SSL_shutdown(ssl);
      flush();
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Lets the client read to the end before the socket goes away.
  char drain[4096];
  // Closing a socket with unread input can make TCP send a reset, and that may destroy response
  // bytes the client hasn't read yet. Reading on until the peer closes, or two seconds pass in
  // silence, avoids it.
  pollfd d{fd, POLLIN, 0};
  while (::poll(&d, 1, 2000) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
  }
  ::close(fd);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace korvix_engine::network::testing
