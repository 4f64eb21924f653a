// TLS client over SSPI with the Schannel provider, as a transform over byte buffers. The
// security package is reached through its function table, loaded from the system folder.
#include "korvix/platform/tls_client.h"

// The security headers need the base Windows types first.
#include <windows.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cstring>

#include "wide.h"

namespace korvix::platform {
namespace {

// Status values the session tells apart.
constexpr SECURITY_STATUS kOk = 0;
constexpr SECURITY_STATUS kContinueNeeded = 0x00090312;
constexpr SECURITY_STATUS kCompleteNeeded = 0x00090313;
constexpr SECURITY_STATUS kCompleteAndContinue = 0x00090314;
constexpr SECURITY_STATUS kContextExpired = 0x00090317;
constexpr SECURITY_STATUS kRenegotiate = 0x00090321;
// The severity bit makes this status negative as a signed 32-bit value, hence the cast. The other
// statuses here are zero or positive, so a plain test for a negative result would take them for
// success.
constexpr SECURITY_STATUS kIncompleteMessage = static_cast<SECURITY_STATUS>(0x80090318);

constexpr DWORD kEnabledProtocols = 0x2800;   // TLS 1.2 and TLS 1.3, client side
constexpr DWORD kCredentialFlags = 0x400030;  // strong crypto, no default creds, auto validation
constexpr ULONG kRequestFlags = 0x811C;  // stream, package memory, confidentiality, seq, replay
constexpr DWORD kProtocolTls13Client = 0x2000;

// The table is looked up once, on first use, and the outcome is kept, so a failed load stays null
// for the life of the process. The library is never freed, which keeps the table valid. Init()
// refuses to go on without it, so the later methods use the pointer unchecked.
PSecurityFunctionTableW Sspi() {
  static PSecurityFunctionTableW table = []() -> PSecurityFunctionTableW {
    HMODULE m = ::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    auto init = reinterpret_cast<PSecurityFunctionTableW(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(m, "InitSecurityInterfaceW")));
    return init ? init() : nullptr;
  }();
  return table;
}

// The switch works on the unsigned form because these codes do not fit a signed 32-bit case label
// without narrowing.
bool IsCertificateStatus(SECURITY_STATUS s) {
  switch (static_cast<uint32_t>(s)) {
    case 0x80090322:  // wrong principal
    case 0x80090325:  // untrusted root
    case 0x80090326:  // illegal message (the peer's alert for a refused certificate)
    case 0x80090327:  // certificate unknown
    case 0x80090328:  // certificate expired
      return true;
    default:
      return false;
  }
}

// Keeps the numeric status next to the system's text. Certificate statuses become kPermission, so
// a caller can tell a refused certificate from other failures, which are kOther.
Error StatusError(const char* context, SECURITY_STATUS s) {
  return Error::System(context, static_cast<int>(s), win32::SystemMessage(static_cast<DWORD>(s)),
                       IsCertificateStatus(s) ? ErrorKind::kPermission : ErrorKind::kOther);
}

// One connection's state. Init() comes first, then Handshake() is repeated until it returns true,
// and only then do Encrypt() and Decrypt() have the sizes and the protocol version they depend on.
// The caller moves the bytes between these buffers and the network.
class SchannelClient final : public TlsClient {
 public:
  // The context goes before the credentials it was built from. The two flags keep handles that
  // were never filled in from being released after a failed or partial start.
  ~SchannelClient() override {
    PSecurityFunctionTableW t = Sspi();
    if (!t) return;
    if (context_created_) t->DeleteSecurityContext(&context_);
    if (credentials_acquired_) t->FreeCredentialsHandle(&credentials_);
  }

  Error Init(const TlsClientOptions& options) {
    // Refused instead of ignored, so a caller cannot believe that its anchors take part in the
    // validation.
    if (!options.extra_trust_anchors_pem.empty())
      return Error::New("TLS: extra trust anchors are not supported by Schannel");
    PSecurityFunctionTableW t = Sspi();
    if (!t) return Error::New("TLS: the security package interface is not available");
    // The target name serves for server name indication and for the certificate check, and neither
    // uses the trailing dot of an absolute DNS name: "example.com." becomes "example.com".
    std::string name = options.server_name;
    while (!name.empty() && name.back() == '.') name.pop_back();
    target_ = win32::Widen(name);
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = kEnabledProtocols;
    cred.dwFlags = kCredentialFlags;
    TimeStamp expiry{};
    // A writable array, because the function takes a non-const string pointer.
    wchar_t package[] = L"Microsoft Unified Security Protocol Provider";
    SECURITY_STATUS s =
        t->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                     nullptr, nullptr, &credentials_, &expiry);
    if (s != kOk) return StatusError("TLS credentials", s);
    credentials_acquired_ = true;
    return {};
  }

