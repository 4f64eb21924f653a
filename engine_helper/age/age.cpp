/*
 * Decrypts age files held whole in memory, binary or armored, with X25519 or hybrid ML-KEM-768 and
 * X25519 identities. Identity::Parse turns key text into a Secret; Decrypt settles the format,
 * removes armor and hands the binary form to DecryptBinary. There the header is parsed, identities
 * are tried on the stanzas until one yields the file key, and the header MAC is checked before
 * DecryptPayload starts. Plaintext goes to the sink chunk by chunk, so a caller may already hold
 * some when an error is returned. ClassOf sorts errors by the sentinel they carry as cause.
 */
#include "engine_helper/age/age.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine_helper/age/encoding.h"
#include "support/crypto/crypto.h"
#include "support/crypto/mlkem.h"

namespace korvix::age {

using crypto::AsBytes;
using crypto::Bytes;
using crypto::ByteView;
using crypto::SecureZero;

namespace {

// One sentinel per failure class. Errors carry it as their cause and ClassOf looks for it with Is,
// so the wording of a message can change without changing its class.
const Error kNoMatchClass = Error::Sentinel("no identity matched any of the file's recipients");
const Error kHeaderClass = Error::Sentinel("malformed age header");
const Error kHmacClass = Error::Sentinel("age header MAC mismatch");
const Error kPayloadClass = Error::Sentinel("malformed or corrupted age payload");
const Error kArmorClass = Error::Sentinel("malformed age armor");

// Joins the class text and the detail, as in "malformed age header: header is truncated".
Error Classed(const Error& cls, std::string_view detail) {
  return Error::WithCause(std::string(cls.message()) + ": " + std::string(detail), cls);
}
Error HeaderError(std::string_view detail) { return Classed(kHeaderClass, detail); }
Error PayloadError(std::string_view detail) { return Classed(kPayloadClass, detail); }

constexpr std::string_view kIntro = "age-encryption.org/v1\n";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::string_view kHybridLabel = "age-encryption.org/mlkem768x25519";
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTagSize = 16;
// A full chunk takes 65,536 bytes of ciphertext and a 16-byte tag, 65,552 in the file.
constexpr std::size_t kEncChunkSize = kChunkSize + kTagSize;
// The ML-KEM-768 ciphertext of 1,088 bytes is followed by a 32-byte X25519 share, 1,120 together.
constexpr std::size_t kHybridEncSize = crypto::mlkem768::kCiphertextSize + 32;

// A secret buffer that wipes itself.
struct SecretBytes {
  Bytes b;
  SecretBytes() = default;
  explicit SecretBytes(Bytes v) : b(std::move(v)) {}
  // Moving takes over the buffer and leaves the source empty, so the bytes have one owner and are
  // wiped once, by the last holder.
  SecretBytes(SecretBytes&& o) noexcept : b(std::move(o.b)) { o.b.clear(); }
  SecretBytes(const SecretBytes&) = delete;
  // Deleting this also rules out move assignment, which would drop the old buffer unwiped. Holders
  // are filled by construction or by emplace.
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() {
    if (!b.empty()) SecureZero(b.data(), b.size());
  }
};

// Combines all bytes and does not stop at the first nonzero one, so the time does not depend on a
// secret's contents.
bool AllZero(ByteView v) {
  std::uint8_t acc = 0;
  for (auto x : v) acc |= x;
  return acc == 0;
}

// ---- header ----

struct Stanza {
  std::string type;
  std::vector<std::string> args;
  Bytes body;
};

struct Header {
  std::vector<Stanza> stanzas;
  // This is a view into the text given to ParseHeader, which must outlive the header.
  std::string_view mac_input;  // intro through "---"
  Bytes mac;
  std::size_t payload_offset = 0;
};

// Printable ASCII other than the blank.
bool ValidArg(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
  }
  return true;
}

// Every blank separates, so two in a row give an empty part, which ValidArg later refuses. At
// least one part is returned, even for an empty line, so callers may read parts[0].
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(line.substr(start));
      return parts;
    }
    parts.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
}

