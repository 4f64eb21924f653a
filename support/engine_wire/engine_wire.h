// The engine's states and the plug-in's error codes as they travel on the "korvix_engine"
// channel: one table each, read and written by the engine helper, the plug-in and the app.
#pragma once

#include <optional>
#include <string_view>

namespace korvix::engine_wire {

enum class EngineState { idle, preparing, starting, running, stopping, failed };

struct EngineStateText {
  EngineState state;
  std::string_view wire;
};

inline constexpr EngineStateText kEngineStates[] = {
    {EngineState::idle, "Idle"},         {EngineState::preparing, "Preparing"},
    {EngineState::starting, "Starting"}, {EngineState::running, "Running"},
    {EngineState::stopping, "Stopping"}, {EngineState::failed, "Failed"},
};

constexpr std::string_view wireText(EngineState state) {
  for (const EngineStateText& e : kEngineStates) {
    if (e.state == state) return e.wire;
  }
  return {};
}

// None for a text that names no state (an older or newer engine).
constexpr std::optional<EngineState> engineStateOf(std::string_view wire) {
  for (const EngineStateText& e : kEngineStates) {
    if (e.wire == wire) return e.state;
  }
  return std::nullopt;
}

// A tunnel may be up (or coming up) in these states.
constexpr bool isLive(EngineState state) {
  return state == EngineState::starting || state == EngineState::running;
}

// The plug-in's platform error codes that the app tells apart.
enum class EngineErrorCode { spawn, ipc };

struct EngineErrorCodeText {
  EngineErrorCode code;
  std::string_view wire;
};

inline constexpr EngineErrorCodeText kEngineErrorCodes[] = {
    {EngineErrorCode::spawn, "ENGINE_SPAWN"},
    {EngineErrorCode::ipc, "ENGINE_IPC"},
};

constexpr std::string_view wireText(EngineErrorCode code) {
  for (const EngineErrorCodeText& e : kEngineErrorCodes) {
    if (e.code == code) return e.wire;
  }
  return {};
}

constexpr std::optional<EngineErrorCode> engineErrorCodeOf(std::string_view wire) {
  for (const EngineErrorCodeText& e : kEngineErrorCodes) {
    if (e.wire == wire) return e.code;
  }
  return std::nullopt;
}

// Why Linux's pkexec did not start the engine helper, as the plug-in's "ENGINE_SPAWN" message
// says it; the app words each for the user. Windows keeps its own texts.
enum class ElevationFailure { pkexecMissing, dismissed, refused };

struct ElevationFailureText {
  ElevationFailure failure;
  std::string_view message;
};

inline constexpr ElevationFailureText kElevationFailures[] = {
    {ElevationFailure::pkexecMissing,
     "pkexec is not installed (the pkexec and polkitd packages start the engine)"},
    {ElevationFailure::dismissed, "the authentication prompt was dismissed (pkexec)"},
    {ElevationFailure::refused,
     "the system refused to start the VPN engine (pkexec: not authorized)"},
};

constexpr std::string_view messageOf(ElevationFailure failure) {
  for (const ElevationFailureText& e : kElevationFailures) {
    if (e.failure == failure) return e.message;
  }
  return {};
}

constexpr std::optional<ElevationFailure> elevationFailureOf(std::string_view message) {
  for (const ElevationFailureText& e : kElevationFailures) {
    if (e.message == message) return e.failure;
  }
  return std::nullopt;
}

}  // namespace korvix::engine_wire
