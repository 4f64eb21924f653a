// The program file that a running process executes.
#pragma once

#include <cstdint>
#include <string>

namespace korvix::platform {

struct ProcessImage {
  enum class Status {
    kOk,
    kOpenFailed,   // the process is gone or cannot be opened for a limited query
    kQueryFailed,  // it is open but its image path cannot be read (or the file was deleted)
  };
  Status status = Status::kOpenFailed;
  std::string path;  // UTF-8, as the system reports it (Win32 form on Windows)
};

class ProcessImages {
 public:
  virtual ~ProcessImages() = default;
  virtual ProcessImage Lookup(uint32_t pid) = 0;
};

ProcessImages& SystemProcessImages();

}  // namespace korvix::platform