Result<Header> ParseHeader(std::string_view file) {
  // The intro includes its newline, so the version must end right there. Text that shares just the
  // first 19 characters, "age-encryption.org/", is reported as another version.
  if (file.substr(0, kIntro.size()) != kIntro) {
    if (file.substr(0, 19) == "age-encryption.org/") return HeaderError("unsupported version");
    return HeaderError("not an age file");
  }
  Header h;
  std::size_t pos = kIntro.size();
  // Yields the line without its newline and moves pos past it. A last line with no newline counts
  // as missing, so a cut header is never taken as complete.
  auto next_line = [&](std::string_view& line) -> bool {
    std::size_t nl = file.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = file.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  while (true) {
    // Kept because next_line moves pos, while the MAC input is measured from the start of the
    // closing line.
    std::size_t line_start = pos;
    std::string_view line;
    if (!next_line(line)) return HeaderError("header is truncated");
    if (line.substr(0, 3) == "---") {
      auto parts = SplitBlanks(line);
      if (parts[0] != "---" || parts.size() != 2) return HeaderError("malformed closing line");
      auto mac = DecodeBase64Raw(parts[1]);
      if (!mac || mac->size() != 32) return HeaderError("malformed header MAC");
      h.mac = std::move(*mac);
      // The MAC covers everything up to and including the three dashes, but not the blank and the
      // MAC text after them.
      h.mac_input = file.substr(0, line_start + 3);
      h.payload_offset = pos;
      return h;
    }
    auto parts = SplitBlanks(line);
    if (parts[0] != "->" || parts.size() < 2) return HeaderError("malformed stanza line");
    // Starts at 1 so that the type, which is parts[1], is held to the same character rule as the
    // arguments.
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (!ValidArg(parts[i])) return HeaderError("malformed stanza argument");
    Stanza s;
    s.type = std::string(parts[1]);
    for (std::size_t i = 2; i < parts.size(); ++i) s.args.emplace_back(parts[i]);
    while (true) {
      std::string_view body;
      if (!next_line(body)) return HeaderError("stanza body is truncated");
      if (body.size() > 64) return HeaderError("stanza body line is too long");
      auto bytes = DecodeBase64Raw(body);
      if (!bytes) return HeaderError("malformed stanza body");
      s.body.insert(s.body.end(), bytes->begin(), bytes->end());
      // A full line of 64 characters carries 48 bytes and promises another line. A 32-byte body
      // fits in one line of 43 characters, while a 48-byte body needs an empty line after its full
      // one.
      if (body.size() < 64) break;  // a short line ends the body
    }
    h.stanzas.push_back(std::move(s));
  }
}

// ---- recipients ----

// Outcome of trying one identity on one stanza: the file key, "not for this identity", or a
// header failure.
struct Unwrapped {
  std::optional<SecretBytes> file_key;
  Error error;  // a header failure; none with no file key means "no match"
};

Unwrapped Found(Bytes key) {
  Unwrapped u;
  u.file_key.emplace(std::move(key));
  return u;
}
Unwrapped NoMatch() { return {}; }
Unwrapped Fails(Error e) {
  Unwrapped u;
  u.error = std::move(e);
  return u;
}

// Opens the wrapped file key, telling a wrong key (no match) from a wrong size (malformed).
Unwrapped OpenFileKey(ByteView key, ByteView nonce, const Bytes& body, std::string_view what) {
  if (body.size() != kFileKeySize + kTagSize)
    return Fails(HeaderError(std::string(what) + " stanza has a wrong file key size"));
  auto fk = crypto::ChaCha20Poly1305Open(key, nonce, {}, body);
  if (fk.ok()) return Found(std::move(*fk));
  // A failed tag just means another key, so the search goes on with the next stanza or identity;
  // any other error ends the decryption.
  if (fk.error().Is(crypto::kAuthenticationFailed)) return NoMatch();
  return Fails(fk.error());
}

// A back-end failure that is not about the file (for example an algorithm the system lacks).
Error BackendError(const Error& e) { return Error::Wrap("age", e); }

Unwrapped UnwrapX25519(const Identity::Secret& id, const Stanza& s);
Unwrapped UnwrapHybrid(const Identity::Secret& id, const Stanza& s);

}  // namespace

// The private key material of one identity. Parse creates it directly inside a shared_ptr and
// fills it there, and the destructor wipes both keys when the last owner lets go.
struct Identity::Secret {
  Kind kind = Kind::kX25519;
  std::array<std::uint8_t, 32> x25519_secret{};
  Bytes mlkem_decapsulation_key;  // hybrid only
  ~Secret() {
    SecureZero(x25519_secret.data(), x25519_secret.size());
    if (!mlkem_decapsulation_key.empty())
      SecureZero(mlkem_decapsulation_key.data(), mlkem_decapsulation_key.size());
  }
};

