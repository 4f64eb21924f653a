#include "engine_plugin/client/engine_client.h"

#include <chrono>

#include "korvix/platform/folder.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/loopback_tcp.h"
#include "support/base64/base64.h"
#include "support/engine_wire/engine_wire.h"
#include "support/json/json.h"

namespace korvix_engine {

using korvix::platform::IpEndpoint;
using korvix::platform::LoopbackConnectFailure;
using korvix::platform::LoopbackStream;

namespace {

constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr std::size_t kMaxAppDataChars = 32768;

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Sets the failure kind and the text together, so that the two cannot drift apart; `failure` may
// be null.
korvix::Error Fail(EngineExchangeFailure* failure, EngineExchangeFailure kind, std::string text) {
  if (failure) *failure = kind;
  return korvix::Error::New(std::move(text));
}

}  // namespace

// An unreadable table gives no value, while a readable one without matching rows gives an empty
// list; VerifyEnginePeer refuses in both cases.
std::optional<std::vector<korvix::platform::TcpOwnerRow>> ReadIpv4Rows(
    korvix::platform::TcpOwnerTable& table) {
  korvix::Result<std::vector<korvix::platform::TcpOwnerRow>> all = table.Rows();
  if (!all.ok()) return std::nullopt;
  std::vector<korvix::platform::TcpOwnerRow> rows;
  for (korvix::platform::TcpOwnerRow& r : *all) {
    // Both ends are unmapped before the family test, so a connection held by a dual-stack socket
    // compares equal to the plain IPv4 endpoints of the other side.
    r.local = korvix::platform::UnmapV4(r.local);
    r.remote = korvix::platform::UnmapV4(r.remote);
    if (r.local.address.family != korvix::platform::AddressFamily::kIPv4 ||
        r.remote.address.family != korvix::platform::AddressFamily::kIPv4) {
      continue;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// The address must match exactly, so a listener on all interfaces does not count.
bool IsLoopbackListener(const korvix::platform::TcpOwnerRow& row) {
  return row.state == korvix::platform::TcpState::kListen &&
         row.local.address == korvix::platform::IpAddress::V4(127, 0, 0, 1);
}

// The status starts as missing, and each early return that leaves it alone reports just that: an
// empty path, a folder that does not open, a name that is no regular file, or a failed read.
EndpointRecord ReadEndpointRecord(const std::string& path) {
  EndpointRecord out;
  if (path.empty()) return out;
  const korvix::platform::PathRules& rules = korvix::platform::SystemPathRules();
  const std::string dir(korvix::platform::PathDir(path, rules));
  const std::string name(korvix::platform::PathBase(path, rules));
  // The name is looked up and read within this opened folder. A path without a folder part means
  // the current one.
  auto folder = korvix::platform::SystemFolders().Open(dir.empty() ? "." : dir);
  if (!folder.ok()) return out;
  korvix::Result<korvix::platform::FileStatus> info = (*folder)->Stat(name);
  if (!info.ok() || !info->regular()) return out;
  if (info->size > kEndpointRecordLimit) {
    out.status = EndpointRecord::Status::kTooLarge;
    return out;
  }
  korvix::Result<std::string> bytes = (*folder)->ReadFile(name, kEndpointRecordLimit);
  if (!bytes.ok()) {
    // It grew between the look and the read: no record the helper wrote.
    if (bytes.error().kind() == korvix::ErrorKind::kInvalidArgument) {
      out.status = EndpointRecord::Status::kTooLarge;
    }
    return out;
  }
  std::string line = bytes->substr(0, bytes->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  out.status = EndpointRecord::Status::kOk;
  out.first_line = std::move(line);
  // VerifyEnginePeer depends on this owner when it cannot see which process holds the socket.
  out.owner = info->owner;
  return out;
}

EndpointCheck CheckEndpointLine(const std::string& line, std::string* port_text) {
  if (line.empty()) return EndpointCheck::kBad;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return EndpointCheck::kBad;
  const std::string_view host(line.data(), colon);
  const std::string_view port(line.data() + colon + 1, line.size() - colon - 1);
  if (host != kLoopbackHost || !AllDigits(port)) return EndpointCheck::kNotLoopback;
  if (port_text) *port_text = std::string(port);
  return EndpointCheck::kOk;
}

bool ParseValidEndpoint(const std::string& line, uint16_t* port) {
  std::string text;
  if (CheckEndpointLine(line, &text) != EndpointCheck::kOk) return false;
  uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit keeps the value at 655359 or less, so a long run of digits cannot
    // overflow. "70000" fails at its last digit, while leading zeros do no harm: "00080" gives 80.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  if (port) *port = static_cast<uint16_t>(value);
  return true;
}

namespace {

// The length of a UTF-8 text in UTF-16 units, as Windows counts the variable's characters.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes add nothing. A lead byte of 0xF0 or more starts a character outside the
    // basic plane, which takes a surrogate pair: the bytes C3 A9 count 1, F0 9F 98 80 count 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string EnginePortFilePath(const korvix::platform::KnownFolders& folders) {
  const std::string base = folders.UserAppData();
  // A base of 32,767 units still passes, one of 32,768 does not. The empty path then reads as a
  // missing record.
  if (base.empty() || Utf16Units(base) >= kMaxAppDataChars) return {};
  return korvix::platform::JoinPath(korvix::platform::JoinPath(base, "korvix-xrayengine"),
                                    "engine.port");
}

std::string EnginePortFilePath() {
  return EnginePortFilePath(korvix::platform::SystemKnownFolders());
}

std::string JsonQuote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Without the unsigned value, bytes from 0x80 up would be negative where char is signed, and
    // would be escaped as controls.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string BuildEngineRequestLine(const EngineCommandRequest& request) {
  namespace key = korvix::engine_wire::request;
  std::string line = "{";
  // `value` goes in as it is, so the caller must pass finished JSON: a quoted string, an array or
  // a literal. A line longer than the opening brace already has a member and needs a comma first.
  auto member = [&line](std::string_view name, std::string_view value) {
    if (line.size() > 1) line.push_back(',');
    line += JsonQuote(name) + ":" + std::string(value);
  };
  member(key::kCmd, JsonQuote(request.command));
  if (!request.opId.empty()) member(key::kOpId, JsonQuote(request.opId));
  if (!request.shareUrl.empty()) member(key::kShareUrl, JsonQuote(request.shareUrl));
  // The mode and the rules are sent even when there is nothing special to say; no rules gives
  // "[]".
  member(key::kRoutingMode, JsonQuote(korvix::engine_wire::wireText(request.routingMode)));
  std::string rules = "[";
  for (size_t i = 0; i < request.routingRules.size(); ++i) {
    if (i > 0) rules.push_back(',');
    rules += JsonQuote(request.routingRules[i]);
  }
  rules.push_back(']');
  member(key::kRoutingRules, rules);
  if (request.diagnostics) member(key::kDiagnostics, "true");
  line += "}\n";
  return line;
}

std::string DecodeBase64(std::string_view text) {
  // Whole groups only, and no line breaks (which the decoder would skip): the helper writes none.
  if (text.empty() || text.size() > kDiagnosticsTextLimit || text.size() % 4 != 0 ||
      text.find_first_of("\r\n") != std::string_view::npos) {
    return {};
  }
  korvix::Result<std::string> bytes = korvix::base64::Std().Decode(text);
  // A decoding failure gives the same empty text as absent logs. Text at the limit of 65,536
  // characters yields at most 49,152 bytes.
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

void ReadEngineReply(std::string_view line, EngineIpcResponse* response) {
  korvix::Result<korvix::json::ObjectReader> reader = korvix::json::ObjectReader::Parse(line);
  // A line that does not parse leaves the fields untouched; the caller still has the raw line in
  // the response.
  if (!reader.ok()) return;
  namespace key = korvix::engine_wire::response;
  auto text = [&](std::string_view name) {
    std::string value;
    // A failed read is cleared, so that no partial value gets through as the field's text.
    if (!reader->String(name, &value).ok()) value.clear();
    return value;
  };
  bool ok = false;
  if (!reader->Bool(key::kOk, &ok).ok()) ok = false;
  response->ok = ok;
  response->state = text(key::kState);
  response->coreVersion = text(key::kCoreVersion);
  response->error = text(key::kError);
  response->errorCode = text(key::kErrorCode);
  response->diagnosticLogs = DecodeBase64(text(key::kDiagnosticLogsBase64));
}

korvix::Result<EngineIpcResponse> SendEngineCommand(const EngineClientDeps& deps,
                                                    const EngineCommandRequest& request,
                                                    EngineExchangeFailure* failure) {
  using K = EngineExchangeFailure;
  // Reset first, so that a caller reusing the variable does not see the kind of an earlier
  // exchange after a success.
  if (failure) *failure = K::kNone;

  // Without a callback the path is empty, which ends below as a missing record.
  const std::string path = deps.record_path ? deps.record_path() : std::string();
  const EndpointRecord record = ReadEndpointRecord(path);
  if (record.status == EndpointRecord::Status::kMissing) {
    return Fail(failure, K::kRecordMissing, "missing engine.port at " + path);
  }
  std::string port;
  // An oversized record has no first line to check, so it is given the result of a bad one
  // directly.
  const EndpointCheck check = record.status == EndpointRecord::Status::kTooLarge
                                  ? EndpointCheck::kBad
                                  : CheckEndpointLine(record.first_line, &port);
  if (check == EndpointCheck::kBad) {
    return Fail(failure, K::kRecordBad, "bad engine.port content");
  }
  if (check == EndpointCheck::kNotLoopback) {
    return Fail(failure, K::kEndpointRejected, "non-loopback engine endpoint rejected");
  }

  const int32_t timeout = request.timeoutMs > 0 ? request.timeoutMs : kDefaultEngineTimeoutMs;
  // Only short time-outs are also passed as the second duration. A request of 2000 ms gives 2000
  // and 2000, one of 5000 gives 5000 and 0, and one of 0 or less gives the default 35000 and 0.
  const bool bounded = request.timeoutMs >= 1 && request.timeoutMs <= kBoundedConnectMaxMs;
  korvix::platform::LoopbackConnectResult conn = korvix::platform::ConnectLoopbackStream(
      kLoopbackHost, port, std::chrono::milliseconds(timeout),
      std::chrono::milliseconds(bounded ? timeout : 0));
  switch (conn.failure) {
    case LoopbackConnectFailure::kNone:
      break;
    case LoopbackConnectFailure::kStartup:
      return Fail(failure, K::kStartup, "WSAStartup failed");
    case LoopbackConnectFailure::kSocket:
      return Fail(failure, K::kSocket, "socket failed");
    case LoopbackConnectFailure::kResolve:
      return Fail(failure, K::kResolve, "getaddrinfo failed");
    case LoopbackConnectFailure::kConnect:
      return Fail(failure, K::kConnect, "connect failed to " + record.first_line);
  }
  LoopbackStream& stream = *conn.stream;

  // This must come before the send: the request can carry a share link, which may reach no other
  // listener. A missing callback refuses.
  if (!deps.verify_peer || !deps.verify_peer(stream.Local(), stream.Peer(), record)) {
    return Fail(failure, K::kIdentity, "engine identity rejected");
  }
  if (!stream.SendAll(BuildEngineRequestLine(request))) {
    return Fail(failure, K::kSend, "send failed");
  }

  std::string received;
  char chunk[kEngineReceiveChunk];
  size_t line_end = std::string::npos;
  while (line_end == std::string::npos) {
    const long n = stream.Receive(chunk, sizeof chunk);
    // Tested ahead of the general case below, so that a time-out keeps its own kind and is not
    // reported as a closed connection.
    if (n == LoopbackStream::kReceiveTimedOut) {
      return Fail(failure, K::kTimedOut, "incomplete engine response");
    }
    if (n <= 0) return Fail(failure, K::kClosed, "incomplete engine response");
    // Checked before the append, so the buffer never grows past the limit. The count includes the
    // line feed and whatever arrived after it in the same chunk.
    if (received.size() + static_cast<size_t>(n) > kEngineReplyLimit) {
      return Fail(failure, K::kTooLarge, "incomplete engine response");
    }
    const size_t before = received.size();
    received.append(chunk, static_cast<size_t>(n));
    // The bytes before this chunk hold no line feed, or the loop would have ended, so the search
    // starts at the new ones.
    const size_t nl = received.find('\n', before);
    if (nl != std::string::npos) line_end = nl;
  }
  // Gives up the connection before parsing; `stream` refers to the object released here and must
  // not be used from this point on.
  conn.stream.reset();

  EngineIpcResponse response;
  // Leaves out the line feed and any bytes after it. A reply whose "ok" is false is still returned
  // as a completed exchange.
  response.responseLine = received.substr(0, line_end);
  ReadEngineReply(response.responseLine, &response);
  return response;
}

bool VerifyFileSignature(korvix::platform::CodeTrust& trust, const std::string& path,
                         const std::string& signer_reference) {
  // Without the plug-in's own module to compare with, any signature would pass: refuse.
  if (path.empty() || signer_reference.empty()) return false;
  return trust.Verify(path, signer_reference).ok();
}

bool VerifyEnginePeer(const std::optional<IpEndpoint>& local_end,
                      const std::optional<IpEndpoint>& peer_end, const EndpointRecord& record,
                      const std::string& expected_helper, const std::string& signer_reference,
                      const PeerCheckDeps& deps) {
  using korvix::platform::AddressFamily;
  if (!local_end || !peer_end || local_end->address.family != AddressFamily::kIPv4 ||
      peer_end->address.family != AddressFamily::kIPv4 || expected_helper.empty()) {
    return false;
  }
  using korvix::platform::TcpOwnerRow;
  const IpEndpoint& local = *local_end;
  const IpEndpoint& peer = *peer_end;
  const std::optional<std::vector<TcpOwnerRow>> rows = ReadIpv4Rows(deps.table);
  if (!rows) return false;
  // Points into `rows`, which stays unchanged until the return. With our end on port 50000 and the
  // helper's on 40000, our own row reads 50000 to 40000 and the one wanted here reads 40000 to
  // 50000.
  const TcpOwnerRow* accepted = nullptr;
  for (const TcpOwnerRow& row : *rows) {
    // The listener's end of our connection: its local end is our peer, its remote end is us.
    if (row.local == peer && row.remote == local) {
      accepted = &row;
      break;
    }
  }
  if (!accepted) return false;
  uint32_t owner = accepted->pid;
  std::optional<uint32_t> creator = accepted->uid;
  if (owner == 0) {
    // Linux names the owner of a connection's accepted end only once the listener has accepted
    // it; until then the connection waits in the queue of the listening socket, whose owner is
    // the process that will read our request.
    for (const TcpOwnerRow& row : *rows) {
      if (row.state == korvix::platform::TcpState::kListen && row.local == peer) {
        owner = row.pid;
        // A user named by the accepted row has precedence; the listener's fills in only where that
        // row names none.
        if (!creator) creator = row.uid;
        break;
      }
    }
  }
  // The helper runs elevated: a socket that another user made is never its.
  if (creator && *creator != 0) return false;
  // A known owner is judged by its image alone. If the image cannot be read the peer is refused,
  // with no fallback to the record's owner.
  if (owner != 0) {
    const korvix::platform::ProcessImage image = deps.images.Lookup(owner);
    if (image.status != korvix::platform::ProcessImage::Status::kOk || image.path.empty()) {
      return false;
    }
    if (!korvix::platform::SamePath(image.path, expected_helper, deps.rules)) return false;
  } else {
    // An unprivileged plug-in may not see which root process holds the socket. What it can see
    // instead: root made the socket (above) and root wrote the record that named its port.
    if (!creator || !deps.own_uid || *deps.own_uid == 0) return false;
    // Reached only when root made the socket and the plug-in runs as a known user other than root.
    // A record without a named owner is refused like one owned by someone else.
    if (!record.owner || *record.owner != 0) return false;
  }
  // Checks the expected path, which a visible owner has already been matched to, so the verdict
  // covers the program that holds the socket. In the other branch it still requires the installed
  // helper to pass.
  return VerifyFileSignature(deps.trust, expected_helper, signer_reference);
}

}  // namespace korvix_engine
