/*
 * Keeps folders and files in memory and lets a caller make a named operation fail once. Folders
 * are held by shared pointer in a map from path to folder, so an open handle stays with its folder
 * when the path is renamed or replaced. Folder operations first consult the scripted failures and
 * then touch the map, which means a scripted error leaves the state as it was, except for a failed
 * write, which comes after the file was created.
 */
#include "korvix/platform/fake/secure_folder.h"

#include "platform/common/folder_swap.h"

namespace korvix::platform::fake {
namespace {

using Folder = FakeSecureFolders::Folder;

// Holds a copy of the file taken at open, so later changes, renames or removals in the folder do
// not alter its status or content.
class FakeFile final : public SecureFile {
 public:
  FakeFile(FakeSecureFolders* owner, FakeSecureFolders::File file)
      : owner_(owner), file_(std::move(file)) {}
  Result<Trust> CheckTrust() override { return file_.trust; }
  Result<FileStatus> Status() override {
    return FileStatus{file_.regular, file_.content.size(), file_.modified};
  }
  Result<std::string> Read(size_t limit) override {
    if (Error e = owner_->Check("read"); !e.ok()) return e;
    // A limit beyond the end returns the whole content; a smaller one cuts it without an error.
    return file_.content.substr(0, limit);
  }

 private:
  FakeSecureFolders* owner_;
  FakeSecureFolders::File file_;  // a snapshot, as an open handle keeps reading the same file
};

class FakeFolder final : public SecureFolder {
 public:
  // The trust value is copied at open, so a later change to the folder does not alter what this
  // handle reports.
  FakeFolder(FakeSecureFolders* owner, std::shared_ptr<Folder> folder)
      : owner_(owner), folder_(std::move(folder)), trust_(folder_->trust) {}
  Trust trust() const override { return trust_; }
  Result<FileStatus> Stat(const std::string& name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("stat"); !e.ok()) return e;
    auto it = folder_->files.find(name);
    if (it == folder_->files.end()) return NotFound(name);
    return FileStatus{it->second.regular, it->second.content.size(), it->second.modified};
  }
  Result<std::unique_ptr<SecureFile>> OpenRead(const std::string& name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("open_read"); !e.ok()) return e;
    auto it = folder_->files.find(name);
    if (it == folder_->files.end()) return NotFound(name);
    return std::unique_ptr<SecureFile>(new FakeFile(owner_, it->second));
  }
  // Creating and writing are separate failure points. A "create" failure leaves no file, while a
  // "write" failure leaves an empty one, so a retry under the same name then gets kExists.
  Error CreateNew(const std::string& name, const std::string& content) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("create"); !e.ok()) return e;
    if (folder_->files.count(name)) {
      return Error::New("create " + name + ": file exists", ErrorKind::kExists);
    }
    auto& f = folder_->files[name];
    f.modified = std::chrono::system_clock::now();
    if (Error e = owner_->Check("write"); !e.ok()) return e;  // the empty file stays
    f.content = content;
    return {};
  }
  Error RenameNoReplace(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("rename"); !e.ok()) return e;
    auto it = folder_->files.find(from);
    if (it == folder_->files.end()) return NotFound(from);
    // A missing source is reported before an occupied target. Renaming a file to its own name also
    // gives kExists, as the name is taken.
    if (folder_->files.count(to)) {
      return Error::New("rename " + from + ": file exists", ErrorKind::kExists);
    }
    folder_->files[to] = it->second;
    folder_->files.erase(from);
    return {};
  }
  Error Remove(const std::string& name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("remove"); !e.ok()) return e;
    if (folder_->files.erase(name) == 0) return NotFound(name);
    return {};
  }
  Error Sync() override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    return owner_->Check("sync");
  }
  Result<std::vector<std::string>> List() override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("list"); !e.ok()) return e;
    std::vector<std::string> names;
    for (const auto& [name, file] : folder_->files) names.push_back(name);
    return names;
  }

 private:
  static Error NotFound(const std::string& name) {
    return Error::New(name + ": no such file", ErrorKind::kNotFound);
  }
  FakeSecureFolders* owner_;
  std::shared_ptr<Folder> folder_;
  Trust trust_;
};

}  // namespace

void FakeSecureFolders::FailNext(const std::string& operation, Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  // One error is held per operation name; setting another before it is used replaces the first.
  fail_next_[operation] = std::move(error);
}

// Hands out the error scripted for this operation and forgets it, so the next call passes. It
// takes no lock, because the folder methods, Open and Replace call it with mu_ already held and
// locking again would deadlock.
Error FakeSecureFolders::Check(const std::string& operation) {
  auto it = fail_next_.find(operation);
  if (it == fail_next_.end()) return {};
  Error e = it->second;
  fail_next_.erase(it);
  return e;
}

// Creates the folder on first use, so a caller can set its files, trust or link flag before it is
// opened.
FakeSecureFolders::Folder& FakeSecureFolders::folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& f = folders_[path];
  if (!f) f = std::make_shared<Folder>();
  return *f;
}

bool FakeSecureFolders::Exists(const std::string& path) const { return folders_.count(path) != 0; }

Result<std::unique_ptr<SecureFolder>> FakeSecureFolders::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("open"); !e.ok()) return e;
  // Accepts a leading slash, or a colon in second place with something after it: "C:\x" passes,
  // while "C:" and "x/y" are refused. The check comes before the map is touched, so a refused path
  // creates no folder.
  if (path.empty() || (path[0] != '/' && !(path.size() > 2 && path[1] == ':'))) {
    return Error::New("relative path", ErrorKind::kInvalidArgument);
  }
  auto& f = folders_[path];
  if (!f) f = std::make_shared<Folder>();
  if (f->is_link) return Error::New(path + ": is a link", ErrorKind::kIsLink);
  return std::unique_ptr<SecureFolder>(new FakeFolder(this, f));
}

// Puts an empty folder at path and moves the old one to aside_path. An aside_path in use is
// refused before anything changes. With no folder at path there is nothing to set aside, so an
// empty one is created and the swap is skipped.
Error FakeSecureFolders::Replace(const std::string& path, const std::string& aside_path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("replace"); !e.ok()) return e;
  if (folders_.count(aside_path)) return Error::New("aside exists", ErrorKind::kExists);
  if (!folders_.count(path)) {
    folders_[path] = std::make_shared<Folder>();
    return {};
  }
  const std::string fresh = path + ".new";
  // Assigning replaces a folder already under this name, so the swap starts from an empty one.
  folders_[fresh] = std::make_shared<Folder>();
  FolderSwapSteps steps;
  steps.rename_no_replace = [this, &path, &fresh](const std::string& from, const std::string& to,
                                                  const std::string& context) {
    // The step is named by its source, so each rename can be made to fail separately. With path
    // "/a" and fresh "/a.new", moving "/a" is "replace_aside", moving "/a.new" is "replace_fresh",
    // and another source counts as "replace_back".
    const char* step = from == path    ? "replace_aside"
                       : from == fresh ? "replace_fresh"
                                       : "replace_back";
    if (Error e = Check(step); !e.ok()) return Error::Wrap(context, e);
    if (folders_.count(to)) return Error::New(context + ": file exists", ErrorKind::kExists);
    // Only the pointer moves to the new name, so handles opened earlier keep working on the same
    // folder.
    folders_[to] = folders_[from];
    folders_.erase(from);
    return Error();
  };
  steps.remove_fresh = [this](const std::string& dir) { folders_.erase(dir); };
  return SwapInFreshFolder(path, aside_path, fresh, steps);
}

}  // namespace korvix::platform::fake
