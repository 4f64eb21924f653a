#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

namespace {

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509* makeCert(EVP_PKEY* key, EVP_PKEY* signerKey, X509* issuer, bool ca, long serial) {
  X509* x = X509_new();
  if (x == nullptr) return nullptr;
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  const char* cn = ca ? "Korvix devservice test CA" : "127.0.0.1";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : x;
  bool ok = addExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
            addExtension(x, signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign"
                            : "critical,digitalSignature,keyEncipherment") &&
            addExtension(x, signer, NID_subject_key_identifier, "hash");
  if (ok && !ca) {
    ok = addExtension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         addExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || X509_sign(x, signerKey, EVP_sha256()) == 0) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

Pki::~Pki() {
  X509_free(serverCert);
  EVP_PKEY_free(serverKey);
  X509_free(caCert);
  EVP_PKEY_free(caKey);
}

std::string makePki(Pki& pki, const std::string& caFolder, std::string* caPath) {
  pki.caKey = EVP_EC_gen("P-256");
  pki.serverKey = EVP_EC_gen("P-256");
  if (pki.caKey == nullptr || pki.serverKey == nullptr) return "key generation failed";
  pki.caCert = makeCert(pki.caKey, pki.caKey, nullptr, true, 1);
  if (pki.caCert == nullptr) return "CA certificate failed";
  pki.serverCert = makeCert(pki.serverKey, pki.caKey, pki.caCert, false, 2);
  if (pki.serverCert == nullptr) return "server certificate failed";
  *caPath = caFolder + "/ca.pem";
  FILE* f = std::fopen(caPath->c_str(), "wb");
  if (f == nullptr) return "cannot write " + *caPath;
  const bool ok = PEM_write_X509(f, pki.caCert) == 1;
  std::fclose(f);
  return ok ? "" : "cannot write " + *caPath;
}

}  // namespace korvix::devservice::internal
