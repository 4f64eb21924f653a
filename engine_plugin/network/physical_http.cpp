/*
 * Sends one HTTP request over physical adapters and decides, after each failure, whether to try
 * again, move to another adapter or give up. PhysicalHttpRequest loops over passes, candidates and
 * tries; each turn cracks the URL and hands it to an attempt, by default the one SystemHttpAttempt
 * builds from a bound connect and an exchange. A failure travels two ways: its own text goes back
 * to the caller, while the kind from NormalizeErrorKind steers the loop and the events. One
 * absolute deadline covers connects, exchanges and pauses alike.
 */
#include "engine_plugin/network/physical_http.h"

#include <algorithm>
#include <array>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/failure_kind.h"
#include "engine_plugin/network/resolver.h"
#include "engine_plugin/network/tls_session.h"
#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

// These three limits count UTF-16 units, not bytes.
constexpr size_t kMaxHostUnits = 255;
constexpr size_t kMaxPathUnits = 2047;
constexpr size_t kMaxExtraUnits = 2047;
constexpr uint32_t kMinBudgetMs = 1000;
constexpr uint32_t kMaxBudgetMs = 60000;
// With three tries per candidate and two passes, three candidates give at most 3 * 3 * 2 = 18
// attempts.
constexpr size_t kMaxCandidates = 3;
constexpr int kAttemptsPerCandidate = 3;
constexpr int kPasses = 2;

Error Kind(const char* kind) { return Error::New(kind); }

// A character beyond the basic plane counts as two units, and a two-byte UTF-8 letter as one.
size_t Utf16Units(std::string_view s) { return korvix::text::Utf8ToUtf16(s).size(); }

bool HasCtlOrSpace(std::string_view s) {
  for (char c : s) {
    // Bytes of multi-byte UTF-8 characters are negative where char is signed; without the cast
    // they would pass for control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Writes the port only on success, so a default already in it survives a failure.
bool ParsePort(std::string_view text, uint16_t& port) {
  // Five digits give at most 99999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// kTruncatedResponse is not listed because NormalizeErrorKind renames it first. A kind missing
// here is reported as "unknown", and the retry policy then treats it as final.
constexpr std::array<std::string_view, 13> kOwnKinds = {
    kResolveFailed,    kConnectFailed, kSocketFailed, kWsaFailed,  kInterfaceUnavailable,
    kBindFailed,       kTimedOut,      kTlsFailed,    kSendFailed, kRecvFailed,
    kResponseTooLarge, kBadUrl,        kBadScheme};

}  // namespace

Result<UrlParts> CrackUrl(std::string_view input) {
  std::string url = korvix::text::ToValidUtf8(input);
  // Refusing CR and LF here keeps a URL from adding lines of its own to the request head.
  if (url.empty() || HasCtlOrSpace(url)) return Kind(kBadUrl);
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return Kind(kBadUrl);
  const std::string scheme = korvix::text::AsciiToLower(url.substr(0, sep));
  // A malformed scheme is "url"; only a well-formed one that is neither http nor https gets as far
  // as "scheme".
  for (char c : scheme) {
    const bool ok = korvix::text::IsAsciiLower(c) || korvix::text::IsAsciiDigit(c) || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return Kind(kBadUrl);
  }
  UrlParts out;
  if (scheme == "https") {
    out.secure = true;
  } else if (scheme != "http") {
    return Kind(kBadScheme);
  }
  out.port = out.secure ? 443 : 80;
  // The views below point into the local url string, so host and target are copied into the result
  // before it goes away.
  std::string_view rest = std::string_view(url).substr(sep + 3);
  const size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  const std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
  // User information is not asked for; it never reaches the request.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.find('\\') != std::string_view::npos) return Kind(kBadUrl);
  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Kind(kBadUrl);
    host = authority.substr(1, close - 1);
    // Brackets are for IPv6 only: "[example.com]" and a bracketed IPv4 address are both refused.
    auto ip = platform::IpAddress::Parse(host);
    if (!ip.ok() || ip->family != platform::AddressFamily::kIPv6) return Kind(kBadUrl);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Kind(kBadUrl);
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // The first colon ends the host, so an IPv6 literal without brackets fails: "2001:db8::1"
    // leaves "db8::1" as the port text, which ParsePort refuses.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.find_first_of("[]") != std::string_view::npos) return Kind(kBadUrl);
  }
  if (host.empty() || Utf16Units(host) > kMaxHostUnits) return Kind(kBadUrl);
  if (has_port && !port_text.empty() && !ParsePort(port_text, out.port)) return Kind(kBadUrl);
  out.host = std::string(host);
  const size_t extra_at = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, extra_at);
  const std::string_view extra = extra_at == std::string_view::npos ? "" : tail.substr(extra_at);
  // The leading slash counts: "/" and 2046 more units fit, one more does not.
  if (Utf16Units(path) > kMaxPathUnits || Utf16Units(extra) > kMaxExtraUnits) return Kind(kBadUrl);
  out.target = std::string(path) + std::string(extra);
  if (out.target.empty()) out.target = "/";
  return out;
}

