// The host program's stand-in for the helper cycle benchmark: installed as "Korvix" beside the
// helper (the helper's peer check accepts only that program), it stays running so that the
// benchmark does not time a process start per cycle. It reads batches of command lines from
// standard input, each batch ended by an empty line; it sends a batch over one fresh connection,
// prints each reply line and then a line holding a single ".".
//
//   bench_helper_cycle_client <engine.port path>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "korvix/platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

// The reply lines of one batch, or the reason it failed (as a single line).
std::vector<std::string> RunBatch(const std::string& record_path,
                                  const std::vector<std::string>& lines) {
  std::ifstream in(record_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string record = ss.str();
  const std::string prefix = "127.0.0.1:";
  if (!in || record.rfind(prefix, 0) != 0) return {"client: no endpoint record"};
  const int port = std::atoi(record.c_str() + prefix.size());
  auto conn = korvix::platform::ConnectLoopback(static_cast<uint16_t>(port), 2000ms);
  if (!conn.ok()) return {"client: connect: " + conn.error().message()};
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 60s);
  std::vector<std::string> replies;
  std::string pending;
  for (const std::string& line : lines) {
    if (korvix::Error e = (*conn)->WriteAll(line + "\n"); !e.ok()) {
      replies.push_back("client: write: " + e.message());
      return replies;
    }
    while (pending.find('\n') == std::string::npos) {
      char buf[4096];
      auto n = (*conn)->Read(buf, sizeof(buf));
      if (!n.ok() || *n == 0) {
        replies.push_back("client: closed without a reply");
        return replies;
      }
      pending.append(buf, *n);
    }
    const size_t nl = pending.find('\n');
    replies.push_back(pending.substr(0, nl));
    pending.erase(0, nl + 1);
  }
  return replies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "use: bench_helper_cycle_client <engine.port>\n");
    return 64;
  }
  std::vector<std::string> batch;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty()) {
      batch.push_back(line);
      continue;
    }
    std::string out;
    for (const std::string& reply : RunBatch(argv[1], batch)) out += reply + "\n";
    out += ".\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    batch.clear();
  }
  return 0;
}
