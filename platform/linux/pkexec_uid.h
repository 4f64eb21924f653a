// The user who asked pkexec to run this program, as PKEXEC_UID names it.
#pragma once

#include <cstdint>
#include <optional>

namespace korvix::platform::linux_backend {

// PKEXEC_UID as a user number: none when it is unset or empty; a text that is not a plain
// decimal user number (a sign, spaces, trailing text, the reserved -1) is reported as invalid.
struct PkexecUid {
  bool set = false;
  std::optional<uint32_t> uid;  // none when set but invalid
};
PkexecUid ReadPkexecUid();

}  // namespace korvix::platform::linux_backend
