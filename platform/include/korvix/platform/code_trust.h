// Whether a program file can be trusted to be what it claims.
#pragma once

#include <string>

#include "support/error/error.h"

namespace korvix::platform {

class CodeTrust {
 public:
  virtual ~CodeTrust() = default;
  // No error when `path` is trusted. Windows: its Authenticode signature verifies (no revocation
  // check, cached revocation data only) and, when `same_signer_as` is not empty, the leaf
  // certificate that signed it is the one that signed `same_signer_as`. Linux: the file is a
  // regular file and it and every folder up to "/" are owned by root and not writable by group
  // or others (a root-owned folder with the sticky bit is accepted); `same_signer_as` must be
  // trusted by the same rule.
  virtual Error Verify(const std::string& path, const std::string& same_signer_as) = 0;
};

CodeTrust& SystemCodeTrust();

}  // namespace korvix::platform
