// In-memory secure folders: a tree of named folders with files, with the trust of each folder
// and file settable, and failures scriptable per operation.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "korvix/platform/secure_folder.h"

namespace korvix::platform::fake {

class FakeSecureFolders final : public SecureFolders {
 public:
  struct File {
    std::string content;
    std::chrono::system_clock::time_point modified;
    Trust trust = Trust::kTrusted;
    bool regular = true;
  };
  struct Folder {
    Trust trust = Trust::kTrusted;
    bool is_link = false;
    std::map<std::string, File> files;
  };

  // Operations a test can make fail: "open", "replace", "stat", "open_read", "create", "write",
  // "rename", "remove", "sync", "list"; and the folder renames inside a Replace:
  // "replace_aside" (the old folder aside), "replace_fresh" (the fresh one in), "replace_back"
  // (the old one back after that failed).
  void FailNext(const std::string& operation, Error error);

  // Direct access for tests (created when absent).
  Folder& folder(const std::string& path);
  bool Exists(const std::string& path) const;

  Result<std::unique_ptr<SecureFolder>> Open(const std::string& path) override;
  Error Replace(const std::string& path, const std::string& aside_path) override;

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
