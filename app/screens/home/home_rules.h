// The home page's pure decisions: what a tap on the connect button does, what the panel shows
// per phase, the connected-time text, the radar rings, the node chip and the device headers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/business/models/account_models.h"
#include "app/screens/node/connection_hooks.h"
#include "app/shell/connection/free_time_gate.h"

namespace korvix::screens {

using shell::ShellConnectionPhase;

// What the home page reads of the connection record.
struct HomeConnection {
  ShellConnectionPhase phase = ShellConnectionPhase::idle;
  bool switching = false;  // a node switch is in progress
  std::optional<std::string> errorCode;
  std::optional<std::string> activeNodeKey;
  friend bool operator==(const HomeConnection&, const HomeConnection&) = default;
};

// What the home page reads of the session state.
struct HomeSession {
  bool bootstrapped = false;
  bool hasSession = false;
  bool loggedIn = false;
  bool needLogin = false;
  bool needPremium = false;
  bool allowConnect = false;
  bool isVip = false;
  std::optional<business::NodeSummary> selectedNode;
  std::string freeTimeLabelEn;
  std::string freeTimeLabelZh;
  friend bool operator==(const HomeSession&, const HomeSession&) = default;
};

// A node switch in progress counts as connected.
ShellConnectionPhase effectivePhase(const HomeConnection& c);
inline bool isEffectivelyConnected(const HomeConnection& c) {
  return effectivePhase(c) == ShellConnectionPhase::connected;
}

// The connection as the node and routing screens see it.
inline ConnectionActivity connectionActivity(const HomeConnection& c) {
  if (c.switching) return ConnectionActivity::switching;
  switch (c.phase) {
    case ShellConnectionPhase::connected:
      return ConnectionActivity::connected;
    case ShellConnectionPhase::connecting:
      return ConnectionActivity::connecting;
    default:
      return ConnectionActivity::idle;
  }
}

struct ConnectTapInput {
  HomeConnection connection;
  HomeSession session;
  bool sessionExpired = false;          // the session is marked expired
  bool handlingExpiredSession = false;  // the session coordinator is at work
  bool recoveryBlocked = false;         // connecting is blocked during that handling
};

enum class ConnectTapAction {
  cancelConnect,  // disconnect: the tap cancels a connect in flight
  nothing,
  disconnectAndUnblock,  // disconnect, then lift the recovery block when it ended clean
  bootstrap,             // start the session bootstrap again
  signIn,
  openPremium,
  disconnect,
  connect,  // connect the selected node
  noNode,   // "Please select a node first"
};

ConnectTapAction decideConnectTap(const ConnectTapInput& in);

// The panel's text key and button picture of a phase (the effective one).
struct PanelLook {
  const char* textKey;  // "connection.tapToConnect", ...
  const char* picture;  // "default", "pause", "connected"
};
PanelLook panelLook(ShellConnectionPhase effective);

// MM:SS below one hour, else HH:MM:SS (hours unbounded); a negative duration reads as zero.
std::string formatConnectionElapsed(std::chrono::microseconds d);

struct RadarRing {
  double radius = 0;
  double opacity = 0;
};
// The four rings at animation value t0 on a canvas `width` wide: each a quarter cycle behind
// the previous, invisible inside radius 80 (behind the button), fading out as it grows.
std::array<RadarRing, 4> radarRings(double t0, double width);

// The node chip's signal picture number (1..4) of a node's rate.
int signalPictureOf(const std::optional<business::NodeSummary>& node);

struct DeviceHeaderInput {
  std::string appVersion;
  std::string deviceName;
  std::string deviceId;
  bool chinese = false;
  std::string networkType;
};
// Seven "name: value" lines joined by a line feed, none after the last.
std::string deviceHeaderText(const DeviceHeaderInput& in);

}  // namespace korvix::screens
