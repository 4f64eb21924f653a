// Folders and the files in them, reached through one open handle on the folder so that no link
// or rename on the way can lead an operation elsewhere: a folder is opened without following a
// link at its own name, and every operation on a file in it is relative to that handle and
// follows no link at the file's name either.
//
// A secure folder is the same handle on a folder that only the system's administrators may own
// and change: it is created with the administrators-only descriptor, its trust is checked when it
// is opened, and every file created in it gets that descriptor too.
//
// Paths and names are UTF-8. Errors are Go-style ("open <path>: <reason>") and carry kinds:
// ErrorKind::kNotFound, kExists, kPermission, kIsLink (a symbolic link or reparse point where
// none is allowed), kInvalidArgument (a name that is not a single path element, a file that is
// not a regular file, a file over the size bound).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::platform {

// Permission bits for new files and folders. Windows ignores them: there the folder's inherited
// access control applies, or in a secure folder the administrators-only descriptor.
using FileMode = unsigned;

// Whether an object's owner and access list leave it to administrators alone.
// Windows: the owner is Administrators or SYSTEM, and the DACL is present, non-empty and holds
// only access-allowed entries for those two. Linux: owned by root, no group or other permission
// bits, and no extended ACL entries.
enum class Trust {
  kTrusted,
  kOwnerNotPrivileged,
  kUntrustedAcl,
};

// What a look at a name reports; links are never followed.
struct FileStatus {
  enum class Type { kRegular, kDirectory, kLink, kOther };
  Type type = Type::kOther;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  // Linux: the owning user. Windows: none.
  std::optional<std::uint32_t> owner;
  bool regular() const { return type == Type::kRegular; }
};

// One file opened for reading without following a link.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  virtual Result<Trust> CheckTrust() = 0;
  virtual Result<FileStatus> Status() = 0;
  // Reads from the start until the end of the file or `limit` bytes.
  virtual Result<std::string> Read(std::size_t limit) = 0;
};

class Folder {
 public:
  virtual ~Folder() = default;

  // The path the folder was opened at, without a trailing separator.
  virtual const std::string& path() const = 0;

  // Describes `name` without following a link; kNotFound when absent.
  virtual Result<FileStatus> Stat(std::string_view name) = 0;
  // Opens `name` for reading; a link gives kIsLink. A FIFO or other special file opens without
  // blocking (its status tells what it is).
  virtual Result<std::unique_ptr<ReadableFile>> OpenRead(std::string_view name) = 0;
  // Reads the regular file `name` of at most `max_bytes`; a link gives kIsLink, a FIFO or other
  // special file kInvalidArgument (never blocking), a bigger file kInvalidArgument.
  virtual Result<std::string> ReadFile(std::string_view name, std::size_t max_bytes) = 0;
  // Creates `name` with `data` (written and flushed) only if nothing exists at that name
  // (kExists otherwise, the existing file or link untouched). A file that was created stays when
  // a later step fails.
  virtual Error CreateExclusive(std::string_view name, std::string_view data,
                                FileMode mode = 0600) = 0;
  // Replaces (or creates) `name` atomically: a temporary file in this folder is written, flushed
  // and renamed over `name`. Readers see the old or the new content, never a mix; a link at
  // `name` is replaced itself, never its target.
  virtual Error Replace(std::string_view name, std::string_view data, FileMode mode = 0600) = 0;
  // Renames `from` to `to` in this folder; kExists, changing nothing, when `to` exists.
  virtual Error RenameNoReplace(std::string_view from, std::string_view to) = 0;
  // Renames `from` to `to` in this folder, replacing a file at `to`.
  virtual Error Rename(std::string_view from, std::string_view to) = 0;
  // Appends `data` in one write to the regular file `name`, created with `mode` when absent. A
  // link gives kIsLink; a file with other hard links, or a special file, kInvalidArgument (so a
  // planted link never redirects the write). Others may read and append at the same time.
  virtual Error Append(std::string_view name, std::string_view data, FileMode mode = 0600) = 0;
  // Removes the file `name`; a link is removed itself, never its target. kNotFound when absent.
  virtual Error Remove(std::string_view name) = 0;
  // The names of the folder's entries ("." and ".." left out), in no particular order.
  virtual Result<std::vector<std::string>> List() = 0;
  // Flushes the folder's entries to disk after a create, rename or remove (a no-op where the
  // system journals them itself).
  virtual Error Sync() = 0;
};

// A folder opened with Folders::OpenSecure.
class SecureFolder : public Folder {
 public:
  // The trust of the folder as it was opened.
  virtual Trust trust() const = 0;
};

class Folders {
 public:
  virtual ~Folders() = default;

  // Opens the folder at `path` without following a link at its last element: a symbolic link
  // (junction, reparse point) there gives kIsLink; a file gives kInvalidArgument; nothing gives
  // kNotFound. A trailing separator or "/." is ignored (it would make the open follow).
  virtual Result<std::unique_ptr<Folder>> Open(const std::string& path) = 0;
  // Creates `path` and its missing parents with `mode`; an existing folder is fine, a file in
  // the way is not.
  virtual Error MakeFolders(const std::string& path, FileMode mode = 0700) = 0;
  // Removes the file (or link) at `path`; kNotFound when nothing is there.
  virtual Error RemoveFile(const std::string& path) = 0;

  // Creates the folder (and missing parents) with the administrators-only descriptor when it
  // does not exist, then opens it as Open does and reads its trust. A relative path fails with
  // kInvalidArgument. A folder that exists keeps its descriptor; its trust is reported, not
  // enforced.
  virtual Result<std::unique_ptr<SecureFolder>> OpenSecure(const std::string& path) = 0;
  // Puts a fresh administrators-only folder at `path` in place of the existing one, which is
  // renamed to `aside_path` (that must not exist). The fresh folder is made and checked before
  // the old one is moved, and the old one is moved back when the fresh one cannot take its
  // place, so that a failure leaves `path` as it was.
  virtual Error ReplaceSecure(const std::string& path, const std::string& aside_path) = 0;
};

// The running system's folders.
Folders& SystemFolders();

// True for a single path element on this system: not empty, not "." or "..", no '/' or NUL (on
// Windows none of \ : * ? " < > | either).
bool IsPlainFileName(std::string_view name);

}  // namespace korvix::platform
