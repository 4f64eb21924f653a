// The helper reads command lines from any local process before it can tell who is talking, so
// its framing and request decoding must hold for arbitrary bytes: no crash, every reply one
// compact JSON object on its own line with "ok", and never more replies than lines.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
  size_t lines = 1;
  for (char c : pipe.input) lines += c == '\n';
  (void)handler.ServeIO(pipe, pipe);

  size_t replies = 0;
  std::string_view out = pipe.output;
  while (!out.empty()) {
    const size_t nl = out.find('\n');
    if (nl == std::string_view::npos) std::abort();  // a reply without its line feed
    const nlohmann::json reply = nlohmann::json::parse(out.substr(0, nl), nullptr, false);
    if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
    out.remove_prefix(nl + 1);
    ++replies;
  }
  if (replies > lines) std::abort();

  // The decoder alone, on the whole input as one line.
  (void)ipc::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