namespace {

// Agrees on a shared secret with the stanza's share, derives a wrap key from it and opens the file
// key with that. The type is tested first, so stanzas of other kinds are passed over before their
// arguments are judged.
Unwrapped UnwrapX25519(const Identity::Secret& id, const Stanza& s) {
  if (s.type != "X25519") return NoMatch();
  if (s.args.size() != 1) return Fails(HeaderError("X25519 stanza needs exactly one argument"));
  auto share = DecodeBase64Raw(s.args[0]);
  if (!share || share->size() != 32)
    return Fails(HeaderError("X25519 stanza has a malformed share"));
  auto shared = crypto::X25519(id.x25519_secret, *share);
  if (!shared.ok()) return Fails(BackendError(shared.error()));
  // The secret moves to a buffer that wipes itself and the first copy is cleared at once, so the
  // early returns below leave neither behind.
  SecretBytes ss(Bytes(shared->begin(), shared->end()));
  SecureZero(shared->data(), shared->size());
  // A low-order share gives an all-zero secret whatever the private key is, so a wrap key made
  // from it would protect nothing.
  if (AllZero(ss.b)) return Fails(HeaderError("X25519 share is a low-order point"));
  auto ours = crypto::X25519PublicKey(id.x25519_secret);
  if (!ours.ok()) return Fails(BackendError(ours.error()));
  // The salt is the share followed by our own public key, 64 bytes, which ties the wrap key to
  // both sides. The order must match the sender's.
  Bytes salt(*share);
  salt.insert(salt.end(), ours->begin(), ours->end());
  auto key = crypto::HkdfSha256(ss.b, salt, AsBytes(kX25519Label), 32);
  if (!key.ok()) return Fails(BackendError(key.error()));
  SecretBytes wrap(std::move(*key));
  // A constant nonce works because the wrap key depends on the share, which a sender makes anew
  // for each file.
  static const std::uint8_t kZeroNonce[12] = {};
  return OpenFileKey(wrap.b, ByteView(kZeroNonce, 12), s.body, "X25519");
}

// HPKE (RFC 9180) labeled HKDF steps for the suite MLKEM768-X25519 / HKDF-SHA256 /
// ChaCha20-Poly1305.
constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x64, 0x7a, 0x00, 0x01, 0x00, 0x03};

