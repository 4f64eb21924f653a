// The words of the engine's two boundaries, read and written by the engine helper, the plug-in
// and the app: the channel "korvix_engine" between the app and the plug-in (method names,
// argument and reply keys, the plug-in's error codes) and the command line between the plug-in
// and the helper (command names, request and reply keys); the routing mode and the engine's
// states travel on both.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/engine_wire/text_table.h"

namespace korvix::engine_wire {

enum class EngineState { idle, preparing, starting, running, stopping, failed };

struct EngineStateText {
  EngineState state;
  std::string_view wire;
};

inline constexpr EngineStateText kEngineStates[] = {
    {EngineState::idle, "Idle"},         {EngineState::preparing, "Preparing"},
    {EngineState::starting, "Starting"}, {EngineState::running, "Running"},
    {EngineState::stopping, "Stopping"}, {EngineState::failed, "Failed"},
};

constexpr std::string_view wireText(EngineState state) {
  return text_table::textOf<&EngineStateText::state, &EngineStateText::wire>(kEngineStates, state);
}

// None for a text that names no state (an older or newer engine).
constexpr std::optional<EngineState> engineStateOf(std::string_view wire) {
  return text_table::valueOf<&EngineStateText::state, &EngineStateText::wire>(kEngineStates, wire);
}

// A tunnel may be up (or coming up) in these states.
constexpr bool isLive(EngineState state) {
  return state == EngineState::starting || state == EngineState::running;
}

// The error codes the plug-in answers a call with. A failed "start", "reload" or "stop" that the
// helper gave a code of its own answers with the helper's code instead (HelperErrorCode).
enum class EngineErrorCode {
  spawn,                  // the helper could not be launched
  ipc,                    // no reply line was read from the helper
  start,                  // a launching command the helper refused without a code
  stop,                   // a stop the helper refused without a code
  probe,                  // "protectedTcpProbe"
  physicalHttp,           // "directNetworkHttp"
  conflictInspectFailed,  // "inspectNetworkConflict"
  proxyInspectFailed,     // "inspectUserProxy"
  proxyRepairFailed,      // "clearUserProxy"
  recoverFailed,          // "recoverNetwork"
  forbidden,              // a method the plug-in never runs
  unsupported,            // a method of another platform's engine
  internal,               // the call failed inside the plug-in
};

struct EngineErrorCodeText {
  EngineErrorCode code;
  std::string_view wire;
};

inline constexpr EngineErrorCodeText kEngineErrorCodes[] = {
    {EngineErrorCode::spawn, "ENGINE_SPAWN"},
    {EngineErrorCode::ipc, "ENGINE_IPC"},
    {EngineErrorCode::start, "start"},
    {EngineErrorCode::stop, "stop"},
    {EngineErrorCode::probe, "probe"},
    {EngineErrorCode::physicalHttp, "physical_http"},
    {EngineErrorCode::conflictInspectFailed, "conflict_inspect_failed"},
    {EngineErrorCode::proxyInspectFailed, "proxy_inspect_failed"},
    {EngineErrorCode::proxyRepairFailed, "proxy_repair_failed"},
    {EngineErrorCode::recoverFailed, "recover_failed"},
    {EngineErrorCode::forbidden, "FORBIDDEN"},
    {EngineErrorCode::unsupported, "UNSUPPORTED"},
    {EngineErrorCode::internal, "internal"},
};

constexpr std::string_view wireText(EngineErrorCode code) {
  return text_table::textOf<&EngineErrorCodeText::code, &EngineErrorCodeText::wire>(
      kEngineErrorCodes, code);
}

constexpr std::optional<EngineErrorCode> engineErrorCodeOf(std::string_view wire) {
  return text_table::valueOf<&EngineErrorCodeText::code, &EngineErrorCodeText::wire>(
      kEngineErrorCodes, wire);
}

// Why Linux's pkexec did not start the engine helper, as the plug-in's "ENGINE_SPAWN" message
// says it; the app words each for the user. Windows keeps its own texts.
enum class ElevationFailure { pkexecMissing, dismissed, refused };

struct ElevationFailureText {
  ElevationFailure failure;
  std::string_view message;
};

inline constexpr ElevationFailureText kElevationFailures[] = {
    {ElevationFailure::pkexecMissing,
     "pkexec is not installed (the pkexec and polkitd packages start the engine)"},
    {ElevationFailure::dismissed, "the authentication prompt was dismissed (pkexec)"},
    {ElevationFailure::refused,
     "the system refused to start the VPN engine (pkexec: not authorized)"},
};

constexpr std::string_view messageOf(ElevationFailure failure) {
  return text_table::textOf<&ElevationFailureText::failure, &ElevationFailureText::message>(
      kElevationFailures, failure);
}

constexpr std::optional<ElevationFailure> elevationFailureOf(std::string_view message) {
  return text_table::valueOf<&ElevationFailureText::failure, &ElevationFailureText::message>(
      kElevationFailures, message);
}

// ---- Routing mode ----

// Rule-based routing is the default everywhere: a mode that is absent, empty or unknown is rule.
enum class RoutingMode { rule, global };

struct RoutingModeText {
  RoutingMode mode;
  std::string_view wire;
};

inline constexpr RoutingModeText kRoutingModes[] = {
    {RoutingMode::rule, "rule"},
    {RoutingMode::global, "global"},
};

constexpr std::string_view wireText(RoutingMode mode) {
  return text_table::textOf<&RoutingModeText::mode, &RoutingModeText::wire>(kRoutingModes, mode);
}

// The exact text only; none for anything else.
constexpr std::optional<RoutingMode> routingModeOf(std::string_view wire) {
  return text_table::valueOf<&RoutingModeText::mode, &RoutingModeText::wire>(kRoutingModes, wire);
}

// The helper's reading of a request's mode, its surrounding white space already removed: global
// for "global" in any letter case, rule for everything else.
constexpr RoutingMode routingModeOfRequest(std::string_view trimmed) {
  constexpr std::string_view global = "global";
  if (trimmed.size() != global.size()) return RoutingMode::rule;
  for (std::size_t i = 0; i < global.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != global[i]) return RoutingMode::rule;
  }
  return RoutingMode::global;
}

