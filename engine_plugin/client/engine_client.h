// The plug-in's only way to reach the engine helper: one engine command is one fresh loopback
// connection carrying one request line and one reply line, to the endpoint named by the
// helper's endpoint record, after the listener has been checked to be the helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_plugin/operations/plugin_operations.h"
#include "korvix/platform/code_trust.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/ip_endpoint.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix_engine {

inline constexpr int32_t kDefaultEngineTimeoutMs = 35000;
inline constexpr int32_t kBoundedConnectMaxMs = 4999;
inline constexpr std::size_t kEngineReceiveChunk = 4096;
inline constexpr std::size_t kEngineReplyLimit = 262144;
inline constexpr std::size_t kDiagnosticsTextLimit = 65536;
// The helper writes "127.0.0.1:" and at most five digits; a record far larger is not its.
inline constexpr std::size_t kEndpointRecordLimit = 256;

// Why an exchange failed, for callers that must tell a helper that is busy from one that is not
// usable; the failure text alone does not (a closed connection and a time-out read the same).
enum class EngineExchangeFailure {
  kNone,
  kStartup,           // "WSAStartup failed"
  kRecordMissing,     // "missing engine.port at " + path
  kRecordBad,         // "bad engine.port content"
  kEndpointRejected,  // "non-loopback engine endpoint rejected"
  kSocket,            // "socket failed"
  kResolve,           // "getaddrinfo failed"
  kConnect,           // "connect failed to " + endpoint
  kIdentity,          // "engine identity rejected"
  kSend,              // "send failed"
  kClosed,            // "incomplete engine response": closed or failed before a line feed
  kTimedOut,          // "incomplete engine response": the time-out passed first
  kTooLarge,          // "incomplete engine response": more than the reply limit
};

// The endpoint record's first line, read through a bounded read that follows no link at the
// record's name.
struct EndpointRecord {
  enum class Status { kMissing, kTooLarge, kOk };
  Status status = Status::kMissing;
  std::string first_line;  // every trailing CR and LF removed
  // The user owning the record file where the system names one (Linux).
  std::optional<uint32_t> owner;
};
EndpointRecord ReadEndpointRecord(const std::string& path);

// The client's reading of a first line: "127.0.0.1:" and digits.
enum class EndpointCheck { kOk, kBad, kNotLoopback };
EndpointCheck CheckEndpointLine(const std::string& line, std::string* port_text);
// The launch's validity rule: host exactly "127.0.0.1" and a decimal port in 1..65535.
bool ParseValidEndpoint(const std::string& line, uint16_t* port);

// The endpoint record's path: the per-user folder's "korvix-xrayengine\engine.port"; empty when
// the per-user folder is unknown (or its name is 32,768 characters or longer).
std::string EnginePortFilePath(const korvix::platform::KnownFolders& folders);
std::string EnginePortFilePath();

// `text` as one JSON string with only the escapes JSON requires: `"`, `\` and the controls below
// U+0020 (as \u00xx); every other byte as it is. The helper's line has always been written so,
// and a share link's "&" stays "&" (the JSON writer of support/json escapes it as Go does).
std::string JsonQuote(std::string_view text);
// {"cmd":...,"opId":...,"shareUrl":...,"routingMode":...,"routingRules":[...],"diagnostics":true}
// and a line feed; "opId" and "shareUrl" only when not empty, "diagnostics" only when set.
std::string BuildEngineRequestLine(const EngineCommandRequest& request);
// Standard Base64 of 1 to 65,536 characters with padding and no line breaks; anything else
// gives the empty text.
std::string DecodeBase64(std::string_view text);
// Fills the reply's fields from `line`, read leniently: keys ignoring case, the last repeated
// key wins, a missing "ok" is false, a value of the wrong type counts as absent.
void ReadEngineReply(std::string_view line, EngineIpcResponse* response);

struct EngineClientDeps {
  std::function<std::string()> record_path;
  // True when the listener at the other end of a connection is the helper; `record` is the
  // endpoint record the connection was made from. An end the system could not name is none.
  std::function<bool(const std::optional<korvix::platform::IpEndpoint>& local,
                     const std::optional<korvix::platform::IpEndpoint>& peer,
                     const EndpointRecord& record)>
      verify_peer;
};

// One exchange: the reply line read (whatever its "ok"), or the failure text, its kind in
// `failure` when asked for.
korvix::Result<EngineIpcResponse> SendEngineCommand(const EngineClientDeps& deps,
                                                    const EngineCommandRequest& request,
                                                    EngineExchangeFailure* failure = nullptr);

// Whether `path` is trusted, signed like `signer_reference` (the plug-in's own module) on
// Windows, a trusted install on Linux. An empty reference refuses.
bool VerifyFileSignature(korvix::platform::CodeTrust& trust, const std::string& path,
                         const std::string& signer_reference);

// The owner table's rows whose two ends are IPv4 ones (an IPv4-mapped IPv6 end read as the IPv4
// address it maps), in the table's order: what the plug-in looks for its helper in. One read, no
// retry, no cache; none when the table cannot be read.
std::optional<std::vector<korvix::platform::TcpOwnerRow>> ReadIpv4Rows(
    korvix::platform::TcpOwnerTable& table);
// A LISTEN row on 127.0.0.1 (of ReadIpv4Rows).
bool IsLoopbackListener(const korvix::platform::TcpOwnerRow& row);

struct PeerCheckDeps {
  korvix::platform::TcpOwnerTable& table;
  korvix::platform::ProcessImages& images;
  korvix::platform::CodeTrust& trust;
  korvix::platform::PathRules rules;
  // The plug-in's own effective user where the system has users (Linux); none on Windows.
  std::optional<uint32_t> own_uid;
};

// True when the listener at the other end of the connection is this installation's elevated
// helper:
// - where sockets carry their creating user (Linux), that user is root: a process of the
//   desktop user or of any other user that listens on the recorded port is refused;
// - where the owning process can be seen, it runs `expected_helper` (paths compared after
//   cleaning, under the platform's case rule);
// - where it cannot (a desktop user's plug-in facing its root helper, whose descriptors and
//   image it may not read), the endpoint record was written by root as well (`record.owner` is
//   0), which no other user can forge;
// - and `expected_helper` passes VerifyFileSignature, so that the only program that runs as the
//   helper is a trusted install.
// Both ends must be IPv4 ones.
bool VerifyEnginePeer(const std::optional<korvix::platform::IpEndpoint>& local,
                      const std::optional<korvix::platform::IpEndpoint>& peer,
                      const EndpointRecord& record, const std::string& expected_helper,
                      const std::string& signer_reference, const PeerCheckDeps& deps);

}  // namespace korvix_engine