// Lays out the version, the suite, the label and the data without separators. The buffer gets its
// exact size first and does not grow, so no stale copy of secret data is left on the heap; "key"
// with a 65-byte context takes 7 + 10 + 3 + 65 = 85 bytes.
Bytes Labeled(std::string_view label, ByteView data) {
  constexpr std::string_view kVersion = "HPKE-v1";
  Bytes out(kVersion.size() + sizeof(kHpkeSuite) + label.size() + data.size());
  std::uint8_t* p = out.data();
  std::memcpy(p, kVersion.data(), kVersion.size());
  p += kVersion.size();
  std::memcpy(p, kHpkeSuite, sizeof(kHpkeSuite));
  p += sizeof(kHpkeSuite);
  std::memcpy(p, label.data(), label.size());
  p += label.size();
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  return out;
}
Result<crypto::Digest32> LabeledExtract(ByteView salt, std::string_view label, ByteView ikm) {
  SecretBytes input(Labeled(label, ikm));
  return crypto::HkdfExtract(salt, input.b);
}
Result<Bytes> LabeledExpand(ByteView prk, std::string_view label, ByteView info, std::size_t len) {
  // The output length leads as two big-endian bytes, so 32 is written 00 20. It has to stay below
  // 65,536 to fit.
  Bytes full{static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  Bytes rest = Labeled(label, info);
  full.insert(full.end(), rest.begin(), rest.end());
  return crypto::HkdfExpand(prk, full, len);
}

// Runs both key agreements, combines their results into one shared secret and feeds that to the
// HPKE key schedule, which gives the key and nonce for the file key. Breaking the wrap thus takes
// both the ML-KEM and the X25519 secret.
Unwrapped UnwrapHybrid(const Identity::Secret& id, const Stanza& s) {
  if (s.type != "mlkem768x25519") return NoMatch();
  if (s.args.size() != 1)
    return Fails(HeaderError("mlkem768x25519 stanza needs exactly one argument"));
  auto enc = DecodeBase64Raw(s.args[0]);
  if (!enc || enc->size() != kHybridEncSize)
    return Fails(HeaderError("mlkem768x25519 stanza has a malformed encapsulation"));
  // OpenFileKey tests this size as well; testing it here refuses a malformed stanza before any
  // private key operation.
  if (s.body.size() != kFileKeySize + kTagSize)
    return Fails(HeaderError("mlkem768x25519 stanza has a wrong file key size"));
  // Both views point into enc, which has to stay alive until the combiner has read them.
  ByteView ct_m(enc->data(), crypto::mlkem768::kCiphertextSize);
  ByteView ct_x(enc->data() + crypto::mlkem768::kCiphertextSize, 32);

  auto ss_x = crypto::X25519(id.x25519_secret, ct_x);
  if (!ss_x.ok()) return Fails(BackendError(ss_x.error()));
  SecretBytes ssx(Bytes(ss_x->begin(), ss_x->end()));
  SecureZero(ss_x->data(), ss_x->size());
  if (AllZero(ssx.b)) return Fails(HeaderError("mlkem768x25519 share is a low-order point"));
  auto pk_x = crypto::X25519PublicKey(id.x25519_secret);
  if (!pk_x.ok()) return Fails(BackendError(pk_x.error()));
  // ML-KEM does not report a ciphertext made for another key; it returns an unrelated secret. The
  // mismatch shows later, when the file key fails to authenticate and OpenFileKey answers "no
  // match".
  auto ss_m = crypto::mlkem768::Decapsulate(id.mlkem_decapsulation_key, ct_m);
  if (!ss_m.ok()) return Fails(BackendError(ss_m.error()));

  // Combiner: SHA3-256(ss_M || ss_X || ct_X || pk_X || label).
  static constexpr std::uint8_t kCombinerLabel[] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};
  // The input is four parts of 32 bytes and a 6-byte label, 134 bytes. A different order gives a
  // different secret and no file would open.
  SecretBytes comb;
  comb.b.insert(comb.b.end(), ss_m->begin(), ss_m->end());
  SecureZero(ss_m->data(), ss_m->size());
  comb.b.insert(comb.b.end(), ssx.b.begin(), ssx.b.end());
  comb.b.insert(comb.b.end(), ct_x.begin(), ct_x.end());
  comb.b.insert(comb.b.end(), pk_x->begin(), pk_x->end());
  comb.b.insert(comb.b.end(), std::begin(kCombinerLabel), std::end(kCombinerLabel));
  crypto::Digest32 shared = crypto::Sha3_256(comb.b);

  // HPKE base-mode key schedule, then a single Open with sequence number 0.
  auto psk_id_hash = LabeledExtract({}, "psk_id_hash", {});
  auto info_hash = LabeledExtract({}, "info_hash", AsBytes(kHybridLabel));
  // The KEM's shared secret is the salt here: LabeledExtract(shared_secret, "secret", psk="").
  auto secret = LabeledExtract(shared, "secret", {});
  // Wiped before the results are examined, so that the failure return below leaves no copy either.
  SecureZero(shared.data(), shared.size());
  if (!psk_id_hash.ok() || !info_hash.ok() || !secret.ok())
    return Fails(BackendError(Error::New("HPKE key schedule failed")));
  // The context is the mode byte 0 for base mode and two 32-byte hashes, 65 bytes. Key and nonce
  // are both expanded from it and differ by label and length.
  Bytes context{0x00};
  context.insert(context.end(), psk_id_hash->begin(), psk_id_hash->end());
  context.insert(context.end(), info_hash->begin(), info_hash->end());
  auto key = LabeledExpand(*secret, "key", context, 32);
  // HPKE combines this nonce with the sequence number by XOR, so for number 0 it is used
  // unchanged.
  auto nonce = LabeledExpand(*secret, "base_nonce", context, 12);
  SecureZero(secret->data(), secret->size());
  if (!key.ok() || !nonce.ok()) return Fails(BackendError(Error::New("HPKE key schedule failed")));
  SecretBytes k(std::move(*key));
  return OpenFileKey(k.b, *nonce, s.body, "mlkem768x25519");
}

// ---- payload ----

