// A small blocking rtnetlink client for the Linux network backends (links, addresses, routes).
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/error/error.h"

namespace korvix::platform::linux_backend {

// A request under construction: a netlink header, a fixed family header and attributes.
class NlRequest {
 public:
  NlRequest(uint16_t type, uint16_t flags, const void* header, size_t header_size);
  void AddAttr(uint16_t type, const void* data, size_t size);
  void AddString(uint16_t type, const std::string& s);  // with its terminating NUL
  void AddU32(uint16_t type, uint32_t v) { AddAttr(type, &v, sizeof v); }
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }
  const std::vector<char>& bytes() const { return buf_; }
  std::vector<char>& bytes() { return buf_; }

 private:
  std::vector<char> buf_;
};

// The attributes of one message, by type (the last one of a type wins).
struct NlAttrs {
  std::vector<const rtattr*> by_type;
  const rtattr* get(unsigned type) const { return type < by_type.size() ? by_type[type] : nullptr; }
  static NlAttrs Parse(const rtattr* first, size_t len);
};

inline const void* AttrData(const rtattr* a) { return RTA_DATA(a); }
inline size_t AttrLen(const rtattr* a) { return RTA_PAYLOAD(a); }
std::string AttrString(const rtattr* a);
uint32_t AttrU32(const rtattr* a);

class Rtnetlink {
 public:
  Rtnetlink() = default;
  ~Rtnetlink();
  Rtnetlink(const Rtnetlink&) = delete;
  Rtnetlink& operator=(const Rtnetlink&) = delete;

  // A dump request; `on_message` is called for each answer message.
  Error Dump(NlRequest& request, const std::function<void(const nlmsghdr*)>& on_message);
  // A request that asks for an acknowledgement; the kernel's error is returned with its text.
  Error Call(NlRequest& request, const char* context);

 private:
  Error Ensure();
  Error Send(NlRequest& request);
  int fd_ = -1;
  uint32_t seq_ = 0;
};

}  // namespace korvix::platform::linux_backend

namespace korvix::platform::linux_backend {

struct LinkInfo {
  uint32_t index = 0;
  unsigned flags = 0;  // IFF_*
  unsigned short arp_type = 0;
  std::string name;
  std::string alias;  // IFLA_IFALIAS
  std::string kind;   // IFLA_INFO_KIND
};

// Every link of the namespace.
Result<std::vector<LinkInfo>> DumpLinks();
// Sets a link's IFLA_IFALIAS.
Error SetLinkAlias(uint32_t index, const std::string& alias);
// Deletes a link (a TUN device too, while descriptors of it are still open).
Error DeleteLink(uint32_t index);

}  // namespace korvix::platform::linux_backend
