// Scriptable stand-ins for the TCP owner table, process images and code trust.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform::fake {

class FakeTcpOwnerTable : public TcpOwnerTable {
 public:
  std::vector<TcpOwnerRow> rows;
  // What Lookup adds to the row it finds: the socket's user and further holders.
  std::optional<uint32_t> uid;
  std::vector<uint32_t> more_holders;
  // kUnavailable or kInvalid make every call fail that way.
  TcpConnectionOwner::Status failure = TcpConnectionOwner::Status::kFound;
  int lookups = 0;

  Result<std::vector<TcpOwnerRow>> Rows() override {
    if (failure != TcpConnectionOwner::Status::kFound) return Error::New("tcp table failed");
    return rows;
  }
  TcpConnectionOwner Lookup(const IpEndpoint& local, const IpEndpoint& remote) override {
    ++lookups;
    TcpConnectionOwner out;
    out.status = failure;
    if (failure != TcpConnectionOwner::Status::kFound) return out;
    out.status = TcpConnectionOwner::Status::kNotFound;
    for (const TcpOwnerRow& r : rows) {
      if (UnmapV4(r.local) != UnmapV4(local) || UnmapV4(r.remote) != UnmapV4(remote)) continue;
      out.status = TcpConnectionOwner::Status::kFound;
      out.uid = uid;
      if (r.pid != 0) out.holders.push_back(r.pid);
      out.holders.insert(out.holders.end(), more_holders.begin(), more_holders.end());
      break;
    }
    return out;
  }
  Result<std::vector<TcpOwnerRow>> ListenersOnPort(uint16_t port) override {
    if (failure != TcpConnectionOwner::Status::kFound) return Error::New("tcp table failed");
    return FilterListeners(rows, port);
  }
};

class FakeProcessImages : public ProcessImages {
 public:
  std::map<uint32_t, ProcessImage> images;
  ProcessImage Lookup(uint32_t pid) override {
    auto it = images.find(pid);
    return it == images.end() ? ProcessImage{} : it->second;
  }
};

class FakeCodeTrust : public CodeTrust {
 public:
  std::map<std::string, bool> trusted;  // path -> signature verifies
  std::vector<std::string> verified;    // every path asked about, in order
  std::string last_same_signer_as;
  Error Verify(const std::string& path, const std::string& same_signer_as) override {
    verified.push_back(path);
    last_same_signer_as = same_signer_as;
    auto it = trusted.find(path);
    if (it == trusted.end() || !it->second) return Error::New("signature rejected");
    return Error();
  }
};

}  // namespace korvix::platform::fake