// ---- The channel "korvix_engine" ----

namespace method {
// Engine commands, passed on to the helper under the same names.
inline constexpr std::string_view kPrepare = "prepare";
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kStatus = "status";
// Never run, by the plug-in or by the helper.
inline constexpr std::string_view kUpdateArtifact = "update_artifact";
inline constexpr std::string_view kUninstallSelf = "uninstall_self";

inline constexpr std::string_view kDiagnosticLogs = "diagnosticLogs";
inline constexpr std::string_view kCoreVersion = "coreVersion";
inline constexpr std::string_view kInspectNetworkConflict = "inspectNetworkConflict";
inline constexpr std::string_view kInspectUserProxy = "inspectUserProxy";
inline constexpr std::string_view kClearUserProxy = "clearUserProxy";
inline constexpr std::string_view kRecoverNetwork = "recoverNetwork";
inline constexpr std::string_view kProtectedTcpProbe = "protectedTcpProbe";
inline constexpr std::string_view kDirectNetworkHttp = "directNetworkHttp";
inline constexpr std::string_view kVerifyAccessPath = "verifyAccessPath";
inline constexpr std::string_view kHelperRegister = "helperRegister";
inline constexpr std::string_view kHelperUnregister = "helperUnregister";
inline constexpr std::string_view kHelperStatus = "helperStatus";
inline constexpr std::string_view kHelperResidualReport = "helperResidualReport";
inline constexpr std::string_view kHelperOpenSettings = "helperOpenSettings";
inline constexpr std::string_view kVpnPrepare = "vpnPrepare";
inline constexpr std::string_view kVpnEstablish = "vpnEstablish";
}  // namespace method

