#include <errno.h>
#include <unistd.h>

#include <string>

#include "korvix/platform/process_image.h"

namespace korvix::platform {
namespace {

class LinuxProcessImages final : public ProcessImages {
 public:
  ProcessImage Lookup(uint32_t pid) override {
    ProcessImage out;
    if (pid == 0) return out;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) {
      // ENOENT: the process is gone; EACCES: we may not look at it. Both are "cannot open".
      out.status = errno == ENOENT || errno == EACCES || errno == ESRCH
                       ? ProcessImage::Status::kOpenFailed
                       : ProcessImage::Status::kQueryFailed;
      return out;
    }
    if (static_cast<size_t>(n) >= buf.size()) {
      out.status = ProcessImage::Status::kQueryFailed;
      return out;
    }
    buf.resize(static_cast<size_t>(n));
    // A replaced or deleted program file no longer is what it was when it started.
    static constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() >= kDeleted.size() &&
        buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      out.status = ProcessImage::Status::kQueryFailed;
      return out;
    }
    out.status = ProcessImage::Status::kOk;
    out.path = std::move(buf);
    return out;
  }
};

}  // namespace

ProcessImages& SystemProcessImages() {
  static LinuxProcessImages* images = new LinuxProcessImages();  // never destroyed
  return *images;
}

}  // namespace korvix::platform