std::string NormalizeErrorKind(std::string_view text) {
  if (text == kTruncatedResponse) return "truncatedResponse";
  for (std::string_view kind : kOwnKinds) {
    if (text == kind) return std::string(kind);
  }
  return "unknown";
}

// Expects a kind from NormalizeErrorKind, not raw error text. Retryable means another try on the
// same adapter; moving to the next adapter has a narrower list in PhysicalHttpRequest.
bool IsRetryableHttpError(std::string_view kind) {
  return kind == kTlsFailed || kind == kTimedOut || kind == kConnectFailed ||
         kind == kResolveFailed || kind == kInterfaceUnavailable || kind == kBindFailed ||
         kind == kSendFailed || kind == kRecvFailed;
}

// The returned function holds references to env and args, so both must outlive it.
HttpAttempt SystemHttpAttempt(PhysicalEnv& env, const PhysicalHttpArgs& args) {
  return [&env, &args](const UrlParts& url, uint32_t if_index, bool dns_refresh,
                       uint64_t deadline_ms, bool* request_sent) -> Result<HttpExchangeResponse> {
    // A failure up to the end of the connect leaves request_sent untouched, which is what lets a
    // POST be tried again.
    auto socket = ConnectPhysicalTcp(env, url.host, url.port, deadline_ms, if_index, dns_refresh,
                                     PhysicalHostResolver(env));
    if (!socket.ok()) return socket.error();
    // The connect may have used up the time; the exchange is not started with none left.
    if (RemainingMs(env, deadline_ms) == 0) return Kind(kTimedOut);
    TlsClientSession tls(env);
    return HttpExchange(env, **socket, url, args.method, args.headers, args.body, deadline_ms,
                        url.secure ? &tls : nullptr, request_sent);
  };
}

