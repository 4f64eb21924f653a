// The helper reads command lines from any local process before it can tell who is talking, so
// its framing and request decoding must hold for arbitrary bytes: no crash, one reply for each
// line that is not blank, each one compact JSON object on its own line with "ok" and its members
// in the wire order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine_helper/engine/fakes.h"
#include "engine_helper/ipc/handler.h"
#include "engine_helper/ipc/protocol.h"

namespace {

using namespace korvix;

// Hands the input over in pieces whose sizes come from the input's first byte.
class Pipe : public ipc::Reader, public ipc::Writer {
 public:
  std::string_view input;
  size_t chunk = 1;
  std::string output;
  Result<size_t> Read(char* data, size_t size) override {
    size_t n = std::min({size, chunk, input.size()});
    std::copy(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n), data);
    input.remove_prefix(n);
    return n;
  }
  Error Write(std::string_view data) override {
    output.append(data);
    return Error();
  }
};

// The members of a reply, in the order the helper writes them.
constexpr std::string_view kOrder[] = {"diagnosticsAvailable",
                                       "diagnosticLogsBase64",
                                       "ok",
                                       "state",
                                       "coreVersion",
                                       "error",
                                       "errorCode",
                                       "recoveryPending"};

// No white space outside strings.
bool Compact(std::string_view json) {
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  engine::fake::EngineRig rig;
  ipc::HandlerOptions options;
  options.ring = &rig.ring;
  options.marker_dirs = std::vector<std::string>{};  // nothing on disk is touched
  options.clear_marker = [](const std::string&) {};
  ipc::Handler handler(rig.engine(), std::move(options));

  Pipe pipe;
  pipe.chunk = 1 + data[0] % 64;
  pipe.input = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Lines that are not empty once a trailing carriage return is dropped; each gets one reply.
  size_t lines = 0;
  for (std::string_view rest = pipe.input; !rest.empty();) {
    const size_t nl = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines += !line.empty();
    rest.remove_prefix(std::min(nl + 1, rest.size()));
  }
  if (!handler.ServeIO(pipe, pipe).ok()) std::abort();  // in-memory IO, lines within the limit

  size_t replies = 0;
  std::string_view out = pipe.output;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    if (nl == std::string_view::npos) std::abort();  // a reply without its line feed
    const std::string_view line = out.substr(0, nl);
    const auto reply = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
    if (!Compact(line)) std::abort();
    // Members in the wire order, each at most once.
    size_t at = 0;
    for (const auto& member : reply.items()) {
      while (at < std::size(kOrder) && member.key() != kOrder[at]) ++at;
      if (at == std::size(kOrder)) std::abort();
      ++at;
    }
    out.remove_prefix(nl + 1);
    ++replies;
  }
  if (replies != lines) std::abort();

  // The decoder alone, on the whole input as one line.
  (void)ipc::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
