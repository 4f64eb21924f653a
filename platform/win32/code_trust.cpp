/*
 * Decides whether a program file carries a valid Authenticode signature and, if asked, whether it
 * was signed with the same certificate as a second file. Verify first lets WinVerifyTrust judge
 * the file, and only after that succeeds reads the signer certificates of both files and compares
 * them. One object without state of its own serves all callers.
 */
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <string>
#include <vector>

#include "korvix/platform/code_trust.h"
#include "wide.h"

namespace korvix::platform {
namespace {

// Authenticode verification without user interface and without revocation checks (revocation
// data only from the local cache); the verification state is always released again.
LONG VerifySignature(const std::wstring& path) {
  // The structures only point at the path and at each other, so all of them must stay alive until
  // the closing call below.
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verification left its state attached to `data`; a second call with the same structure
  // frees it. The verdict was stored before, so closing cannot change it.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

// The encoded leaf certificate of the file's embedded signature; empty when there is none.
std::vector<BYTE> SignerCertificate(const std::wstring& path) {
  std::vector<BYTE> out;
  DWORD encoding = 0, content = 0, format = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, &store, &msg, nullptr)) {
    return out;
  }
  DWORD size = 0;
  // Asked twice: without a buffer to learn the size, then with one to get the data.
  if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> buf(size);
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size)) {
      auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buf.data());
      CERT_INFO info{};
      // The signer info names its certificate by issuer and serial number, and
      // CERT_FIND_SUBJECT_CERT looks for exactly that pair in the store that came with the
      // signature.
      info.Issuer = signer->Issuer;
      info.SerialNumber = signer->SerialNumber;
      PCCERT_CONTEXT cert =
          ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                       CERT_FIND_SUBJECT_CERT, &info, nullptr);
      if (cert) {
        // Copied, because the bytes belong to the context that is freed next.
        out.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
        ::CertFreeCertificateContext(cert);
      }
    }
  }
  if (msg) ::CryptMsgClose(msg);
  if (store) ::CertCloseStore(store, 0);
  return out;
}

class Win32CodeTrust final : public CodeTrust {
 public:
  Error Verify(const std::string& path, const std::string& same_signer_as) override {
    std::wstring w = win32::Widen(path);
    if (w.empty()) return Error::New("signature rejected: invalid path");
    LONG r = VerifySignature(w);
    // Zero is the only success; other values are error codes and are passed on with the system's
    // text.
    if (r != 0) {
      return Error::System("signature rejected", static_cast<int>(r),
                           win32::SystemMessage(static_cast<DWORD>(r)));
    }
    // Without a file to compare with, a valid signature is enough.
    if (same_signer_as.empty()) return Error();
    std::vector<BYTE> mine = SignerCertificate(win32::Widen(same_signer_as));
    std::vector<BYTE> theirs = SignerCertificate(w);
    // Two missing certificates would compare as equal, so empty ones are refused first. The whole
    // encoded certificate is compared, so a renewed certificate of the same publisher counts as
    // another signer.
    if (mine.empty() || theirs.empty() || mine != theirs) {
      return Error::New("signature rejected: another signer");
    }
    return Error();
  }
};

}  // namespace

CodeTrust& SystemCodeTrust() {
  static Win32CodeTrust* trust = new Win32CodeTrust();  // never destroyed
  return *trust;
}

}  // namespace korvix::platform
