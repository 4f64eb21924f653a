// Helpers the connection controller's source files share: engine-state tests on the helper's
// state text and the failure's one-token form for the diagnostics lines.
#pragma once

#include <exception>
#include <string>

#include "app/async/task.h"
#include "app/shell/connection/connection_state.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::shell::connection_internal {

using Phase = ShellConnectionPhase;
using async::Task;
using engine_wire::EngineState;

std::string trim(std::string s);

// A state that a quit's stop may have left behind and a second stop may clear.
bool isOrphanState(const std::string& s);

bool isLive(const std::string& s);

// Runs of white space become "_" so the failure text stays one token.
std::string collapseWhitespace(const std::string& s);

std::string failureText(std::exception_ptr e);

// The failure as one token of a diagnostics line: no share link, token or address gets through.
std::string failureToken(std::exception_ptr e);

std::string ignoredText(const char* step, std::exception_ptr failure);

}  // namespace korvix::shell::connection_internal
