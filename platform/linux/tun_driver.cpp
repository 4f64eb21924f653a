// The tunnel adapter on Linux: a TUN device from /dev/net/tun. A device this process creates is
// not persistent, so it disappears with the last descriptor (also when the helper dies); its
// description is kept in IFLA_IFALIAS. The proxy core is handed the descriptor itself.
#include "korvix/platform/tun_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "rtnetlink.h"

namespace korvix::platform {
namespace {

using namespace linux_backend;

Error Sys(const std::string& context, int code) {
  // A busy device name is one that another adapter holds.
  const ErrorKind kind = code == EBUSY ? ErrorKind::kExists : ErrnoKind(code);
  return Error::System(context, code, std::strerror(code), kind);
}

// Takes a fresh dump of the links on each call. The three outcomes stay apart: an error if the
// dump failed, an empty optional if no link has that name, or else the matching entry, moved out
// of the list.
Result<std::optional<LinkInfo>> FindLink(const std::string& name) {
  auto links = DumpLinks();
  if (!links.ok()) return links.error();
  for (LinkInfo& l : *links) {
    if (l.name == name) return std::optional<LinkInfo>(std::move(l));
  }
  return std::optional<LinkInfo>();
}

class LinuxTunAdapter final : public TunAdapter {
 public:
  LinuxTunAdapter(int fd, InterfaceId id, std::string name, bool created)
      : fd_(fd), id_(id), name_(std::move(name)), created_(created) {}
  ~LinuxTunAdapter() override { Close(); }
  InterfaceId id() const override { return id_; }
  const std::string& name() const override { return name_; }
  bool created() const override { return created_; }
  // Text of the descriptor number, empty once closed. The adapter still owns the descriptor, so
  // the number is good only until Close.
  std::string FDDecimal() const override { return fd_ >= 0 ? std::to_string(fd_) : std::string(); }
  Error Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the close, so that a second Close, or the destructor after an explicit one,
    // does nothing and cannot hit a reused number. EINTR counts as success because Linux has
    // released the descriptor by then.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Sys("close tun " + name_, errno);
    return {};
  }

 private:
  int fd_;
  InterfaceId id_;
  std::string name_;
  bool created_;
};

// Returns a descriptor that the caller must close. TUNSETIFF attaches to a device of that name or
// creates one if there is none; with IFF_TUN_EXCL in extra_flags an existing device fails with
// EBUSY instead.
Result<int> Attach(const std::string& name, short extra_flags) {
  // IFNAMSIZ is 16 including the final zero: 15 bytes pass, 16 are refused. The memcpy below
  // depends on this check, and the zeroed ifreq supplies the terminator.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    return Error::New("tun name \"" + name + "\" does not fit an interface name (15 bytes)",
                      ErrorKind::kInvalidArgument);
  }
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Sys("open /dev/net/tun", errno);
  ifreq ifr{};
  ifr.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | extra_flags);
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    // The error is built before the close, which could overwrite errno.
    Error e = Sys("attach tun " + name, errno);
    ::close(fd);
    return e;
  }
  return fd;
}

class LinuxTunDriver final : public TunDriver {
 public:
  Result<std::unique_ptr<TunAdapter>> Open(const std::string& name) override {
    auto link = FindLink(name);
    if (!link.ok()) return link.error();
    // Needed before Attach, which without the exclusive flag would create a missing device rather
    // than fail.
    if (!*link)
      return Error::System("open adapter " + name, ENODEV, "no such device", ErrorKind::kNotFound);
    auto fd = Attach(name, 0);
    if (!fd.ok()) return fd.error();
    return std::unique_ptr<TunAdapter>(new LinuxTunAdapter(*fd, (*link)->index, name, false));
  }

  Result<std::unique_ptr<TunAdapter>> Create(const std::string& name,
                                             const std::string& tunnel_type, const Guid&) override {
    // A name already in use comes back as kExists through Sys, so Create never takes over an
    // existing device.
    auto fd = Attach(name, IFF_TUN_EXCL);
    if (!fd.ok()) return fd.error();
    auto link = FindLink(name);
    Error e = !link.ok() ? link.error()
              : !*link   ? Error::New("created tun " + name + " is not listed")
                         : SetLinkAlias((*link)->index, tunnel_type + " Tunnel");
    if (!e.ok()) {
      ::close(*fd);  // removes the device again
      return Error::Wrap("describe tun " + name, e);
    }
    return std::unique_ptr<TunAdapter>(new LinuxTunAdapter(*fd, (*link)->index, name, true));
  }

  Result<std::optional<TunAdapterInfo>> Inspect(const std::string& name) override {
    auto link = FindLink(name);
    if (!link.ok()) return link.error();
    if (!*link) return std::optional<TunAdapterInfo>();
    return std::optional<TunAdapterInfo>(
        TunAdapterInfo{(*link)->index, (*link)->name, (*link)->alias, std::nullopt});
  }

  Error Remove(const TunAdapterInfo& adapter) override {
    // Here alias is matched against interface names, whereas the alias in LinkInfo is the
    // descriptive text that Create sets.
    auto link = FindLink(adapter.alias);
    if (!link.ok()) return link.error();
    // Only the link that was inspected: a new one under the same name is someone else's.
    if (!*link || (*link)->index != adapter.id) return {};
    Error e = DeleteLink((*link)->index);
    // A link that vanished between the lookup and the deletion counts as removed.
    if (!e.ok() && e.kind() == ErrorKind::kNotFound) return {};
    return e;
  }
};

}  // namespace

TunDriver& SystemTunDriver() {
  static LinuxTunDriver* driver = new LinuxTunDriver();  // never destroyed
  return *driver;
}

const TunPlatform& SystemTunPlatform() { return kLinuxTunPlatform; }

}  // namespace korvix::platform
