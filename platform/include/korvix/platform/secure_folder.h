// A folder that only the system's administrators may own and change, and the files in it, all
// reached through one open handle on the folder so that no link or rename can lead elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/error/error.h"

namespace korvix::platform {

// Whether an object's owner and access list leave it to administrators alone.
// Windows: the owner is Administrators or SYSTEM, and the DACL is present, non-empty and holds
// only access-allowed entries for those two. Linux: owned by root, no group or other permission
// bits, and no extended ACL entries.
enum class Trust {
  kTrusted,
  kOwnerNotPrivileged,
  kUntrustedAcl,
};

struct FileStatus {
  bool regular = false;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// One file opened for reading without following a link.
class SecureFile {
 public:
  virtual ~SecureFile() = default;
  virtual Result<Trust> CheckTrust() = 0;
  virtual Result<FileStatus> Status() = 0;
  // Reads from the start until the end of the file or `limit` bytes.
  virtual Result<std::string> Read(size_t limit) = 0;
};

class SecureFolder {
 public:
  virtual ~SecureFolder() = default;
  // The trust of the folder as it was opened.
  virtual Trust trust() const = 0;
  // The status of a name in the folder, not following a link; kNotFound when absent.
  virtual Result<FileStatus> Stat(const std::string& name) = 0;
  // kNotFound when absent; kIsLink for a link.
  virtual Result<std::unique_ptr<SecureFile>> OpenRead(const std::string& name) = 0;
  // Creates `name` only when it does not exist (kExists otherwise), with the administrators-
  // only descriptor, writes `content` and flushes it to disk. A file that was created stays
  // when a later step fails.
  virtual Error CreateNew(const std::string& name, const std::string& content) = 0;
  // Renames inside the folder; fails with kExists, changing nothing, when `to` exists.
  virtual Error RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // kNotFound when absent.
  virtual Error Remove(const std::string& name) = 0;
  // Flushes the folder's entries to disk (a no-op where the system has no such call).
  virtual Error Sync() = 0;
  // The names of the folder's entries ("." and ".." left out), in no particular order.
  virtual Result<std::vector<std::string>> List() = 0;
};

class SecureFolders {
 public:
  virtual ~SecureFolders() = default;
  // Creates the folder (and missing parents) with the administrators-only descriptor when it
  // does not exist, then opens it without following a link. A folder that is a link or reparse
  // point fails with kind kIsLink; a relative path with kInvalidArgument. A folder that
  // exists keeps its descriptor; its trust is reported, not enforced.
  virtual Result<std::unique_ptr<SecureFolder>> Open(const std::string& path) = 0;
  // Puts a fresh administrators-only folder at `path` in place of the existing one, which is
  // renamed to `aside_path` (that must not exist). The fresh folder is made and checked before
  // the old one is moved, so that a failure leaves `path` as it was.
  virtual Error Replace(const std::string& path, const std::string& aside_path) = 0;
};

SecureFolders& SystemSecureFolders();

}  // namespace korvix::platform