Error DecryptPayload(ByteView file_key, std::string_view rest, const ChunkSink& sink) {
  if (rest.size() < 16) return HeaderError("payload nonce is missing or short");
  ByteView nonce = AsBytes(rest.substr(0, 16));
  auto key = crypto::HkdfSha256(file_key, nonce, AsBytes("payload"), 32);
  if (!key.ok()) return BackendError(key.error());
  SecretBytes k(std::move(*key));
  ByteView data = AsBytes(rest.substr(16));
  // Eleven bytes of big-endian chunk counter, then one byte that is 1 for the final chunk. This
  // binds each chunk to its place, so reordered or dropped chunks fail to authenticate.
  std::array<std::uint8_t, 12> chunk_nonce{};
  std::size_t pos = 0;
  for (std::uint64_t index = 0;; ++index) {
    std::size_t remaining = data.size() - pos;
    // After the first round this is reached only when the last chunk opened as not final, which
    // means that the file was cut at a chunk boundary.
    if (remaining == 0) {
      return PayloadError(index == 0 ? "payload has no chunks"
                                     : "payload ends without a final chunk");
    }
    std::size_t take = std::min(remaining, kEncChunkSize);
    if (take < kTagSize) return PayloadError("payload chunk is truncated");
    // Sixteen bytes are a tag with no plaintext, which is allowed only as the sole chunk of an
    // empty file. A plaintext of 65,536 bytes must end in its full chunk and not in an extra empty
    // one.
    if (take == kTagSize && index > 0) return PayloadError("final payload chunk is empty");
    ByteView chunk = data.subspan(pos, take);
    // Fills bytes 10 down to 3, lowest first; bytes 0 to 2 stay zero. Index 1 sets byte 10 to 1,
    // and index 256 sets byte 9 to 1 and byte 10 to 0.
    for (int b = 0; b < 8; ++b) chunk_nonce[10 - b] = static_cast<std::uint8_t>(index >> (8 * b));
    // A chunk shorter than the full size can only be the last one; a full chunk is the last one
    // when it says so (its tag verifies with the final flag).
    bool last = take < kEncChunkSize;
    chunk_nonce[11] = last ? 1 : 0;
    auto plain = crypto::ChaCha20Poly1305Open(k.b, chunk_nonce, {}, chunk);
    // Only a failed tag is worth the second try. With 131,072 bytes of plaintext, chunk 1 is full,
    // fails with flag 0 and opens with flag 1.
    if (!plain.ok() && !last && plain.error().Is(crypto::kAuthenticationFailed)) {
      last = true;
      chunk_nonce[11] = 1;
      plain = crypto::ChaCha20Poly1305Open(k.b, chunk_nonce, {}, chunk);
    }
    if (!plain.ok()) {
      if (plain.error().Is(crypto::kAuthenticationFailed))
        return PayloadError("payload chunk failed to authenticate");
      return BackendError(plain.error());
    }
    // The plaintext is wiped at the end of this round, so the sink must copy whatever it wants to
    // keep.
    SecretBytes out(std::move(*plain));
    pos += take;
    // The chunk authenticated, so it is released even when junk follows a final chunk; the
    // file as a whole still fails.
    if (Error e = sink(out.b); !e.ok()) return e;
    if (last) {
      if (pos != data.size()) return PayloadError("trailing data after the final chunk");
      return {};
    }
    if (index + 1 == (std::uint64_t{1} << 63)) return PayloadError("payload has too many chunks");
  }
}

