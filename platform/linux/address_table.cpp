// Unicast addresses over rtnetlink.
#include "korvix/platform/address_table.h"

#include <linux/if_addr.h>
#include <sys/socket.h>

#include <cstring>

#include "rtnetlink.h"

namespace korvix::platform {
namespace {

using namespace linux_backend;

// Keeps no state: each call makes its own Rtnetlink, so nothing carries over from one call to the
// next.
class LinuxAddressTable final : public AddressTable {
 public:
  Result<std::vector<UnicastAddress>> Addresses(AddressFamily family) override {
    int af = family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
    Rtnetlink nl;
    ifaddrmsg ifa{};
    ifa.ifa_family = static_cast<unsigned char>(af);
    NlRequest req(RTM_GETADDR, 0, &ifa, sizeof ifa);
    std::vector<UnicastAddress> out;
    Error e = nl.Dump(req, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWADDR) return;
      const ifaddrmsg* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      // The family in the request asks the kernel to filter, but each reply is still checked, so
      // an entry of another family is never labelled with the requested one.
      if (m->ifa_family != af) return;
      NlAttrs attrs = NlAttrs::Parse(IFA_RTA(m), IFA_PAYLOAD(h));
      // IFA_LOCAL is the interface's own address (IFA_ADDRESS is the peer on point-to-point).
      const rtattr* a = attrs.get(IFA_LOCAL) ? attrs.get(IFA_LOCAL) : attrs.get(IFA_ADDRESS);
      // With neither attribute there is no address to report, so the entry is dropped and the dump
      // goes on.
      if (!a) return;
      UnicastAddress u;
      u.address.family = family;
      // Copies no more than the attribute holds, so a short attribute is not read past its end.
      std::memcpy(u.address.bytes.data(), RTA_DATA(a),
                  std::min<size_t>(RTA_PAYLOAD(a), u.address.size()));
      u.prefix_length = m->ifa_prefixlen;
      u.interface_id = m->ifa_index;
      out.push_back(u);
    });
    // A dump that fails part way returns only the error; the entries gathered so far are
    // discarded.
    if (!e.ok()) return Error::Wrap(std::string("read ") + FamilyName(family) + " addresses", e);
    return out;
  }

  Error DeleteAddress(const UnicastAddress& address) override {
    int af = address.address.family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
    Rtnetlink nl;
    ifaddrmsg ifa{};
    ifa.ifa_family = static_cast<unsigned char>(af);
    ifa.ifa_prefixlen = address.prefix_length;
    ifa.ifa_index = static_cast<uint32_t>(address.interface_id);
    NlRequest req(RTM_DELADDR, 0, &ifa, sizeof ifa);
    // IFA_LOCAL is also the attribute that Addresses prefers, so an entry from its list can be
    // passed back here as it stands.
    req.AddAttr(IFA_LOCAL, address.address.bytes.data(), address.address.size());
    if (Error e = nl.Call(req, "delete address"); !e.ok()) {
      return Error::Wrap("delete address " + address.address.ToString(), e);
    }
    return {};
  }
};

}  // namespace

AddressTable& SystemAddressTable() {
  static LinuxAddressTable* table = new LinuxAddressTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
