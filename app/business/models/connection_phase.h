// Where the VPN connection is, and the error codes of its record, as the connection controller
// sets them and everything that asks about the connection reads them.
#pragma once

#include <optional>
#include <string_view>

#include "support/engine_wire/text_table.h"

namespace korvix::business {

enum class ConnectionPhase { idle, connecting, connected, disconnecting, failed };

// The app's own reasons a connection is not up. The record's code is one of these or a code the
// service or the node's link gave (which pass through as they are).
enum class ConnectionError {
  vipNode,
  sessionBusy,
  sessionExpired,
  noFreeTime,
  connectFailed,
  stopFailed,  // the last stop could not be confirmed: a tunnel may still be up
  recoverFailed,
  engineUnavailable,
  engineStopped,  // the engine stopped carrying a connection that was up
  noNode,         // no node was chosen to connect
  // Linux: the engine could not be elevated: pkexec is not installed, its prompt was dismissed,
  // or the system refused the authorization.
  elevationMissing,
  elevationDismissed,
  elevationRefused,
  // The engine's network recovery record is damaged; only the user's network reset clears it (the
  // engine's own code, kept as it comes).
  recoveryDamaged,
};

struct ConnectionErrorText {
  ConnectionError error;
  std::string_view code;
};

inline constexpr ConnectionErrorText kConnectionErrors[] = {
    {ConnectionError::vipNode, "vip_node"},
    {ConnectionError::sessionBusy, "session_busy"},
    {ConnectionError::sessionExpired, "session_expired"},
    {ConnectionError::noFreeTime, "no_free_time"},
    {ConnectionError::connectFailed, "connect_failed"},
    {ConnectionError::stopFailed, "stop_failed"},
    {ConnectionError::recoverFailed, "recover_failed"},
    {ConnectionError::engineUnavailable, "engine_unavailable"},
    {ConnectionError::engineStopped, "engine_stopped"},
    {ConnectionError::noNode, "no_node"},
    {ConnectionError::elevationMissing, "elevation_missing"},
    {ConnectionError::elevationDismissed, "elevation_dismissed"},
    {ConnectionError::elevationRefused, "elevation_refused"},
    {ConnectionError::recoveryDamaged, "recovery_damaged"},
};

constexpr std::string_view codeOf(ConnectionError error) {
  return text_table::textOf<&ConnectionErrorText::error, &ConnectionErrorText::code>(
      kConnectionErrors, error);
}

// None for a code that is not the app's own (the service's, a node link's).
constexpr std::optional<ConnectionError> connectionErrorOf(std::string_view code) {
  return text_table::valueOf<&ConnectionErrorText::error, &ConnectionErrorText::code>(
      kConnectionErrors, code);
}

// The codes as the record holds them.
namespace connection_error {
inline constexpr std::string_view kVipNode = codeOf(ConnectionError::vipNode);
inline constexpr std::string_view kSessionBusy = codeOf(ConnectionError::sessionBusy);
inline constexpr std::string_view kSessionExpired = codeOf(ConnectionError::sessionExpired);
inline constexpr std::string_view kNoFreeTime = codeOf(ConnectionError::noFreeTime);
inline constexpr std::string_view kConnectFailed = codeOf(ConnectionError::connectFailed);
inline constexpr std::string_view kStopFailed = codeOf(ConnectionError::stopFailed);
inline constexpr std::string_view kRecoverFailed = codeOf(ConnectionError::recoverFailed);
inline constexpr std::string_view kEngineUnavailable = codeOf(ConnectionError::engineUnavailable);
inline constexpr std::string_view kEngineStopped = codeOf(ConnectionError::engineStopped);
inline constexpr std::string_view kNoNode = codeOf(ConnectionError::noNode);
inline constexpr std::string_view kElevationMissing = codeOf(ConnectionError::elevationMissing);
inline constexpr std::string_view kElevationDismissed = codeOf(ConnectionError::elevationDismissed);
inline constexpr std::string_view kElevationRefused = codeOf(ConnectionError::elevationRefused);
inline constexpr std::string_view kRecoveryDamaged = codeOf(ConnectionError::recoveryDamaged);
}  // namespace connection_error

}  // namespace korvix::business
