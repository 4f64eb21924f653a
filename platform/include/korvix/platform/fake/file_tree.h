// An in-memory file tree for tests: paths with '\' or '/' separators, each a file, a folder or a
// link; records every removal.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "korvix/platform/file_tree.h"

namespace korvix::platform::fake {

class FakeFileTree : public FileTree {
 public:
  enum class Kind { kFile, kFolder, kLink };
  std::map<std::string, Kind> entries;  // full paths
  bool case_insensitive = false;        // as Windows compares names
  std::vector<std::string> removed;     // in order, each call that removed something
  int calls = 0;                        // every call of any kind

  void Add(const std::string& path, Kind kind) { entries[path] = kind; }

  bool Exists(const std::string& path) const override;
  bool RemoveTree(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveEmptyFolder(const std::string& path) override;
  bool SamePath(const std::string& a, const std::string& b) const override;

 private:
  std::string Key(const std::string& path) const;
  bool Under(const std::string& path, const std::string& folder) const;
};

}  // namespace korvix::platform::fake
