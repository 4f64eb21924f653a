/*
 * Opens a TCP connection to a host and runs a single HTTP/1.1 exchange over it, optionally through
 * TLS. ConnectPhysicalTcp turns the host into addresses and tries them in order until one
 * connects; HttpExchange then builds the request, sends it and feeds the growing receive buffer to
 * the parser until the response is complete. Both work against one absolute deadline, and each
 * wait gets only the time still left. Errors created here carry one of the fixed failure kinds as
 * their whole text.
 */
#include "engine_plugin/network/http_exchange.h"

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/failure_kind.h"
#include "engine_plugin/network/resolver.h"
#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpEndpoint;

Error Kind(const char* kind) { return Error::New(kind); }

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  if (korvix::text::IsAsciiAlnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Control characters and blanks would end the request line or start a new header.
bool HasCtlOrSpace(std::string_view s) {
  for (char c : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The Host header's value: an IPv6 literal in brackets, the port only when not the scheme's.
Result<std::string> HostHeader(const UrlParts& url) {
  std::string_view host = url.host;
  if (host.empty() || host.size() > kMaxHostBytes || HasCtlOrSpace(host)) return Kind(kBadUrl);
  for (char c : host) {
    // Any of these would end the host part of a URL or split it differently, so the header could
    // name another host than the one meant.
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return Kind(kBadUrl);
  }
  std::string out;
  if (host.find(':') != std::string_view::npos || host.front() == '[') {
    std::string_view bare = host;
    // Brackets are taken off for parsing and put back below, so "::1" and "[::1]" give the same
    // header. "[]" is left as it is instead of becoming an empty string.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
      bare = bare.substr(1, bare.size() - 2);
    auto ip = IpAddress::Parse(bare);
    if (!ip.ok() || ip->family != AddressFamily::kIPv6) return Kind(kBadUrl);
    out.push_back('[');
    out.append(bare);
    out.push_back(']');
  } else {
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos)
      return Kind(kBadUrl);
    out = std::string(host);
  }
  // For a plain URL with host "::1" and port 8443 the result is "[::1]:8443"; a secure URL on port
  // 443 gets no port.
  const uint16_t default_port = url.secure ? 443 : 80;
  if (url.port != default_port) {
    out.push_back(':');
    out.append(std::to_string(url.port));
  }
  return out;
}

Result<std::string> RequestTarget(std::string_view target) {
  // The fragment belongs to the client alone.
  if (size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  std::string out(target);
  // "?q=1#top" has become "?q=1" by now and turns into "/?q=1". The size check comes afterwards,
  // so it includes the added slash.
  if (out.empty() || out.front() == '?') out.insert(out.begin(), '/');
  if (out.size() > kMaxTargetBytes || HasCtlOrSpace(out)) return Kind(kBadUrl);
  return out;
}

// The size the whole response will have when its header block declares a length, so that the
// receive buffer grows once instead of by doubling. Only a hint: the parser decides.
size_t ExpectedSize(std::string_view text) {
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos || end > kMaxHttpHeaderBlock) return 0;
  const std::string lower = korvix::text::AsciiToLower(text.substr(0, end));
  // The leading line break ties the match to the start of a header line, so a name that merely
  // ends in "content-length" is not taken. The pattern is 17 characters long, which is the step to
  // the value.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  size_t i = at + 17;
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  size_t length = 0;
  for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9'; ++i) {
    length = length * 10 + static_cast<size_t>(lower[i] - '0');
    // Checked after each digit, so a very long number gives up the hint long before it could
    // overflow.
    if (length > kMaxHttpBody) return 0;
  }
  // With the header block ending at 100 and a length of 5000 this gives 100 + 4 + 5000 = 5104.
  return end + 4 + length;
}

// A timeout error counts as timedOut only when the wait itself ran out; a wait that failed is
// reported as a receive failure.
Error ReceiveKind(const Error& e) {
  if (e.kind() == ErrorKind::kTimeout && !e.Is(platform::SocketWaitFailed()))
    return Kind(kTimedOut);
  return Kind(kRecvFailed);
}

}  // namespace

