// The reachability callback of the node list's latency probing: one protected TCP connect
// through the engine plug-in, after the post-stop settle.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/business/engine/korvix_engine.h"
#include "app/business/latency/node_latency_probe.h"
#include "app/business/physical_http/post_stop_settle.h"

namespace korvix::business {

// The plug-in's own connect time-out is 5 s; a probe whose answer is this much later is given
// up, so a batch never hangs on a plug-in that does not answer.
inline constexpr std::chrono::milliseconds kEntryProbeLimit{6000};

// Receives one verification line per probe ("KorvixVerify step=ping transport=physical
// verdict=pass ms=12"); it names no host.
using VerifyLine = std::function<void(const std::string&)>;

// Fails with async::TimeoutError when the connect ran out of time (the plug-in's "timedOut", or
// no answer within kEntryProbeLimit), StateError "windows_post_stop_settle_cancelled" when the
// settle gave nothing, StateError "latency_engine_unavailable" when no plug-in serves the
// channel; every other error of the plug-in passes unchanged.
EntryTcpProbe entryReachability(WindowsPostStopSettle settle, KorvixEngine engine,
                                VerifyLine verify = {});

}  // namespace korvix::business
