// Removing files and folder trees without ever following a link: a symbolic link, junction or
// other reparse point met on the way is removed itself, and what it points to is left alone.
#pragma once

#include <string>

namespace korvix::platform {

class FileTree {
 public:
  virtual ~FileTree() = default;

  virtual bool Exists(const std::string& path) const = 0;
  // Removes the folder and everything in it (links as links). False when anything stayed.
  virtual bool RemoveTree(const std::string& path) = 0;
  // Removes a file or a link; never a folder.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Removes the folder only when it holds no entry at all.
  virtual bool RemoveEmptyFolder(const std::string& path) = 0;
  // True when both paths name the same existing file or folder (the file system decides: case
  // does not matter on Windows, it does on Linux).
  virtual bool SamePath(const std::string& a, const std::string& b) const = 0;
};

FileTree& SystemFileTree();

}  // namespace korvix::platform
