// DPAPI for the current user: the sealed text is the protected blob itself, in hexadecimal, and
// opens only for this user on this machine and for the slot it was sealed for (the slot is the
// blob's extra entropy).
#include "korvix/platform/secret_store.h"

#include <windows.h>

// After windows.h, which it builds on.
#include <wincrypt.h>

#include <string>

#include "support/crypto/crypto.h"
#include "support/text/text.h"

namespace korvix::platform {

namespace {

std::string toHex(const BYTE* data, DWORD size) { return korvix::text::LowerHex(data, size); }

// Strict inverse of toHex: it takes lowercase digits in pairs and fails on anything else, possibly
// leaving out partly filled. For "4f" the nibbles are 4 and 15, which give 4 * 16 + 15 = 79. Empty
// text succeeds with empty output.
bool fromHex(std::string_view text, std::string* out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // An even length is also what lets the loop read text[i + 1] without a check.
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// Only points at the string's bytes, so the string must outlive the blob and keep its size. The
// non-const reference keeps temporaries out.
DATA_BLOB blobOf(std::string& bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = reinterpret_cast<BYTE*>(bytes.data());
  return b;
}

class DpapiStore final : public SecretStore {
 public:
  std::string_view kind() const override { return "dpapi"; }
  bool available() override { return true; }

  Result<std::string> seal(std::string_view slot, std::string_view secret) override {
    std::string plain(secret);
    std::string entropy(slot);
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB extra = blobOf(entropy);
    DATA_BLOB out{};
    // With UI forbidden, the call fails instead of showing a prompt. The slot goes in as entropy,
    // and open must pass the same bytes.
    const BOOL ok = CryptProtectData(&in, L"Korvix session", &extra, nullptr, nullptr,
                                     CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Wipes the local copy whether or not the call succeeded; the caller's own secret is left as
    // it is.
    crypto::SecureZero(plain.data(), plain.size());
    if (!ok) {
      return Error::System("dpapi: protect", static_cast<int>(GetLastError()), "failed");
    }
    // The output buffer was allocated by DPAPI and is released with LocalFree once it has been
    // copied into hexadecimal.
    std::string hex = toHex(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return hex;
  }

  Result<std::string> open(std::string_view slot, std::string_view sealed) override {
    std::string blob;
    if (!fromHex(sealed, &blob)) return Error::New("dpapi: not a protected value");
    std::string entropy(slot);
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB extra = blobOf(entropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return Error::System("dpapi: unprotect", static_cast<int>(GetLastError()), "failed");
    }
    // Copied out first, because the system's buffer is then wiped before it is freed; the returned
    // string is the caller's to wipe.
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
  }

  // The store keeps nothing itself: the caller holds the sealed text, so there is nothing to erase
  // and this succeeds for any slot.
  Error erase(std::string_view) override { return Error(); }
};

}  // namespace

// The string argument is not used, as there is no named place to open.
std::unique_ptr<SecretStore> OpenSecretStore(std::string) { return std::make_unique<DpapiStore>(); }

}  // namespace korvix::platform
