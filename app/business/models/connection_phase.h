// Where the VPN connection is, and the error codes of its record, as the connection controller
// sets them and everything that asks about the connection reads them.
#pragma once

namespace korvix::business {

enum class ConnectionPhase { idle, connecting, connected, disconnecting, failed };

namespace connection_error {
inline constexpr const char* kVipNode = "vip_node";
inline constexpr const char* kSessionBusy = "session_busy";
inline constexpr const char* kSessionExpired = "session_expired";
inline constexpr const char* kNoFreeTime = "no_free_time";
inline constexpr const char* kConnectFailed = "connect_failed";
// The last stop could not be confirmed: a tunnel may still be up.
inline constexpr const char* kStopFailed = "stop_failed";
inline constexpr const char* kRecoverFailed = "recover_failed";
inline constexpr const char* kEngineUnavailable = "engine_unavailable";
// The engine stopped carrying a connection that was up (the helper died or retired itself).
inline constexpr const char* kEngineStopped = "engine_stopped";
// The engine's network recovery record is damaged; only the user's network reset clears it. The
// engine's own code, kept as it comes.
inline constexpr const char* kRecoveryDamaged = "recovery_damaged";
// No node was chosen to connect.
inline constexpr const char* kNoNode = "no_node";
}  // namespace connection_error

}  // namespace korvix::business
