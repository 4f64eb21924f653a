// A stand-in for the host program in the end-to-end lab: installed as "Korvix" beside the helper
// (and under another name to prove that other programs are refused). It reads the endpoint record,
// sends each argument as one command line and prints each reply line.
//
//   korvix-e2e-client <engine.port path> <json line>...
// Exit codes: 0 every line answered; 2 the helper closed the connection without a reply;
// 3 no endpoint record or no connection; 4 the helper closed it after a partial line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "korvix/platform/tcp_listener.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 3) {
    std::fprintf(stderr, "use: korvix-e2e-client <engine.port> <json line>...\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string record = ss.str();
  const std::string prefix = "127.0.0.1:";
  if (!in || record.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "no endpoint record at %s\n", argv[1]);
    return 3;
  }
  const int port = std::atoi(record.c_str() + prefix.size());
  auto conn = korvix::platform::ConnectLoopback(static_cast<uint16_t>(port), 2000ms);
  if (!conn.ok()) {
    std::fprintf(stderr, "connect: %s\n", conn.error().message().c_str());
    return 3;
  }
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 60s);
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    if (korvix::Error e = (*conn)->WriteAll(std::string(argv[i]) + "\n"); !e.ok()) {
      std::fprintf(stderr, "write: %s\n", e.message().c_str());
      return 2;
    }
    // One reply line per command.
    while (pending.find('\n') == std::string::npos) {
      char buf[4096];
      auto n = (*conn)->Read(buf, sizeof(buf));
      if (!n.ok() || *n == 0) {
        if (!pending.empty()) {
          // Bytes without a line end still count as written: a refused peer must get none.
          std::fprintf(stderr, "closed after %zu bytes without a line end\n", pending.size());
          return 4;
        }
        std::fprintf(stderr, "closed without a reply\n");
        return 2;
      }
      pending.append(buf, *n);
    }
    const size_t nl = pending.find('\n');
    std::cout << pending.substr(0, nl) << "\n" << std::flush;
    pending.erase(0, nl + 1);
  }
  return 0;
}