// Validates everything that goes into the request head, so no caller's text can add a line to it.
// The first problem found decides the failure kind, in the order method, target, host, headers.
Result<std::string> BuildHttpRequest(const UrlParts& url, std::string_view method,
                                     const std::map<std::string, std::string>& headers,
                                     const std::optional<std::string>& body) {
  if (!IsToken(method)) return Kind(kBadMethod);
  auto target = RequestTarget(url.target);
  if (!target.ok()) return target.error();
  auto host = HostHeader(url);
  if (!host.ok()) return host.error();
  std::string req;
  req.reserve(256 + (body ? body->size() : 0));
  req.append(method).append(" ").append(*target).append(" HTTP/1.1\r\n");
  req.append("Host: ").append(*host).append("\r\nConnection: close\r\n");
  for (const auto& [name, value] : headers) {
    // Names and values are checked before the reserved headers are dropped, so a malformed "Host"
    // entry fails the request instead of being ignored.
    if (!IsToken(name)) return Kind(kBadHeaders);
    // The length 3 is needed because the text ends in a NUL, which would otherwise be taken as its
    // terminator.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Kind(kBadHeaders);
    const std::string lower = korvix::text::AsciiToLower(name);
    // Framing and the connection are ours: a caller's length could smuggle a second request.
    if (lower == "host" || lower == "connection" || lower == "content-length" ||
        lower == "transfer-encoding")
      continue;
    req.append(name).append(": ").append(value).append("\r\n");
  }
  const size_t length = body ? body->size() : 0;
  // A POST without a body still announces "Content-Length: 0"; other methods send the header only
  // when there are bytes to follow.
  if (method == "POST" || length > 0)
    req.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  req.append("\r\n");
  if (body) req.append(*body);
  return req;
}

Error CheckDeadline(PhysicalEnv& env, uint64_t deadline_ms) {
  if (RemainingMs(env, deadline_ms) == 0) return Kind(kTimedOut);
  return {};
}

Error SendAll(PhysicalEnv& env, platform::PhysicalSocket& socket, std::string_view data,
              uint64_t deadline_ms) {
  // Nothing to send succeeds even when the deadline has passed.
  if (data.empty()) return {};
  const uint32_t left = RemainingMs(env, deadline_ms);
  if (left == 0) return Kind(kTimedOut);
  Error e = socket.SendAll(data, std::chrono::milliseconds(left));
  if (e.ok()) return {};
  if (e.kind() == ErrorKind::kTimeout && !e.Is(platform::SocketWaitFailed()))
    return Kind(kTimedOut);
  return Kind(kSendFailed);
}

// Appends at most kReadChunk bytes. Success with an unchanged buffer means that the peer has
// closed, and HttpExchange depends on that. On failure the buffer has its old content again, also
// when the new bytes would exceed the cap.
Error ReceiveSome(platform::PhysicalSocket& socket, std::string& buffer, int64_t wait_ms,
                  size_t cap) {
  if (wait_ms <= 0) return Kind(kTimedOut);
  // Read straight into the buffer's end; what was not filled is cut off again.
  const size_t before = buffer.size();
  buffer.resize(before + kReadChunk);
  auto n =
      socket.ReceiveSome(buffer.data() + before, kReadChunk, std::chrono::milliseconds(wait_ms));
  const size_t got = n.ok() ? *n : 0;
  buffer.resize(before + got);
  if (!n.ok()) return ReceiveKind(n.error());
  if (before + got > cap) {
    buffer.resize(before);
    return Kind(kResponseTooLarge);
  }
  return {};
}

