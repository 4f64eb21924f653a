// In-memory folders: named folders (a flat map by path) with files, the trust of each folder and
// file settable, links and special files plantable, and failures scriptable per operation.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "korvix/platform/folder.h"

namespace korvix::platform::fake {

class FakeFolders final : public Folders {
 public:
  struct File {
    std::string content;
    std::chrono::system_clock::time_point modified;
    Trust trust = Trust::kTrusted;
    bool regular = true;   // false: a FIFO or device in the name's place
    bool is_link = false;  // a symbolic link in the name's place
  };
  struct Folder {
    Trust trust = Trust::kTrusted;
    bool is_link = false;
    std::map<std::string, File> files;
  };

  // Operations a test can make fail: "open" (both opens), "mkdir", "remove_file", "replace"
  // (ReplaceSecure); on an open folder "stat", "open_read", "read" (ReadFile and reads of an
  // opened file), "create", "write" (after a create made the file), "replace_file", "rename"
  // (both renames), "append", "remove", "sync", "list"; and the folder renames inside a
  // ReplaceSecure: "replace_aside" (the old folder aside), "replace_fresh" (the fresh one in),
  // "replace_back" (the old one back after that failed).
  void FailNext(const std::string& operation, Error error);

  // Direct access for tests (created when absent).
  Folder& folder(const std::string& path);
  bool Exists(const std::string& path) const;

  Result<std::unique_ptr<platform::Folder>> Open(const std::string& path) override;
  Error MakeFolders(const std::string& path, FileMode mode) override;
  Error RemoveFile(const std::string& path) override;
  Result<std::unique_ptr<SecureFolder>> OpenSecure(const std::string& path) override;
  Error ReplaceSecure(const std::string& path, const std::string& aside_path) override;

  // Used by the folder handles.
  Error Check(const std::string& operation);
  std::mutex& mu() { return mu_; }
  std::map<std::string, std::shared_ptr<Folder>>& folders() { return folders_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Folder>> folders_;
  std::map<std::string, Error> fail_next_;
};

}  // namespace korvix::platform::fake