Error DecryptBinary(std::string_view file, const std::vector<Identity>& identities,
                    const ChunkSink& sink) {
  auto header = ParseHeader(file);
  if (!header.ok()) return header.error();
  const Header& h = *header;
  if (h.stanzas.empty()) return HeaderError("header has no recipients");
  // Neither unwrap function handles scrypt, so a file with that stanza alone passes here and ends
  // as "no identity matched".
  for (const auto& s : h.stanzas)
    if (s.type == "scrypt" && h.stanzas.size() != 1)
      return HeaderError("an scrypt recipient must be the only one");

  std::optional<SecretBytes> file_key;
  // The first identity that opens a stanza wins, in the caller's order. A malformed stanza of the
  // identity's own type stops the search, even if a later stanza or identity would have matched.
  for (const auto& id : identities) {
    const Identity::Secret& secret = id.secret();
    for (const auto& s : h.stanzas) {
      Unwrapped u = secret.kind == Identity::Kind::kX25519 ? UnwrapX25519(secret, s)
                                                           : UnwrapHybrid(secret, s);
      if (!u.error.ok()) return u.error;
      if (u.file_key) {
        file_key.emplace(std::move(u.file_key->b));
        break;
      }
    }
    if (file_key) break;
  }
  if (!file_key) return Error::WithCause(kNoMatchClass.message(), kNoMatchClass);

  // The MAC key comes from the file key, so the header can be verified only after unwrapping. It
  // still happens before the payload is touched, so a changed header releases no plaintext.
  auto mac_key = crypto::HkdfSha256(file_key->b, {}, AsBytes("header"), 32);
  if (!mac_key.ok()) return BackendError(mac_key.error());
  SecretBytes mk(std::move(*mac_key));
  auto mac = crypto::HmacSha256(mk.b, AsBytes(h.mac_input));
  if (!mac.ok()) return BackendError(mac.error());
  // The comparison takes the same time wherever the MACs differ, which keeps the number of
  // matching bytes from showing.
  if (!crypto::ConstantTimeEqual(*mac, h.mac))
    return Error::WithCause(kHmacClass.message(), kHmacClass);

  return DecryptPayload(file_key->b, file.substr(h.payload_offset), sink);
}

bool IsArmorSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// kNone stands for success but also for errors without a class, such as an empty identity list or
// a back-end failure, so test ok() to know whether decryption worked.
FailureClass ClassOf(const Error& error) {
  if (error.ok()) return FailureClass::kNone;
  if (error.Is(kNoMatchClass)) return FailureClass::kNoMatch;
  if (error.Is(kHeaderClass)) return FailureClass::kHeader;
  if (error.Is(kHmacClass)) return FailureClass::kHmac;
  if (error.Is(kPayloadClass)) return FailureClass::kPayload;
  if (error.Is(kArmorClass)) return FailureClass::kArmor;
  return FailureClass::kNone;
}

Identity::Kind Identity::kind() const { return secret_->kind; }

// Accepts two prefixes, each with exactly 32 bytes of data, and picks the kind by the prefix.
// Every refusal returns the same error, which does not say what was wrong with the key text.
Result<Identity> Identity::Parse(std::string_view text) {
  const Error invalid = Error::New("invalid age identity");
  auto decoded = Bech32Decode(text);
  if (!decoded) return invalid;
  SecretBytes data(std::move(decoded->data));
  auto secret = std::make_shared<Secret>();
  if (decoded->hrp == "AGE-SECRET-KEY-" && data.b.size() == 32) {
    secret->kind = Kind::kX25519;
    std::memcpy(secret->x25519_secret.data(), data.b.data(), 32);
  } else if (decoded->hrp == "AGE-SECRET-KEY-PQ-" && data.b.size() == 32) {
    secret->kind = Kind::kHybrid;
    // The seed expands to the ML-KEM-768 seeds d and z and the X25519 secret.
    SecretBytes expanded(crypto::Shake256(data.b, 96));
    auto kp = crypto::mlkem768::KeyGen(ByteView(expanded.b.data(), 32),
                                       ByteView(expanded.b.data() + 32, 32));
    secret->mlkem_decapsulation_key = std::move(kp.decapsulation_key);
    std::memcpy(secret->x25519_secret.data(), expanded.b.data() + 64, 32);
  } else {
    return invalid;
  }
  return Identity(std::move(secret));
}

Error Decrypt(std::string_view file, const std::vector<Identity>& identities, const ChunkSink& sink,
              Format format) {
  if (identities.empty()) return Error::New("age: no identities given");
  // Armor starts with a dash, so the first character that is not white space decides. Empty or
  // blank input counts as binary and then fails the intro check; the skipped space is not removed
  // from the file.
  if (format == Format::kDetect) {
    std::size_t i = 0;
    while (i < file.size() && IsArmorSpace(file[i])) ++i;
    format = (i < file.size() && file[i] == '-') ? Format::kArmored : Format::kBinary;
  }
  if (format == Format::kBinary) return DecryptBinary(file, identities, sink);
  auto binary = DecodeArmor(file);
  if (!binary.ok()) return Classed(kArmorClass, binary.error().message());
  // The header keeps views into this text, so the decoded bytes stay in binary until DecryptBinary
  // returns.
  std::string_view bin(reinterpret_cast<const char*>(binary->data()), binary->size());
  return DecryptBinary(bin, identities, sink);
}

}  // namespace korvix::age
