// The reduction of every converted outbound to a fixed set of protocols and members: what a
// link or a JSON outbound carries beyond them (multiplexing, chained proxies, socket options,
// certificates, extra TLS or transport options, levels, e-mail labels) never reaches the core.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine_helper/share/core_checks.h"
#include "engine_helper/share/members.h"
#include "support/error/error.h"

namespace korvix::share {

// Absent (nullptr), null, "", false, a number that reads as zero, {} or [].
bool emptyShareValue(const Value* value);

// Copies each named member of `source` (exact names, in list order) to `target` when it is
// present and not empty.
void copyShareFields(const Value& source, Value& target,
                     std::initializer_list<std::string_view> names);
void copyShareFields(const Value& source, Value& target, std::span<const std::string_view> names);

// The canonical transport name ("raw", "ws", "kcp", "grpc", "xhttp", "httpupgrade",
// "hysteria"), matched after lower-casing; empty maps to "raw". nullopt: not accepted.
std::optional<std::string> canonicalShareNetwork(std::string_view name);

// The kept transport settings of `stream` for a canonical network, written into `out`.
void projectShareTransportSettings(const Value& stream, std::string_view network, Value& out);
// The HTTP header disguise of the raw transport, or nullopt when there is none.
std::optional<Value> projectShareRAWSettings(const Value& stream);
// The kept final mask, or nullopt when nothing is left of it.
std::optional<Value> projectShareFinalMask(const Value& finalmask);
// A projected stream (possibly empty), or nullopt when the stream is not accepted.
std::optional<Value> projectShareStream(const Value& stream);
// A projected outbound, or nullopt when the outbound is not accepted at all.
std::optional<Value> projectShareOutbound(const Value& outbound);

// Writes the projected outbound and lets the core decode and build it within `budget`.
Error validateProjectedShareOutbound(const Value& projected, const CoreChecks& core,
                                     std::chrono::milliseconds budget);

}  // namespace korvix::share
