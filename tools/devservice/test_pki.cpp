/*
 * Provides the authority and server certificate that the HTTPS side presents. makePki takes the
 * authority kept in the folder if it is still usable, or else makes and saves a new one, and then
 * signs a new server certificate with it. Keeping the authority lets a client that trusts ca.pem
 * go on trusting it across restarts. The results are left in the Pki, which owns and frees them.
 */
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

namespace {

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names both certificates, because the key identifier extensions are computed from
  // the subject's and the issuer's keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

constexpr long kCaDays = 365;
constexpr long kServerDays = 7;

// A null issuer makes the certificate self-signed, with signerKey then being its own key. The
// caller owns the result; on failure it is null and the partly built certificate has been freed.
X509* makeCert(EVP_PKEY* key, EVP_PKEY* signerKey, X509* issuer, bool ca) {
  X509* x = X509_new();
  if (x == nullptr) return nullptr;
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x, 2);
  // A random serial: every start signs a new server certificate under the same authority.
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    X509_free(x);
    return nullptr;
  }
  // Without the top bit the serial fits in eight bytes of DER, with no extra zero byte to keep it
  // positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool numbered =
      bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  if (!numbered) {
    X509_free(x);
    return nullptr;
  }
  // Starting an hour in the past lets a client whose clock runs slightly behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), (ca ? kCaDays : kServerDays) * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  const char* cn = ca ? "Korvix devservice test CA" : "127.0.0.1";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // This copies the name, so the subject must be filled in before a self-signed certificate takes
  // it as its issuer.
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : x;
  // The "hash" identifier is computed from the public key, so the key has to be set by now.
  bool ok = addExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
            addExtension(x, signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign"
                            : "critical,digitalSignature,keyEncipherment") &&
            addExtension(x, signer, NID_subject_key_identifier, "hash");
  if (ok && !ca) {
    // Clients match the address they connect to against these names. "keyid:always" fails unless
    // the issuer has a subject key identifier, which the CA gets above.
    ok = addExtension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         addExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set before it.
  if (!ok || X509_sign(x, signerKey, EVP_sha256()) == 0) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

Pki::~Pki() {
  // The OpenSSL free functions accept null, so a Pki left half filled by a failure is released
  // correctly too.
  X509_free(serverCert);
  EVP_PKEY_free(serverKey);
  X509_free(caCert);
  EVP_PKEY_free(caKey);
}

namespace {

// The authority kept in the folder: its certificate and key, matching, and valid for a day more.
bool loadCa(Pki& pki, const std::string& certPath, const std::string& keyPath) {
  // A false return can leave the key or certificate loaded in pki; makeCa frees them before it
  // makes its own.
  FILE* f = std::fopen(keyPath.c_str(), "rb");
  if (f == nullptr) return false;
  pki.caKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  f = std::fopen(certPath.c_str(), "rb");
  if (f == nullptr) return false;
  pki.caCert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (pki.caKey == nullptr || pki.caCert == nullptr ||
      X509_check_private_key(pki.caCert, pki.caKey) != 1) {
    return false;
  }
  time_t tomorrow = std::time(nullptr) + 24 * 3600;
  // An authority with ten hours left is refused and replaced. A date that can't be compared gives
  // 0 and is refused as well.
  return X509_cmp_time(X509_get0_notAfter(pki.caCert), &tomorrow) > 0;
}

// A new authority: its key (readable by the owner only) first, then its certificate.
std::string makeCa(Pki& pki, const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY_free(pki.caKey);
  X509_free(pki.caCert);
  // Cleared before the steps that can fail, so an early return doesn't leave the destructor a
  // freed pointer.
  pki.caCert = nullptr;
  pki.caKey = EVP_EC_gen("P-256");
  if (pki.caKey == nullptr) return "key generation failed";
  pki.caCert = makeCert(pki.caKey, pki.caKey, nullptr, true);
  if (pki.caCert == nullptr) return "CA certificate failed";
  const int fd = open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return "cannot write " + keyPath;
  }
  // The mode given to open applies only to a file it creates, so an existing one is restricted
  // here before the key is written.
  bool ok = fchmod(fd, 0600) == 0 &&
            PEM_write_PrivateKey(f, pki.caKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even after a failed write; it also reports data that
  // couldn't be flushed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return "cannot write " + keyPath;
  // If saving stops here, the new key has no matching certificate beside it, so the next loadCa
  // refuses the pair and a new one is made.
  f = std::fopen(certPath.c_str(), "wb");
  if (f == nullptr) return "cannot write " + certPath;
  ok = PEM_write_X509(f, pki.caCert) == 1;
  ok = std::fclose(f) == 0 && ok;
  return ok ? "" : "cannot write " + certPath;
}

}  // namespace

// The server fields are overwritten without being freed, so a Pki is meant for one call. caPath is
// set even when an error is returned.
std::string makePki(Pki& pki, const std::string& caFolder, std::string* caPath) {
  *caPath = caFolder + "/ca.pem";
  const std::string keyPath = caFolder + "/ca-key.pem";
  if (!loadCa(pki, *caPath, keyPath)) {
    if (std::string e = makeCa(pki, *caPath, keyPath); !e.empty()) return e;
  }
  // The server key stays in memory and is new on each call; only the authority is saved.
  pki.serverKey = EVP_EC_gen("P-256");
  if (pki.serverKey == nullptr) return "key generation failed";
  pki.serverCert = makeCert(pki.serverKey, pki.caKey, pki.caCert, false);
  if (pki.serverCert == nullptr) return "server certificate failed";
  return "";
}

}  // namespace korvix::devservice::internal