// The keys of a call's argument map.
namespace arg {
inline constexpr std::string_view kOpId = "opId";
inline constexpr std::string_view kShareUrl = "shareUrl";
inline constexpr std::string_view kRoutingMode = "routingMode";  // absent for rule-based routing
inline constexpr std::string_view kRoutingRules = "routingRules";
inline constexpr std::string_view kDiagnosticLogs = "diagnosticLogs";
inline constexpr std::string_view kTunFd = "tunFd";
inline constexpr std::string_view kRetireProcess = "retireProcess";
inline constexpr std::string_view kDiagnosticRequestId = "diagnosticRequestId";
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kHost = "host";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kTimeoutMs = "timeoutMs";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kMethod = "method";
inline constexpr std::string_view kHeaders = "headers";
inline constexpr std::string_view kBody = "body";
}  // namespace arg

// The keys of the map replies.
namespace reply {
// "inspectNetworkConflict"
inline constexpr std::string_view kForeignTunnelCount = "foreignTunnelCount";
inline constexpr std::string_view kForeignTunnelNames = "foreignTunnelNames";
inline constexpr std::string_view kKorvixTunnelUp = "korvixTunnelUp";
inline constexpr std::string_view kDefaultRouteIsTunnel = "defaultRouteIsTunnel";
inline constexpr std::string_view kUserProxyEnabled = "userProxyEnabled";
// "inspectUserProxy"
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kPacUrl = "pacUrl";
inline constexpr std::string_view kToken = "token";
// "directNetworkHttp": true when the app must send the request itself (no tunnel can be up).
inline constexpr std::string_view kBypass = "bypass";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kBodyBytes = "bodyBytes";
inline constexpr std::string_view kHeaders = "headers";
inline constexpr std::string_view kContentType = "contentType";
// The text answer of a method this platform's engine has nothing to do for ("helperRegister" and
// the like), and what the app reads a null answer of "recoverNetwork" as.
inline constexpr std::string_view kUnsupported = "unsupported";
}  // namespace reply

// ---- The helper's command line ----

namespace request {
inline constexpr std::string_view kCmd = "cmd";
inline constexpr std::string_view kOpId = "opId";
inline constexpr std::string_view kShareUrl = "shareUrl";
inline constexpr std::string_view kRoutingMode = "routingMode";  // always sent by the plug-in
inline constexpr std::string_view kRoutingRules = "routingRules";
inline constexpr std::string_view kDiagnostics = "diagnostics";
inline constexpr std::string_view kDebugLog = "debugLog";
inline constexpr std::string_view kAssetsDir = "assetsDir";
inline constexpr std::string_view kFlushDns = "flushDns";
}  // namespace request

namespace response {
inline constexpr std::string_view kDiagnosticsAvailable = "diagnosticsAvailable";
inline constexpr std::string_view kDiagnosticLogsBase64 = "diagnosticLogsBase64";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kCoreVersion = "coreVersion";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kErrorCode = "errorCode";
inline constexpr std::string_view kRecoveryPending = "recoveryPending";
}  // namespace response

// The codes of the helper's refusals; the plug-in answers a failed command with them unchanged.
// recoveryDamaged: a failed "stop", "prepare", "start" or "reload" while the network journal holds
// a record that recovery can never undo as it stands; only the user's network reset clears it.
enum class HelperErrorCode {
  cmd,
  prepare,
  start,
  reload,
  stop,
  assets,
  dns,
  recoveryPending,
  recoveryDamaged
};

struct HelperErrorCodeText {
  HelperErrorCode code;
  std::string_view wire;
};

inline constexpr HelperErrorCodeText kHelperErrorCodes[] = {
    {HelperErrorCode::cmd, "cmd"},
    {HelperErrorCode::prepare, "prepare"},
    {HelperErrorCode::start, "start"},
    {HelperErrorCode::reload, "reload"},
    {HelperErrorCode::stop, "stop"},
    {HelperErrorCode::assets, "assets"},
    {HelperErrorCode::dns, "dns"},
    {HelperErrorCode::recoveryPending, "recovery_pending"},
    {HelperErrorCode::recoveryDamaged, "recovery_damaged"},
};

constexpr std::string_view wireText(HelperErrorCode code) {
  return text_table::textOf<&HelperErrorCodeText::code, &HelperErrorCodeText::wire>(
      kHelperErrorCodes, code);
}

}  // namespace korvix::engine_wire
