/*
 * Finds the full path of a process's executable from its id. Lookup opens the process with the
 * limited query right, asks for the image path as UTF-16 and converts it with Narrow. Failures
 * come back as a status in the result rather than as an error.
 */
#include <windows.h>

#include <string>

#include "korvix/platform/process_image.h"
#include "wide.h"

namespace korvix::platform {
namespace {

class Win32ProcessImages final : public ProcessImages {
 public:
  ProcessImage Lookup(uint32_t pid) override {
    ProcessImage out;
    if (pid == 0) return out;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return out;
    // Large enough for the longest path Windows allows, so one call does without a retry loop.
    std::wstring buf(32768, L'\0');
    // Holds the capacity going in and the length without the terminator coming out, which the
    // resize below relies on.
    DWORD size = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(h, 0, buf.data(), &size)) {
      ::CloseHandle(h);
      out.status = ProcessImage::Status::kQueryFailed;
      return out;
    }
    ::CloseHandle(h);
    buf.resize(size);
    out.path = win32::Narrow(buf);
    out.status = out.path.empty() ? ProcessImage::Status::kQueryFailed : ProcessImage::Status::kOk;
    return out;
  }
};

}  // namespace

ProcessImages& SystemProcessImages() {
  static Win32ProcessImages* images = new Win32ProcessImages();  // never destroyed
  return *images;
}

}  // namespace korvix::platform
