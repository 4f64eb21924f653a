/*
 * Accepts a program by where it is installed: the file and each folder above it must belong to
 * root and be closed to writing by others. Verify applies this walk to the path and, when one is
 * given, to the second path as well. The first failed check ends it with an error.
 */
#include "korvix/platform/code_trust.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

namespace korvix::platform {
namespace {

// A trusted install: nobody but root can replace the file or anything on its way from "/".
Error CheckTrustedInstall(const std::string& path) {
  if (path.empty() || path.front() != '/') return Error::New("untrusted program path");
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the regular-file check, and a linked
  // folder fails the folder check below.
  if (::lstat(path.c_str(), &st) != 0) {
    int e = errno;
    return Error::System("untrusted program", e, ::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) return Error::New("untrusted program: not a regular file");
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error::New("untrusted program: writable by others");
  }
  std::string dir = path;
  while (true) {
    size_t slash = dir.find_last_of('/');
    // Climbs one level at a time: "/opt/app/core" gives "/opt/app", "/opt" and then "/", which is
    // checked too before the loop ends.
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
    struct stat ds {};
    if (::lstat(dir.c_str(), &ds) != 0) {
      int e = errno;
      return Error::System("untrusted program folder", e, ::strerror(e));
    }
    if (!S_ISDIR(ds.st_mode)) return Error::New("untrusted program folder: not a folder");
    const bool others_write = (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A root-owned sticky folder (such as /tmp) lets nobody else rename or remove our entries.
    const bool sticky_ok = (ds.st_mode & S_ISVTX) != 0;
    if (ds.st_uid != 0 || (others_write && !sticky_ok)) {
      return Error::New("untrusted program folder: writable by others");
    }
    if (dir == "/") break;
  }
  return Error();
}

class LinuxCodeTrust final : public CodeTrust {
 public:
  Error Verify(const std::string& path, const std::string& same_signer_as) override {
    if (Error e = CheckTrustedInstall(path); !e.ok()) return e;
    // An empty second path means there is nothing more to check. Otherwise it must meet the same
    // ownership rules; no signature is read.
    if (!same_signer_as.empty()) {
      if (Error e = CheckTrustedInstall(same_signer_as); !e.ok()) return e;
    }
    return Error();
  }
};

}  // namespace

CodeTrust& SystemCodeTrust() {
  static LinuxCodeTrust* trust = new LinuxCodeTrust();  // never destroyed
  return *trust;
}

}  // namespace korvix::platform