  // False with no error means that the caller should send what was appended to `out` and call
  // again once more input has arrived. True means the handshake is complete, and `in` may then
  // already hold the first encrypted records, which belong to Decrypt().
  Result<bool> Handshake(std::string& in, std::string& out) override {
    PSecurityFunctionTableW t = Sspi();
    // The null pointer goes with the package-memory request flag: Schannel allocates the token
    // itself, so it has to be released with FreeContextBuffer below.
    SecBuffer out_buf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buf};
    ULONG attrs = 0;
    TimeStamp expiry{};
    SECURITY_STATUS s;
    SecBuffer in_bufs[2];
    // The first call has no input and no existing context: it creates context_ and yields the
    // opening message. Later calls pass context_ as the existing context and feed it the peer's
    // bytes.
    if (!context_created_) {
      s = t->InitializeSecurityContextW(&credentials_, nullptr, target_.data(), kRequestFlags, 0, 0,
                                        nullptr, 0, &context_, &out_desc, &attrs, &expiry);
      context_created_ = true;  // even a failed first call leaves a context to delete
    } else {
      if (in.empty()) return false;
      in_bufs[0] = SecBuffer{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()};
      // Schannel turns this spare buffer into SECBUFFER_EXTRA when the input holds more bytes than
      // it consumed.
      in_bufs[1] = SecBuffer{0, SECBUFFER_EMPTY, nullptr};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_bufs};
      s = t->InitializeSecurityContextW(&credentials_, &context_, target_.data(), kRequestFlags, 0,
                                        0, &in_desc, 0, nullptr, &out_desc, &attrs, &expiry);
    }
    // context_created_ is already true here even on the first call, so a flag of its own tells the
    // two cases apart. On the first call in_bufs is not filled in, and `first` guards the reads of
    // it below.
    const bool first = !handshaking_;
    handshaking_ = true;
    // Completion replaces the status: a failure is reported as it is, otherwise kCompleteNeeded
    // becomes kOk and kCompleteAndContinue becomes kContinueNeeded, so the code below handles just
    // those two.
    if (s == kCompleteNeeded || s == kCompleteAndContinue) {
      const SECURITY_STATUS c = t->CompleteAuthToken(&context_, &out_desc);
      s = c != kOk ? c : (s == kCompleteNeeded ? kOk : kContinueNeeded);
    }
    if (out_buf.pvBuffer) {
      if (s == kOk || s == kContinueNeeded)
        out.append(static_cast<const char*>(out_buf.pvBuffer), out_buf.cbBuffer);
      t->FreeContextBuffer(out_buf.pvBuffer);
    }
    if (s == kIncompleteMessage && !first) return false;  // the whole buffer waits for more
    if (s != kOk && s != kContinueNeeded) return StatusError("TLS handshake", s);
    if (!first) {
      // The extra bytes are the tail of `in`. With 500 bytes given and 120 extra, the first 380
      // are erased and 120 stay for the next call or for Decrypt(). Without an extra buffer
      // everything was consumed.
      if (in_bufs[1].BufferType == SECBUFFER_EXTRA && in_bufs[1].cbBuffer > 0) {
        if (in_bufs[1].cbBuffer > in.size()) return Error::New("TLS handshake: bad extra data");
        in.erase(0, in.size() - in_bufs[1].cbBuffer);
      } else {
        in.clear();
      }
    }
    if (s == kContinueNeeded) return false;
    // Encrypt() lays out its records by these sizes, so the handshake does not count as complete
    // without them.
    s = t->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (s != kOk) return StatusError("TLS stream sizes", s);
    SecPkgContext_ConnectionInfo info{};
    // A failed query is tolerated: tls13_ stays false, and Decrypt() then treats a renegotiation
    // status as an error.
    if (t->QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == kOk)
      tls13_ = (info.dwProtocol & kProtocolTls13Client) != 0;
    return true;
  }

  // Cuts the text into records of at most `max` bytes and appends each to `out`: with a limit of
  // 16384, 40000 bytes become 16384, 16384 and 7232. Empty text appends nothing. After a failure
  // the records finished before it are still in `out`.
  Error Encrypt(std::string_view plain, std::string& out) override {
    PSecurityFunctionTableW t = Sspi();
    const size_t max = sizes_.cbMaximumMessage ? sizes_.cbMaximumMessage : 16384;
    while (!plain.empty()) {
      const size_t n = plain.size() < max ? plain.size() : max;
      // EncryptMessage works in place, so header, text and trailer get adjacent room in one
      // string.
      std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::memcpy(record.data() + sizes_.cbHeader, plain.data(), n);
      SecBuffer bufs[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<ULONG>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      const SECURITY_STATUS s = t->EncryptMessage(&context_, 0, &desc, 0);
      if (s != kOk) return StatusError("TLS encrypt", s);
      // The trailer may come out shorter than the room reserved for it, so the sizes written back
      // by the call decide how much is sent.
      out.append(record.data(), bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
      plain.remove_prefix(n);
    }
    return {};
  }

  // Decrypts as many whole records as `in` holds. True means that the peer has closed the TLS
  // stream, false that more input is needed; text may have been appended to `plain` in either
  // case.
  Result<bool> Decrypt(std::string& in, std::string& plain) override {
    PSecurityFunctionTableW t = Sspi();
    while (!in.empty()) {
      // Decryption happens inside the storage of `in`. The three empty buffers give Schannel room
      // to describe the header, the text, the trailer and any bytes after the record.
      SecBuffer bufs[4] = {{static_cast<ULONG>(in.size()), SECBUFFER_DATA, in.data()},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr},
                           {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
      const SECURITY_STATUS s = t->DecryptMessage(&context_, &desc, 0, nullptr);
      // The partial record stays in `in`, so the caller has to append the following bytes to it,
      // not replace it.
      if (s == kIncompleteMessage) return false;
      if (s != kOk && s != kContextExpired && s != kRenegotiate)
        return StatusError("TLS decrypt", s);
      if (s == kRenegotiate && !tls13_) return StatusError("TLS renegotiation requested", s);
      // The buffers point into `in`, so both the text and the remainder are copied out before `in`
      // is overwritten.
      std::string extra;
      for (const SecBuffer& b : bufs) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
          plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
          extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      }
      in = std::move(extra);
      if (s == kContextExpired) return true;
      if (s == kRenegotiate) {
        // Under TLS 1.3 this status carries a post-handshake message (a session ticket): it
        // goes back into the context, and decryption goes on with what follows it.
        if (Error e = FeedPostHandshake(in); !e.ok()) return e;
      }
    }
    return false;
  }

 private:
  // Repeats the call of a later Handshake() step on the finished context, then cuts `in` down to
  // what was not consumed, so that the loop in Decrypt() continues at the next record.
  Error FeedPostHandshake(std::string& in) {
    PSecurityFunctionTableW t = Sspi();
    SecBuffer in_bufs[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_bufs};
    SecBuffer out_buf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buf};
    ULONG attrs = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS s = t->InitializeSecurityContextW(
        &credentials_, &context_, target_.data(), kRequestFlags, 0, 0,
        in.empty() ? nullptr : &in_desc, 0, nullptr, &out_desc, &attrs, &expiry);
    if (out_buf.pvBuffer) t->FreeContextBuffer(out_buf.pvBuffer);
    if (s != kOk && s != kContinueNeeded) return StatusError("TLS post-handshake", s);
    if (!in.empty()) {
      if (in_bufs[1].BufferType == SECBUFFER_EXTRA && in_bufs[1].cbBuffer <= in.size())
        in.erase(0, in.size() - in_bufs[1].cbBuffer);
      else
        in.clear();
    }
    return {};
  }

  // Passed again on each InitializeSecurityContextW call, post-handshake ones included, so it has
  // to stay unchanged after Init().
  std::wstring target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool credentials_acquired_ = false;
  bool context_created_ = false;
  bool handshaking_ = false;
  bool tls13_ = false;
  // All zero until Handshake() completes.
  SecPkgContext_StreamSizes sizes_{};
};

}  // namespace

// When Init() fails, the client is destroyed on return and its destructor releases only what the
// flags mark as acquired.
Result<std::unique_ptr<TlsClient>> NewTlsClient(const TlsClientOptions& options) {
  auto client = std::make_unique<SchannelClient>();
  if (Error e = client->Init(options); !e.ok()) return e;
  return std::unique_ptr<TlsClient>(std::move(client));
}

}  // namespace korvix::platform
