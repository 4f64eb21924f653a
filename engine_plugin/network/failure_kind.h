// The failure kinds of the physical network stack: every failed operation is an error whose
// whole text is one of these, passed on unchanged to the app as the channel error's message.
#pragma once

namespace korvix_engine::network {

inline constexpr char kTimedOut[] = "timedOut";
inline constexpr char kConnectFailed[] = "connect";
inline constexpr char kSelectFailed[] = "select";
inline constexpr char kResolveFailed[] = "resolve";
inline constexpr char kInterfaceUnavailable[] = "interfaceUnavailable";
inline constexpr char kBindFailed[] = "bindFailed";
inline constexpr char kTlsFailed[] = "tls";
inline constexpr char kSendFailed[] = "send";
inline constexpr char kRecvFailed[] = "recv";
inline constexpr char kResponseTooLarge[] = "responseTooLarge";
inline constexpr char kBadUrl[] = "url";
inline constexpr char kBadScheme[] = "scheme";
inline constexpr char kBadHeaders[] = "headers";
inline constexpr char kBadMethod[] = "method";
inline constexpr char kSocketFailed[] = "socket";
inline constexpr char kWsaFailed[] = "wsa";
inline constexpr char kTruncatedResponse[] = "truncated HTTP response";

}  // namespace korvix_engine::network
