// Where the VPN connection is, as the connection record and everything that asks about it see it.
#pragma once

namespace korvix::app {

enum class ConnectionPhase { idle, connecting, connected, disconnecting, failed };

}  // namespace korvix::app