Result<HttpExchangeResponse> HttpExchange(PhysicalEnv& env, platform::PhysicalSocket& socket,
                                          const UrlParts& url, std::string_view method,
                                          const std::map<std::string, std::string>& headers,
                                          const std::optional<std::string>& body,
                                          uint64_t deadline_ms, TlsSession* tls,
                                          bool* request_sent) {
  if (Error e = CheckDeadline(env, deadline_ms); !e.ok()) return e;
  auto request = BuildHttpRequest(url, method, headers, body);
  if (!request.ok()) return request.error();

  // Received bytes as they come from the socket. With TLS the handshake gets this buffer first and
  // Decrypt works on it afterwards.
  std::string raw;
  if (url.secure) {
    if (!tls) return Kind(kTlsFailed);
    ReportPluginEvent("tls_begin");
    if (Error e = tls->Handshake(socket, url.host, deadline_ms, raw); !e.ok()) return e;
    ReportPluginEvent("tls_complete");
  }
  ReportPluginEvent("http_send_begin");
  // Set before the first byte goes out, so a send that fails halfway also counts as sent: the
  // server may already have seen part of it.
  if (request_sent) *request_sent = true;
  if (url.secure) {
    if (Error e = tls->Send(socket, *request, deadline_ms); !e.ok()) return e;
  } else if (Error e = SendAll(env, socket, *request, deadline_ms); !e.ok()) {
    return e;
  }

  ReportPluginEvent("http_receive_begin");
  // Plain and TLS responses share one cap on what is kept, so a response too large for one is
  // too large for the other.
  std::string plain;
  // `closed` tells the parser that no more bytes will come: the end of a plain connection, or
  // the close alert of a TLS one. A TLS connection that ends without its alert may have been
  // cut by someone else, so it completes nothing the alert would have to confirm.
  bool closed = false;
  bool peer_gone = false;
  HttpParseResult parsed;
  parsed.body_by_slice = true;
  bool done = false;
  bool sized = false;
  for (;;) {
    const uint32_t left = RemainingMs(env, deadline_ms);
    // Running out of time here leaves the loop instead of returning timedOut, so that a response
    // which is already complete can still be used.
    if (closed || peer_gone || left == 0) break;
    const size_t before = raw.size();
    if (Error e = ReceiveSome(socket, raw, left, kMaxRawResponse); !e.ok()) return e;
    if (raw.size() == before) {
      peer_gone = true;
      // A plain connection has no other end signal, so its end is the end of the data. With TLS
      // only Decrypt sets closed, and the loop stops on peer_gone after this last pass.
      if (!url.secure) closed = true;
    }
    if (!url.secure && !sized) {
      if (const size_t expected = ExpectedSize(raw); expected > 0) {
        // ReceiveSome enlarges the buffer by a whole chunk before each read, so one chunk is added
        // to keep the last read from reallocating. This has to happen before parsing, because the
        // parser may return a view into the buffer.
        raw.reserve(std::min(expected + kReadChunk, kMaxRawResponse + kReadChunk));
        sized = true;
      }
    }
    std::string_view text = raw;
    if (url.secure) {
      if (Error e = tls->Decrypt(raw, plain, closed); !e.ok()) return e;
      if (!sized) {
        if (const size_t expected = ExpectedSize(plain); expected > 0) {
          plain.reserve(std::min(expected, kMaxRawResponse));
          sized = true;
        }
      }
      // The limit on raw bytes does not cover the decrypted text, which builds up in a buffer of
      // its own.
      if (plain.size() > kMaxRawResponse) return Kind(kResponseTooLarge);
      text = plain;
    }
    auto complete = ParseHttpResponse(text, closed, parsed);
    if (!complete.ok()) return complete.error();
    if (*complete) {
      done = true;
      break;
    }
  }
  // A loop that ended on the deadline gets one more look at what arrived; a complete parse is
  // kept as it is, so a large body is not copied twice.
  HttpParseResult final_parse = std::move(parsed);
  final_parse.body_by_slice = true;
  if (!done) {
    auto complete = ParseHttpResponse(url.secure ? plain : raw, closed, final_parse);
    if (!complete.ok()) return complete.error();
    // Also the result when the deadline passed or a TLS peer left before the response was
    // complete.
    if (!*complete) return Kind(kTruncatedResponse);
  }
  HttpExchangeResponse out;
  out.status = final_parse.status;
  if (final_parse.body_slice.data() != nullptr) {
    // The body lies in the receive buffer: the buffer becomes the body, so a large response
    // is never held twice.
    std::string& text = url.secure ? plain : raw;
    // The offset and length have to be taken before the erase, which moves the body to the front
    // and leaves the slice pointing at the wrong bytes.
    const size_t offset = static_cast<size_t>(final_parse.body_slice.data() - text.data());
    const size_t length = final_parse.body_slice.size();
    text.erase(0, offset);
    text.resize(length);
    out.body = std::move(text);
  } else {
    out.body = std::move(final_parse.body);
  }
  out.headers = std::move(final_parse.headers);
  if (auto it = out.headers.find("content-type"); it != out.headers.end())
    out.content_type = it->second;
  return out;
}

