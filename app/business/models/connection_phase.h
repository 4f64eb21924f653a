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
// Linux: the engine could not be elevated: pkexec is not installed, its prompt was dismissed,
// or the system refused the authorization.
inline constexpr const char* kElevationMissing = "elevation_missing";
inline constexpr const char* kElevationDismissed = "elevation_dismissed";
inline constexpr const char* kElevationRefused = "elevation_refused";
// The engine stopped carrying a connection that was up (the helper died or retired itself).
inline constexpr const char* kEngineStopped = "engine_stopped";
// No node was chosen to connect.
inline constexpr const char* kNoNode = "no_node";
}  // namespace connection_error

}  // namespace korvix::business