Result<HttpExchangeResponse> PhysicalHttpRequest(PhysicalEnv& env, const PhysicalHttpArgs& args,
                                                 const HttpAttempt& attempt) {
  // The channel's word for "the app sends this itself": no tunnel can be up.
  if (!args.physical) return Error::New(std::string(korvix::engine_wire::reply::kBypass));
  // The comparison is case-sensitive: "get" is refused.
  if (args.method != "GET" && args.method != "POST") return Kind(kBadMethod);
  // Clamped as a signed 64-bit value, so a negative timeout becomes 1000 ms instead of wrapping to
  // a huge unsigned number.
  const uint32_t budget = std::clamp<int64_t>(args.timeout_ms, kMinBudgetMs, kMaxBudgetMs);
  const uint64_t start = env.clock->NowMs();
  const uint64_t deadline = start + budget;
  ReportPluginEvent("http_begin timeoutMs=" + std::to_string(budget));

  std::vector<uint32_t> candidates = ListEgressInterfaces(env, kMaxCandidates);
  // Index 0 stands for no particular adapter and keeps the loop below running at least once per
  // pass.
  if (candidates.empty()) candidates.push_back(0);
  const HttpAttempt run = attempt ? attempt : SystemHttpAttempt(env, args);
  // A request with a body may change something on the server: once any of it has left, a
  // second copy could repeat that change, so it is not sent again.
  const bool has_body = args.method == "POST" || (args.body && !args.body->empty());

  // Reported as it stands only if the budget runs out before the first attempt has failed.
  std::string last_text = kTimedOut;
  std::string last_kind = kTimedOut;
  size_t attempts = 0;
  auto elapsed = [&] { return std::to_string(env.clock->NowMs() - start); };
  // Reports the normalized kind but returns the error untouched, so the caller sees the original
  // text.
  auto failed = [&](Error e) -> Error {
    const std::string kind = e.message().empty() ? "unknown" : NormalizeErrorKind(e.message());
    ReportPluginEvent("http_failed error=" + kind + " attempt=" + std::to_string(attempts) +
                      " elapsedMs=" + elapsed());
    return e;
  };
  auto fail_last = [&] { return failed(Error::New(last_text)); };

  for (int pass = 0; pass < kPasses; ++pass) {
    if (pass == 1) ReportPluginEvent("http_dns_refresh");
    for (size_t c = 0; c < candidates.size(); ++c) {
      const uint32_t if_index = candidates[c];
      if (std::string nic = DescribeAdapter(env, if_index); !nic.empty()) {
        ReportPluginEvent("http_nic " + nic);
      } else if (if_index != 0) {
        ReportPluginEvent("http_nic ifIndex=" + std::to_string(if_index));
      }
      for (int n = 1; n <= kAttemptsPerCandidate; ++n) {
        const uint32_t remaining = RemainingMs(env, deadline);
        // The budget ran out during a pause or a report, so the answer is the last real failure
        // rather than a timeout.
        if (remaining == 0) return fail_last();
        ++attempts;
        // A bad URL ends the request on the first turn, before anything is connected.
        auto url = CrackUrl(args.url);
        if (!url.ok()) return failed(url.error());
        bool sent = false;
        auto response = run(*url, if_index, pass == 1, deadline, &sent);
        if (response.ok()) {
          ReportPluginEvent("http_complete status=" + std::to_string(response->status) +
                            " attempt=" + std::to_string(attempts) + " elapsedMs=" + elapsed());
          return response;
        }
        const Error& e = response.error();
        if (e.message().empty()) return failed(e);
        last_text = e.message();
        last_kind = NormalizeErrorKind(last_text);
        // Kinds such as "responseTooLarge" or "unknown" end the whole request, with no other
        // adapter tried.
        if (!IsRetryableHttpError(last_kind)) return failed(e);
        if (has_body && sent) return failed(e);
        if (n < kAttemptsPerCandidate) {
          const uint32_t left = RemainingMs(env, deadline);
          if (left == 0) return fail_last();
          // The pause grows with the try: 120 then 240 ms, or 80 then 160 ms after a TLS failure,
          // cut to the time left.
          const uint32_t step = last_kind == kTlsFailed ? 80 : 120;
          env.clock->SleepMs(std::min<uint32_t>(left, static_cast<uint32_t>(n) * step));
          ReportPluginEvent("http_retry attempt=" + std::to_string(attempts) +
                            " sameNic=" + std::to_string(n) + " reason=" + last_kind);
        }
      }
      // Only the last of the three failures counts here. Resolve, send, receive and
      // unavailable-interface failures were retried on this adapter but do not move on to the
      // next.
      const bool failover = last_kind == kTlsFailed || last_kind == kConnectFailed ||
                            last_kind == kTimedOut || last_kind == kBindFailed;
      if (!failover) return fail_last();
      const bool next_nic = c + 1 < candidates.size();
      // After the last candidate of the last pass there is nowhere to go, so no pause is spent.
      if (!next_nic && pass == kPasses - 1) return fail_last();
      const uint32_t left = RemainingMs(env, deadline);
      if (left == 0) return fail_last();
      env.clock->SleepMs(std::min<uint32_t>(left, last_kind == kTlsFailed ? 80 : 120));
      ReportPluginEvent("http_failover attempt=" + std::to_string(attempts) +
                        " reason=" + last_kind + (next_nic ? " next=nic" : " next=dns"));
    }
  }
  return fail_last();
}

}  // namespace korvix_engine::network
