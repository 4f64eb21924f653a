// Small-file operations for files whose stale or planted copies matter (endpoint records,
// journals, markers), with a Linux and a Windows backend.
//
// Namespace korvix::fs. Paths and names are UTF-8. Errors are Go-style ("open <path>: <reason>")
// and carry kinds: ErrorKind::kNotFound, kExists, kPermission, kIsLink (a symbolic link or
// reparse point where none is allowed), kInvalidArgument (a bad name, a file that is not a
// regular file, a file over the size bound).
//
// A Dir is a folder opened without following a link at its own name; every operation on it is
// relative to the open handle and follows no link at the file's name either, so a folder or file
// swapped for a link after the check is never followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::fs {

// Permission bits for new files and folders. Windows ignores them: there the folder's
// inherited access control applies.
using Mode = unsigned;

// What Stat reports; links are never followed.
struct FileInfo {
  enum class Type { kRegular, kDirectory, kLink, kOther };
  Type type = Type::kOther;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// Creates `path` holding `data`, flushed to disk, only if nothing exists there: an existing
// file or link gives kExists and is left untouched. A file that was created stays even when
// writing then fails.
Error CreateExclusive(const std::string& path, std::string_view data, Mode mode = 0600);

// The bytes of the regular file at `path` (a link at `path` is followed), at most `max_bytes`:
// a bigger file gives kInvalidArgument "... file too large"; a FIFO or device is refused without
// blocking.
Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes);

// Creates `path` and its missing parents with `mode`; an existing folder is fine.
Error MkdirAll(const std::string& path, Mode mode = 0700);

// Removes the file (or link) at `path`; kNotFound when nothing is there.
Error Remove(const std::string& path);

// Joins a folder and a name with the platform's separator.
std::string Join(std::string_view dir, std::string_view name);

// True for a single path component: not empty, not "." or "..", no '/' (nor '\\' or ':' on
// Windows), no NUL.
bool IsValidName(std::string_view name);

class Dir {
 public:
  Dir() = default;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  // Opens the folder at `path` without following a link at its last component: a symbolic
  // link (junction, reparse point) there gives kIsLink; a file gives kInvalidArgument; nothing
  // gives kNotFound. A trailing separator or "/." is ignored (it would make the open follow).
  static Result<Dir> Open(const std::string& path);

  bool is_open() const;
  const std::string& path() const { return path_; }

  // Creates the file `name` with `data` (written and flushed) only if nothing exists at that
  // name (kExists otherwise, the existing file untouched).
  Error CreateExclusive(std::string_view name, std::string_view data, Mode mode = 0600) const;
  // Reads the regular file `name` of at most `max_bytes`; a link gives kIsLink, a FIFO or other
  // special file kInvalidArgument (never blocking), a bigger file kInvalidArgument.
  Result<std::string> ReadFile(std::string_view name, std::size_t max_bytes) const;
  // Removes the file `name`; a link is removed itself, never its target. kNotFound when absent.
  Error Remove(std::string_view name) const;
  // Replaces (or creates) `name` atomically: a temporary file in this folder is written,
  // flushed and renamed over `name`. Readers see the old or the new content, never a mix.
  Error Replace(std::string_view name, std::string_view data, Mode mode = 0600) const;
  // Renames `from` to `to` in this folder; kExists when `to` exists (nothing is replaced).
  Error RenameNoReplace(std::string_view from, std::string_view to) const;
  // Renames `from` to `to` in this folder, replacing a file at `to`.
  Error Rename(std::string_view from, std::string_view to) const;
  // Appends `data` in one write to the regular file `name`, created with `mode` when absent. A
  // link gives kIsLink; a file with other hard links, or a special file, kInvalidArgument (so a
  // planted link never redirects the write). Others may read and append at the same time.
  Error Append(std::string_view name, std::string_view data, Mode mode = 0600) const;
  // Describes `name` without following a link.
  Result<FileInfo> Stat(std::string_view name) const;
  // The names in the folder, without "." and "..", in no particular order.
  Result<std::vector<std::string>> List() const;
  // Flushes the folder's entries to disk (after a create, rename or remove).
  Error Sync() const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
  std::string path_;
};

}  // namespace korvix::fs
