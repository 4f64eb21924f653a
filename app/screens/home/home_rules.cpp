/*
 * Computes what the home page shows and does from plain values, without touching any state.
 * effectivePhase() folds a node switch into "connected" for the panel, the radar and the gate,
 * while decideConnectTap() reads the raw phase and the switching flag itself. The other functions
 * turn a duration, an animation value, a node or device data into what is displayed.
 */
#include "app/screens/home/home_rules.h"

#include <algorithm>
#include <cmath>

#include "app/business/device/device_identity.h"

namespace korvix::screens {

ShellConnectionPhase effectivePhase(const HomeConnection& c) {
  return c.switching ? ShellConnectionPhase::connected : c.phase;
}

// The order of the checks is the rule: a connect or disconnect in flight comes before session
// state, and the recovery block comes before the bootstrap and login checks. The needs for login
// and premium precede allowConnect, so a session lacking premium gets the premium sheet and not
// the sign-in.
ConnectTapAction decideConnectTap(const ConnectTapInput& in) {
  const HomeConnection& c = in.connection;
  const HomeSession& s = in.session;
  if (c.phase == ShellConnectionPhase::connecting && !c.switching) {
    return ConnectTapAction::cancelConnect;
  }
  if (c.phase == ShellConnectionPhase::disconnecting && !c.switching) {
    return ConnectTapAction::nothing;
  }
  if (in.sessionExpired || in.handlingExpiredSession) return ConnectTapAction::nothing;
  if (in.recoveryBlocked) return ConnectTapAction::disconnectAndUnblock;
  if (!s.bootstrapped) return ConnectTapAction::nothing;
  if (!s.hasSession) return ConnectTapAction::bootstrap;
  if (s.needLogin) return ConnectTapAction::signIn;
  if (s.needPremium) return ConnectTapAction::openPremium;
  if (!s.allowConnect) return ConnectTapAction::signIn;
  if (c.phase == ShellConnectionPhase::connected || c.switching) {
    return ConnectTapAction::disconnect;
  }
  if (s.selectedNode && !s.selectedNode->key.empty()) return ConnectTapAction::connect;
  return ConnectTapAction::noNode;
}

PanelLook panelLook(ShellConnectionPhase effective) {
  switch (effective) {
    case ShellConnectionPhase::connecting:
      return {"connection.connecting", "pause"};
    case ShellConnectionPhase::connected:
      return {"connection.connected", "connected"};
    case ShellConnectionPhase::disconnecting:
      return {"connection.disconnecting", "default"};
    case ShellConnectionPhase::idle:
    case ShellConnectionPhase::failed:
      break;
  }
  return {"connection.tapToConnect", "default"};
}

namespace {
// Pads to at least two digits and never cuts: 5 gives "05", 100 stays "100".
std::string two(int64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? std::string(2 - s.size(), '0') + s : s;
}
}  // namespace

std::string formatConnectionElapsed(std::chrono::microseconds d) {
  const int64_t us = std::max<int64_t>(0, d.count());
  const int64_t h = us / 3'600'000'000;
  // Whole units are cut, not rounded: 61'999'999 microseconds give h = 0, m = 1 and s = 61 - 60 =
  // 1, so "01:01".
  const int64_t m = us / 60'000'000 - 60 * h;
  const int64_t s = us / 1'000'000 - 60 * (us / 60'000'000);
  if (h < 1) return two(m) + ":" + two(s);
  return two(h) + ":" + two(m) + ":" + two(s);
}

std::array<RadarRing, 4> radarRings(double t0, double width) {
  std::array<RadarRing, 4> rings{};
  const double rmax = 21 + width / 2;
  for (int i = 0; i < 4; ++i) {
    double t = std::fmod(t0 - 0.25 * i, 1.0);
    // std::fmod keeps the sign of its first argument: at t0 = 0 ring 1 gets -0.25, which wraps to
    // 0.75. With width 300, rmax is 171 and its radius 128.25.
    if (t < 0) t += 1;
    const double r = rmax * t;
    rings[i].radius = r;
    rings[i].opacity = r >= 80 ? std::clamp(1 - t, 0.0, 1.0) : 0;
  }
  return rings;
}

int signalPictureOf(const std::optional<business::NodeSummary>& node) {
  if (!node) return 4;
  // The range is checked before the cast, so a rate outside 1 to 3 gives picture 4, as a missing
  // node does.
  return node->rate >= 1 && node->rate <= 3 ? static_cast<int>(node->rate) : 4;
}

std::string deviceHeaderText(const DeviceHeaderInput& in) {
  const std::string lines[][2] = {
      {"version", business::sanitizeHttpHeaderValue(in.appVersion, "unknown")},
      {"device-name", business::guardDeviceHeaderLabel(
                          business::localizeDeviceNameToAscii(in.deviceName), "korvix-next")},
      {"os", "windows"},
      {"imei", business::sanitizeHttpHeaderValue(in.deviceId, "unknown")},
      {"content-language",
       business::sanitizeHttpHeaderValue(in.chinese ? "zh-cn" : "en-us", "en-us")},
      {"app-id", "4"},
      {"network-type", business::sanitizeHttpHeaderValue(in.networkType, "unknown")},
  };
  std::string out;
  for (const auto& l : lines) {
    // The separator goes before each line but the first, which leaves no line feed at the end.
    if (!out.empty()) out += "\n";
    out += l[0] + ": " + l[1];
  }
  return out;
}

}  // namespace korvix::screens
