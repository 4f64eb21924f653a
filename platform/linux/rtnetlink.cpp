/*
 * Builds rtnetlink messages in a byte buffer, sends them over one lazily opened socket and blocks
 * until the kernel has answered. A caller fills a request with its family header and then
 * attributes, and passes it to Dump or Call, which set their flags, send it and hand over to
 * ReadAnswers. Send stamps a fresh sequence number on the request, and that number is what ties
 * the answers to it.
 */
#include "rtnetlink.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace korvix::platform::linux_backend {
namespace {

Error Sys(const char* context, int code) {
  // The kernel answers EADDRNOTAVAIL for an address that the link does not carry.
  const ErrorKind kind = code == EADDRNOTAVAIL ? ErrorKind::kNotFound : ErrnoKind(code);
  return Error::System(context, code, std::strerror(code), kind);
}

constexpr int kReplyTimeoutMs = 5000;

}  // namespace

NlRequest::NlRequest(uint16_t type, uint16_t flags, const void* header, size_t header_size) {
  buf_.resize(NLMSG_LENGTH(header_size));
  nlmsghdr* h = this->header();
  h->nlmsg_len = static_cast<uint32_t>(buf_.size());
  h->nlmsg_type = type;
  h->nlmsg_flags = flags;
  std::memcpy(NLMSG_DATA(h), header, header_size);
  // Attributes must start on a four-byte boundary: a 1-byte family header gives 17 bytes, padded
  // here to 20.
  buf_.resize(NLMSG_ALIGN(buf_.size()));
  // Resizing may move the buffer, so the header pointer is fetched again.
  this->header()->nlmsg_len = static_cast<uint32_t>(buf_.size());
}

void NlRequest::AddAttr(uint16_t type, const void* data, size_t size) {
  size_t at = NLMSG_ALIGN(buf_.size());
  buf_.resize(at + RTA_SPACE(size));
  rtattr* a = reinterpret_cast<rtattr*>(buf_.data() + at);
  a->rta_type = type;
  // The attribute's own length leaves out the padding: 5 bytes of data give rta_len 9, while the
  // buffer grows by 12.
  a->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  if (size) std::memcpy(RTA_DATA(a), data, size);
  header()->nlmsg_len = static_cast<uint32_t>(buf_.size());
}

void NlRequest::AddString(uint16_t type, const std::string& s) {
  AddAttr(type, s.c_str(), s.size() + 1);
}

// The table points into the caller's message and is usable only as long as that buffer is.
NlAttrs NlAttrs::Parse(const rtattr* first, size_t len) {
  NlAttrs out;
  int remaining = static_cast<int>(len);
  for (const rtattr* a = first; RTA_OK(a, remaining); a = RTA_NEXT(a, remaining)) {
    unsigned type = a->rta_type & ~NLA_F_NESTED;
    if (type >= 512) continue;
    if (out.by_type.size() <= type) out.by_type.resize(type + 1, nullptr);
    out.by_type[type] = a;
  }
  return out;
}

std::string AttrString(const rtattr* a) {
  if (!a) return {};
  const char* p = static_cast<const char*>(RTA_DATA(a));
  size_t n = RTA_PAYLOAD(a);
  // The payload may or may not end in a NUL: "eth0" sent with one has 5 payload bytes and gives 4
  // characters.
  size_t len = strnlen(p, n);
  return std::string(p, len);
}

// Gives 0 for an absent or too short attribute, which a caller cannot tell from a stored 0.
uint32_t AttrU32(const rtattr* a) {
  uint32_t v = 0;
  if (a && RTA_PAYLOAD(a) >= sizeof v) std::memcpy(&v, RTA_DATA(a), sizeof v);
  return v;
}

Rtnetlink::~Rtnetlink() {
  if (fd_ >= 0) ::close(fd_);
}

Error Rtnetlink::Ensure() {
  if (fd_ >= 0) return {};
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) return Sys("rtnetlink socket", errno);
  // The results of both options are ignored, so a kernel that lacks them still gets a working
  // socket.
  int one = 1;
  ::setsockopt(fd_, SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof one);
  ::setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof one);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    return Sys("rtnetlink bind", e);
  }
  return {};
}

Error Rtnetlink::Send(NlRequest& request) {
  if (Error e = Ensure(); !e.ok()) return e;
  request.header()->nlmsg_seq = ++seq_;
  request.header()->nlmsg_pid = 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const auto& b = request.bytes();
  ssize_t n;
  do {
    n = ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Sys("rtnetlink send", errno);
  return {};
}

namespace {

// Reads answers to `seq` until done; `on_message` sees every data message. Returns the error
// the kernel reported (a negative NLMSG_ERROR) or a socket failure.
Error ReadAnswers(int fd, uint32_t seq, bool dump, const char* context,
                  const std::function<void(const nlmsghdr*)>& on_message) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    // The timeout applies to each wait, so a long dump may take more than five seconds as long as
    // data keeps coming.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReplyTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Sys("rtnetlink poll", errno);
    if (r == 0)
      return Error::New(std::string(context) + ": rtnetlink timed out", ErrorKind::kTimeout);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Sys("rtnetlink receive", errno);
    size_t at = 0;
    const size_t total = static_cast<size_t>(n);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf.data());
         at <= total && total - at >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= total - at;
         at += NLMSG_ALIGN(h->nlmsg_len), h = reinterpret_cast<const nlmsghdr*>(buf.data() + at)) {
      // Answers to an earlier request, such as one that timed out, can still be queued here and
      // are passed over.
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        const nlmsgerr* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // Error code 0 is an acknowledgement: it completes a call, while a dump goes on until
        // NLMSG_DONE.
        if (err->error == 0) {
          if (!dump) return {};
          continue;
        }
        // The kernel sends errno negated, so the sign is turned back before Sys picks the kind.
        return Sys(context, -err->error);
      }
      // The message lies in buf, which the next receive overwrites, so the callback must copy what
      // it keeps.
      if (on_message) on_message(h);
      if (!dump && !(h->nlmsg_flags & NLM_F_MULTI)) return {};
    }
  }
}

}  // namespace

Error Rtnetlink::Dump(NlRequest& request, const std::function<void(const nlmsghdr*)>& on_message) {
  request.header()->nlmsg_flags |= NLM_F_REQUEST | NLM_F_DUMP;
  if (Error e = Send(request); !e.ok()) return e;
  return ReadAnswers(fd_, seq_, true, "rtnetlink dump", on_message);
}

Error Rtnetlink::Call(NlRequest& request, const char* context) {
  request.header()->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  if (Error e = Send(request); !e.ok()) return e;
  return ReadAnswers(fd_, seq_, false, context, nullptr);
}

}  // namespace korvix::platform::linux_backend