// Returns the first socket that connects. If none does, the error of the last address that got as
// far as binding or connecting is returned, or the connect kind when no socket could be opened at
// all.
Result<std::unique_ptr<platform::PhysicalSocket>> ConnectPhysicalTcp(
    PhysicalEnv& env, const std::string& host, uint16_t port, uint64_t deadline_ms,
    uint32_t if_index, bool dns_refresh, const HostResolver& resolve) {
  if (Error e = CheckDeadline(env, deadline_ms); !e.ok()) return e;
  if (Error e = EnsureWinsock(env); !e.ok()) return e;
  if (host.size() > kMaxHostBytes) return Kind(kResolveFailed);
  Result<std::vector<IpEndpoint>> addresses = std::vector<IpEndpoint>{};
  // A literal address needs no lookup. A failed DoH query ends the attempt, while an empty answer
  // falls through to the ordinary resolver below.
  if (dns_refresh && !IpAddress::Parse(host).ok()) {
    auto fresh = ResolveDoh(env, host, RemainingMs(env, deadline_ms), if_index);
    if (!fresh.ok()) return fresh.error();
    ReportPluginEvent("dns_refresh_doh count=" + std::to_string(fresh->size()));
    for (uint32_t v4 : *fresh) {
      addresses->push_back(IpEndpoint{
          platform::IpAddress::V4(static_cast<uint8_t>(v4 >> 24), static_cast<uint8_t>(v4 >> 16),
                                  static_cast<uint8_t>(v4 >> 8), static_cast<uint8_t>(v4)),
          port});
    }
  }
  if (addresses->empty()) addresses = resolve(host, port, deadline_ms, if_index, true);
  if (!addresses.ok()) {
    ReportPluginEvent("dns_failed");
    return addresses.error();
  }
  if (addresses->empty()) {
    ReportPluginEvent("dns_failed");
    return Kind(kResolveFailed);
  }
  ReportPluginEvent("dns_complete count=" + std::to_string(addresses->size()));
  if (Error e = CheckDeadline(env, deadline_ms); !e.ok()) return e;
  Error last = Kind(kConnectFailed);
  for (size_t i = 0; i < addresses->size(); ++i) {
    const IpEndpoint& peer = (*addresses)[i];
    const uint32_t left = RemainingMs(env, deadline_ms);
    if (left == 0) return Kind(kTimedOut);
    auto socket = env.sockets->Open(peer.address.family, platform::SocketType::kStream);
    // An address whose family cannot be opened is passed over without changing the error to be
    // reported.
    if (!socket.ok()) continue;
    // The requested interface is applied to IPv4 peers only; an IPv6 peer takes the egress path
    // even when if_index is set.
    Error bound = if_index != 0 && peer.address.family == AddressFamily::kIPv4
                      ? BindToInterface(env, **socket, peer.address, if_index)
                      : BindToEgressInterface(env, **socket, peer.address);
    if (!bound.ok()) {
      last = bound;
      continue;
    }
    ReportPluginEvent("tcp_peer ip=" + peer.address.ToString());
    ReportPluginEvent(std::string("tcp_begin family=") +
                      (peer.address.family == AddressFamily::kIPv4 ? "2" : "23"));
    Error e = (*socket)->Connect(peer, std::chrono::milliseconds(left));
    if (e.ok()) return std::move(*socket);
    const char* kind = ConnectFailureKind(e);
    // This compares addresses, not text. It works because an inline constexpr array has one
    // address in the whole program, so ConnectFailureKind has to return these very constants.
    if (kind == kSelectFailed) {
      ReportPluginEvent("tcp_select_failed");
      last = Kind(kConnectFailed);
    } else if (kind == kTimedOut) {
      ReportPluginEvent("tcp_timeout");
      last = Kind(kTimedOut);
    } else {
      ReportPluginEvent("tcp_failed winError=" + std::to_string(e.system_code()));
      last = Kind(kConnectFailed);
    }
  }
  return last;
}

}  // namespace korvix_engine::network
