// Scriptable stand-ins for the TCP owner table, process images and code trust.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform::fake {

class FakeTcpOwnerTable : public TcpOwnerTable {
 public:
  std::vector<TcpOwnerRow> rows;
  // When set, these bytes are the table instead of the encoded rows.
  std::vector<uint8_t> raw;
  bool use_raw = false;
  uint64_t size_override = 0;  // reported size when not 0
  bool fail_read = false;

  uint64_t QuerySize() override {
    bytes_ = use_raw ? raw : EncodeTcpOwnerTable(rows);
    return size_override ? size_override : bytes_.size();
  }
  bool Read(uint8_t* buffer, uint32_t size) override {
    if (fail_read || size < bytes_.size()) return false;
    std::memcpy(buffer, bytes_.data(), bytes_.size());
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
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
