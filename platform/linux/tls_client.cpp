// TLS client over OpenSSL 3.0 with memory BIOs: OpenSSL never touches a socket, so every wait
// and failure kind stays with the caller, as with Schannel on Windows.
#include "korvix/platform/tls_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

#include "korvix/platform/ip_address.h"

namespace korvix::platform {
namespace {

void DrainBio(BIO* bio, std::string& out) {
  const size_t pending = BIO_ctrl_pending(bio);
  if (pending == 0) return;
  const size_t before = out.size();
  out.resize(before + pending);
  const int n = BIO_read(bio, out.data() + before, static_cast<int>(pending));
  out.resize(before + (n > 0 ? static_cast<size_t>(n) : 0));
}

// One context for the whole process, set up once and never changed afterwards, so that
// parallel sessions share it without a lock.
SSL_CTX* NewContext(const std::string& extra_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A renegotiation is never carried out; one requested by the server fails the session.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  if (!extra_pem.empty()) {
    BIO* mem = BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    while (X509* cert = PEM_read_bio_X509(mem, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
    BIO_free(mem);
  }
  return ctx;
}

SSL_CTX* SharedContext() {
  static SSL_CTX* ctx = NewContext({});  // never freed
  return ctx;
}

// Contexts that also trust a test's anchors, made once per set of anchors: loading the
// system's store again for each session would cost more than the session itself.
SSL_CTX* ContextTrusting(const std::string& extra_pem) {
  static std::mutex mu;
  static auto* contexts = new std::map<std::string, SSL_CTX*>();  // never freed
  std::lock_guard<std::mutex> lock(mu);
  SSL_CTX*& ctx = (*contexts)[extra_pem];
  if (!ctx) ctx = NewContext(extra_pem);
  return ctx;
}

Error OpenSslError(const char* context) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return Error::System(context, static_cast<int>(code & 0x7FFFFFFF), text);
}

class OpenSslClient final : public TlsClient {
 public:
  ~OpenSslClient() override {
    if (ssl_) SSL_free(ssl_);  // frees both BIOs
  }

  Error Init(const TlsClientOptions& options) {
    SSL_CTX* ctx = options.extra_trust_anchors_pem.empty()
                       ? SharedContext()
                       : ContextTrusting(options.extra_trust_anchors_pem);
    if (!ctx) return OpenSslError("TLS context");
    ssl_ = SSL_new(ctx);
    if (!ssl_) return OpenSslError("TLS session");
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    if (!rbio_ || !wbio_) {
      if (rbio_) BIO_free(rbio_);
      if (wbio_) BIO_free(wbio_);
      return OpenSslError("TLS buffers");
    }
    BIO_set_mem_eof_return(rbio_, -1);  // an empty buffer means "more to come", not the end
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_connect_state(ssl_);
    SSL_set_msg_callback(ssl_, &OpenSslClient::OnMessage);
    SSL_set_msg_callback_arg(ssl_, this);

    std::string name = options.server_name;
    while (!name.empty() && name.back() == '.') name.pop_back();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IpAddress::Parse(name).ok()) {
      // An address is matched against the certificate's IP entries; it is no server name.
      if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
        return OpenSslError("TLS peer address");
    } else {
      if (name.empty() || SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 ||
          SSL_set1_host(ssl_, name.c_str()) != 1)
        return OpenSslError("TLS server name");
    }
    return {};
  }

  Result<bool> Handshake(std::string& in, std::string& out) override {
    Feed(in);
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    DrainBio(wbio_, out);
    if (r == 1) {
      DrainBio(rbio_, in);
      return true;
    }
    const int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ) {
      DrainBio(rbio_, in);
      return false;
    }
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return Error::System("TLS certificate", static_cast<int>(verify),
                           X509_verify_cert_error_string(verify), ErrorKind::kPermission);
    }
    return OpenSslError("TLS handshake");
  }

  Error Encrypt(std::string_view plain, std::string& out) override {
    while (!plain.empty()) {
      ERR_clear_error();
      const int chunk = plain.size() > 0x40000000 ? 0x40000000 : static_cast<int>(plain.size());
      const int n = SSL_write(ssl_, plain.data(), chunk);
      if (n <= 0) return OpenSslError("TLS encrypt");
      plain.remove_prefix(static_cast<size_t>(n));
    }
    DrainBio(wbio_, out);
    return {};
  }

  Result<bool> Decrypt(std::string& in, std::string& plain) override {
    Feed(in);
    bool closed = false;
    char buf[16384];
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (renegotiation_requested_) return Error::New("TLS renegotiation requested");
      if (n > 0) {
        plain.append(buf, static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ) break;
      if (err == SSL_ERROR_ZERO_RETURN) {
        closed = true;
        break;
      }
      return OpenSslError("TLS decrypt");
    }
    // Replies to post-handshake messages (a key update, the refusal of a renegotiation) are
    // not sent: the session ends with this response anyway.
    std::string ignored;
    DrainBio(wbio_, ignored);
    DrainBio(rbio_, in);
    return closed;
  }

 private:
  void Feed(std::string& in) {
    if (!in.empty()) BIO_write(rbio_, in.data(), static_cast<int>(in.size()));
    in.clear();
  }

  // A HelloRequest under TLS 1.2 is the server asking for a renegotiation.
  static void OnMessage(int write_p, int version, int content_type, const void* buf, size_t len,
                        SSL*, void* arg) {
    if (write_p || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
    if (version == TLS1_3_VERSION) return;
    if (static_cast<const unsigned char*>(buf)[0] == SSL3_MT_HELLO_REQUEST)
      static_cast<OpenSslClient*>(arg)->renegotiation_requested_ = true;
  }

  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  bool renegotiation_requested_ = false;
};

}  // namespace

Result<std::unique_ptr<TlsClient>> NewTlsClient(const TlsClientOptions& options) {
  auto client = std::make_unique<OpenSslClient>();
  if (Error e = client->Init(options); !e.ok()) return e;
  return std::unique_ptr<TlsClient>(std::move(client));
}

}  // namespace korvix::platform
